#!/usr/bin/env node
// ParseBook over both bridges beside the same parse in process: the median
// wall time of a call over the loopback bridge (Base64 text in, JSON out,
// over HTTP on 127.0.0.1, from Node) and from the page of the reader window
// (WebKitGTK under Xvfb), each to the book's object in the caller's hands
// (its JSON parse included), against the median in-process parse; the part
// of the window's figure that parses a result handed over as JSON text; and
// the loopback bridge process's resident memory before, at the peak of and
// after the calls (half a second and three seconds after the last answer).
//
//   node bench/epub-bridge.mjs [runs=5] FILE...
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const build = process.env.VESSA_BUILD_DIR ?? join(root, 'build')
const [runsArg, ...files] = process.argv.slice(2)
const runs = Number(runsArg ?? 5)

execFileSync('cmake', [
  '--build',
  build,
  '--target',
  'vessa-reader-web',
  'vessa-bench-epub',
  'vessa-bench-shell',
])

// The window's figure: the reader window in a virtual display of its own.
const inWindow = (file) => {
  const out = execFileSync(
    'xvfb-run',
    ['-a', join(build, 'shell/vessa-bench-shell'), 'parsebook', file, String(runs)],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
  )
  const [call, parse] = out.trim().split(/\s+/).map(Number)
  return { call, parse }
}

const home = mkdtempSync(join(tmpdir(), 'vessa-bench-'))
const child = spawn(join(build, 'shell/vessa-reader-web'), [], {
  env: { ...process.env, HOME: home },
  stdio: ['pipe', 'pipe', 'inherit'],
})
const address = await new Promise((resolve, reject) => {
  createInterface({ input: child.stdout }).once('line', resolve)
  child.on('exit', () => reject(new Error('vessa-reader-web ended')))
})
const url = new URL(
  address
    .trim()
    .split(/\s+/)
    .find((w) => w.startsWith('http')),
)
const token = url.searchParams.get('token')

const status = () => {
  const text = readFileSync(`/proc/${child.pid}/status`, 'utf8')
  const kb = (key) => Number(text.match(new RegExp(`${key}:\\s+(\\d+)`))[1])
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 }
}
const call = async (body) => {
  const res = await fetch(new URL('/api/call', url), {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
    },
    body,
  })
  return res.text()
}
// The answer's book object, as the page gets it.
const bookOf = (answer) => {
  const { result } = JSON.parse(answer)
  return typeof result === 'string' ? JSON.parse(result) : result
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1]

try {
  console.log(
    'book                                      MB  in-process ms  loopback ms  ratio  window ms  ratio  (page parse ms)  loopback RSS before / peak / 0.5 s after / 3 s after MB',
  )
  for (const file of files) {
    const b64 = readFileSync(file).toString('base64')
    const body = JSON.stringify({ method: 'ParseBook', args: [b64, '.epub'] })
    const before = status().rss
    const times = []
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now()
      const answer = await call(body)
      if (!answer.startsWith('{"result"')) throw new Error(answer.slice(0, 200))
      bookOf(answer)
      times.push(performance.now() - t0)
    }
    // The answer's memory is freed once it has been sent.
    await new Promise((resolve) => setTimeout(resolve, 500))
    const after = status()
    await new Promise((resolve) => setTimeout(resolve, 2500))
    const later = status()
    const inProcess = Number(
      execFileSync(join(build, 'epub/vessa-bench-epub'), ['--wall', file, String(runs)]),
    )
    const window = inWindow(file)
    const mb = readFileSync(file).length / 1024 / 1024
    const ms = (x) => x.toFixed(1).padStart(11)
    const ratio = (x) => (x / inProcess).toFixed(2).padStart(6)
    console.log(
      `${basename(file).slice(0, 38).padEnd(38)} ${mb.toFixed(2).padStart(6)} ${inProcess.toFixed(1).padStart(14)} ${ms(median(times))} ${ratio(median(times))} ${ms(window.call)} ${ratio(window.call)} ${window.parse.toFixed(1).padStart(16)}  ${before.toFixed(0)} / ${after.peak.toFixed(0)} / ${after.rss.toFixed(0)} / ${later.rss.toFixed(0)}`,
    )
  }
} finally {
  child.kill()
  rmSync(home, { recursive: true, force: true })
}
