import { describe, expect, it } from 'vitest'
import { chapterMarkup, jumpTarget, searchBook } from '../../../src/lib/readerText.js'

describe('paragraph markup', () => {
  it.each([
    [
      'markup characters as text',
      ['<b>&"x"</b>'],
      '',
      '<p class="para" id="p-3-0">&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;</p>',
    ],
    [
      'an image marker as a picture',
      ['[[IMG:data:image/png;base64,AA"onerror="x]]'],
      '',
      '<div class="epub-figure"><img class="epub-img" alt="" src="data:image/png;base64,AA&quot;onerror=&quot;x"></div>',
    ],
    ['no paragraphs', [], '', ''],
    [
      'marks without regard to case, escaped around them',
      ['<Ab> ab AB'],
      ' ab ',
      '<p class="para" id="p-3-0">&lt;<span class="search-hl">Ab</span>&gt; <span class="search-hl">ab</span> <span class="search-hl">AB</span></p>',
    ],
    [
      'a highlight with pattern characters is plain text',
      ['a.b axb'],
      'a.b',
      '<p class="para" id="p-3-0"><span class="search-hl">a.b</span> axb</p>',
    ],
  ])('%s', (_, paragraphs, highlight, markup) => {
    expect(chapterMarkup({ paragraphs }, 3, highlight)).toBe(markup)
  })
})

describe('search', () => {
  const head = 'x'.repeat(30)
  const chapters = [
    {
      title: 'A',
      paragraphs: ['12345风起风落风停', `${head}风${'尾'.repeat(30)}`],
    },
    { title: 'B', paragraphs: ['ABC', 'abc', '[[IMG:data:风]]'] },
  ]

  it('gives one result per paragraph with its snippet', () => {
    expect(searchBook(chapters, ' 风 ')).toEqual([
      { ci: 0, pi: 0, chapter: 'A', snippet: '12345风起风落风停' },
      {
        ci: 0,
        pi: 1,
        chapter: 'A',
        snippet: `…${'x'.repeat(10)}风${'尾'.repeat(24)}`,
      },
      { ci: 1, pi: 2, chapter: 'B', snippet: '…[IMG:data:风]]' },
    ])
  })

  it('matches case exactly', () => {
    expect(searchBook(chapters, 'abc').map((r) => [r.ci, r.pi])).toEqual([[1, 1]])
  })

  it.each([[''], ['   '], ['不在书中']])('finds nothing for %j', (q) => {
    expect(searchBook(chapters, q)).toEqual([])
  })

  it('starts the snippet at the paragraph when the match is near its start', () => {
    const [r] = searchBook([{ title: 'C', paragraphs: ['0123456789abc'] }], 'a')
    expect(r.snippet).toBe('0123456789abc')
    const [s] = searchBook([{ title: 'C', paragraphs: ['01234567890abc'] }], 'a')
    expect(s.snippet).toBe('…1234567890abc')
  })
})

describe('jump field', () => {
  const numbered = Array.from({ length: 20 }, (_, i) => ({ title: `第${i + 1}章` }))
  // The 15th piece is titled 第12章 (a book whose first pieces are split).
  const shifted = numbered.map((c, i) => ({ title: i < 3 ? '序' : `第 ${i - 2} 章` }))
  const chinese = Array.from({ length: 20 }, (_, i) => ({ title: `第十${i}章` }))

  it.each([
    ['a numbered title wins', shifted, '12', 14],
    ['numbers with white space in the title', shifted, '1', 3],
    ['Chinese numerals count by position', chinese, '12', 11],
    ['a fraction is cut off', numbered, '3.9', 2],
    ['0 goes to the first', chinese, '0', 0],
    ['negative goes to the first', chinese, '-4', 0],
    ['past the end goes to the last', numbered, '10000', 19],
    ['empty does nothing', numbered, '', null],
    ['not a number does nothing', numbered, 'abc', null],
    ['no chapters does nothing', [], '3', null],
  ])('%s', (_, chapters, field, target) => {
    expect(jumpTarget(chapters, field)).toBe(target)
  })
})
