// Round trip of a bound method over the loopback bridge (vessa-reader-web):
// 1000 calls one after another from Node over one kept-alive connection.
// Usage: node bench/shell-web.mjs <path to vessa-reader-web>   (bench/shell.sh runs it)
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { Agent, request } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'

const exe = process.argv[2]
const home = mkdtempSync(join(tmpdir(), 'vessa-bench-'))
const child = spawn(exe, [], {
  env: { ...process.env, HOME: home },
  stdio: ['pipe', 'pipe', 'inherit'],
})
const url = new URL(
  await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', resolve)),
)
const token = url.searchParams.get('token')
const agent = new Agent({ keepAlive: true, maxSockets: 1 })
const body = JSON.stringify({ method: 'SetUiOverlayOpen', args: [false] })

function call() {
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: url.port,
        path: '/api/call',
        method: 'POST',
        agent,
        headers: { Authorization: `Bearer ${token}`, 'Content-Length': Buffer.byteLength(body) },
      },
      (res) => {
        res.resume()
        res.on('end', () =>
          res.statusCode === 200 ? resolve() : reject(new Error(res.statusCode)),
        )
      },
    )
    req.on('error', reject)
    req.end(body)
  })
}

for (let i = 0; i < 50; i++) await call() // warm-up
const times = []
for (let i = 0; i < 1000; i++) {
  const t = process.hrtime.bigint()
  await call()
  times.push(Number(process.hrtime.bigint() - t) / 1e6)
}
times.sort((a, b) => a - b)
const at = (q) => times[Math.floor(times.length * q)].toFixed(3)
console.log(`${at(0.5)} ${at(0.99)}`)
agent.destroy()
child.kill('SIGTERM')
rmSync(home, { recursive: true, force: true })
