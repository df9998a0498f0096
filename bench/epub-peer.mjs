#!/usr/bin/env node
// The peer for the EPUB benchmark: the npm package epub2 opening each book
// and handing back every spine item's raw markup (it does no text
// extraction). Prints "file<TAB>CPU ms" per book, best of the repeats, "-"
// where it fails in any way (throws, even from its own callbacks, or never
// finishes). epub2 is installed into bench/.epub-peer/ on first use; it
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

// epub2 throws some of its errors from its own callbacks (a package file it
// cannot read, for one), where no caller can catch them: such an error fails
// the book being read, never the run.
let failCurrent = null
const failFromCallback = (err) => {
  if (failCurrent === null) throw err
  failCurrent(err)
}
process.on('uncaughtException', failFromCallback)
process.on('unhandledRejection', failFromCallback)

// A book epub2 never finishes (it stops calling back) fails too, rather than
// ending the run with nothing left to wait for.
const BOOK_TIMEOUT_MS = 120_000

function readGuarded(file) {
  let timer
  return new Promise((resolve, reject) => {
    failCurrent = reject
    timer = setTimeout(() => reject(new Error('timed out')), BOOK_TIMEOUT_MS)
    readBook(file).then(resolve, reject)
  }).finally(() => {
    clearTimeout(timer)
    failCurrent = null
  })
}

for (const dir of dirs) {
  for (const name of readdirSync(dir)
    .filter((n) => n.endsWith('.epub'))
    .sort()) {
    let best = Infinity
    try {
      for (let i = 0; i < Number(repeats); i++) {
        const t0 = cpuMs()
        await readGuarded(join(dir, name))
        best = Math.min(best, cpuMs() - t0)
      }
      console.log(`${name}\t${best.toFixed(2)}`)
    } catch {
      console.log(`${name}\t-`)
    }
  }
}
