// Loads the page's own modules (src/lib/*.js and jschardet, unbundled) into a
// Chromium page, so that code needing the browser's WHATWG decoders (Big5
// above all: Node's big5 decoder is not WHATWG-exact) runs where it will run.
// The modules' imports of 'jschardet' are pointed at its file as they are
// served (workers know no import map), as the page's build does.
//
//   const page = await openModulePage(browser, { 'novel.txt': bytes })
//   await page.evaluate(`import('/src/lib/txt.js').then(...)`)
//   // the files given are served at /data/<name>
//   openModulePage(browser, files, { policy })  // the page under this
//                                               // Content-Security-Policy
import { readFileSync } from 'node:fs'
import { join, dirname, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'

const frontend = join(dirname(fileURLToPath(import.meta.url)), '../..')
const ORIGIN = 'http://page-modules.test'
const JSCHARDET = '/node_modules/jschardet/dist/jschardet.esm.min.js'

const HTML = '<!doctype html><meta charset="utf-8"><body></body>'

export async function openModulePage(browser, files = {}, { policy } = {}) {
  const page = await browser.newPage()
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = normalize(new URL(route.request().url()).pathname)
    if (path === '/') {
      const headers = policy ? { 'Content-Security-Policy': policy } : {}
      return route.fulfill({ body: HTML, contentType: 'text/html', headers })
    }
    if (path.startsWith('/data/') && Object.hasOwn(files, path.slice(6))) {
      return route.fulfill({
        body: Buffer.from(files[path.slice(6)]),
        contentType: 'application/octet-stream',
      })
    }
    if ((path.startsWith('/src/lib/') && path.endsWith('.js')) || path === JSCHARDET) {
      let body
      try {
        body = readFileSync(join(frontend, path), 'utf8')
      } catch {
        return route.fulfill({ status: 404, body: 'not found' })
      }
      return route.fulfill({
        body:
          path === JSCHARDET
            ? body
            : body.replace(/(from |import\()'jschardet'/g, `$1'${JSCHARDET}'`),
        contentType: 'text/javascript; charset=utf-8',
      })
    }
    return route.fulfill({ status: 404, body: 'not found' })
  })
  await page.goto(`${ORIGIN}/`)
  return page
}
