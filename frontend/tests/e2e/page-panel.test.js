// The settings panel in Chromium against the real host: every control writes
// the settings record, the file follows 300 ms after the last change, and
// the window and stealth keys reach the host.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { hexToHsv } from '../../src/lib/colour.js'
import { startReader } from './harness.js'
import { pageTimers, watchCalls, waitFor } from './views.js'

let r
let page
let host
const settingsFile = () => JSON.parse(readFileSync(join(r.configDir, 'settings.json'), 'utf8'))
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()))
const row = (label) =>
  page.locator('.reader-settings .row').filter({ has: page.getByText(label, { exact: true }) })

// Waits out the save delay and the write, and returns the settings file.
async function savedSettings() {
  await pageTimers(page, 400)
  await waitFor(() => host.inFlight() === 0)
  return settingsFile()
}

async function openPanel() {
  if ((await page.locator('.reader-settings').count()) > 0) return
  const button = page.locator('button[title="设置"]:visible')
  if ((await button.count()) === 0) await page.mouse.click(230, 340) // shows the toolbar
  await button.first().click()
  await page.waitForSelector('.reader-settings')
}

beforeAll(async () => {
  r = await startReader({
    configFiles: {
      'settings.json': '{"fontSize":36,"marginX":47,"lineHeight":2.9,"autoScrollSpeed":195}',
    },
  })
  page = r.page
  host = watchCalls(page)
  await page.waitForSelector('.home')
  const chooser = page.waitForEvent('filechooser')
  await page.click('.hb-btn.add')
  await (
    await chooser
  ).setFiles({ name: '书.txt', mimeType: 'text/plain', buffer: Buffer.from('第一章\n正文') })
  await page.waitForSelector('.reader-layout')
  await openPanel()
})
afterAll(() => r?.close())

describe('layout', () => {
  it('shows the blocks and rows in order, and the version', async () => {
    expect(await texts('.blk-title')).toEqual([
      '排版设置',
      '阅读控制',
      '阅读皮肤',
      '字体设置',
      '老板键',
      '图标伪装',
    ])
    expect(await texts('.blk:first-child .row .lbl')).toEqual([
      '标题布局',
      '标题字号',
      '标题加粗',
      '正文字号',
      '正文加粗',
      '首行缩进',
      '左右边距',
      '字距',
      '行距',
      '段距',
      '翻页留行',
    ])
    expect(await texts('.row .lbl.title-line')).toEqual(['窗口置顶'])
    expect(await texts('.row.sub .lbl')).toEqual(['设置老板键', '中键隐藏'])
    expect(await texts('.theme-btn')).toEqual(['纸张', '浅色', '深色', '护眼', '自定义'])
    expect(await page.textContent('.rs-version')).toBe('Vessa阅读器v1.01')
    expect(await texts('.stepper button')).toContain('＋')
    expect(await texts('.stepper button')).toContain('－')
  })

  it('is 75 % of the window and closes by a click outside it, not inside', async () => {
    // (Its layout size: the box itself may still be dropping in.)
    const size = await page.$eval('.reader-settings', (el) => [el.offsetWidth, el.offsetHeight])
    expect(size).toEqual([345, 510])
    await page.click('.rs-version')
    expect(await page.locator('.reader-settings').count()).toBe(1)
    await page.mouse.click(10, 10)
    await page.waitForSelector('.modal-mask', { state: 'detached' })
    await openPanel()
  })
})

