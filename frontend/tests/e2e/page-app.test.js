// The whole page in Chromium against the real host (vessa-reader-web with a
// temporary HOME): start-up, import through the file chooser, the files on
// disk, reloading, opening, and the page-wide listeners. Host calls are
// watched on their way to the host, not replaced.
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { corpus, corpusMissing } from './corpus.js'
import { startReader } from './harness.js'
import { pageTimers } from './views.js'

let r
let page
let calls = []

function watchCalls() {
  page.on('request', (req) => {
    if (!req.url().includes('/api/call')) return
    const { method, args } = JSON.parse(req.postData() ?? '{}')
    calls.push([method, ...args])
  })
}
const callsOf = (method) => calls.filter((c) => c[0] === method).map((c) => c.slice(1))
const waitFor = async (test, ms = 60000) => {
  const end = Date.now() + ms
  while (!test()) {
    if (Date.now() > end) throw new Error('timed out waiting')
    await new Promise((res) => setTimeout(res, 20))
  }
}
const readJson = (name) => JSON.parse(readFileSync(join(r.configDir, name), 'utf8'))

async function importFile(name, buffer) {
  const chooser = page.waitForEvent('filechooser')
  await page.click('.hb-btn.add')
  await expectStatus('选择文件...')
  await (await chooser).setFiles({ name, mimeType: 'application/octet-stream', buffer })
}
// Keeps every text the status line shows, in order, in window.statusSeen:
// a text shows for 2.6 s only, which a loaded machine can take to get to it.
const watchStatus = () =>
  page.evaluate(() => {
    window.statusSeen = []
    new MutationObserver(() => {
      const text = document.querySelector('.home-status')?.textContent.trim()
      if (text && text !== window.statusSeen.at(-1)) window.statusSeen.push(text)
    }).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
const statusShown = (text) =>
  page.waitForFunction((t) => window.statusSeen.includes(t), text, { timeout: 60000 })
const expectStatus = (text) =>
  page.waitForFunction(
    (t) => document.querySelector('.home-status')?.textContent.trim() === t,
    text,
    {
      timeout: 60000,
    },
  )

// The toolbar stays as it was when the reader was last left.
async function showToolbar() {
  if ((await page.locator('.reader-topbar').count()) === 0) await page.mouse.click(230, 340)
  await page.waitForSelector('.reader-topbar')
}

async function backToShelf() {
  await showToolbar()
  await page.click('.tb-btn.back')
  await page.waitForSelector('.home')
}

const TXT = '序\n第一章 山\n青山。\n第二章 水\n绿水。\n'

beforeAll(async () => {
  r = await startReader()
  page = r.page
  watchCalls()
})
afterAll(() => r?.close())

describe('first start', () => {
  it('shows the empty default shelf and pushes the default host settings', async () => {
    // The first load started before the calls were watched: load again.
    // (Leaving the page makes its last progress save, which writes the shelf.)
    await page.waitForTimeout(300)
    calls = []
    await page.reload()
    await page.waitForSelector('.home')
    await waitFor(() => callsOf('ApplyDisguise').length > 0)
    expect(await page.textContent('.shelf-title')).toBe('默认书架')
    expect(callsOf('SaveBookshelf')).toEqual([
      ['{"shelves":[{"id":"default","name":"默认书架","books":[]}],"activeShelf":"default"}'],
    ])
    const start = calls.findIndex((c) => c[0] === 'LoadSettings')
    expect(calls.slice(start, start + 6)).toEqual([
      ['LoadSettings'],
      ['LoadBookshelf'],
      ['SetAlwaysOnTop', false],
      ['SetBossKey', true, 'Escape'],
      ['SetBossKeyMouse', false],
      ['ApplyDisguise', 'none', '', ''],
    ])
  })
})

describe('the Big5 detector', () => {
  it('runs in a worker of its own, started once the page is idle', async () => {
    const isDetector = (w) => /\/assets\/big5Worker-[\w-]+\.js$/.test(w.url())
    await waitFor(() => page.workers().some(isDetector))
    const worker = page.workers().find(isDetector)
    // Set once its module has loaded and run.
    expect(await worker.evaluate(() => typeof self.onmessage)).toBe('function')
  })
})

describe('import and reopening', () => {
  let book

  it('imports a TXT: statuses, the book on the shelf, its files on disk', async () => {
    await watchStatus()
    await importFile('山水.txt', Buffer.from(TXT))
    await page.waitForSelector('.reader-layout')
    await backToShelf()
    await statusShown('已加载 山水.txt，共 2 章')
    expect(await page.evaluate(() => window.statusSeen)).toEqual([
      '选择文件...',
      '读取 山水.txt...',
      '已加载 山水.txt，共 2 章',
    ])
    expect(await page.textContent('.book-card .book-name')).toBe('山水')

    const shelf = readJson('bookshelf.json')
    ;[book] = shelf.shelves[0].books
    expect(book).toMatchObject({ name: '山水', format: '.txt', totalChapters: 2, lastChapter: 0 })
    expect(book.id).toMatch(/^b\d{13}\d{1,3}$/)
    const entry = readJson(`bookcache/${book.id}.json`)
    expect(entry.chapters).toEqual([
      { title: '第一章 山', content: '', paragraphs: ['序', '青山。'] },
      { title: '第二章 水', content: '', paragraphs: ['绿水。'] },
    ])
    // The chapters' heights once the reader has measured them (on a loaded
    // machine the test can be slower than the measuring), else none yet.
    expect([0, 2]).toContain(entry.heights.length)
    expect(entry.heights.every((h) => h > 0)).toBe(true)
  })

  it('refuses a file that is neither TXT nor EPUB', async () => {
    await importFile('notes', Buffer.from('x'))
    await expectStatus('仅支持 txt / epub，已选择: notes')
    expect(readJson('bookshelf.json').shelves[0].books).toHaveLength(1)
  })

  it('finds the shelf restored after a reload and opens the book from its cache file', async () => {
    calls = []
    await page.reload()
    await page.waitForSelector('.book-card')
    expect(await page.textContent('.book-card .book-name')).toBe('山水')
    await page.click('.book-card')
    await page.waitForSelector('.reader-layout .chapter-title')
    expect(callsOf('LoadBookCache')).toEqual([[book.id]])
    expect(await page.textContent('.chapter-title')).toBe('第一章 山')
    await backToShelf()
  })

  it('says the book is not cached once its cache file is gone', async () => {
    await page.reload()
    rmSync(join(r.configDir, 'bookcache', `${book.id}.json`))
    await page.click('.book-card')
    await expectStatus('书籍内容未缓存：山水，请重新导入')
    expect(await page.locator('.book-card').count()).toBe(1)
  })

  it.skipIf(corpusMissing)('imports an EPUB through the host parser', async () => {
    await watchStatus()
    await importFile('minimal.EPUB', readFileSync(join(corpus, 'epub/bmaupin-minimal-v3.epub')))
    await page.waitForSelector('.reader-layout')
    await backToShelf()
    // The book's one spine file, "Section 1" with one paragraph.
    await statusShown('已加载 minimal.EPUB，共 1 章')
    const books = readJson('bookshelf.json').shelves[0].books
    expect(books.map((b) => [b.name, b.totalChapters])).toEqual([
      ['山水', 2],
      ['minimal', 1],
    ])
    const ids = readdirSync(join(r.configDir, 'bookcache'))
    expect(ids).toHaveLength(1)
  })

  it.skipIf(corpusMissing)('reads a Big5 novel chosen in the file chooser', async () => {
    await importFile('西遊記.txt', readFileSync(join(corpus, 'txt/zh-Hant_xiyouji_pg.big5.txt')))
    await page.waitForSelector('.reader-layout .chapter-title')
    expect(await page.textContent('.chapter-title')).toMatch(/^第一回\s+靈根育孕源流出/)
    await backToShelf()
  })

  // Without the corpus, the tests below still need a book that opens.
  it.runIf(corpusMissing)('imports a TXT in place of the corpus books', async () => {
    await importFile('水.txt', Buffer.from(TXT))
    await page.waitForSelector('.reader-layout')
    await backToShelf()
  })
})

describe('page-wide listeners', () => {
  it('starts a window drag only where the drag rule allows', async () => {
    const press = async (x, y) => {
      calls = []
      await page.mouse.move(x, y)
      await page.mouse.down()
      await page.mouse.up()
      await pageTimers(page, 120)
      return callsOf('StartDrag').length
    }
    expect(await press(230, 600)).toBe(1) // empty part of the shelf
    // Within 6 px of the window's edge.
    expect(await press(3, 600)).toBe(0)
    expect(await press(456, 600)).toBe(0)
    expect(await press(230, 677)).toBe(0)
    // On the title bar only its own drag starts there.
    expect(await press(230, 3)).toBe(1)
    // The title bar's own drag plus the drag rule.
    expect(await press(100, 18)).toBe(2)
    expect(await press(421, 18)).toBe(0) // the minimise button
    // A press on a book card (which opens the book) starts no drag.
    const card = await page.locator('.book-card').first().boundingBox()
    expect(await press(card.x + 40, card.y + card.height / 2)).toBe(0)
    await page.waitForSelector('.reader-layout')
    await backToShelf()
  })

  it('cancels the default action of the middle button only', async () => {
    const cancelled = (button) =>
      page.evaluate((b) => {
        const e = new MouseEvent('mousedown', { button: b, bubbles: true, cancelable: true })
        document.querySelector('.home-body').dispatchEvent(e)
        return e.defaultPrevented
      }, button)
    expect([await cancelled(1), await cancelled(2)]).toEqual([true, false])
  })

  it('calls SnapNow twice about 30 ms after a click', async () => {
    await pageTimers(page, 150) // the calls of earlier clicks
    calls = []
    await page.mouse.click(230, 600)
    await pageTimers(page, 200)
    await waitFor(() => callsOf('SnapNow').length >= 2)
    expect(callsOf('SnapNow')).toHaveLength(2)
  })

  it('hides the reader toolbar on window:hidden and tells the host', async () => {
    await page.click('.book-card >> nth=0')
    await page.waitForSelector('.reader-layout')
    await showToolbar()
    calls = []
    await r.waitForEventStreams(1)
    await r.emit('window:hidden')
    await page.waitForSelector('.reader-topbar', { state: 'detached' })
    await waitFor(() => callsOf('SetUiOverlayOpen').length > 0)
    expect(callsOf('SetUiOverlayOpen')).toEqual([[false]])
  })
})
