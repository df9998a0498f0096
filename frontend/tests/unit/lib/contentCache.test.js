import { describe, it, expect } from 'vitest'
import {
  cacheEntryFromText,
  cacheEntryToText,
  cacheEntryToTextInTasks,
  createContentCache,
} from '../../../src/lib/contentCache.js'
import { bytesToBase64 } from '../../../src/lib/base64.js'

describe('content cache', () => {
  it('keeps the three most recently used books', () => {
    const cache = createContentCache()
    for (const id of ['a', 'b', 'c', 'd']) {
      cache.set(id, { chapters: [] })
      cache.touch(id)
      cache.evict(null)
    }
    expect(cache.recent).toEqual(['d', 'c', 'b'])
    expect(Object.keys(cache.entries).sort()).toEqual(['b', 'c', 'd'])
  })

  it('never evicts the open book', () => {
    const cache = createContentCache()
    for (const id of ['open', 'b', 'c', 'd', 'e']) {
      cache.set(id, { chapters: [] })
      cache.touch(id)
      cache.evict('open')
    }
    expect(cache.recent).toEqual(['e', 'd', 'open'])
    expect(cache.get('open')).toBeDefined()
    expect(cache.get('b')).toBeUndefined()
  })

  it('touch moves an id to the front', () => {
    const cache = createContentCache()
    for (const id of ['a', 'b', 'c', 'a']) cache.touch(id)
    expect(cache.recent).toEqual(['a', 'c', 'b'])
  })
})

describe('cache file text', () => {
  it.each([
    ['', null],
    ['{}', { chapters: [] }],
    ['{"chapters":[{"title":"t"}],"heights":[10]}', { chapters: [{ title: 't' }], heights: [10] }],
    ['{"chapters":"x","heights":"y"}', { chapters: [] }],
  ])('%j', (text, entry) => {
    expect(cacheEntryFromText(text)).toEqual(entry)
  })

  it('takes the file as the object the host hands over', () => {
    const entry = { chapters: [{ title: 't' }], heights: [10] }
    expect(cacheEntryFromText(entry)).toEqual(entry)
    expect(cacheEntryFromText({ chapters: 'x' })).toEqual({ chapters: [] })
  })

  it('throws on a text that is not JSON', () => {
    expect(() => cacheEntryFromText('{')).toThrow()
  })

  it('writes chapters and heights, an empty list without heights', () => {
    const ch = [{ title: 't', content: '', paragraphs: ['p'] }]
    expect(cacheEntryToText({ chapters: ch })).toBe(
      '{"chapters":[{"title":"t","content":"","paragraphs":["p"]}],"heights":[]}',
    )
  })

  it('writes the heights of the moment at every save of the same chapters', () => {
    const entry = { chapters: [{ title: 't', content: '', paragraphs: ['"引"\n'] }] }
    const saved = []
    for (const heights of [undefined, [120.5], [0], [88, 90]]) {
      entry.heights = heights
      saved.push(cacheEntryToText(entry))
      expect(JSON.parse(saved.at(-1))).toEqual({ chapters: entry.chapters, heights: heights ?? [] })
    }
    // Another list of the same book (a new import) is written as it is.
    entry.chapters = [{ title: 'u', content: '', paragraphs: [] }]
    expect(JSON.parse(cacheEntryToText(entry)).chapters).toEqual(entry.chapters)
    expect(cacheEntryToText({ heights: [1] })).toBe('{"heights":[1]}')
  })

  it('makes a long list of chapters into the same text a part at a time', async () => {
    for (const count of [0, 1, 100, 101, 250]) {
      const chapters = Array.from({ length: count }, (_, i) => ({
        title: `第${i}章 "引"`,
        content: '',
        paragraphs: [`段\n${i}`, '\u2028'],
      }))
      const entry = { chapters, heights: [7] }
      const [a, b] = await Promise.all([
        cacheEntryToTextInTasks(entry),
        cacheEntryToTextInTasks(entry),
      ])
      expect(a).toBe(JSON.stringify(entry))
      expect(b).toBe(a)
    }
  })
})

describe('bytesToBase64', () => {
  it.each([0, 1, 2, 3, 98303, 98304, 98305, 300001])('%i bytes', (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) & 0xff)
    // The chunked path, not the engine's own toBase64, is the one under test.
    const plain = new Uint8Array(bytes)
    Object.defineProperty(plain, 'toBase64', { value: undefined })
    expect(bytesToBase64(plain)).toBe(Buffer.from(bytes).toString('base64'))
  })
})