describe('controls', () => {
  it.each([
    // label, clicks, shown, stored
    ['正文字号', '＋', '36px', ['fontSize', 36]],
    ['正文字号', '－－', '34px', ['fontSize', 34]],
    ['左右边距', '＋', '49px', ['marginX', 49]],
    ['左右边距', '－－', '45px', ['marginX', 45]],
    ['行距', '＋', '3×', ['lineHeight', 3]],
    ['行距', '＋－', '2.9×', ['lineHeight', 2.9]],
    ['滚屏速度', '＋＋', '200px/s', ['autoScrollSpeed', 200]],
    ['首行缩进', '－', '1.5em', ['indent', 1.5]],
    ['翻页留行', '－－－', '0行', ['keepLines', 0]],
  ])('%s after %s shows %s and stores it', async (label, clicks, shown, [key, value]) => {
    const stepper = row(label).locator('.stepper')
    for (const sign of clicks) await stepper.locator('button', { hasText: sign }).click()
    expect(await stepper.locator('.sv').textContent()).toBe(shown)
    expect((await savedSettings())[key]).toBe(value)
  })

  it.each([
    ['标题加粗', 'titleBold', true, null],
    ['正文加粗', 'bodyBold', true, null],
    ['窗口置顶', 'alwaysOnTop', true, ['SetAlwaysOnTop', [true]]],
    ['中键隐藏', 'useMouseMiddle', true, ['SetBossKeyMouse', [true]]],
    ['启用老板键', 'bossKeyEnabled', false, ['SetBossKey', [false, 'Escape']]],
  ])('the %s switch flips %s', async (label, key, value, call) => {
    const sw = row(label).locator('.sw')
    host.clear()
    await sw.click()
    expect(await sw.evaluate((el) => el.classList.contains('on'))).toBe(value)
    expect((await savedSettings())[key]).toBe(value)
    if (call) expect(host.of(call[0])).toEqual([call[1]])
    if (key === 'bossKeyEnabled') await sw.click()
  })

  it('sets the title alignment with the segmented control', async () => {
    await row('标题布局').locator('button', { hasText: '靠右' }).click()
    expect(await texts('.seg button.on')).toEqual(['靠右'])
    expect((await savedSettings()).chapterAlign).toBe('right')
  })
})

describe('boss key', () => {
  const keycap = () => page.locator('.keycap')

  it.each([
    ['Control+q', 'Ctrl+Q'],
    ['Control+Alt+Shift+F8', 'Ctrl+Alt+Shift+F8'],
    ['Space', 'Space'],
    ['Shift+Digit1', 'Shift+!'],
    ['Control+0', 'Ctrl+0'],
    // A modifier alone counts once it is released with no other key.
    ['Shift', 'Shift+Shift'],
  ])('%s is recorded as %s and sent to the host, unseen by the page', async (keys, chord) => {
    await page.evaluate(() => {
      window.keysSeen = []
      window.addEventListener('keydown', (e) => window.keysSeen.push(e.key))
    })
    host.clear()
    await keycap().click()
    expect(await keycap().textContent()).toBe('按下按键…')
    expect(await keycap().evaluate((el) => el.classList.contains('capturing'))).toBe(true)
    await page.keyboard.press(keys)
    expect((await keycap().textContent()).trim()).toBe(chord)
    expect(await keycap().evaluate((el) => el.classList.contains('capturing'))).toBe(false)
    await waitFor(() => host.of('SetBossKey').length > 0)
    expect(host.of('SetBossKey')).toEqual([[true, chord]])
    expect(await page.evaluate(() => window.keysSeen)).toEqual([])
    expect((await savedSettings()).bossKeyCombo).toBe(chord)
  })

  it('a second click cancels the capture and records nothing', async () => {
    const before = (await keycap().textContent()).trim()
    await keycap().click()
    await keycap().click()
    expect((await keycap().textContent()).trim()).toBe(before)
    await page.keyboard.press('Control+e')
    expect((await keycap().textContent()).trim()).toBe(before)
  })
})

