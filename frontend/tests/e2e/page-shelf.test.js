// The bookshelf view and the title bar in Chromium against the real host:
// a shelf file written as an earlier run would have left it, then every
// header button, both layouts, the remove buttons and the shelf drawer, with
// the files on disk checked after each change.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startReader } from './harness.js'
import { badlyCutTexts, isCut, pageTimers, watchCalls, waitFor } from './views.js'

const LONG_SHELF = '一个名字长得在标题栏里放不下的书架用来看省略号'

// name, totalChapters, lastChapter → shown name in the grid, in the list,
// chapter count and progress. Listed newest read first.
const BOOKS = [
  ['十章从头', 10, 0, '十章从头', '十章从头', '10 章', '0%'],
  ['十章读到五', 10, 4, '十章读到五', '十章读到五', '10 章', '44%'],
  ['十章读完', 10, 9, '十章读完', '十章读完', '10 章', '100%'],
  ['一章', 1, 0, '一章', '一章', '1 章', '0%'],
  ['不知章数', undefined, 3, '不知章数', '不知章数', '0 章', '100%'],
  ['三体.第一部', 5, 0, '三体', '三体', '5 章', '0%'],
  ['.隐藏', 5, 0, '.隐藏', '.隐藏', '5 章', '0%'],
  [
    '一二三四五六七八九十壹贰叁',
    3,
    0,
    '一二三四五六七八九十壹…',
    '一二三四五六七八九十壹贰叁',
    '3 章',
    '0%',
  ],
  ['x'.repeat(28), 3, 0, `${'x'.repeat(11)}…`, 'x'.repeat(28), '3 章', '0%'],
  ['y'.repeat(29), 3, 0, `${'y'.repeat(11)}…`, `${'y'.repeat(27)}…`, '3 章', '0%'],
]

const bookRecord = ([name, totalChapters, lastChapter], i) => ({
  id: `b${1000 + i}`,
  name,
  format: '.txt',
  lastChapter,
  scrollPos: 0,
  lastReadAt: 1700000000000 - i * 1000,
  ...(totalChapters === undefined ? {} : { totalChapters }),
})

const SHELF_FILE = {
  shelves: [
    { id: 'default', name: '默认书架', books: [] },
    // Stored oldest first: the view sorts.
    { id: 's1', name: LONG_SHELF, books: BOOKS.map(bookRecord).reverse() },
    { id: 's2', name: '科幻', books: [bookRecord(['三体', 3, 1], 50)] },
  ],
  activeShelf: 's1',
}

let r
let page
let host
const readJson = (name) => JSON.parse(readFileSync(join(r.configDir, name), 'utf8'))
const shelfFile = () => readJson('bookshelf.json')
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()))
const savesSoFar = () => host.of('SaveBookshelf').length

beforeAll(async () => {
  r = await startReader({ configFiles: { 'bookshelf.json': JSON.stringify(SHELF_FILE) } })
  page = r.page
  host = watchCalls(page)
  await page.waitForSelector('.book-card')
})
afterAll(() => r?.close())

describe('header', () => {
  it('holds the shelf menu, the shelf name cut with an ellipsis, the layout toggle and import', async () => {
    const buttons = await page.$$eval('.home-header button', (els) =>
      els.map((b) => [b.className, b.title, b.querySelector('img')?.alt ?? null]),
    )
    expect(buttons).toEqual([
      ['hb-btn', '书架菜单', '书架'],
      ['hb-btn', '切换列表', null],
      ['hb-btn add', '导入新书', null],
    ])
    expect(await page.textContent('.shelf-title')).toBe(LONG_SHELF)
    expect(await isCut(page, '.shelf-title')).toBe(true)
    expect(await badlyCutTexts(page, '.shelf-title')).toEqual([])
    const header = await page.locator('.home-header').boundingBox()
    expect(header.height).toBe(44)
    // The picture has loaded (a broken one has no natural size).
    expect(await page.$eval('.hb-btn img', (img) => img.naturalWidth > 0)).toBe(true)
  })

  it('switches grid and list, each with its own title and icon', async () => {
    const toggle = page.locator('.home-header .hb-btn').nth(1)
    const icon = () => toggle.evaluate((b) => b.querySelectorAll('svg rect').length)
    expect(await icon()).toBe(0) // three lines
    await toggle.click()
    await page.waitForSelector('.book-list')
    expect(await page.locator('.book-grid').count()).toBe(0)
    expect(await toggle.getAttribute('title')).toBe('切换宫格')
    expect(await icon()).toBe(4) // four squares
    await toggle.click()
    await page.waitForSelector('.book-grid')
    expect(await toggle.getAttribute('title')).toBe('切换列表')
  })
})

