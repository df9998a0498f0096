#!/usr/bin/env node
// The reader in Chromium (over the loopback bridge) and in its real window
// (WebKitGTK under Xvfb, through vessa-bench-shell), side by side, with the
// same generated book of 3,000 chapters (about 10 MB of cache JSON) and the
// same measuring script run inside the page in both:
//   - first open of the book from the shelf (its LoadBookCache included) to
//     the first frame painted at the restored position, then a reopening
//     from the page's content cache, and a one-chapter book's first open
//     (the floor);
//   - frames and long tasks while scrolling through 50 chapters (WebKit
//     reports no long tasks: there the longest frame stands in for them);
//   - keystroke to the next frame in search, beside a one-chapter book of
//     exactly the paragraphs that hold the searched text's first character
//     (the list shows its first results at once and the rest as it is
//     scrolled: the items shown are printed beside the book's matches).
//
//   node bench/page-reader-window.mjs [chapters=3000] [charsPerChapter=1150]
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const build = process.env.VESSA_BUILD_DIR ?? join(root, 'build')
process.env.VESSA_READER_WEB ??= join(build, 'shell/vessa-reader-web')
process.env.VESSA_CORPUS_DIR ??= join(root, '../shared/corpus')
execFileSync('cmake', ['--build', build, '--target', 'vessa-reader-web', 'vessa-bench-shell'])
const { startReader } = await import(join(root, 'frontend/tests/e2e/harness.js'))
const { longBook, shelfFiles } = await import(join(root, 'frontend/tests/e2e/longBook.js'))

const chapterCount = Number(process.argv[2] ?? 3000)
const charsPerChapter = Number(process.argv[3] ?? 1150)
const long = longBook({ chapters: chapterCount, charsPerChapter })
const one = longBook({ chapters: 1, charsPerChapter })
const q = long[Math.floor(chapterCount * 0.53)].paragraphs[0].slice(2, 4)
const restored = Math.floor(chapterCount / 2)
const found = [{ title: '第1章 检索', content: '', paragraphs: [] }]
for (const chapter of long) {
  for (const p of chapter.paragraphs) if (p.includes(q[0])) found[0].paragraphs.push(p)
}
const files = shelfFiles([
  {
    id: 'b1',
    name: '长篇一.txt',
    chapters: long,
    record: { lastChapter: restored, scrollFrac: 0.3 },
  },
  { id: 'b4', name: '单章.txt', chapters: one, record: { lastChapter: 0, scrollFrac: 0.3 } },
  { id: 'b6', name: '检索.txt', chapters: found, record: { lastChapter: 0 } },
])

// Runs inside the page; everything it needs is in its own text.
async function measure(q, restored) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
  const until = async (cond) => {
    while (!cond()) await frame()
  }
  const $ = (s) => document.querySelector(s)
  const clickAt = (x, y) =>
    document
      .elementFromPoint(x, y)
      .dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: x, clientY: y }))
  await until(() => $('.book-card, .book-row'))
  async function back() {
    if (!$('.reader-layout')) return
    if (!$('.reader-topbar')) {
      clickAt(230, 340)
      await until(() => $('.reader-topbar'))
    }
    $('.tb-btn.back').click()
    await until(() => $('.home'))
  }
  async function open(name, chapter) {
    await back()
    await new Promise((r) => setTimeout(r, 300))
    const row = [...document.querySelectorAll('.book-card, .book-row')].find((el) =>
      el.textContent.includes(name),
    )
    const t0 = performance.now()
    row.click()
    await until(() => {
      const ch = document.getElementById(`chapter-${chapter}`)
      return ch?.querySelector('.chapter-title') && !$('.reader-loading')
    })
    await frame()
    return performance.now() - t0
  }
  async function scrollThrough(want) {
    const col = $('.reader-scroll')
    const at = () => {
      const c = col.getBoundingClientRect()
      const el = document.elementFromPoint(c.left + c.width / 2, c.top + 2)
      return Number(el?.closest('.chapter')?.dataset.idx ?? 0)
    }
    const longTasks = []
    // WebKit reports no long tasks: there the longest frame stands in.
    const obs = PerformanceObserver.supportedEntryTypes?.includes('longtask')
      ? new PerformanceObserver((list) => {
          for (const e of list.getEntries()) longTasks.push(e.duration)
        })
      : null
    obs?.observe({ type: 'longtask' })
    const start = at()
    const frames = []
    let last = performance.now()
    while (at() - start < want && col.scrollTop < col.scrollHeight - col.clientHeight - 1) {
      col.scrollTop += 160
      await frame()
      const t = performance.now()
      frames.push(t - last)
      last = t
    }
    obs?.disconnect()
    frames.sort((a, b) => a - b)
    return {
      frames: frames.length,
      p95: frames[Math.floor(frames.length * 0.95)],
      worst: frames.at(-1),
      over50: frames.filter((f) => f > 50).length,
      longTasks: obs ? longTasks.length : null,
      longest: obs ? Math.max(0, ...longTasks) : null,
    }
  }
  async function search(text) {
    if (!$('.reader-topbar')) {
      clickAt(230, 340)
      await until(() => $('.reader-topbar'))
    }
    $('.tb-btn.search').click()
    await until(() => $('.search-input'))
    const input = $('.search-input')
    const out = []
    for (let k = 1; k <= text.length; k++) {
      const t0 = performance.now()
      input.value = text.slice(0, k)
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await frame()
      out.push({
        ms: performance.now() - t0,
        results: document.querySelectorAll('.search-item').length,
      })
    }
    $('.full-head .ov-btn').click()
    return out
  }
  await open('单章', 0) // warm-up: the page's code paths once
  const firstOne = await open('检索', 0)
  const firstLong = await open('长篇一', restored)
  const reopenOne = await open('单章', 0)
  const reopenLong = await open('长篇一', restored)
  const scroll = await scrollThrough(50)
  const searchLong = await search(q)
  await open('检索', 0)
  const searchOne = await search(q)
  return { firstLong, firstOne, reopenLong, reopenOne, scroll, searchLong, searchOne }
}

