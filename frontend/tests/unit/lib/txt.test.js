import { describe, it, expect } from 'vitest'
import {
  decodeTxt,
  importTxt,
  isAlmostUtf8,
  isHeadingLine,
  splitTxt,
} from '../../../src/lib/txt.js'
import { SAMPLE_BYTES, detectionSample } from '../../../src/lib/big5.js'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { corpus, corpusMissing } from '../../e2e/corpus.js'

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

describe('importTxt', () => {
  it('splits the reading the detector settles on', async () => {
    // 西遊記 in Big5, ﹁笴癘 in GB18030.
    const bytes = hex('a6e8b943b04f')
    const read = async (big5) =>
      (await importTxt(bytes, { isBig5: async () => big5 })).map((c) => c.paragraphs)
    expect(await read(true)).toEqual([['西遊記']])
    expect(await read(false)).toEqual([['﹁笴癘']])
  })
})

describe('UTF-8 with a few damaged bytes', () => {
  // 中 is E4 B8 AD; FF is never part of UTF-8.
  const chars = (n) => utf8('中'.repeat(n))
  it.each([
    ['one bad byte in 10,000 characters', concat(chars(5000), [0xff], chars(5000)), true],
    ['one bad byte in 9,999 characters', concat(chars(5000), [0xff], chars(4999)), false],
    ['two bad bytes in 20,000 characters', concat([0xff], chars(20000), [0xff]), true],
    ['a cut-off sequence counts once', concat(chars(10000), [0xe4, 0xb8, 0x61]), true],
    ['ASCII with one bad byte has no multi-byte text to go by', concat(utf8('abc'), [0xff]), false],
    ['valid UTF-8', chars(3), true],
  ])('%s', (_, bytes, almost) => {
    expect(isAlmostUtf8(bytes)).toBe(almost)
  })

  it('reads such a text as UTF-8 with U+FFFD, not as GB18030', async () => {
    // With the stray 0x80 all of the bytes are valid GB18030 (澶╁湴鐜勯粍…).
    const text = (n) => concat(utf8('天地玄黄'.repeat(n)), [0x80], utf8('宇宙洪荒'))
    const read = (bytes) => decodeTxt(bytes, { isBig5: () => false })
    expect(await read(text(2500))).toBe('天地玄黄'.repeat(2500) + '\ufffd宇宙洪荒')
    // Below the rate the same kind of text is read as GB18030, as before.
    expect(await read(text(2498))).toMatch(/^澶╁湴鐜勯粍/)
  })

  it('leaves GB18030 and Big5 text to their decoders', () => {
    // GBK 第一章 他说：你好。 and Big5 西遊記, each repeated.
    const gb = hex('b5dad2bbd5c220cbfbcbb5a3bac4e3bac3a1a3')
    const big5 = hex('a6e8b943b04f')
    const repeat = (b, n) => concat(...Array.from({ length: n }, () => b))
    expect(isAlmostUtf8(repeat(gb, 3000))).toBe(false)
    expect(isAlmostUtf8(repeat(big5, 3000))).toBe(false)
  })
})

