// The real page in Chromium against the Windows host: vessa-reader-web.exe
// (the loopback bridge cross-built for Windows) running under Wine, with its
// config folder on a Windows path in the Wine prefix's C: drive. One reader's
// life in order: the empty shelf, a TXT and an EPUB imported (the EPUB
// parsed by the Windows host), a chapter opened and read, a setting changed,
// the reader ended by the page on the host's quit event, and a second start
// finding the books, the place and the setting again.
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { homedir } from 'node:os'
import { basename, join } from 'node:path'
import { createInterface } from 'node:readline'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { corpus, corpusMissing } from '../e2e/corpus.js'
import { launchChromium } from '../e2e/harness.js'
import { keepScreenshot, waitFor } from '../e2e/views.js'

const exe = process.env.VESSA_READER_WEB_EXE
const wine = process.env.WINE ?? 'wine'
const prefix = process.env.WINEPREFIX ?? join(homedir(), '.wine')
if (!exe) throw new Error('VESSA_READER_WEB_EXE is not set: ctest of the Windows build sets it')

const TXT = 'zh-Hans_sanguoyanyi.txt'
const EPUB = 'epubjs-alice.epub'

// Wine gives its programs the prefix's own USERPROFILE whatever the caller's
// environment says; cmd sets it for the one program it starts.
function startHost(home) {
  const winHome = `C:\\${basename(home)}`
  const winExe = `Z:${exe.replaceAll('/', '\\')}`
  const child = spawn(wine, ['cmd', '/c', `set USERPROFILE=${winHome}&& ${winExe}`], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal })),
  )
  const lines = createInterface({ input: child.stdout })
  const seen = []
  const waiting = []
  lines.on('line', (raw) => {
    const line = raw.replace(/\r$/, '')
    seen.push(line)
    for (const w of waiting.splice(0)) if (!w(line)) waiting.push(w)
  })
  const nextLine = (test) =>
    new Promise((resolve, reject) => {
      const found = seen.find(test)
      if (found) return resolve(found)
      waiting.push((line) => test(line) && (resolve(line), true))
      exited.then(({ code }) => reject(new Error(`the host ended (${code}) before: ${seen}`)))
    })
  const command = (text, answer) => {
    child.stdin.write(`${text}\n`)
    return nextLine((l) => l.startsWith(answer))
  }
  return { child, exited, nextLine, command }
}

// The host and a browser page on it; resolves once the shelf shows.
async function openReader(home) {
  const host = startHost(home)
  const url = await host.nextLine((l) => l.startsWith('http://'))
  expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/)
  const page = await browser.newPage({ viewport: { width: 460, height: 680 } })
  page.setDefaultTimeout(120000)
  await page.goto(url)
  await page.waitForSelector('.home')
  return { host, page }
}

// Ends the reader as the tray's exit item does: the host's event asks the
// page to save and call Quit, and the host ends with status 0.
async function quitReader({ host, page }) {
  await host.command('emit app:quitting', 'emitted app:quitting ')
  let timer
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve('still running a minute after the quit event'), 60000)
  })
  expect(await Promise.race([host.exited, late])).toEqual({ code: 0, signal: null })
  clearTimeout(timer)
  await page.close()
}

async function importFile(page, name) {
  const chooser = page.waitForEvent('filechooser')
  await page.click('.hb-btn.add')
  await (await chooser).setFiles(join(corpus, name.includes('.epub') ? 'epub' : 'txt', name))
  await page.waitForSelector('.reader-layout .chapter-title')
  await page.waitForSelector('.reader-loading', { state: 'detached' })
}

async function showToolbar(page) {
  if ((await page.locator('.modal-mask').count()) > 0) await page.mouse.click(5, 5)
  if ((await page.locator('.reader-topbar').count()) === 0) await page.mouse.click(230, 340)
  await page.waitForSelector('.reader-topbar')
}

async function backToShelf(page) {
  await showToolbar(page)
  await page.click('.tb-btn.back')
  await page.waitForSelector('.home')
}

const chapterTitles = (page) =>
  page.$$eval('.reader-layout .chapter-title', (els) => els.map((e) => e.textContent.trim()))