describe('themes and colours', () => {
  const hex = () => page.textContent('.cp-hex')
  const squareBase = () => page.$eval('.cp-sv', (el) => getComputedStyle(el).backgroundColor)

  it('applies a preset, then starts the custom colours from it', async () => {
    await page.click('.theme-btn:has-text("护眼")')
    expect(await texts('.theme-btn.on')).toEqual(['护眼'])
    expect(await page.locator('.color-row').count()).toBe(0)
    await page.click('.theme-btn:has-text("自定义")')
    expect(await texts('.color-swatch')).toEqual(['背景', '文字', '标题'])
    const blocks = await page.$$eval('.color-block', (els) => els.map((e) => e.style.background))
    expect(blocks).toEqual(['rgb(204, 232, 207)', 'rgb(51, 55, 44)', 'rgb(74, 85, 64)'])
    expect(await savedSettings()).toMatchObject({ theme: 'custom', bgColor: '#cce8cf' })
  })

  it('picks in the square and on the hue bar, keeps dragging outside, and loses the hue of a grey', async () => {
    await page.click('.color-swatch[data-key="bgColor"]')
    expect(await hex()).toBe('#CCE8CF')
    const sv = await page.locator('.cp-sv').boundingBox()
    const hue = await page.locator('.cp-hue').boundingBox()

    // A press in the square dragged out past its top right corner: full
    // saturation and value, the hue kept.
    await page.mouse.move(sv.x + sv.width / 2, sv.y + sv.height / 2)
    await page.mouse.down()
    await page.mouse.move(sv.x + sv.width + 30, sv.y - 30, { steps: 3 })
    await page.mouse.up()
    // (The hue moves a little on the way, as only the rounded hex is kept.)
    const full = hexToHsv(await hex())
    expect([Math.abs(full.h - hexToHsv('#cce8cf').h) < 1, full.s, full.v]).toEqual([true, 1, 1])
    // Middle of the hue bar: cyan, or next to it (the pointer lands on whole pixels).
    await page.mouse.click(hue.x + hue.width / 2, hue.y + hue.height / 2)
    const cyan = hexToHsv(await hex())
    expect([Math.abs(cyan.h - 180) < 2.5, cyan.s, cyan.v]).toEqual([true, 1, 1])
    expect((await savedSettings()).bgColor).toBe((await hex()).toLowerCase())

    // A press in the square, then a drag far out to the top left: white, a grey.
    await page.mouse.move(sv.x + sv.width / 2, sv.y + sv.height / 2)
    await page.mouse.down()
    await page.mouse.move(sv.x - 40, sv.y + sv.height / 4, { steps: 4 })
    await page.mouse.move(3, sv.y - 20, { steps: 4 })
    await page.mouse.up()
    expect(await hex()).toBe('#FFFFFF')
    expect(await squareBase()).toBe('rgb(255, 0, 0)')
    // Released over the mask, the drag did not close the panel.
    expect(await page.locator('.reader-settings').count()).toBe(1)
    expect((await savedSettings()).bgColor).toBe('#ffffff')
    // The reader follows live.
    expect(await page.$eval('.reader-scroll', (el) => getComputedStyle(el).backgroundColor)).toBe(
      'rgb(255, 255, 255)',
    )

    // After the release, moving does nothing.
    await page.mouse.move(sv.x + sv.width, sv.y + sv.height)
    expect(await hex()).toBe('#FFFFFF')

    // A button released outside the window sends no release: the next move
    // without the button ends the drag.
    await page.mouse.move(sv.x + sv.width / 2, sv.y + sv.height / 2)
    await page.mouse.down()
    const pressed = await hex()
    await page.evaluate(
      ([x, y]) => window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y })),
      [sv.x + 5, sv.y + 5],
    )
    await page.mouse.move(sv.x + sv.width - 5, sv.y + sv.height - 5)
    expect(await hex()).toBe(pressed)
    await page.mouse.up()

    // Another swatch moves the picker; "完成" closes it.
    await page.click('.color-swatch[data-key="textColor"]')
    expect(await hex()).toBe('#33372C')
    await page.click('.cp-done')
    expect(await page.locator('.color-picker').count()).toBe(0)
  })
})

describe('fonts', () => {
  const font = (name, bytes) => ({ name, mimeType: 'font/ttf', buffer: Buffer.from(bytes) })
  async function addFont(file) {
    await page.click('.font-select')
    const chooser = page.waitForEvent('filechooser')
    await page.click('.font-opt:has-text("添加字体...")')
    await (await chooser).setFiles(file)
  }

  it('adds a font file once, selects it, and keeps the first data of a name', async () => {
    await page.click('.font-select')
    expect(await texts('.font-opt')).toEqual(['添加字体...', '默认字体'])
    expect(await texts('.font-opt.on')).toEqual(['默认字体'])
    await page.click('.rs-version') // a press outside the selector closes the menu
    expect(await page.locator('.font-pop').count()).toBe(0)

    await addFont(font('楷体.TTF', [1, 2, 3]))
    await waitFor(async () => (await page.textContent('.fs-label')) === '楷体')
    await addFont(font('楷体.ttf', [9, 9, 9]))
    await pageTimers(page, 200) // nothing to see: the name is known
    await addFont(font('宋体.Otf', [4, 5]))
    await waitFor(async () => (await page.textContent('.fs-label')) === '宋体.Otf')
    const saved = await savedSettings()
    // The settings name the font files; the bytes are in the fonts folder.
    expect(saved.fonts).toEqual([
      { name: '楷体', file: '楷体.ttf' },
      { name: '宋体.Otf', file: '宋体.Otf.otf' },
    ])
    expect([...readFileSync(join(r.configDir, 'fonts', '楷体.ttf'))]).toEqual([1, 2, 3])
    await page.click('.font-select')
    expect(await texts('.font-opt')).toEqual(['添加字体...', '默认字体', '楷体', '宋体.Otf'])
    await page.click('.font-opt:has-text("默认字体")')
    expect(await page.textContent('.fs-label')).toBe('默认字体')
    expect((await savedSettings()).fontFamily).toBe('default')
  })
})

