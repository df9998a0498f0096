// Renders every SVG picture of this folder into a 200 × 200 RGBA PNG beside
// it, with Debian's Chromium through the page's playwright-core:
//   node assets/disguise/render.mjs
// The PNGs are kept in the repository; run this after changing a picture.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const require = createRequire(join(here, '../../frontend/package.json'))
const { chromium } = require('playwright-core')

const SIZE = 200

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--force-color-profile=srgb'],
})
try {
  const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE } })
  for (const name of readdirSync(here).filter((n) => n.endsWith('.svg'))) {
    const svg = readFileSync(join(here, name), 'utf8')
    await page.setContent(
      `<style>html,body{margin:0;background:transparent}svg{display:block}</style>${svg}`,
    )
    const png = await page.screenshot({ omitBackground: true, type: 'png' })
    const out = join(here, name.replace(/\.svg$/, '.png'))
    writeFileSync(out, png)
    console.log(`${out}: ${png.length} bytes`)
  }
} finally {
  await browser.close()
}