describe('books', () => {
  it('shows the cards newest first with their shortened names, counts and progress', async () => {
    expect(await texts('.book-card .book-name')).toEqual(BOOKS.map((b) => b[3]))
    expect(await texts('.book-card .book-chap')).toEqual(BOOKS.map((b) => b[5]))
    expect(await texts('.book-card .book-pct')).toEqual(BOOKS.map((b) => b[6]))
    // The whole display name is the tooltip.
    const titles = await page.$$eval('.book-name', (els) => els.map((e) => e.title))
    expect(titles).toEqual(BOOKS.map((b) => (b[0] === '三体.第一部' ? '三体' : b[0])))
    expect(await badlyCutTexts(page, '.book-name')).toEqual([])
  })

  it('shows the rows with the list names and a progress bar filled to the percentage', async () => {
    await page.click('.hb-btn[title="切换列表"]')
    expect(await texts('.book-row .row-name')).toEqual(BOOKS.map((b) => b[4]))
    expect(await texts('.book-row .row-sub')).toEqual(BOOKS.map((b) => b[5]))
    expect(await texts('.book-row .row-pct')).toEqual(BOOKS.map((b) => b[6]))
    const fills = await page.$$eval('.progress-fill', (els) => els.map((e) => e.style.width))
    expect(fills).toEqual(BOOKS.map((b) => b[6]))
    expect(await badlyCutTexts(page, '.row-name')).toEqual([])
    await page.click('.hb-btn[title="切换宫格"]')
  })

  it.each([
    ['grid', '.book-card', '.card-del'],
    ['list', '.book-row', '.row-del'],
  ])(
    'a %s remove button shows only under the pointer and removes without opening',
    async (layout, item, del) => {
      if (layout === 'list') await page.click('.hb-btn[title="切换列表"]')
      const victim = page.locator(item).last()
      const name = await victim
        .locator(layout === 'grid' ? '.book-name' : '.row-name')
        .textContent()
      const button = victim.locator(del)
      expect(await button.getAttribute('title')).toBe('从书架移除')
      expect(await button.isVisible()).toBe(false)
      await victim.hover()
      expect(await button.isVisible()).toBe(true)
      const before = (await shelfFile()).shelves[1].books.length
      host.clear()
      await button.click()
      await waitFor(() => host.of('RemoveBookCache').length === 1)
      // Opening would have fetched the book's chapters.
      await pageTimers(page, 150)
      expect(host.of('LoadBookCache')).toEqual([])
      expect(await page.locator('.reader-layout').count()).toBe(0)
      expect(
        await texts(`${item} ${layout === 'grid' ? '.book-name' : '.row-name'}`),
      ).not.toContain(name)
      await waitFor(() => shelfFile().shelves[1].books.length === before - 1)
      if (layout === 'list') await page.click('.hb-btn[title="切换宫格"]')
    },
  )
})