describe('the Big5 detector reads a bounded sample', () => {
  // Lines of 99 Big5-looking bytes and a line feed.
  const book = (lines) => {
    const out = new Uint8Array(lines * 100)
    for (let i = 0; i < out.length; i++) out[i] = i % 100 === 99 ? 0x0a : 0xa4 + (i % 3)
    return out
  }

  it('passes a small book whole', () => {
    const small = book((2 * SAMPLE_BYTES) / 100)
    expect(detectionSample(small)).toBe(small)
  })

  it('takes the start and the middle of a large book, cut after line ends', () => {
    const large = book(20000)
    const sample = detectionSample(large)
    expect(sample.length).toBeLessThanOrEqual(2 * SAMPLE_BYTES)
    expect(sample.length).toBeGreaterThan(2 * SAMPLE_BYTES - 200)
    const firstEnd = sample.indexOf(0x0a, SAMPLE_BYTES - 100) + 1
    expect([...sample.subarray(0, firstEnd)]).toEqual([...large.subarray(0, firstEnd)])
    // The middle piece starts at a line's start at or before the middle.
    const mid = sample.subarray(firstEnd)
    const at = large.length / 2 // a line starts there
    expect([...mid.subarray(0, 100)]).toEqual([...large.subarray(at, at + 100)])
    expect(sample[sample.length - 1]).toBe(0x0a)
  })

  it('passes a large book whole when it has no boundary to cut at', () => {
    const solid = new Uint8Array(4 * SAMPLE_BYTES).fill(0xa4)
    expect(detectionSample(solid)).toBe(solid)
  })

  it('asks the detector about the sample only, and reads the whole book as Big5', async () => {
    // 西遊記 and a line feed, over and over: valid Big5 and GB18030.
    const line = hex('a6e8b943b04f0a')
    const bytes = concat(...Array.from({ length: 60000 }, () => line))
    const asked = []
    const text = await decodeTxt(bytes, { isBig5: (b) => (asked.push(b.length), true) })
    expect(asked).toHaveLength(1)
    expect(asked[0]).toBeLessThanOrEqual(2 * SAMPLE_BYTES)
    expect(text).toBe('西遊記\n'.repeat(60000))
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
    ['第一百零一回 大观园月夜感幽魂', true],
    ['第一零三回', true],
    // Body text that begins like a heading: it runs on into a sentence (a
    // line of 红楼梦, 31 characters).
    ['第四回中既将薛家母子在荣府内寄居等事略已表明，此回则暂不能写矣．', false],
    ['第十二章 雨夜。他推开门', false],
    ['第十二章 是谁？他问', false],
    ['第十二章 是谁？」', true],
    ['第六十二回  憨湘云醉眠芍药茵?呆香菱情解石榴裙', true],
    ['第二十二回：袁曹各起馬步三軍，關張共擒王劉二將', true],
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

  // Heading lines as the novels of the corpus and common downloads write them.
  it.each([
    '第一回　甄士隐梦幻识通灵　贾雨村风尘怀闺秀',
    '第一百零一回 大观园月夜感幽魂',
    '第一零三回 施毒计金桂自焚身',
    '第一百二十回',
    '第十二章：雨夜',
    '第 12 回 大闹天宫',
    '第３章 夜行',
    '第一卷 第三章 夜行',
    '　　第二十四回　',
    '楔子　张天师祈禳瘟疫',
  ])('%s starts a chapter', (heading) => {
    expect(shape(splitTxt(`前文\n${heading}\n正文一\n正文二`))).toEqual([[heading.trim(), 3]])
  })

  // The real headings of the corpus's UTF-8 novels are at most 26 characters
  // long; 红楼梦 holds body lines that begin with 第X回.
  it
    .skipIf(corpusMissing)
    .each([
      'zh-Hans_hongloumeng.txt',
      'zh-Hans_xiyouji.txt',
      'zh-Hans_sanguoyanyi.txt',
      'zh-Hant_sanguozhiyanyi_pg.txt',
      'zh-Hant_shuihuzhuan_pg.txt',
    ])('%s: its chapter titles are its headings, none over 26 characters', (name) => {
    const titles = splitTxt(readFileSync(join(corpus, 'txt', name), 'utf8')).map((c) => c.title)
    expect(titles.length).toBeGreaterThan(70)
    for (const t of titles) expect(t.length, t).toBeLessThanOrEqual(26)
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

  // Only lines with 第, or starting with a heading word once trimmed, are
  // checked; the text before the first heading waits for the first chapter
  // that has lines.
  it.each([
    ['a heading word after leading spaces', '前文\n　　序章 开端\n正文', [['序章 开端', 2]]],
    ['后记 as a heading', '前文\n后记：多年以后\n正文', [['后记：多年以后', 2]]],
    ['a heading word and 第 inside a line', '前文\n他写了序章和第三章\n正文', [['正文', 3]]],
    ['a preface before an empty chapter', '前言\n第一章\n第二章\n内容', [['第二章', 2]]],
  ])('%s', (_, text, chapters) => {
    expect(shape(splitTxt(text))).toEqual(chapters)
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