let browser
let home
let reader
const configFile = (name) => join(home, '.vessa-reader', name)
const readJson = (name) => JSON.parse(readFileSync(configFile(name), 'utf8'))
const books = () => readJson('bookshelf.json').shelves[0].books
// What a file holds once it has been written; undefined before.
const written = (read) => {
  try {
    return read()
  } catch {
    return undefined
  }
}
const screenshot = (name) => keepScreenshot(reader.page, `windows-${name}`)

beforeAll(async () => {
  home = mkdtempSync(join(prefix, 'drive_c', 'vessa-wine-'))
  browser = await launchChromium()
})
afterAll(async () => {
  if (reader && reader.host.child.exitCode === null) {
    // cmd's end would leave the reader running; Wine's own taskkill ends it.
    spawn(wine, ['taskkill', '/f', '/im', basename(exe)], { stdio: 'ignore' })
    await reader.host.exited
  }
  await browser?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

it.skipIf(corpusMissing)(
  'imports, reads and keeps books and settings through the Windows host',
  async () => {
    reader = await openReader(home)
    const { page } = reader
    expect(await page.textContent('.shelf-title')).toBe('默认书架')

    // A TXT, split into chapters by the page and kept by the host.
    await importFile(page, TXT)
    expect((await chapterTitles(page))[0]).toBe('第一回 宴桃园豪杰三结义 斩黄巾英雄首立功')
    await screenshot('txt')
    await backToShelf(page)

    // An EPUB, parsed by the Windows host; read in its contents, one chapter on.
    await importFile(page, EPUB)
    await showToolbar(page)
    await page.click('.ov-btn[title="目录"]')
    const contents = await page.$$eval('.full-item', (els) => els.map((e) => e.textContent))
    expect(contents.length).toBeGreaterThan(10)
    const chapter = contents.findIndex((t) => /Down the Rabbit-Hole/i.test(t)) + 1
    expect(chapter).toBeGreaterThan(0)
    await page.click(`#toc-item-${chapter}`)
    await expect
      .poll(() => page.$eval(`#chapter-${chapter} .chapter-title`, (e) => e.textContent))
      .toMatch(/Pool of Tears/i)
    expect(await page.textContent(`#chapter-${chapter}`)).toContain('Curiouser and curiouser')
    await screenshot('epub')

    // A setting: the theme, saved by the host as the settings file.
    await showToolbar(page)
    await page.click('.ov-bottom .ov-btn[title="设置"]')
    await page.click('.theme-btn:has-text("护眼")')
    await waitFor(() => written(() => readJson('settings.json'))?.theme === 'eye')
    await backToShelf(page)

    const [txt, epub] = books()
    expect([txt.name, txt.format, txt.totalChapters]).toEqual(['zh-Hans_sanguoyanyi', '.txt', 120])
    expect([epub.format, epub.totalChapters]).toEqual(['.epub', contents.length])
    await waitFor(() => books()[1].lastChapter === chapter)
    expect(readdirSync(configFile('bookcache')).sort()).toEqual(
      [`${txt.id}.json`, `${epub.id}.json`].sort(),
    )
    await quitReader(reader)

    // A second start: the shelf, the EPUB at its chapter, the setting.
    reader = await openReader(home)
    const again = reader.page
    const shown = await again.$$eval('.book-card .book-name', (els) =>
      els.map((e) => e.textContent.trim()),
    )
    // The grid cuts long names with an ellipsis.
    const stem = (name) => name.replace(/…$/, '')
    expect(shown).toHaveLength(2)
    for (const name of [txt.name, epub.name])
      expect(shown.some((s) => name.startsWith(stem(s)))).toBe(true)
    await again.locator('.book-card', { hasText: epub.name }).click()
    await again.waitForSelector(`#chapter-${chapter} .chapter-title`)
    const chapterTop = () =>
      again.evaluate((c) => {
        const col = document.querySelector('.reader-scroll').getBoundingClientRect()
        return document.getElementById(`chapter-${c}`).getBoundingClientRect().top - col.top
      }, chapter)
    await expect.poll(async () => Math.abs(await chapterTop())).toBeLessThan(2)
    const bg = await again.$eval('.reader-scroll', (el) => getComputedStyle(el).backgroundColor)
    expect(bg).toBe('rgb(204, 232, 207)')
    await screenshot('reopened')
    await quitReader(reader)
  },
)
