// How the bookshelf and the settings panel look, at the window's 460 × 680
// and at a narrow 280 px: in every state nothing sticks out sideways, and a
// screenshot of each is kept for people to look at (see views.js).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { startReader } from './harness.js'
import { keepScreenshot, sideOverflow } from './views.js'

const SIZES = [
  ['wide', 460, 680],
  ['narrow', 280, 680],
]

const book = (id, name, totalChapters, lastChapter, lastReadAt) => ({
  id,
  name,
  format: '.txt',
  lastChapter,
  scrollPos: 0,
  lastReadAt,
  totalChapters,
})
const SHELVES = {
  shelves: [
    { id: 'default', name: '默认书架', books: [] },
    {
      id: 's1',
      name: '武侠',
      books: [
        book('b1', '天龙八部', 50, 20, 9),
        book('b2', '笑傲江湖之一个长得放不下的书名', 40, 39, 8),
        book('b3', '射雕英雄传', 40, 0, 7),
        book('b4', 'A Very Long English Title Of A Novel', 12, 3, 6),
        book('b5', '鹿鼎记', 50, 49, 5),
      ],
    },
    { id: 's2', name: '一个名字非常非常长的书架放不下了吧', books: [] },
  ],
  activeShelf: 'default',
}
const CACHE = {
  chapters: [{ title: '第一章', content: '', paragraphs: ['青山依旧在，几度夕阳红。'] }],
  heights: [],
}

let home
let r
let page

async function look(name) {
  for (const [size, width, height] of SIZES) {
    await page.setViewportSize({ width, height })
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())))
    // The slide-in and drop-in animations, to their end however slow the machine.
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
          .map((a) => a.finished.catch(() => {})),
      ),
    )
    await keepScreenshot(page, `${name}-${size}`)
    expect(await sideOverflow(page), `${name} at ${size}`).toEqual([])
  }
  await page.setViewportSize({ width: 460, height: 680 })
}

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), 'vessa-looks-'))
  const config = join(home, '.vessa-reader')
  mkdirSync(join(config, 'bookcache'), { recursive: true })
  writeFileSync(join(config, 'bookshelf.json'), JSON.stringify(SHELVES))
  writeFileSync(join(config, 'bookcache', 'b1.json'), JSON.stringify(CACHE))
  r = await startReader({ home })
  page = r.page
  await page.waitForSelector('.empty-state')
})
afterAll(async () => {
  await r?.close()
  rmSync(home, { recursive: true, force: true })
})

it('the empty shelf', async () => {
  await look('shelf-empty')
})

it('the drawer, with the add row open', async () => {
  await page.click('.hb-btn[title="书架菜单"]')
  await page.click('.shelf-add-btn')
  await look('shelf-drawer')
  await page.locator('.shelf-row').filter({ hasText: '武侠' }).click()
  await page.waitForSelector('.book-card')
})

it('the grid, a card under the pointer', async () => {
  await page.hover('.book-card >> nth=1')
  await look('shelf-grid')
})

it('the list with the status line', async () => {
  await page.click('.hb-btn[title="切换列表"]')
  await page.click('.hb-btn.add')
  await page.hover('.book-row >> nth=1')
  await look('shelf-list')
})

it('the settings panel', async () => {
  await page.click('.book-row >> nth=0')
  await page.waitForSelector('.reader-layout')
  const button = page.locator('button[title="设置"]:visible')
  if ((await button.count()) === 0) await page.mouse.click(230, 340)
  await button.first().click()
  await page.waitForSelector('.reader-settings')
  await look('settings-top')
})

it('the settings panel with the custom colours and the picker', async () => {
  await page.click('.theme-btn:has-text("自定义")')
  await page.click('.color-swatch >> nth=0')
  await page.locator('.color-picker').scrollIntoViewIfNeeded()
  await look('settings-picker')
  await page.click('.cp-done')
})

it('the settings panel at its end, with the custom disguise and its menu', async () => {
  await page.click('.disguise-select')
  await page.click('.disguise-opt:has-text("自定义")')
  await page.fill('.custom-row .txt', '工作周报')
  await page.$eval('.rs-body', (el) => (el.scrollTop = el.scrollHeight))
  await page.click('.disguise-select')
  await look('settings-end')
})
