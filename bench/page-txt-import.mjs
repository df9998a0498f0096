#!/usr/bin/env node
// TXT import in Chromium (the page's importTxt: decoding, chapter splitting
// and normalisation) of a 10 MB GB18030 novel of about 3,000 chapters, beside
// a bare TextDecoder('gb18030') pass over the same bytes in the same page;
// then the same for a second book (by default the corpus's Big5 novel), the
// first import of the run and later ones, beside a bare decode in the
// encoding the import chose; then that book's first import in fresh pages,
// beside later imports and bare decodes in the same pages. Each page gets the
// import ready (the encoding detector's worker, the splitter) the way the
// page does, once it is idle.
//
//   node bench/page-txt-import.mjs [megabytes=10] [chapters=3000] [file]
//
// The novel is made from the real texts of the corpus (Simplified Chinese,
// UTF-8): their lines are dealt out in order to numbered chapters, then the
// whole is converted to GB18030 with iconv.
import { execFileSync } from 'node:child_process'
import { readFileSync, existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const corpus = join(root, '../shared/corpus/txt')
const { openModulePage } = await import(join(root, 'frontend/tests/e2e/page-modules.js'))
const { launchChromium } = await import(join(root, 'frontend/tests/e2e/harness.js'))

const megabytes = Number(process.argv[2] ?? 10)
const chapterCount = Number(process.argv[3] ?? 3000)
const freshPages = 5
const SOURCES = ['zh-Hans_hongloumeng.txt', 'zh-Hans_xiyouji.txt', 'zh-Hans_sanguoyanyi.txt']

function makeNovel() {
  const lines = []
  for (const name of SOURCES) {
    const file = join(corpus, name)
    if (!existsSync(file)) throw new Error(`corpus file missing: ${file}`)
    for (const line of readFileSync(file, 'utf8').split(/\r?\n/)) {
      const t = line.trim()
      // Body text only: the corpus's own headings would add chapters.
      if (t && !/^第.{1,8}回/.test(t)) lines.push(line)
    }
  }
  // GB18030 takes 1 byte for ASCII and 2 for the Chinese characters of these texts.
  const gbSize = (line) => {
    let n = 2 // CR LF
    for (let i = 0; i < line.length; i++) n += line.charCodeAt(i) < 0x80 ? 1 : 2
    return n
  }
  const perChapter = (megabytes * 1024 * 1024) / chapterCount
  const out = []
  let next = 0
  for (let c = 1; c <= chapterCount; c++) {
    const heading = `第${c}章 ${lines[next % lines.length].trim().slice(0, 12)}`
    out.push(heading)
    let chapterSize = gbSize(heading)
    while (chapterSize < perChapter) {
      let line = lines[next++ % lines.length]
      // The last line is cut to the chapter's share (about 2 bytes a character).
      const room = Math.ceil((perChapter - chapterSize) / 2)
      if (gbSize(line) > perChapter - chapterSize) line = line.slice(0, room)
      out.push(line)
      chapterSize += gbSize(line)
    }
  }
  const gb = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030'], {
    input: out.join('\r\n'),
    maxBuffer: 1 << 30,
  })
  return gb
}