describe('disguise', () => {
  const label = () => page.textContent('.ds-label')

  it('lists the four options with their pictures and applies a choice', async () => {
    await page.click('.disguise-select')
    expect(await texts('.disguise-opt')).toEqual(['默认图标', '微信', 'Edge', '自定义'])
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.disguise-opt img')].every((img) => img.complete),
    )
    const pictures = await page.$$eval('.disguise-opt', (els) =>
      els.map((e) => e.querySelector('img')?.naturalWidth ?? 0),
    )
    expect(pictures).toEqual([0, 200, 200, 0])
    host.clear()
    await page.click('.disguise-opt:has-text("微信")')
    expect(await page.locator('.disguise-pop').count()).toBe(0)
    expect(await label()).toBe('微信')
    expect(await page.locator('.ds-label img').count()).toBe(1)
    await waitFor(() => host.of('ApplyDisguise').length > 0)
    expect(host.of('ApplyDisguise')).toEqual([['wechat', '', '']])
  })

  it('shows the title field and icon upload for the custom disguise only', async () => {
    await page.click('.disguise-select')
    await page.click('.disguise-opt:has-text("自定义")')
    expect(await texts('.custom-row .lbl')).toEqual(['窗口标题', '托盘图标'])
    host.clear()
    await page.locator('.custom-row .txt').pressSequentially('ABC')
    await savedSettings()
    expect(host.of('ApplyDisguise')).toEqual([
      ['custom', 'A', ''],
      ['custom', 'AB', ''],
      ['custom', 'ABC', ''],
    ])

    const icon = Buffer.from([0, 0, 1, 0, 1, 0, 16, 16])
    host.clear()
    const chooser = page.waitForEvent('filechooser')
    await page.click('.up-btn')
    await (await chooser).setFiles({ name: 'mine.ico', mimeType: 'image/x-icon', buffer: icon })
    await waitFor(() => host.of('ApplyDisguise').length > 0)
    expect(host.of('SaveDisguiseIcon')).toEqual([[icon.toString('base64')]])
    expect(host.of('ApplyDisguise')).toEqual([['custom', 'ABC', '']])
    expect(readFileSync(join(r.configDir, 'disguise.ico'))).toEqual(icon)

    await page.click('.disguise-select')
    await page.click('.disguise-opt:has-text("Edge")')
    expect(await page.locator('.custom-row').count()).toBe(0)
    expect(await savedSettings()).toMatchObject({ disguiseMode: 'edge', disguiseName: 'ABC' })
  })
})

describe('scroll bar', () => {
  it('sizes the thumb to the visible part and scrolls the body when dragged', async () => {
    const m = await page.$eval('.rs-body', (el) => ({
      visible: el.clientHeight,
      content: el.scrollHeight,
    }))
    expect(m.content).toBeGreaterThan(m.visible)
    const thumb = page.locator('.rs-scrollbar-thumb')
    let box = await thumb.boundingBox()
    expect(box.height).toBeCloseTo(Math.max(30, (m.visible * m.visible) / m.content), 0)
    expect(box.width).toBe(6)

    await page.mouse.move(box.x + 3, box.y + 5)
    await page.mouse.down()
    await page.mouse.move(box.x + 3, box.y + 5 + 2000, { steps: 3 })
    await page.mouse.up()
    const top = await page.$eval('.rs-body', (el) => el.scrollTop)
    expect(top).toBeCloseTo(m.content - m.visible, 0)
    box = await thumb.boundingBox()
    const wrapper = await page.locator('.rs-body-wrapper').boundingBox()
    expect(box.y + box.height).toBeCloseTo(wrapper.y + wrapper.height, 0)
    expect(await page.locator('.reader-settings').count()).toBe(1)

    // Scrolling the body by other means moves the thumb too.
    await page.$eval('.rs-body', (el) => (el.scrollTop = 0))
    await waitFor(async () => (await thumb.boundingBox()).y <= wrapper.y + 0.5)
  })
})
