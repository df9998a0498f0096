#!/usr/bin/env node
// The reader in Chromium over the loopback bridge, with a generated book of
// 3,000 chapters (about 10 MB of UTF-8, real text from the corpus) beside a
// one-chapter book (the floor) in the same run:
//   - open: from the click on the shelf to the first frame painted at the
//     restored position; the first open of a book (its cache file's load over
//     the bridge, LoadBookCache, included) apart from reopenings, which the
//     page's content cache serves without a host call;
//   - DOM nodes while reading, after opening and after 200 chapters;
//   - frames and long tasks while scrolling through 200 chapters;
//   - search time per keystroke over the whole book (to the next frame),
//     beside a one-chapter book of exactly the paragraphs that hold the
//     searched text's first character: the same results, listed the same
//     way, with only the scan of the rest of the book missing;
//   - JS heap with three such books in the content cache.
//
//   node bench/page-reader.mjs [chapters=3000] [charsPerChapter=1150]
//
// Needs the built bridge: build/shell/vessa-reader-web (or VESSA_READER_WEB).
import { existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
process.env.VESSA_READER_WEB ??= join(root, 'build/shell/vessa-reader-web')
process.env.VESSA_CORPUS_DIR ??= join(root, '../shared/corpus')
if (!existsSync(process.env.VESSA_READER_WEB))
  throw new Error(`bridge not built: ${process.env.VESSA_READER_WEB}`)
const { startReader } = await import(join(root, 'frontend/tests/e2e/harness.js'))
const { longBook, shelfFiles } = await import(join(root, 'frontend/tests/e2e/longBook.js'))

const chapterCount = Number(process.argv[2] ?? 3000)
const charsPerChapter = Number(process.argv[3] ?? 1150)
const long = longBook({ chapters: chapterCount, charsPerChapter })
const one = longBook({ chapters: 1, charsPerChapter })
const q = long[1600].paragraphs[0].slice(2, 4)
const found = [{ title: '第1章 检索', content: '', paragraphs: [] }]
for (const chapter of long) {
  for (const p of chapter.paragraphs) if (p.includes(q[0])) found[0].paragraphs.push(p)
}
const mb = (n) => (n / 1024 / 1024).toFixed(1)
const bookBytes = Buffer.byteLength(JSON.stringify({ chapters: long }))

const books = [
  { id: 'b1', name: '长篇一.txt', chapters: long, record: { lastChapter: 1500, scrollFrac: 0.3 } },
  { id: 'b2', name: '长篇二.txt', chapters: long, record: { lastChapter: 700 } },
  { id: 'b3', name: '长篇三.txt', chapters: long, record: { lastChapter: 2200 } },
  { id: 'b4', name: '单章.txt', chapters: one, record: { lastChapter: 0, scrollFrac: 0.3 } },
  { id: 'b5', name: '短篇.txt', chapters: one, record: { lastChapter: 0, scrollFrac: 0.3 } },
  { id: 'b6', name: '检索.txt', chapters: found, record: { lastChapter: 0 } },
]
const r = await startReader({ configFiles: shelfFiles(books), plainResponses: true })
const page = r.page
const cdp = await page.context().newCDPSession(page)
const heap = async () => {
  await cdp.send('HeapProfiler.collectGarbage')
  return (await cdp.send('Runtime.getHeapUsage')).usedSize
}

async function back() {
  if ((await page.locator('.reader-layout').count()) === 0) return
  if ((await page.locator('.reader-topbar').count()) === 0) await page.mouse.click(230, 340)
  await page.click('.tb-btn.back')
  await page.waitForSelector('.home')
}

// Milliseconds from the click to the first frame at the restored position.
async function open(name, chapter) {
  await back()
  await page.waitForTimeout(300)
  return page.evaluate(
    ({ name, chapter }) =>
      new Promise((resolve) => {
        const row = [...document.querySelectorAll('.book-card, .book-row')].find((el) =>
          el.textContent.includes(name),
        )
        const t0 = performance.now()
        row.click()
        const check = () => {
          const ch = document.getElementById(`chapter-${chapter}`)
          const ready =
            ch?.querySelector('.chapter-title') && !document.querySelector('.reader-loading')
          if (!ready) return requestAnimationFrame(check)
          // The frame that shows it.
          requestAnimationFrame(() => resolve(performance.now() - t0))
        }
        requestAnimationFrame(check)
      }),
    { name, chapter },
  )
}

const nodes = () => page.evaluate(() => document.getElementsByTagName('*').length)

// Scrolls 160 px a frame until `chapters` chapters have passed (or the end).
const scrollThrough = (chapters) =>
  page.evaluate(
    (want) =>
      new Promise((resolve) => {
        const col = document.querySelector('.reader-scroll')
        const at = () => {
          const c = col.getBoundingClientRect()
          const el = document.elementFromPoint(c.left + c.width / 2, c.top + 2)
          return Number(el?.closest('.chapter')?.dataset.idx ?? 0)
        }
        const start = at()
        const longTasks = []
        const obs = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) longTasks.push(e.duration)
        })
        obs.observe({ type: 'longtask' })
        const frames = []
        let last = performance.now()
        const t0 = last
        const step = (t) => {
          frames.push(t - last)
          last = t
          const end = col.scrollTop >= col.scrollHeight - col.clientHeight - 1
          if (at() - start >= want || end) {
            setTimeout(() => {
              obs.disconnect()
              frames.sort((a, b) => a - b)
              resolve({
                chapters: at() - start,
                ms: performance.now() - t0,
                frames: frames.length,
                p95: frames[Math.floor(frames.length * 0.95)],
                worst: frames.at(-1),
                longTasks: longTasks.length,
                longest: Math.max(0, ...longTasks),
              })
            }, 100)
            return
          }
          col.scrollTop += 160
          requestAnimationFrame(step)
        }
        requestAnimationFrame(step)
      }),
    chapters,
  )

