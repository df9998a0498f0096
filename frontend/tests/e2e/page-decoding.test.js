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

describe.skipIf(corpusMissing)('Big5 told from GB18030 on a sample', () => {
  it('gives the verdict the whole book gives, on the corpus and on ambiguous books', async () => {
    const verdicts = await page.evaluate(`(async () => {
      const big5 = await import('/src/lib/big5.js')
      const load = async (key) => new Uint8Array(await (await fetch('/data/' + key)).arrayBuffer())
      const books = {}
      for (const key of ${JSON.stringify(Object.keys(BOOKS))}) books[key] = await load(key)
      // Simplified text that Big5 accepts too: the GB18030 novel's lines that
      // are valid Big5, and the Big5 novel with one such line in every 20.
      const lines = (bytes) => {
        const out = []
        for (let at = 0; at < bytes.length; ) {
          let end = bytes.indexOf(0x0a, at)
          if (end < 0) end = bytes.length - 1
          out.push(bytes.subarray(at, end + 1))
          at = end + 1
        }
        return out
      }
      const valid = (label, b) => {
        try { new TextDecoder(label, { fatal: true }).decode(b); return true } catch { return false }
      }
      const join = (parts) => {
        const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
        let at = 0
        for (const p of parts) { out.set(p, at); at += p.length }
        return out
      }
      const ambiguous = lines(books.gb).filter((l) => valid('big5', l))
      books.gbAlsoBig5 = join(ambiguous)
      books.big5Mixed = join(lines(books.big5).flatMap((l, i) => i % 20 ? [l] : [l, ambiguous[i % ambiguous.length]]))
      const out = []
      for (const [key, bytes] of Object.entries(books)) {
        out.push([key, bytes.length, await big5.looksLikeBig5(bytes), await big5.looksLikeBig5(big5.detectionSample(bytes))])
      }
      return out
    })()`)
    for (const [key, size, whole, sampled] of verdicts) {
      expect(sampled, `${key} (${size} bytes)`).toBe(whole)
    }
    expect(verdicts.filter(([, , whole]) => whole).map(([key]) => key)).toEqual([
      'big5',
      'big5Mixed',
    ])
  })
})

describe.skipIf(corpusMissing)("the Big5 detector's worker", () => {
  // Each case in a page of its own, made to lose the worker in its own way.
  it.each([
    ['asks the worker when it runs', {}, 'worker'],
    [
      'detects in the page when the worker script fails to load',
      { missing: 'big5Worker.js' },
      'page',
    ],
    [
      'detects in the page when the policy forbids workers',
      { policy: "worker-src 'none'" },
      'page',
    ],
  ])('%s', async (_, { missing, policy }, where) => {
    const own = await openModulePage(
      browser,
      { big5: readFileSync(join(corpus, 'txt', BOOKS.big5)) },
      { policy },
    )
    const warnings = []
    own.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()))
    try {
      if (missing) await own.route(`**/${missing}`, (route) => route.fulfill({ status: 404 }))
      const head = await own.evaluate(`(async () => {
        const txt = await import('/src/lib/txt.js')
        const bytes = new Uint8Array(await (await fetch('/data/big5')).arrayBuffer())
        return (await txt.decodeTxt(bytes)).slice(0, 40)
      })()`)
      expect(head).toContain('靈根育孕源流出')
      const workers = own.workers().filter((w) => w.url().endsWith('/big5Worker.js'))
      if (where === 'worker') {
        expect(warnings).toEqual([])
        expect(workers).toHaveLength(1)
      } else {
        expect(warnings.join('\n')).toMatch(/detecting in the page/)
      }
    } finally {
      await own.close()
    }
  })
})

describe.skipIf(corpusMissing)('UTF-8 with a damaged byte', () => {
  it('reads a novel with one stray byte as UTF-8, not as GB18030', async () => {
    const out = await page.evaluate(`(async () => {
      const bytes = new Uint8Array(await (await fetch('/data/hansUtf8')).arrayBuffer())
      const damaged = new Uint8Array(bytes.length + 1)
      const at = bytes.indexOf(0x0a, bytes.length >> 1) + 1
      damaged.set(bytes.subarray(0, at))
      damaged[at] = 0x80
      damaged.set(bytes.subarray(at), at + 1)
      const text = await txt.decodeTxt(damaged)
      const utf8 = (b) => new TextDecoder().decode(b)
      const expected = utf8(bytes.subarray(0, at)) + '\\ufffd' + utf8(bytes.subarray(at))
      return { same: text === expected, head: text.slice(0, 40) }
    })()`)
    expect(out.head).toContain('红楼梦')
    expect(out.same).toBe(true)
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
