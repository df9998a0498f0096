#!/usr/bin/env node
// The peer for the EPUB benchmark: the npm package epub2 opening each book
// and handing back every spine item's raw markup (it does no text
// extraction). Prints "file<TAB>CPU ms" per book, best of the repeats, "-"
// where it fails. epub2 is installed into bench/.epub-peer/ on first use; it
// is a yardstick, not a dependency of the reader.
//
//   node bench/epub-peer.mjs REPEATS DIR...
import { execFileSync } from 'node:child_process'
import { existsSync, readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const prefix = join(here, '.epub-peer')
if (!existsSync(join(prefix, 'node_modules/epub2'))) {
  execFileSync(
    'npm',
    ['install', '--prefix', prefix, '--no-save', '--no-audit', '--no-fund', 'epub2@3.0.2'],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  )
}
const require = createRequire(join(prefix, 'package.json'))
const { EPub } = require('epub2')

const [repeats, ...dirs] = process.argv.slice(2)

async function readBook(file) {
  const book = await EPub.createAsync(file)
  let bytes = 0
  for (const item of book.flow) {
    try {
      bytes += (await book.getChapterRawAsync(item.id)).length
    } catch {
      // epub2 refuses items that are not markup (a comic's pictures).
    }
  }
  return bytes
}

const cpuMs = () => {
  const u = process.cpuUsage()
  return (u.user + u.system) / 1000
}

for (const dir of dirs) {
  for (const name of readdirSync(dir)
    .filter((n) => n.endsWith('.epub'))
    .sort()) {
    let best = Infinity
    try {
      for (let i = 0; i < Number(repeats); i++) {
        const t0 = cpuMs()
        await readBook(join(dir, name))
        best = Math.min(best, cpuMs() - t0)
      }
      console.log(`${name}\t${best.toFixed(2)}`)
    } catch {
      console.log(`${name}\t-`)
    }
  }
}
