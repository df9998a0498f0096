import { describe, it, expect } from 'vitest'
import { decodeTxt, isHeadingLine, splitTxt } from '../../src/lib/txt.js'

const hex = (h) => Uint8Array.from(h.match(/../g), (b) => parseInt(b, 16))
const utf8 = (s) => new TextEncoder().encode(s)
function utf16(s, bigEndian) {
  const out = new Uint8Array(s.length * 2)
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i)
    out[2 * i + (bigEndian ? 1 : 0)] = c & 0xff
    out[2 * i + (bigEndian ? 0 : 1)] = c >> 8
  }
  return out
}
const concat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]))

const SAMPLE = '第一章 夜行\n他说：你好。'

describe('decodeTxt', () => {
  it.each([
    ['UTF-8 without a byte order mark', utf8(SAMPLE), SAMPLE],
    ['UTF-8 with a byte order mark', concat([0xef, 0xbb, 0xbf], utf8(SAMPLE)), SAMPLE],
    [
      'UTF-8 with two byte order marks keeps the second',
      concat([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf], utf8('a')),
      '\ufeffa',
    ],
    ['UTF-16LE with a byte order mark', concat([0xff, 0xfe], utf16(SAMPLE, false)), SAMPLE],
    ['UTF-16BE with a byte order mark', concat([0xfe, 0xff], utf16(SAMPLE, true)), SAMPLE],
    ['GBK text', hex('b5dad2bbd5c220d2b9d0d00acbfbcbb5a3bac4e3bac3a1a3'), SAMPLE],
    // 西遊記 in Big5: valid GB18030 too, and far too short to tell apart.
    ['short Big5 that is also valid GB18030 stays GB18030', hex('a6e8b943b04f'), '﹁笴癘'],
    // 81 20: a GB18030 and Big5 lead byte before a byte no trail may be.
    ['UTF-16LE without a mark when nothing else fits', utf16('₁₁', false), '₁₁'],
    ['invalid everywhere: lenient UTF-8', hex('616281'), 'ab\ufffd'],
    ['empty', new Uint8Array(0), ''],
  ])('%s', async (_, bytes, text) => {
    expect(await decodeTxt(bytes, { isBig5: () => false })).toBe(text)
  })

  it('asks the detector only when Big5 and GB18030 both accept the bytes', async () => {
    const asked = []
    const isBig5 = (b) => (asked.push(b.length), true)
    expect(await decodeTxt(hex('a6e8b943b04f'), { isBig5 })).toBe('西遊記')
    await decodeTxt(hex('b5dad2bbd5c2'), { isBig5 }) // 第一章: valid Big5 as well
    await decodeTxt(hex('61628180'), { isBig5 }) // GBK 81 80: no Big5 trail byte
    await decodeTxt(utf8(SAMPLE), { isBig5 })
    expect(asked).toEqual([6, 6])
  })

  it('keeps a few ambiguous characters as GB18030 with the real detector', async () => {
    expect(await decodeTxt(hex('a6e8b943b04f'))).toBe('﹁笴癘')
    expect(await decodeTxt(hex('b2c4a440a65e20c646aedaa87ca5a5b7bdac79a558'))).not.toContain('回')
  })
})

describe('isHeadingLine', () => {
  it.each([
    ['第一卷 第三章 夜行', true],
    ['他翻到第三章看了看', false],
    ['第三章看了看', true],
    ['　第 12 回　大闹天宫', true],
    ['第１２節', false],
    ['第１２节', true],
    ['尾声', true],
    ['楔子 开端', true],
    ['序章', true],
    ['后记：多年以后', true],
    ['第' + '一'.repeat(38) + '章', true], // 40 characters
    ['第' + '一'.repeat(39) + '章', false], // 41 characters
    ['', false],
    ['   ', false],
    ['第章', false],
  ])('%s → %s', (line, heading) => {
    expect(isHeadingLine(line)).toBe(heading)
  })
})

const shape = (chapters) => chapters.map((c) => [c.title, c.paragraphs.length])

describe('splitTxt', () => {
  it.each([
    [
      'text before the first heading opens the first chapter',
      '前言一行\n\n第一章 开始\n正文一\n第二章 再续\n正文二',
      [
        ['第一章 开始', 2],
        ['第二章 再续', 1],
      ],
    ],
    ['a heading right after a heading yields no chapter', '第一章\n第二章\n内容', [['第二章', 1]]],
    [
      'with a blank line between them, an empty chapter',
      '第一章\n\n第二章\n内容',
      [
        ['第一章', 0],
        ['第二章', 1],
      ],
    ],
    ['no heading at all: one chapter 正文', '甲\r\n乙\r\n', [['正文', 2]]],
    ['only headings, no final line break: 正文 holding them', '第一章\r\n第二章', [['正文', 2]]],
    ['an empty file: one empty chapter 正文', '', [['正文', 0]]],
  ])('%s', (_, text, chapters) => {
    expect(shape(splitTxt(text))).toEqual(chapters)
  })

  it('keeps paragraphs trimmed and in order, with the preface first', () => {
    const [ch] = splitTxt('　　序言。\n第一章 起\r\n　　第一段。 \n\n  第二段。')
    expect(ch).toEqual({
      title: '第一章 起',
      content: '',
      paragraphs: ['序言。', '第一段。', '第二段。'],
    })
  })

  it('removes a title repeated at the start of the first line', () => {
    // A line beginning with 第X章 is a heading itself, so only the fixed
    // headings can repeat their title inside the chapter.
    const chapters = splitTxt('楔子\n\n 楔 子：天黑了。\n他走了。\n尾声\n')
    expect(chapters.map((c) => c.paragraphs)).toEqual([['天黑了。', '他走了。'], []])
  })

  it('cuts 450 lines without a heading into three pieces', () => {
    const text = Array.from({ length: 450 }, (_, i) => `第${i}行内容`).join('\n')
    const chapters = splitTxt(text)
    expect(shape(chapters)).toEqual([
      ['正文', 200],
      ['正文（2）', 200],
      ['正文（3）', 50],
    ])
    expect(chapters[2].paragraphs[49]).toBe('第449行内容')
  })
})