const call = `(${measure.toString()})(${JSON.stringify(q)}, ${restored})`
const inChromium = async () => {
  const r = await startReader({ configFiles: files, plainResponses: true })
  try {
    return await r.page.evaluate(call)
  } finally {
    await r.close()
  }
}

const inWindow = () => {
  const home = mkdtempSync(join(tmpdir(), 'vessa-bench-'))
  try {
    for (const [name, text] of Object.entries(files)) {
      const path = join(home, '.vessa-reader', name)
      mkdirSync(dirname(path), { recursive: true })
      writeFileSync(path, text)
    }
    const script = join(home, 'measure.js')
    writeFileSync(script, `return await ${call}`)
    const out = execFileSync(
      'xvfb-run',
      [
        '-a',
        '-s',
        '-screen 0 1280x1024x24',
        join(build, 'shell/vessa-bench-shell'),
        'script',
        script,
      ],
      {
        encoding: 'utf8',
        env: { ...process.env, HOME: home },
        stdio: ['ignore', 'pipe', 'inherit'],
      },
    )
    return JSON.parse(out.trim().split('\n').at(-1))
  } finally {
    rmSync(home, { recursive: true, force: true })
  }
}

const chromium = await inChromium()
const window = inWindow()
const f = (x) => (x == null ? '-' : x.toFixed(1))
const row = (label, pick) =>
  console.log(`${label.padEnd(44)} ${pick(chromium).padStart(24)}  ${pick(window).padStart(24)}`)
const mb = (Buffer.byteLength(files['bookcache/b1.json']) / 2 ** 20).toFixed(1)
console.log(`book: ${chapterCount} chapters, ${mb} MB of cache JSON; floor: a one-chapter book`)
console.log(`${''.padEnd(44)} ${'Chromium'.padStart(24)}  ${'window (WebKitGTK)'.padStart(24)}`)
row(
  'first open, LoadBookCache incl. (ms; ≤ 300)',
  (m) => `${f(m.firstLong)} (floor ${f(m.firstOne)})`,
)
row('reopening from the content cache (ms)', (m) => `${f(m.reopenLong)} (floor ${f(m.reopenOne)})`)
row('scroll 50 chapters: frames, p95 ms', (m) => `${m.scroll.frames}, ${f(m.scroll.p95)}`)
row('  worst frame ms, frames over 50 ms', (m) => `${f(m.scroll.worst)}, ${m.scroll.over50}`)
row('  long tasks, longest ms (goal: none > 50)', (m) =>
  m.scroll.longTasks == null ? 'not reported' : `${m.scroll.longTasks}, ${f(m.scroll.longest)}`,
)
for (const [k, s] of chromium.searchLong.entries()) {
  row(
    `search "${q.slice(0, k + 1)}" to next frame (ms; ≤ 50)`,
    (m) => `${f(m.searchLong[k].ms)} (floor ${f(m.searchOne[k].ms)})`,
  )
  const matches = long.reduce(
    (n, ch) => n + ch.paragraphs.filter((p) => p.includes(q.slice(0, k + 1))).length,
    0,
  )
  row(
    `  items shown of ${matches} matches (floor)`,
    (m) => `${m.searchLong[k].results} (${m.searchOne[k].results})`,
  )
}