describe('drawer', () => {
  const rows = () => texts('.shelf-row:not(.add-row) .shelf-name')
  const current = () => page.textContent('.shelf-row.on .shelf-name')
  const openDrawer = async () => {
    if ((await page.locator('.drawer').count()) === 0) await page.click('.hb-btn[title="书架菜单"]')
    await page.waitForSelector('.drawer')
  }

  it('lists the shelves with dot, shortened name and count, and closes by mask or button', async () => {
    await openDrawer()
    expect(await rows()).toEqual(['默认书架', `${LONG_SHELF.slice(0, 17)}…`, '科幻'])
    expect(await texts('.shelf-row .shelf-count')).toEqual(['0', String(BOOKS.length - 2), '1'])
    expect(await page.locator('.shelf-row.on .shelf-dot').count()).toBe(1)
    expect(await page.locator('.shelf-dot').count()).toBe(1)
    expect(await page.locator('.shelf-row .mini[title="改名"]').count()).toBe(3)
    expect(await page.locator('.shelf-row .mini.danger[title="删除书架"]').count()).toBe(3)
    expect(await page.$eval('.drawer', (el) => el.offsetWidth)).toBe(260)

    await page.click('.drawer-head') // inside: stays open
    expect(await page.locator('.drawer').count()).toBe(1)
    await page.mouse.click(400, 300) // the mask
    await page.waitForSelector('.drawer', { state: 'detached' })
    await openDrawer()
    expect(await page.getAttribute('.drawer-x', 'title')).toBe('关闭')
    await page.click('.drawer-x')
    await page.waitForSelector('.drawer', { state: 'detached' })
  })

  it.each([
    ['Enter', '  新的书架  ', '新的书架'],
    ['the loss of focus', '另一个', '另一个'],
    ['Enter, with only spaces', '   ', null],
    ['the loss of focus, with nothing typed', '', null],
  ])('commits the new-shelf field on %s', async (how, typed, created) => {
    await openDrawer()
    const before = shelfFile().shelves.length
    const saves = savesSoFar()
    await page.click('.shelf-add-btn')
    expect(await page.getAttribute('.add-row .rename-input', 'placeholder')).toBe('新书架名称')
    // Focused 50 ms after it appears.
    await waitFor(() =>
      page.evaluate(() => document.activeElement?.matches('.add-row .rename-input')),
    )
    if (typed) await page.keyboard.type(typed)
    if (how.startsWith('Enter')) await page.keyboard.press('Enter')
    else await page.click('.drawer-head')
    await page.waitForSelector('.shelf-add-btn')
    expect(await page.locator('.add-row').count()).toBe(0)
    expect(await page.locator('.drawer').count()).toBe(1)
    if (created) {
      await waitFor(() => shelfFile().shelves.length === before + 1)
      const file = shelfFile()
      expect(file.shelves.at(-1)).toMatchObject({ name: created, books: [] })
      expect(file.activeShelf).toBe(file.shelves.at(-1).id)
      expect(await current()).toBe(created)
      expect(await page.textContent('.shelf-title')).toBe(created)
    } else {
      await pageTimers(page, 300)
      expect(savesSoFar()).toBe(saves)
      expect(shelfFile().shelves).toHaveLength(before)
    }
  })

  it('renames on Enter, keeps a blank rename open, and commits on the loss of focus', async () => {
    await openDrawer()
    const row = page.locator('.shelf-row').filter({ hasText: '科幻' })
    await row.locator('.mini[title="改名"]').click()
    const field = page.locator('.shelf-row .rename-input')
    expect(await field.inputValue()).toBe('科幻')
    // The field does not take the focus by itself, and the click switched nothing.
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(false)
    expect(await page.locator('.drawer').count()).toBe(1)

    const saves = savesSoFar()
    await field.fill('   ')
    await field.press('Enter')
    await page.click('.drawer-head') // blur
    expect(await field.count()).toBe(1)
    await pageTimers(page, 300)
    expect(savesSoFar()).toBe(saves)

    await field.click() // a click into the field switches nothing
    expect(await page.locator('.drawer').count()).toBe(1)
    await field.fill(' 硬科幻 ')
    await field.press('Enter')
    await page.waitForSelector('.shelf-row .rename-input', { state: 'detached' })
    await waitFor(() => shelfFile().shelves.some((s) => s.id === 's2' && s.name === '硬科幻'))

    await page
      .locator('.shelf-row')
      .filter({ hasText: '默认书架' })
      .locator('.mini')
      .first()
      .click()
    await page.locator('.shelf-row .rename-input').fill('默认的')
    await page.click('.drawer-head')
    await waitFor(() => shelfFile().shelves[0].name === '默认的')
    expect(await rows()).toContain('默认的')
  })

  it('switches shelves and closes; deletes without closing', async () => {
    await openDrawer()
    await page.locator('.shelf-row').filter({ hasText: '硬科幻' }).click()
    await page.waitForSelector('.drawer', { state: 'detached' })
    expect(await page.textContent('.shelf-title')).toBe('硬科幻')
    await waitFor(() => shelfFile().activeShelf === 's2')

    // Another shelf goes and the current one stays.
    await openDrawer()
    await page.locator('.shelf-row').filter({ hasText: '默认的' }).locator('.mini.danger').click()
    await waitFor(() => !shelfFile().shelves.some((s) => s.id === 'default'))
    expect(await page.locator('.drawer').count()).toBe(1)
    expect(shelfFile().activeShelf).toBe('s2')
    expect(await current()).toBe('硬科幻')

    // The current shelf goes and the first remaining one becomes current.
    await page.locator('.shelf-row.on .mini.danger').click()
    await waitFor(() => !shelfFile().shelves.some((s) => s.id === 's2'))
    expect(shelfFile().activeShelf).toBe('s1')
    expect(await current()).toBe(`${LONG_SHELF.slice(0, 17)}…`)
    expect(await page.locator('.drawer').count()).toBe(1)
  })

  it('offers no delete button while one shelf is left', async () => {
    await openDrawer()
    while ((await page.locator('.shelf-row:not(.add-row)').count()) > 1) {
      const n = await page.locator('.shelf-row:not(.add-row)').count()
      await page.locator('.shelf-row .mini.danger').last().click()
      await waitFor(async () => (await page.locator('.shelf-row:not(.add-row)').count()) === n - 1)
    }
    expect(await page.locator('.mini.danger').count()).toBe(0)
    expect(await page.locator('.mini[title="改名"]').count()).toBe(1)
    await page.click('.drawer-x')
  })
})

