// Helpers of the bookshelf and settings-panel browser tests.
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

/**
 * Records every bound-method call the page sends to the host (watched on the
 * way, not replaced): `of(name)` lists the argument lists of one method,
 * `inFlight()` counts the calls not yet answered.
 */
export function watchCalls(page) {
  const calls = []
  const open = new Set()
  page.on('request', (req) => {
    if (!req.url().includes('/api/call')) return
    open.add(req)
    const { method, args } = JSON.parse(req.postData() ?? '{}')
    calls.push([method, ...args])
  })
  // (Calls sent before the watch began are not counted when they end.)
  const done = (req) => open.delete(req)
  page.on('requestfinished', done)
  page.on('requestfailed', done)
  return {
    calls,
    of: (method) => calls.filter((c) => c[0] === method).map((c) => c.slice(1)),
    clear: () => calls.splice(0),
    inFlight: () => open.size,
  }
}

// Polls `test` until it holds; the ceiling is for a machine loaded by other
// work, far above what the awaited thing takes.
export async function waitFor(test, ms = 60000) {
  const end = Date.now() + ms
  while (!(await test())) {
    if (Date.now() > end) throw new Error('timed out waiting')
    await new Promise((res) => setTimeout(res, 20))
  }
}

// Waits `ms` on the page's own clock: the page's timers that were due before
// it have run when it returns (a wait in the test process can end first on a
// loaded machine).
export function pageTimers(page, ms) {
  return page.evaluate((t) => new Promise((res) => setTimeout(res, t)), ms)
}

// Screenshots are kept for people to look at (they are no pixel goldens):
// ctest puts them in the build folder, elsewhere they go to the temp folder.
const artefacts = process.env.VESSA_ARTEFACTS_DIR ?? join(tmpdir(), 'vessa-test-artefacts')

export async function keepScreenshot(page, name) {
  mkdirSync(join(artefacts, 'page'), { recursive: true })
  await page.screenshot({ path: join(artefacts, 'page', `${name}.png`) })
}

/**
 * The visible elements that stick out of the window or of their scrolling
 * box sideways, as "class (left..right)" texts; an empty list when the
 * layout fits.
 */
export function sideOverflow(page) {
  return page.evaluate(() => {
    const out = []
    const width = window.innerWidth
    for (const el of document.querySelectorAll('.app-shell *')) {
      const rect = el.getBoundingClientRect()
      if (rect.width === 0 || rect.height === 0) continue
      if (getComputedStyle(el).visibility === 'hidden') continue
      let clip = { left: 0, right: width }
      for (let p = el.parentElement; p; p = p.parentElement) {
        const style = getComputedStyle(p)
        if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
          const r = p.getBoundingClientRect()
          clip = { left: Math.max(0, r.left), right: Math.min(width, r.right) }
          break
        }
      }
      if (rect.left < clip.left - 0.5 || rect.right > clip.right + 0.5) {
        out.push(`${el.className?.baseVal ?? el.className} (${rect.left}..${rect.right})`)
      }
    }
    return out
  })
}

/**
 * The texts of `selector` that could wrap, or that are cut without an
 * ellipsis; an empty list when every one stays on one line and ends in "…"
 * where it is too long.
 */
export function badlyCutTexts(page, selector) {
  return page.$$eval(selector, (els) =>
    els
      .filter((el) => {
        const style = getComputedStyle(el)
        if (style.whiteSpace !== 'nowrap') return true
        return el.scrollWidth > el.clientWidth && style.textOverflow !== 'ellipsis'
      })
      .map((el) => el.textContent),
  )
}

/** Whether the element's text is cut (and so shown with its ellipsis). */
export function isCut(page, selector) {
  return page.$eval(selector, (el) => el.scrollWidth > el.clientWidth)
}
