// Loads the page's own modules (src/lib/*.js and jschardet, unbundled) into a
// Chromium page, so that code needing the browser's WHATWG decoders (Big5
// above all: Node's big5 decoder is not WHATWG-exact) runs where it will run.
//
//   const page = await openModulePage(browser, { 'novel.txt': bytes })
//   await page.evaluate(`import('/src/lib/txt.js').then(...)`)
//   // the files given are served at /data/<name>
import { join, dirname, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'

const frontend = join(dirname(fileURLToPath(import.meta.url)), '../..')
const ORIGIN = 'http://page-modules.test'
const JSCHARDET = '/node_modules/jschardet/dist/jschardet.esm.min.js'

const HTML = `<!doctype html><meta charset="utf-8">
<script type="importmap">{"imports":{"jschardet":"${JSCHARDET}"}}</script>
<body></body>`

export async function openModulePage(browser, files = {}) {
  const page = await browser.newPage()
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = normalize(new URL(route.request().url()).pathname)
    if (path === '/') return route.fulfill({ body: HTML, contentType: 'text/html' })
    if (path.startsWith('/data/') && Object.hasOwn(files, path.slice(6))) {
      return route.fulfill({
        body: Buffer.from(files[path.slice(6)]),
        contentType: 'application/octet-stream',
      })
    }
    if ((path.startsWith('/src/lib/') && path.endsWith('.js')) || path === JSCHARDET) {
      return route.fulfill({
        path: join(frontend, path),
        contentType: 'text/javascript; charset=utf-8',
      })
    }
    return route.fulfill({ status: 404, body: 'not found' })
  })
  await page.goto(`${ORIGIN}/`)
  return page
}
