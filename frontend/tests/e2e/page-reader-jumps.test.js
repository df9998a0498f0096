// The reader in Chromium against the real host (see readerSession.js):
// jumps by the table of contents, the chapter number and search land on
// their chapter and stay there, at any paragraph spacing and with the
// machine loaded; scrolling back over emptied chapters keeps the text still.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { readerSession, waitFor } from './readerSession.js'
import { pageTimers } from './views.js'

const reader = readerSession()
let r
let page
beforeAll(() => ({ r, page } = reader))

// Tests that open several books (each a few MB) take their time on a busy machine.
vi.setConfig({ testTimeout: 180000 })

const { openBook, showToolbar, back, layout, scrollBy, frames, savedBook } = reader
const { viaContents, viaNumber, viaSearch } = reader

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
    // Landed, and past the measure delay.
    await waitFor(async () => Math.abs((await layout(1700)).chapterTop) < 2)
    await pageTimers(page, 400)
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
      await pageTimers(page, 40)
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
