// The reader in Chromium against the real host (vessa-reader-web with a
// temporary HOME holding a shelf of prepared books, see readerSession.js):
// opening at the saved position, the windowed scroll, the table of contents
// and search.
import { join } from 'node:path'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { N, artefacts, books, long, readerSession, waitFor } from './readerSession.js'
import { pageTimers } from './views.js'

const reader = readerSession()
let page
beforeAll(() => ({ page } = reader))

// Tests that open several books (each a few MB) take their time on a busy machine.
vi.setConfig({ testTimeout: 180000 })

const { openBook, showToolbar, back, layout, savedBook, viaNumber } = reader

describe('opening', () => {
  it.each([
    ['长篇', 57, 0.5],
    ['新书', 0, 0],
    ['越界', N - 1, 0],
  ])('%s opens at chapter %i', async (name, chapter, fraction) => {
    await openBook(name)
    const at = await layout(chapter)
    expect(Math.abs(at.chapterTop + fraction * at.extent)).toBeLessThan(2)
    // Only a window of chapters holds text.
    expect(at.rendered).toBeGreaterThan(10)
    expect(at.rendered).toBeLessThan(120)
    await back()
    const id = books.find((b) => b.name.startsWith(name)).id
    await waitFor(() => savedBook(id).lastChapter === chapter)
  })

  it('reuses stored heights only when there is one per chapter', async () => {
    await openBook('旧高')
    expect((await layout(2000)).minHeight).toBe('492px')
    await openBook('错高')
    const estimated = (await layout(2000)).minHeight
    expect(estimated).not.toBe('492px')
    expect(parseFloat(estimated)).toBeGreaterThan(100)
  })

  it('shows markup characters as text and image markers as pictures', async () => {
    await openBook('小书')
    const first = await page.evaluate(() => {
      const ch = document.getElementById('chapter-0')
      return {
        text: document.getElementById('p-0-0').textContent,
        tags: ch.querySelectorAll('b, .chapter-body img:not(.epub-img)').length,
        hasImg: ch.classList.contains('has-img'),
        picture: ch.querySelector('.epub-figure img.epub-img')?.naturalWidth,
      }
    })
    expect(first).toEqual({
      text: '<b>粗</b> & "引" <img src=x onerror=alert(1)>',
      tags: 0,
      hasImg: true,
      picture: 2,
    })
  })
})

