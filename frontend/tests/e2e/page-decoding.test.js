// TXT decoding with Chromium's WHATWG decoders (Node's big5 decoder differs
// from the standard one, so Big5 is only trusted here), on the corpus's real
// books.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { corpus, corpusMissing } from './corpus.js'
import { launchChromium } from './harness.js'
import { openModulePage } from './page-modules.js'

const BOOKS = {
  big5: 'zh-Hant_xiyouji_pg.big5.txt',
  hantUtf8: 'zh-Hant_xiyouji_pg.txt',
  gb: 'zh-Hans_hongloumeng.gb18030.txt',
  hansUtf8: 'zh-Hans_hongloumeng.txt',
  utf16: 'zh-Hans_sanguoyanyi.utf16le-bom.txt',
  sanguo: 'zh-Hans_sanguoyanyi.txt',
  sanguoHant: 'zh-Hant_sanguozhiyanyi_pg.txt',
  shuihu: 'zh-Hant_shuihuzhuan_pg.txt',
  xiyou: 'zh-Hans_xiyouji.txt',
}

let browser
let page
// 50 MB, the size of a large EPUB with pictures.
const BIG = Buffer.alloc(50 * 1024 * 1024 + 1, 0)
for (let i = 0; i < BIG.length; i += 4093) BIG[i] = i & 0xff

beforeAll(async () => {
  const files = {}
  // readFileSync throws for a missing corpus file: the test must not pass without it.
  if (!corpusMissing) {
    for (const [key, name] of Object.entries(BOOKS)) {
      files[key] = readFileSync(join(corpus, 'txt', name))
    }
  }
  files.big = BIG
  browser = await launchChromium()
  page = await openModulePage(browser, files)
  await page.evaluate(`import('/src/lib/txt.js').then((m) => { window.txt = m })`)
})

afterAll(async () => {
  await browser?.close()
})

// Decodes /data/<key> in the page; `chooser` is 'detect' (the real
// detector) or 'never' (always GB18030, the reading before Big5 was told
// apart). Returns { text, titles, paragraphs }.
const importBook = (key, chooser = 'detect') =>
  page.evaluate(`(async () => {
    const bytes = new Uint8Array(await (await fetch('/data/${key}')).arrayBuffer())
    const options = ${chooser === 'never' ? '{ isBig5: () => false }' : '{}'}
    const text = await txt.decodeTxt(bytes, options)
    const chapters = txt.splitTxt(text)
    return {
      text: text.slice(0, 2000),
      titles: chapters.map((c) => c.title),
      paragraphs: chapters.reduce((n, c) => n + c.paragraphs.length, 0),
      hash: chapters.map((c) => c.title + '\\n' + c.paragraphs.join('\\n')).join('\\n').length,
    }
  })()`)

const decodeHex = (hex) =>
  page.evaluate(`txt.decodeTxt(Uint8Array.from('${hex}'.match(/../g), (b) => parseInt(b, 16)))`)

describe.skipIf(corpusMissing)('Big5 books', () => {
  it('reads the Big5 novel as Traditional text with its 第X回 chapters', async () => {
    const big5 = await importBook('big5')
    const utf8 = await importBook('hantUtf8')
    expect(big5.text).toContain('第一回     靈根育孕源流出')
    // The Big5 copy lost 30 rare characters that Big5 lacks; everything
    // else, chapter division included, must match the UTF-8 original.
    expect(big5.titles.length).toBe(utf8.titles.length)
    const differing = big5.titles.filter((t, i) => t !== utf8.titles[i])
    expect(differing.length).toBeLessThan(5)
    expect(big5.titles.filter((t) => /^第.+回/.test(t)).length).toBeGreaterThan(90)
    expect(big5.paragraphs).toBe(utf8.paragraphs)
    // Read as GB18030 (the old result), the same bytes are garbage.
    const old = await importBook('big5', 'never')
    expect(old.text).not.toContain('靈根育孕源流出')
  })

  it.each([
    ['西遊記', 'a6e8b943b04f'],
    ['第一回', 'b2c4a440a65e'],
    ['第一回 靈根育孕源流出', 'b2c4a440a65e20c646aedaa87ca5a5b7bdac79a558'],
  ])('keeps a few ambiguous characters (%s in Big5) as GB18030', async (_, hex) => {
    const text = await decodeHex(hex)
    const gb = await page.evaluate(
      `new TextDecoder('gb18030').decode(Uint8Array.from('${hex}'.match(/../g), (b) => parseInt(b, 16)))`,
    )
    expect(text).toBe(gb)
  })
})

describe.skipIf(corpusMissing)('other encodings are read as before', () => {
  it.each(['gb', 'hansUtf8', 'utf16', 'sanguo', 'sanguoHant', 'shuihu', 'xiyou', 'hantUtf8'])(
    '%s gives the same chapters with and without the Big5 choice',
    async (key) => {
      expect(await importBook(key)).toEqual(await importBook(key, 'never'))
    },
  )

  it('reads the GB18030 and UTF-16LE books as their UTF-8 originals', async () => {
    expect(await importBook('gb')).toEqual(await importBook('hansUtf8'))
    expect(await importBook('utf16')).toEqual(await importBook('sanguo'))
  })
})

describe('WHATWG strictness', () => {
  it.each([
    // 0x80 alone is € in GB18030; 0xFF is never valid there, nor in Big5.
    ['80', '€'],
    ['61ff61', 'a\ufffda'],
    // Even length: the same bytes are valid UTF-16LE.
    ['61ff', '｡'],
    // UTF-16LE of ₁₁: refused by UTF-8, GB18030 and Big5.
    ['81208120', '₁₁'],
  ])('%s', async (hex, text) => {
    expect(await decodeHex(hex)).toBe(text)
  })
})

describe('EPUB bytes to Base64', () => {
  it.each(['native', 'pieces'])('converts 50 MB in one go (%s)', async (how) => {
    const out = await page.evaluate(`(async () => {
      const { bytesToBase64 } = await import('/src/lib/base64.js')
      const bytes = new Uint8Array(await (await fetch('/data/big')).arrayBuffer())
      if ('${how}' === 'pieces') Object.defineProperty(bytes, 'toBase64', { value: undefined })
      const b64 = bytesToBase64(bytes)
      return { length: b64.length, head: b64.slice(0, 4000), tail: b64.slice(-4000), mid: b64.slice(30000000, 30004000) }
    })()`)
    const expected = BIG.toString('base64')
    expect(out).toEqual({
      length: expected.length,
      head: expected.slice(0, 4000),
      tail: expected.slice(-4000),
      mid: expected.slice(30000000, 30004000),
    })
  })
})