describe('title bar', () => {
  it('shows the title and only minimise and exit above the bookshelf', async () => {
    expect(await page.textContent('.titlebar .title')).toBe('Vessa阅读器')
    const buttons = await page.$$eval('.titlebar button', (els) =>
      els.map((b) => [b.className, b.title]),
    )
    expect(buttons).toEqual([
      ['btn', '最小化'],
      ['btn close', '退出'],
    ])
    expect((await page.locator('.titlebar').boundingBox()).height).toBe(36)
  })

  it.each([
    ['the title text', 2, '.titlebar .title'],
    ['the free bar', 2, '.titlebar .drag-region'],
    ['the minimise button', 0, '.titlebar .btn[title="最小化"]'],
    ['the icon inside the exit button', 0, '.titlebar .btn.close svg'],
  ])('a press on %s makes %i StartDrag calls', async (_, drags, selector) => {
    const box = await page.locator(selector).boundingBox()
    // Clear of the 6 px edge band of the drag rule.
    const x = Math.max(box.x + box.width / 2, 10)
    host.clear()
    // The press alone: a click on the exit button would end the host.
    await page.mouse.move(x, box.y + box.height / 2)
    await page.mouse.down()
    await waitFor(() => host.of('StartDrag').length >= drags)
    await pageTimers(page, 150) // no further call
    expect(host.of('StartDrag')).toHaveLength(drags)
    await page.mouse.move(230, 400)
    await page.mouse.up()
  })

  it('minimises through the host, and exit ends the host with status 0', async () => {
    host.clear()
    await page.click('.titlebar .btn[title="最小化"]')
    await waitFor(() => host.of('MinimiseWindow').length === 1)
    await page.click('.titlebar .btn.close')
    expect(await r.exited).toEqual({ code: 0, signal: null })
    expect(host.of('Quit')).toEqual([[]])
  })
})
