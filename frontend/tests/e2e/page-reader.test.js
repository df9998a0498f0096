// The reader in Chromium against the real host (vessa-reader-web with a
// temporary HOME holding a shelf of prepared books): opening at the saved
// position, the windowed scroll, page turning, jumps, auto-scroll, the table
// of contents and search. Screenshots of the reader go to
// VESSA_ARTEFACTS_DIR (ctest: build/test-artefacts), else frontend/test-artefacts/.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { startReader } from './harness.js'
import { longBook, shelfFiles } from './longBook.js'
import { pageTimers } from './views.js'

const artefacts =
  process.env.VESSA_ARTEFACTS_DIR ?? join(import.meta.dirname, '../../test-artefacts')
const N = 3000
// Chapters of 525 to 875 characters: each is taller than the column.
const long = longBook({ chapters: N, charsPerChapter: 700 })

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

const books = [
  { id: 'b100', name: '长篇.txt', chapters: long, record: { lastChapter: 57, scrollFrac: 0.5 } },
  { id: 'b101', name: '新书.txt', chapters: long },
  { id: 'b102', name: '越界.txt', chapters: long, record: { lastChapter: 5000, scrollFrac: 0 } },
  { id: 'b103', name: '小书.txt', chapters: small },
  { id: 'b104', name: '旧高.txt', chapters: long, heights: new Array(N).fill(500) },
  { id: 'b105', name: '错高.txt', chapters: long, heights: new Array(N - 1).fill(500) },
]

let r
let page

// Tests that open several books (each a few MB) take their time on a busy machine.
vi.setConfig({ testTimeout: 180000 })

const waitFor = async (test, ms = 60000) => {
  const end = Date.now() + ms
  for (;;) {
    const value = await test()
    if (value) return value
    if (Date.now() > end) throw new Error('timed out waiting')
    await new Promise((res) => setTimeout(res, 25))
  }
}
const frames = (n = 2) =>
  page.evaluate(
    (k) =>
      new Promise((res) => {
        const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : res())
        step(k)
      }),
    n,
  )
const savedBook = (id) =>
  JSON.parse(readFileSync(join(r.configDir, 'bookshelf.json'), 'utf8')).shelves[0].books.find(
    (b) => b.id === id,
  )

async function openBook(name) {
  if ((await page.locator('.reader-layout').count()) > 0) await back()
  await page.locator('.book-card, .book-row', { hasText: name }).click()
  await page.waitForSelector('.reader-layout .chapter-title')
  await page.waitForSelector('.reader-loading', { state: 'detached' })
  await frames(3)
  await page.waitForTimeout(200)
}

async function showToolbar() {
  // The settings panel and the overlays take the click that would show it.
  if ((await page.locator('.modal-mask').count()) > 0) await page.mouse.click(5, 5)
  if ((await page.locator('.full-overlay').count()) > 0) await page.click('.full-head .ov-btn')
  if ((await page.locator('.reader-topbar').count()) === 0) await page.mouse.click(230, 340)
  await page.waitForSelector('.reader-topbar')
}

async function hideToolbar() {
  if ((await page.locator('.reader-topbar').count()) > 0) await page.mouse.click(230, 340)
  await page.waitForSelector('.reader-topbar', { state: 'detached' })
}

async function back() {
  await showToolbar()
  await page.click('.tb-btn.back')
  await page.waitForSelector('.home')
}