describe('contents and search', () => {
  it('opens the contents at the current chapter, in the middle of the list', async () => {
    await openBook('长篇')
    await viaNumber(1500)
    await waitFor(async () => Math.abs((await layout(1500)).chapterTop) < 2)
    await showToolbar()
    await page.click('.ov-btn[title="目录"]')
    const toc = await page.evaluate(() => {
      const list = document.querySelector('.full-list').getBoundingClientRect()
      const item = document.querySelector('.full-item.active').getBoundingClientRect()
      return {
        id: document.querySelector('.full-item.active').id,
        middle: item.top + item.height / 2 - (list.top + list.height / 2),
        title: document.querySelector('.full-title').textContent,
      }
    })
    expect(toc.id).toBe('toc-item-1500')
    expect(Math.abs(toc.middle)).toBeLessThan(30)
    expect(toc.title).toBe(`目录 · ${N} 章`)
    await page.screenshot({ path: join(artefacts, 'reader-contents.png') })
    await page.click('.full-head .ov-btn')
  })

  it('jumps to a result, marks it without regard to case, and a blank search clears the marks', async () => {
    await openBook('小书')
    await showToolbar()
    await page.click('.tb-btn.search')
    await page.fill('.search-input', '风')
    // Three in one paragraph: one result.
    expect(await page.locator('.search-item').count()).toBe(1)
    await page.fill('.search-input', 'abc')
    expect(await page.locator('.search-item').count()).toBe(1)
    await page.click('.search-item')
    await page.waitForSelector('.search-hl')
    await pageTimers(page, 300)
    const marks = await page.evaluate(() =>
      [...document.querySelectorAll('#chapter-1 .search-hl')].map((m) => m.textContent),
    )
    expect(marks).toEqual(['abc', 'ABC'])
    await page.screenshot({ path: join(artefacts, 'reader-search-highlight.png') })

    await showToolbar()
    await page.click('.tb-btn.search')
    expect(await page.inputValue('.search-input')).toBe('abc')
    await page.screenshot({ path: join(artefacts, 'reader-search.png') })
    await page.fill('.search-input', '   ')
    expect(await page.textContent('.search-empty')).toBe('输入关键词搜索全书内容')
    expect(await page.locator('.search-hl').count()).toBe(0)
  })

  it('moves the marks to the chapter of the next result picked from the same search', async () => {
    await openBook('小书')
    const pick = async (title) => {
      await showToolbar()
      await page.click('.tb-btn.search')
      await page.locator('.search-item', { hasText: title }).first().click()
      await page.waitForSelector('.search-input', { state: 'detached' })
    }
    const marks = (i) => page.locator(`#chapter-${i} .search-hl`).count()
    await showToolbar()
    await page.click('.tb-btn.search')
    await page.fill('.search-input', '平平无奇')
    await page.click('.full-head .ov-btn')
    await pick('第3章 其余')
    await waitFor(async () => (await marks(2)) > 0)
    // The same results, another chapter: the marks leave the first one.
    await pick('第4章 其余')
    await waitFor(async () => (await marks(3)) > 0)
    await pageTimers(page, 300)
    expect(await marks(2)).toBe(0)
  })

  it('lists thousands of results a part at a time, each part as the list scrolls near its end', async () => {
    // A character in most paragraphs: thousands of results in this book.
    const q = '之'
    const matching = long.flatMap((ch) => ch.paragraphs.filter((p) => p.includes(q)).map(() => ch))
    expect(matching.length).toBeGreaterThan(1000)
    await openBook('长篇')
    await showToolbar()
    await page.click('.tb-btn.search')
    await page.fill('.search-input', q)
    const items = () => page.locator('.search-item').count()
    const first = await items()
    expect(first).toBeGreaterThan(10)
    expect(first).toBeLessThan(500)
    // Scrolled to its end again and again, the list takes in every result, in order.
    await waitFor(async () => {
      await page.evaluate(() => {
        const list = document.querySelector('.full-list')
        list.scrollTop = list.scrollHeight
      })
      return (await items()) === matching.length
    })
    expect(await page.locator('.search-item .search-chapter').last().textContent()).toBe(
      matching.at(-1).title,
    )
    await page.screenshot({ path: join(artefacts, 'reader-search-many.png') })
    // A new search starts again from its first part.
    await page.fill('.search-input', '')
    await page.fill('.search-input', q)
    expect(await items()).toBeLessThan(matching.length)
    await page.click('.full-head .ov-btn')
  })

  // Keys scroll the focused element; with the focus nowhere they do nothing.
  it('gives the keys back to the reading column when the search or the contents close', async () => {
    await openBook('长篇')
    const scrolled = () => page.evaluate(() => document.querySelector('.reader-scroll').scrollTop)
    // The column scrolls by most of a page, however long the smooth scroll takes.
    const pageDown = async () => {
      const before = await scrolled()
      await page.keyboard.press('PageDown')
      await expect.poll(async () => (await scrolled()) - before).toBeGreaterThan(100)
    }
    await pageDown() // the book opened with the focus
    await showToolbar()
    await page.click('.tb-btn.search')
    await page.click('.ov-btn[title="关闭"]') // closed by its own button
    await page.waitForSelector('.search-input', { state: 'detached' })
    await pageDown()
    await showToolbar()
    await page.click('.ov-btn[title="目录"]')
    await page.click('.full-head .ov-btn')
    await pageDown()
  })
})