// Milliseconds from each keystroke's input event to the next frame.
async function search(text) {
  if ((await page.locator('.reader-topbar').count()) === 0) await page.mouse.click(230, 340)
  await page.click('.tb-btn.search')
  await page.waitForSelector('.search-input')
  const times = await page.evaluate(
    (q) =>
      (async () => {
        const input = document.querySelector('.search-input')
        const out = []
        for (let k = 1; k <= q.length; k++) {
          const t0 = performance.now()
          input.value = q.slice(0, k)
          input.dispatchEvent(new Event('input', { bubbles: true }))
          await new Promise((res) => requestAnimationFrame(() => res()))
          out.push({
            text: q.slice(0, k),
            ms: performance.now() - t0,
            results: document.querySelectorAll('.search-item').length,
          })
        }
        return out
      })(),
    text,
  )
  await page.click('.full-head .ov-btn')
  return times
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1]
const f = (x) => x.toFixed(1)

try {
  await page.waitForSelector('.book-card, .book-row')
  const heapEmpty = await heap()
  // Warm-up: the page's code paths once.
  await open('单章', 0)
  await back()

  // First opens (LoadBookCache over the bridge), then reopenings from the
  // content cache.
  const firstOne = await open('短篇', 0)
  const firstLong = [await open('长篇一', 1500)]
  const openLong = []
  const openOne = []
  for (let k = 0; k < 3; k++) {
    openOne.push(await open('单章', 0))
    openLong.push(await open('长篇一', 1500))
  }
  const nodesOpen = await nodes()
  const scrollLong = await scrollThrough(200)
  const nodesAfter = await nodes()
  const searchLong = await search(q)
  const heapOneLong = await heap()
  firstLong.push(await open('长篇二', 700))
  firstLong.push(await open('长篇三', 2200))
  await back()
  const heapThree = await heap()

  await open('单章', 0)
  const nodesOneBook = await nodes()
  // A book of 200 chapters' worth ends sooner: compare per frame.
  const scrollOne = await scrollThrough(200)
  await open('检索', 0)
  const searchOne = await search(q)
  await back()

  console.log(`book: ${chapterCount} chapters, ${mb(bookBytes)} MB of cache JSON; floor: 1 chapter`)
  console.log(
    `first open (LoadBookCache included) to the first frame at the restored position: ` +
      `median ${f(median(firstLong))} ms (three books: ${firstLong.map(f).join(', ')}), ` +
      `floor ${f(firstOne)} ms (${(median(firstLong) / firstOne).toFixed(2)}×; goal ≤ 300 ms)`,
  )
  console.log(
    `reopening from the content cache: median ${f(median(openLong))} ms ` +
      `(runs ${openLong.map(f).join(', ')}), floor ${f(median(openOne))} ms ` +
      `(${(median(openLong) / median(openOne)).toFixed(2)}×)`,
  )
  console.log(
    `DOM nodes while reading: ${nodesOpen} after opening, ${nodesAfter} after 200 chapters; ` +
      `floor ${nodesOneBook} (one placeholder element per chapter, text only in the window)`,
  )
  console.log(
    `scroll through ${scrollLong.chapters} chapters: ${scrollLong.frames} frames in ` +
      `${f(scrollLong.ms)} ms, frame p95 ${f(scrollLong.p95)} ms, worst ${f(scrollLong.worst)} ms, ` +
      `long tasks ${scrollLong.longTasks} (longest ${f(scrollLong.longest)} ms; goal none over 50 ms)`,
  )
  console.log(
    `  floor (one chapter, to its end): ${scrollOne.frames} frames, p95 ${f(scrollOne.p95)} ms, ` +
      `worst ${f(scrollOne.worst)} ms, long tasks ${scrollOne.longTasks}`,
  )
  for (const [k, s] of searchLong.entries()) {
    console.log(
      `search "${s.text}": ${f(s.ms)} ms to the next frame, ${s.results} results ` +
        `(floor ${f(searchOne[k].ms)} ms, ${searchOne[k].results} results, ` +
        `${(s.ms / searchOne[k].ms).toFixed(2)}×; goal ≤ 50 ms)`,
    )
  }
  console.log(
    `JS heap: ${mb(heapEmpty)} MB at the shelf, ${mb(heapOneLong)} MB reading one book, ` +
      `${mb(heapThree)} MB with three books in the content cache ` +
      `(+${mb(heapThree - heapEmpty)} MB for ${mb(3 * bookBytes)} MB of cache JSON)`,
  )
} finally {
  await r.close()
}
