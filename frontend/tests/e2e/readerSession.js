// The reader's browser tests share one shelf of prepared books and the ways
// of driving the reader; each test file starts its own bridge and Chromium
// with that shelf (the tests of one file run in order on one page).
//
//   const reader = readerSession()   // in a test file, at the top level
//   it('…', async () => { await reader.openBook('长篇'); … reader.page … })
//
// Screenshots of the reader go to VESSA_ARTEFACTS_DIR (ctest:
// build/test-artefacts), else frontend/test-artefacts/.
import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll } from 'vitest'
import { startReader } from './harness.js'
import { longBook, shelfFiles } from './longBook.js'

export const artefacts =
  process.env.VESSA_ARTEFACTS_DIR ?? join(import.meta.dirname, '../../test-artefacts')
export const N = 3000
// Chapters of 525 to 875 characters: each is taller than the column.
export const long = longBook({ chapters: N, charsPerChapter: 700 })

// A tiny PNG (2 × 2, opaque) as an image marker.
const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNk+M/AwMDAxMDAwMDAAAAfxQEDGcEfZgAAAABJRU5ErkJggg=='
const small = [
  {
    title: '第1章 标记',
    content: '',
    paragraphs: ['<b>粗</b> & "引" <img src=x onerror=alert(1)>', `[[IMG:${PNG}]]`, '图后一段。'],
  },
  {
    title: '第2章 搜索',
    content: '',
    paragraphs: [
      '前言一段。',
      '风起风落，风停。',
      '大小写 abc 与 ABC 并存。',
      ...Array.from(
        { length: 60 },
        (_, i) => `填充段落${i}，让这一章足够长，以便跳转后段落可以停在栏顶之下。`,
      ),
    ],
  },
  ...Array.from({ length: 30 }, (_, i) => ({
    title: `第${i + 3}章 其余`,
    content: '',
    paragraphs: Array.from({ length: 20 }, (_, j) => `第${i + 3}章第${j}段，平平无奇的文字。`),
  })),
]

export const books = [
  { id: 'b100', name: '长篇.txt', chapters: long, record: { lastChapter: 57, scrollFrac: 0.5 } },
  { id: 'b101', name: '新书.txt', chapters: long },
  { id: 'b102', name: '越界.txt', chapters: long, record: { lastChapter: 5000, scrollFrac: 0 } },
  { id: 'b103', name: '小书.txt', chapters: small },
  { id: 'b104', name: '旧高.txt', chapters: long, heights: new Array(N).fill(500) },
  { id: 'b105', name: '错高.txt', chapters: long, heights: new Array(N - 1).fill(500) },
]

// Polls `test` until it holds; the ceiling is for a machine loaded by other work.
export const waitFor = async (test, ms = 60000) => {
  const end = Date.now() + ms
  for (;;) {
    const value = await test()
    if (value) return value
    if (Date.now() > end) throw new Error('timed out waiting')
    await new Promise((res) => setTimeout(res, 25))
  }
}

export function readerSession() {
  const reader = { r: null, page: null }

  beforeAll(async () => {
    mkdirSync(artefacts, { recursive: true })
    reader.r = await startReader({ configFiles: shelfFiles(books), plainResponses: true })
    reader.page = reader.r.page
    await reader.page.waitForSelector('.book-card, .book-row')
  })
  afterAll(() => reader.r?.close())

  const page = () => reader.page

  // `n` animation frames of the page.
  reader.frames = (n = 2) =>
    page().evaluate(
      (k) =>
        new Promise((res) => {
          const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : res())
          step(k)
        }),
      n,
    )

  // The book's record as the shelf file holds it.
  reader.savedBook = (id) =>
    JSON.parse(
      readFileSync(join(reader.r.configDir, 'bookshelf.json'), 'utf8'),
    ).shelves[0].books.find((b) => b.id === id)

  reader.openBook = async (name) => {
    if ((await page().locator('.reader-layout').count()) > 0) await reader.back()
    await page().locator('.book-card, .book-row', { hasText: name }).click()
    await page().waitForSelector('.reader-layout .chapter-title')
    await page().waitForSelector('.reader-loading', { state: 'detached' })
    await reader.frames(3)
    await page().waitForTimeout(200)
  }

  reader.showToolbar = async () => {
    const p = page()
    // The settings panel and the overlays take the click that would show it.
    if ((await p.locator('.modal-mask').count()) > 0) await p.mouse.click(5, 5)
    if ((await p.locator('.full-overlay').count()) > 0) await p.click('.full-head .ov-btn')
    if ((await p.locator('.reader-topbar').count()) === 0) await p.mouse.click(230, 340)
    await p.waitForSelector('.reader-topbar')
  }

  reader.hideToolbar = async () => {
    const p = page()
    if ((await p.locator('.reader-topbar').count()) > 0) await p.mouse.click(230, 340)
    await p.waitForSelector('.reader-topbar', { state: 'detached' })
  }

  reader.back = async () => {
    await reader.showToolbar()
    await page().click('.tb-btn.back')
    await page().waitForSelector('.home')
  }

  // Where chapter i's element and the column stand.
  reader.layout = (i) =>
    page().evaluate((idx) => {
      const col = document.querySelector('.reader-scroll')
      const el = document.getElementById(`chapter-${idx}`)
      const c = col.getBoundingClientRect()
      const e = el?.getBoundingClientRect()
      return {
        top: col.scrollTop,
        range: col.scrollHeight - col.clientHeight,
        chapterTop: e ? e.top - c.top : null,
        extent: e ? e.height + parseFloat(getComputedStyle(el).marginBottom) : null,
        minHeight: el?.style.minHeight ?? '',
        rendered: document.querySelectorAll('.chapter-title').length,
      }
    }, i)

  // Scrolls the column as the reader would (the page did not set this offset).
  reader.scrollBy = (dy) =>
    page().evaluate((d) => {
      document.querySelector('.reader-scroll').scrollTop += d
    }, dy)

  // The three ways to jump to chapter c (0-based).
  reader.viaContents = async (c) => {
    await reader.showToolbar()
    await page().click('.ov-btn[title="目录"]')
    await page().click(`#toc-item-${c}`)
  }
  reader.viaNumber = async (c) => {
    await reader.showToolbar()
    await page().click('.ov-btn[title="目录"]')
    await page().fill('.toc-jump', String(c + 1))
    await page().press('.toc-jump', 'Enter')
  }
  reader.viaSearch = async (c) => {
    await reader.showToolbar()
    await page().click('.tb-btn.search')
    // The chapter's first paragraph, as far as it is unique.
    await page().fill('.search-input', long[c].paragraphs[0].slice(0, 12))
    await page().locator('.search-item', { hasText: long[c].title }).first().click()
  }

  return reader
}
