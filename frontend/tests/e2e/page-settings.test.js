// Settings and shelf files written by an earlier run, against the real host:
// loaded, normalised, pushed, and written back whole after a change.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { startReader } from './harness.js'
import { pageTimers, waitFor } from './views.js'

const BOOKSHELF = {
  shelves: [
    { id: 'default', name: '默认书架', books: [] },
    { id: 's1', name: '小说', books: [{ id: 'b1', name: '旧书', chapters: [{ title: 'x' }] }] },
  ],
  activeShelf: 's1',
}

let r
let page
const calls = []
const readJson = (name) => JSON.parse(readFileSync(join(r.configDir, name), 'utf8'))

beforeAll(async () => {
  r = await startReader({
    configFiles: {
      'settings.json': '{"theme":"night","zoom":1,"autoScrollSpeed":43,"useMouseMiddle":true}',
      'bookshelf.json': JSON.stringify(BOOKSHELF),
    },
  })
  page = r.page
  page.on('request', (req) => {
    if (req.url().includes('/api/call')) calls.push(JSON.parse(req.postData()))
  })
})
afterAll(() => r?.close())

it('shows the stored current shelf; a book without a cache file is not opened', async () => {
  await page.waitForSelector('.book-card')
  expect(await page.textContent('.shelf-title')).toBe('小说')
  await page.click('.book-card')
  await page.waitForFunction(
    () =>
      document.querySelector('.home-status')?.textContent.trim() ===
      '书籍内容未缓存：旧书，请重新导入',
  )
})

it('reads in the night colours of the old "night" theme, and saves a theme change whole', async () => {
  const chooser = page.waitForEvent('filechooser')
  await page.click('.hb-btn.add')
  await (
    await chooser
  ).setFiles({ name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('第一章\n正文') })
  await page.waitForSelector('.reader-scroll')
  const bg = await page.$eval('.reader-scroll', (el) => getComputedStyle(el).backgroundColor)
  expect(bg).toBe('rgb(15, 15, 15)')

  if ((await page.locator('.reader-topbar').count()) === 0) await page.mouse.click(230, 340)
  await page.click('.ov-bottom .ov-btn[title="设置"]')
  const saves = () => calls.filter((c) => c.method === 'SaveSettings').length
  expect(saves()).toBe(0)
  await page.click('.theme-btn:has-text("护眼")')
  await pageTimers(page, 600)
  await waitFor(() => saves() >= 1)
  expect(saves()).toBe(1)

  const settings = readJson('settings.json')
  expect(Object.keys(settings)).toHaveLength(26)
  expect(Object.keys(settings).at(-1)).toBe('zoom')
  expect(settings).toMatchObject({
    theme: 'eye',
    bgColor: '#cce8cf',
    autoScrollSpeed: 45,
    useMouseMiddle: true,
    bossKeyCombo: 'Escape',
  })
})

it('writes the shelf back without the chapters a record carried', () => {
  const shelf = readJson('bookshelf.json')
  expect(shelf.activeShelf).toBe('s1')
  expect(shelf.shelves[1].books[0]).toEqual({ id: 'b1', name: '旧书' })
  expect(shelf.shelves[1].books[1]).toMatchObject({ name: 'a', totalChapters: 1 })
})