const bytes = makeNovel()
const otherFile = process.argv[4] ?? join(corpus, 'zh-Hant_xiyouji_pg.big5.txt')
const big5Novel = readFileSync(otherFile)
// Chromium as the tests run it, plus gc() for the page so that each timed
// step starts from a collected heap.
const browser = await launchChromium(['--js-flags=--expose-gc'])
try {
  const page = await openModulePage(browser, {
    'novel.txt': bytes,
    'big5.txt': big5Novel,
  })
  const cdp = await page.context().newCDPSession(page)
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize
  }
  await page.evaluate(`(async () => {
    const txt = await import('/src/lib/txt.js')
    txt.prepareImportWhenIdle()
    const bytes = new Uint8Array(await (await fetch('/data/novel.txt')).arrayBuffer())
    window.bench = { txt, bytes }
  })()`)
  const heapBefore = await heap()
  const runs = 5
  const result = await page.evaluate(`(async () => {
    const { txt, bytes } = window.bench
    const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1]
    const bare = [], decode = [], split = [], total = []
    let chapters
    // One warm-up round, then ${runs} measured rounds.
    for (let i = 0; i <= ${runs}; i++) {
      gc()
      const t0 = performance.now()
      const plain = new TextDecoder('gb18030').decode(bytes)
      const t1 = performance.now()
      gc()
      const t2 = performance.now()
      chapters = await txt.importTxt(bytes)
      const t3 = performance.now()
      gc()
      const t4 = performance.now()
      const text = await txt.decodeTxt(bytes)
      const t5 = performance.now()
      txt.splitTxt(text)
      const t6 = performance.now()
      if (text !== plain) throw new Error('decodeTxt read the novel differently from GB18030')
      if (i === 0) continue
      bare.push(t1 - t0); total.push(t3 - t2); decode.push(t5 - t4); split.push(t6 - t5)
    }
    window.bench.chapters = chapters
    return {
      bare: median(bare), decode: median(decode), split: median(split), total: median(total),
      chapters: chapters.length,
      pieces: chapters.filter((c) => /（\\d+）$/.test(c.title)).length,
    }
  })()`)
  const heapAfter = await heap()
  // The second book: its first import of the run (the detector was loaded in
  // the background meanwhile), then later ones, each beside a bare decode of
  // the same bytes in the encoding the import chose.
  const other = await page.evaluate(`(async () => {
    const { txt } = window.bench
    const bytes = new Uint8Array(await (await fetch('/data/big5.txt')).arrayBuffer())
    const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1]
    const decode = [], total = [], bare = []
    let encoding = 'utf-8'
    for (let i = 0; i <= ${runs}; i++) {
      gc()
      const t0 = performance.now()
      await txt.importTxt(bytes)
      total.push(performance.now() - t0)
      gc()
      const t1 = performance.now()
      const text = await txt.decodeTxt(bytes)
      decode.push(performance.now() - t1)
      if (i === 0) {
        for (const e of ['big5', 'gb18030', 'utf-16le', 'utf-8']) {
          try {
            if (new TextDecoder(e, { fatal: true }).decode(bytes) === text) { encoding = e; break }
          } catch {}
        }
      }
      gc()
      const t3 = performance.now()
      new TextDecoder(encoding).decode(bytes)
      bare.push(performance.now() - t3)
    }
    return {
      encoding, firstDecode: decode[0], firstTotal: total[0],
      decode: median(decode.slice(1)), total: median(total.slice(1)), bare: median(bare.slice(1)),
    }
  })()`)
  // The first import of a page's life, in fresh pages: each is left idle for
  // a few seconds after start-up (the user picking a file) while the page
  // gets the import ready, then imports the book once and again, each time
  // from a collected heap, and decodes it bare. Per page: the first import,
  // the median of the later ones and of the bare decodes.
  const fresh = []
  for (let i = 0; i < freshPages; i++) {
    const page = await openModulePage(browser, { 'big5.txt': big5Novel })
    await page.evaluate(`(async () => {
      window.txt = await import('/src/lib/txt.js')
      txt.prepareImportWhenIdle()
      window.bytes = new Uint8Array(await (await fetch('/data/big5.txt')).arrayBuffer())
    })()`)
    await page.waitForTimeout(3000)
    fresh.push(
      await page.evaluate(`(async () => {
        const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1]
        const imports = [], bare = []
        for (let i = 0; i <= ${runs}; i++) {
          gc()
          const t0 = performance.now()
          await txt.importTxt(bytes)
          imports.push(performance.now() - t0)
        }
        for (let i = 0; i < ${runs}; i++) {
          gc()
          const t0 = performance.now()
          new TextDecoder('${other.encoding}').decode(bytes)
          bare.push(performance.now() - t0)
        }
        return { first: imports[0], later: median(imports.slice(1)), bare: median(bare) }
      })()`),
    )
    await page.close()
  }
  const mb = (n) => (n / 1024 / 1024).toFixed(1)
  console.log(
    `novel: ${mb(bytes.length)} MB GB18030, ${result.chapters} chapters after import (${result.pieces} of them 200-paragraph pieces)`,
  )
  console.log(`bare TextDecoder('gb18030'):  ${result.bare.toFixed(1)} ms  (median of ${runs})`)
  console.log(`decodeTxt:                    ${result.decode.toFixed(1)} ms`)
  console.log(`splitTxt (split + normalise): ${result.split.toFixed(1)} ms`)
  console.log(`import total:                 ${result.total.toFixed(1)} ms`)
  console.log(
    `ratio import / bare decode:   ${(result.total / result.bare).toFixed(2)}x  (goal <= 2x)`,
  )
  const name = otherFile.split('/').pop()
  console.log(
    `${name} (${mb(big5Novel.length)} MB, read as ${other.encoding}): bare TextDecoder ${other.bare.toFixed(1)} ms; ` +
      `decodeTxt ${other.decode.toFixed(1)} ms, import total ${other.total.toFixed(1)} ms (median of ${runs})`,
  )
  console.log(
    `ratio import / bare decode:   ${(other.total / other.bare).toFixed(2)}x  (goal <= 2x; decodeTxt alone ${(other.decode / other.bare).toFixed(2)}x)`,
  )
  console.log(
    `first import of the run:      ${other.firstTotal.toFixed(1)} ms = ${(other.firstTotal / other.total).toFixed(2)}x a later one`,
  )
  const ms = (xs) => xs.map((x) => x.toFixed(0)).join(' ')
  const ratios = (xs) => xs.map((x) => x.toFixed(2)).join(' ')
  console.log(`in ${freshPages} fresh pages, first import:  ${ms(fresh.map((f) => f.first))} ms`)
  console.log(`  later imports (median):      ${ms(fresh.map((f) => f.later))} ms`)
  console.log(`  bare TextDecoder (median):   ${ms(fresh.map((f) => f.bare))} ms`)
  console.log(
    `  first / later:               ${ratios(fresh.map((f) => f.first / f.later))}  (goal <= 1.5x)`,
  )
  console.log(
    `  later / bare:                ${ratios(fresh.map((f) => f.later / f.bare))}  (goal <= 2x)`,
  )
  console.log(
    `JS heap: ${mb(heapBefore)} MB with the bytes loaded, ${mb(heapAfter)} MB holding the imported chapters (+${mb(heapAfter - heapBefore)} MB)`,
  )
} finally {
  await browser.close()
}
