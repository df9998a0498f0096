// A 10 MB LoadBookCache answer over the loopback bridge, from a page in
// Chromium (so the request carries Chromium's own headers, Accept-Encoding
// included), to the entry's object in the page's hands, beside a plain read
// of the same file and the page's JSON.parse of its text in the same run.
// Usage: node bench/shell-web-bigcall.mjs <vessa-reader-web> <home> <book id> [calls=5]
//   <home>/.vessa-reader/bookcache/<book id>.json must exist (bench/shell.sh
//   writes it). Prints the medians "read_ms call_ms parse_ms chars".
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const { launchChromium } = await import(join(root, 'frontend/tests/e2e/harness.js'))
const [exe, home, id, countArg] = process.argv.slice(2)
const count = Number(countArg ?? 5)
const median = (a) => a.sort((x, y) => x - y)[Math.floor(a.length / 2)]

const file = join(home, '.vessa-reader', 'bookcache', `${id}.json`)
const reads = []
for (let i = 0; i < count; i++) {
  const t = process.hrtime.bigint()
  readFileSync(file)
  reads.push(Number(process.hrtime.bigint() - t) / 1e6)
}

const child = spawn(exe, [], {
  env: { ...process.env, HOME: home },
  stdio: ['pipe', 'pipe', 'inherit'],
})
const url = await new Promise((resolve) =>
  createInterface({ input: child.stdout }).once('line', resolve),
)
const browser = await launchChromium()
try {
  const page = await browser.newPage()
  await page.goto(url)
  const [call, parse, bytes] = await page.evaluate(
    async ([id, count]) => {
      const token = new URLSearchParams(location.search).get('token')
      const calls = [],
        parses = []
      let bytes = 0
      for (let i = 0; i < count; i++) {
        let t = performance.now()
        const res = await fetch('/api/call', {
          method: 'POST',
          headers: {
            Authorization: `Bearer ${token}`,
            'Content-Type': 'application/json',
          },
          body: JSON.stringify({ method: 'LoadBookCache', args: [id] }),
        })
        let entry = (await res.json()).result
        if (typeof entry === 'string') entry = JSON.parse(entry)
        calls.push(performance.now() - t)
        const text = JSON.stringify(entry)
        t = performance.now()
        JSON.parse(text)
        parses.push(performance.now() - t)
        bytes = text.length
      }
      const median = (a) => a.sort((x, y) => x - y)[Math.floor(a.length / 2)]
      return [median(calls), median(parses), bytes]
    },
    [id, count],
  )
  console.log(`${median(reads).toFixed(1)} ${call.toFixed(1)} ${parse.toFixed(1)} ${bytes}`)
} finally {
  await browser.close()
  child.kill('SIGTERM')
}
