#!/usr/bin/env node
// ParseBook over both bridges beside the same parse in process: the median
// wall time of a call over the loopback bridge (Base64 text in, JSON text
// out, over HTTP on 127.0.0.1, from Node) and from the page of the reader
// window (WebKitGTK under Xvfb), each against the median in-process parse,
// and the loopback bridge process's resident memory before, at the peak of
// and after the calls.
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
  return Number(out.trim().split(/\s+/)[0])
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
const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1]

try {
  console.log(
    'book                                      MB  in-process ms  loopback ms  ratio  window ms  ratio  loopback RSS before / peak / after MB',
  )
  for (const file of files) {
    const b64 = readFileSync(file).toString('base64')
    const body = JSON.stringify({ method: 'ParseBook', args: [b64, '.epub'] })
    const before = status().rss
    const times = []
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now()
      const answer = await call(body)
      times.push(performance.now() - t0)
      if (!answer.startsWith('{"result"')) throw new Error(answer.slice(0, 200))
    }
    // The answer's memory is freed once it has been sent.
    await new Promise((resolve) => setTimeout(resolve, 500))
    const after = status()
    const inProcess = Number(
      execFileSync(join(build, 'epub/vessa-bench-epub'), ['--wall', file, String(runs)]),
    )
    const window = inWindow(file)
    const mb = readFileSync(file).length / 1024 / 1024
    const ms = (x) => x.toFixed(1).padStart(11)
    const ratio = (x) => (x / inProcess).toFixed(2).padStart(6)
    console.log(
      `${basename(file).slice(0, 38).padEnd(38)} ${mb.toFixed(2).padStart(6)} ${inProcess.toFixed(1).padStart(14)} ${ms(median(times))} ${ratio(median(times))} ${ms(window)} ${ratio(window)}  ${before.toFixed(0)} / ${after.peak.toFixed(0)} / ${after.rss.toFixed(0)}`,
    )
  }
} finally {
  child.kill()
  rmSync(home, { recursive: true, force: true })
}