// Where chapter i's element and the column stand.
const layout = (i) =>
  page.evaluate((idx) => {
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
const scrollBy = (dy) =>
  page.evaluate((d) => {
    document.querySelector('.reader-scroll').scrollTop += d
  }, dy)

beforeAll(async () => {
  mkdirSync(artefacts, { recursive: true })
  r = await startReader({ configFiles: shelfFiles(books), plainResponses: true })
  page = r.page
  await page.waitForSelector('.book-card, .book-row')
})
afterAll(() => r?.close())

const viaContents = async (c) => {
  await showToolbar()
  await page.click('.ov-btn[title="目录"]')
  await page.click(`#toc-item-${c}`)
}
const viaNumber = async (c) => {
  await showToolbar()
  await page.click('.ov-btn[title="目录"]')
  await page.fill('.toc-jump', String(c + 1))
  await page.press('.toc-jump', 'Enter')
}
const viaSearch = async (c) => {
  await showToolbar()
  await page.click('.tb-btn.search')
  // The chapter's first paragraph, as far as it is unique.
  await page.fill('.search-input', long[c].paragraphs[0].slice(0, 12))
  await page.locator('.search-item', { hasText: long[c].title }).first().click()
}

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

describe('page turning and auto-scroll', () => {
  // Waits until the smooth scroll has come to rest.
  const settled = async () => {
    let last = -1
    return waitFor(async () => {
      await page.waitForTimeout(120)
      const { top } = await layout(0)
      const done = top === last
      last = top
      return done ? top : false
    })
  }

  it('turns pages on the grid cells and shows the toolbar in the middle', async () => {
    await openBook('长篇')
    await hideToolbar()
    const start = await settled()
    // 680 px column, 2 kept lines of 18 px × 1.8.
    const step = 680 - 2 * 18 * 1.8
    const cases = [
      [400, 600, +step], // bottom row
      [400, 340, +step], // right of the middle band
      [50, 340, -step], // left of the middle band
      [230, 50, -step], // top row
    ]
    let expected = start
    for (const [x, y, d] of cases) {
      await page.mouse.click(x, y)
      expected += d
      expect(Math.abs((await settled()) - expected)).toBeLessThan(1.5)
    }
    await page.mouse.click(230, 340)
    await page.waitForSelector('.reader-topbar')
    await page.screenshot({ path: join(artefacts, 'reader-toolbar.png') })
  })

  it('auto-scrolls at the set speed and stops on the wheel, keys, the panel and hiding', async () => {
    await showToolbar()
    const button = page.locator('.ov-btn.no-bg')
    const stoppers = [
      async () => page.mouse.wheel(0, 40),
      async () => page.keyboard.press('PageDown'),
      async () => page.click('.ov-btn[title="设置"]'),
      async () => r.emit('window:hidden'),
    ]
    for (const [k, stop] of stoppers.entries()) {
      await showToolbar()
      await button.click()
      await expect.poll(() => button.getAttribute('title')).toBe('停止自动滚屏')
      if (k === 0) {
        // About 40 px a second, whatever the frame rate.
        const speed = await page.evaluate(async () => {
          const col = document.querySelector('.reader-scroll')
          const [y0, t0] = [col.scrollTop, performance.now()]
          await new Promise((res) => setTimeout(res, 2000))
          return ((col.scrollTop - y0) * 1000) / (performance.now() - t0)
        })
        expect(speed).toBeGreaterThan(32)
        expect(speed).toBeLessThan(48)
        // A page turn does not stop it.
        await page.mouse.click(400, 600)
        await page.waitForTimeout(300)
      }
      expect(await button.getAttribute('title')).toBe('停止自动滚屏')
      await stop()
      // At rest after the wheel's and the key's own scrolling, and staying so.
      const a = await settled()
      await pageTimers(page, 400)
      expect((await layout(0)).top).toBe(a)
    }
    if ((await page.locator('.modal-mask').count()) > 0) await page.mouse.click(5, 5)
  })

  it('does not start at the end of the book, and leaving stops it', async () => {
    await openBook('越界')
    // The top bar takes room from the column: show it before going to the end.
    await showToolbar()
    await page.evaluate(() => {
      const col = document.querySelector('.reader-scroll')
      col.scrollTop = col.scrollHeight
    })
    await page.waitForTimeout(300)
    await page.click('.ov-btn.no-bg')
    await page.waitForTimeout(200)
    expect(await page.getAttribute('.ov-btn.no-bg', 'title')).toBe('自动滚屏')

    await openBook('新书')
    await showToolbar()
    await page.click('.ov-btn.no-bg')
    await back()
    await openBook('新书')
    await showToolbar()
    expect(await page.getAttribute('.ov-btn.no-bg', 'title')).toBe('自动滚屏')
    const a = (await layout(0)).top
    await page.waitForTimeout(400)
    expect((await layout(0)).top).toBe(a)
  })

  it('stops at the end of the book, and its icon returns to play', async () => {
    await openBook('越界')
    await showToolbar()
    const button = page.locator('.ov-btn.no-bg')
    const icon = () => button.locator('path').getAttribute('d')
    const play = await icon()
    // A little above the end: it starts, runs down to the end and stops there.
    await page.evaluate(() => {
      const col = document.querySelector('.reader-scroll')
      col.scrollTop = col.scrollHeight - col.clientHeight - 60
    })
    await button.click()
    expect(await button.getAttribute('title')).toBe('停止自动滚屏')
    expect(await icon()).not.toBe(play)
    await expect.poll(() => button.getAttribute('title')).toBe('自动滚屏')
    expect(await icon()).toBe(play)
    const end = await page.evaluate(() => {
      const col = document.querySelector('.reader-scroll')
      return { top: col.scrollTop, range: col.scrollHeight - col.clientHeight }
    })
    expect(end.range - end.top).toBeLessThan(2)
  })
})

describe('jumps', () => {
  const load = () =>
    page.evaluate(() => {
      const code = 'for (;;) {}'
      const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }))
      window.busy = [new Worker(url), new Worker(url)]
    })
  const unload = () => page.evaluate(() => window.busy?.forEach((w) => w.terminate()))

  // A jump puts its chapter at the top (a search jump its paragraph 60 px
  // below it), keeps it there through later measuring, and saves it.
  async function checkJump(how, c) {
    await page.waitForSelector('.full-overlay', { state: 'detached' })
    const expectPlace = async () => {
      if (how === viaSearch) {
        const p = await page.evaluate(() => {
          const hl = document.querySelector('.search-hl')
          const col = document.querySelector('.reader-scroll').getBoundingClientRect()
          return hl ? hl.closest('.para').getBoundingClientRect().top - col.top : null
        })
        expect(Math.abs(p - 60)).toBeLessThan(2)
      } else {
        expect(Math.abs((await layout(c)).chapterTop)).toBeLessThan(2)
      }
    }
    await waitFor(async () => (await layout(c)).rendered > 40)
    // In place once the jump has run its course, however slow the machine.
    await waitFor(() =>
      expectPlace().then(
        () => true,
        () => false,
      ),
    ).catch(() => {})
    await expectPlace()
    // Past the measure delay: nothing moves the chapter.
    await pageTimers(page, 600)
    await expectPlace()
    await back()
    await waitFor(() => savedBook('b101').lastChapter === c)
    await openBook('新书')
  }

  for (const spacing of [12, 0, 40]) {
    it(`lands on chapters 10, 1,234 and 2,999 at paragraph spacing ${spacing}`, async () => {
      writeFileSync(join(r.configDir, 'settings.json'), JSON.stringify({ paraSpacing: spacing }))
      await page.reload()
      await openBook('新书')
      for (const [how, c] of [
        [viaContents, 9],
        [viaNumber, 1233],
        [viaSearch, 2998],
      ]) {
        await how(c)
        await checkJump(how, c)
      }
    })
  }

  it('does not jump on Enter or the jump button with an empty chapter number', async () => {
    await openBook('新书')
    await viaNumber(1233)
    await checkJump(viaNumber, 1233)
    const at = (await layout(1233)).chapterTop
    for (const [how, typed] of [
      ['Enter', ''],
      ['the jump button', ''],
      ['Enter', '12'], // typed, then cleared
      ['the jump button', '12'],
    ]) {
      await showToolbar()
      await page.click('.ov-btn[title="目录"]')
      await page.fill('.toc-jump', typed)
      await page.fill('.toc-jump', '')
      if (how === 'Enter') await page.press('.toc-jump', 'Enter')
      else await page.click('.toc-jump-btn')
      await pageTimers(page, 300)
      // Nothing happened: the contents stay open on the same chapter.
      expect(await page.locator('.full-overlay').count(), how).toBe(1)
      await page.click('.full-head .ov-btn')
      await page.waitForSelector('.full-overlay', { state: 'detached' })
      expect(Math.abs((await layout(1233)).chapterTop - at), how).toBeLessThan(2)
    }
  })

  it('lands on its chapter with the machine loaded', async () => {
    await openBook('新书')
    await load()
    try {
      for (const [how, c] of [
        [viaNumber, 1233],
        [viaContents, 9],
        [viaSearch, 2998],
      ]) {
        await how(c)
        await checkJump(how, c)
      }
    } finally {
      await unload()
    }
  })

  it('keeps the text in view while chapters are emptied and refilled over 200 chapters', async () => {
    await openBook('新书')
    await viaNumber(1700)
    await page.waitForTimeout(400)
    await scrollBy(1) // the reader's own scroll ends the pin
    const startChapter = 1700
    let moved = 0
    let steps = 0
    while ((await page.evaluate(() => document.querySelector('.reader-scroll').scrollTop)) > 0) {
      // Scroll up as the reader would, then watch the paragraph at the top
      // across the renders and measuring that follow.
      const before = await page.evaluate(() => {
        const col = document.querySelector('.reader-scroll')
        col.scrollTop -= 6000
        const c = col.getBoundingClientRect()
        const p = document.elementFromPoint(c.left + c.width / 2, c.top + 100)?.closest('.para')
        window.watched = p
        return p ? { id: p.id, top: p.getBoundingClientRect().top } : null
      })
      await frames(3)
      await page.waitForTimeout(40)
      const after = await page.evaluate(() => window.watched?.getBoundingClientRect().top ?? null)
      if (before && after !== null) moved = Math.max(moved, Math.abs(after - before.top))
      steps++
      const current = await page.evaluate(() => {
        const c = document.querySelector('.reader-scroll').getBoundingClientRect()
        // Below the drag strip along the top edge.
        return document.elementFromPoint(c.left + c.width / 2, c.top + 12)?.closest('.chapter')
          ?.dataset.idx
      })
      if (startChapter - Number(current) >= 200) break
    }
    expect(steps).toBeGreaterThan(20)
    expect(moved).toBeLessThanOrEqual(1)
  })
})

describe('contents and search', () => {
  it('opens the contents at the current chapter, in the middle of the list', async () => {
    await openBook('长篇')
    await viaNumber(1500)
    await page.waitForTimeout(500)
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
    await page.waitForTimeout(300)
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

  // Keys scroll the focused element; with the focus nowhere they do nothing.
  it('gives the keys back to the reading column when the search or the contents close', async () => {
    await openBook('长篇')
    const scrolled = () => page.evaluate(() => document.querySelector('.reader-scroll').scrollTop)
    const pageDown = async () => {
      const before = await scrolled()
      await page.keyboard.press('PageDown')
      await page.waitForTimeout(400)
      return (await scrolled()) - before
    }
    expect(await pageDown()).toBeGreaterThan(100) // the book opened with the focus
    await showToolbar()
    await page.click('.tb-btn.search')
    await page.click('.ov-btn[title="关闭"]') // closed by its own button
    await page.waitForSelector('.search-input', { state: 'detached' })
    expect(await pageDown()).toBeGreaterThan(100)
    await showToolbar()
    await page.click('.ov-btn[title="目录"]')
    await page.click('.full-head .ov-btn')
    expect(await pageDown()).toBeGreaterThan(100)
  })
})
