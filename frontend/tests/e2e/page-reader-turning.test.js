// The reader in Chromium against the real host (see readerSession.js):
// page turning on the grid cells and auto-scroll, its speed, what stops it
// and where it stops.
import { join } from 'node:path'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { artefacts, readerSession, waitFor } from './readerSession.js'
import { pageTimers } from './views.js'

const reader = readerSession()
let r
let page
beforeAll(() => ({ r, page } = reader))

// Tests that open several books (each a few MB) take their time on a busy machine.
vi.setConfig({ testTimeout: 180000 })

const { openBook, showToolbar, hideToolbar, back, layout } = reader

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
        await pageTimers(page, 300)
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
    await pageTimers(page, 300)
    await page.click('.ov-btn.no-bg')
    await pageTimers(page, 200)
    expect(await page.getAttribute('.ov-btn.no-bg', 'title')).toBe('自动滚屏')

    await openBook('新书')
    await showToolbar()
    await page.click('.ov-btn.no-bg')
    await back()
    await openBook('新书')
    await showToolbar()
    expect(await page.getAttribute('.ov-btn.no-bg', 'title')).toBe('自动滚屏')
    const a = (await layout(0)).top
    await pageTimers(page, 400)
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
