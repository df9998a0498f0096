// The data store and the loopback bridge under abuse, against the real
// vessa-reader-web: saves killed at random moments, concurrent clients, the
// old cache migrated on a full disk, and hostile requests. Prints the
// figures; the zeros are the ones that must stay zero.
// Usage: node bench/datastore-check.mjs <vessa-reader-web> [kill rounds=30]
//   (bench/datastore-check.sh builds and runs it; the full-disk case needs
//   root, for a small tmpfs)
import { execFileSync, spawn } from 'node:child_process'
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { Agent, request } from 'node:http'
import { connect } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { deflateRawSync } from 'node:zlib'

const exe = process.argv[2]
const killRounds = Number(process.argv[3] ?? 30)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function startBridge(home) {
  const child = spawn(exe, [], {
    env: { ...process.env, HOME: home },
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const exited = new Promise((resolve) => child.on('exit', resolve))
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve)
    exited.then(() => reject(new Error('bridge ended before it was ready')))
  })
  const url = new URL(line)
  return {
    child,
    exited,
    port: Number(url.port),
    token: url.searchParams.get('token'),
  }
}

function call(b, method, args, agent) {
  const body = JSON.stringify({ method, args })
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port: b.port,
        path: '/api/call',
        method: 'POST',
        agent,
        headers: {
          Authorization: `Bearer ${b.token}`,
          'Content-Length': Buffer.byteLength(body),
        },
      },
      (res) => {
        const parts = []
        res.on('data', (d) => parts.push(d))
        res.on('end', () => resolve(JSON.parse(Buffer.concat(parts).toString())))
      },
    )
    req.on('error', reject)
    req.end(body)
  })
}

const peakRss = (pid) =>
  Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024

function newHome() {
  const home = mkdtempSync(join(tmpdir(), 'vessa-check-'))
  mkdirSync(join(home, '.vessa-reader', 'bookcache'), { recursive: true })
  return home
}

// --- Saves killed at random moments -------------------------------------------
{
  const home = newHome()
  const cfg = join(home, '.vessa-reader')
  const versions = (tag, mb) => [0, 1].map((v) => `{"v":${v},"${tag}":"${'x'.repeat(mb << 20)}"}`)
  const kinds = [
    ['SaveBookCache', (t) => ['b1', t], 'bookcache/b1.json', versions('cache', 50)],
    ['SaveSettings', (t) => [t], 'settings.json', versions('settings', 2)],
    ['SaveBookshelf', (t) => [t], 'bookshelf.json', versions('shelf', 8)],
  ]
  let torn = 0
  let left = 0
  const orphans = () =>
    [cfg, join(cfg, 'bookcache')].flatMap((d) => readdirSync(d).filter((n) => n.includes('.tmp-')))
  for (let round = 0; round < killRounds; round++) {
    const b = await startBridge(home)
    const writes = kinds.map(([method, args, , texts]) =>
      call(b, method, args(texts[round % 2])).catch(() => {}),
    )
    await sleep(Math.random() * 2500)
    b.child.kill('SIGKILL')
    await b.exited
    await Promise.all(writes)
    for (const [, , file, texts] of kinds) {
      const path = join(cfg, file)
      if (existsSync(path) && !texts.includes(readFileSync(path, 'utf8'))) torn++
    }
    left += orphans().length // each start removes those of the kills before it
  }

  const b = await startBridge(home)
  await sleep(1000) // the clean-up runs in the background after start
  const after = orphans().length
  b.child.kill('SIGTERM')
  await b.exited
  console.log(
    `saves killed at random moments (${killRounds} rounds, 50 MB cache, 2 MB settings, 8 MB bookshelf):`,
  )
  console.log(`  files torn: ${torn}`)
  console.log(
    `  temporary files left by the kills (before each restart): ${left}; after the last restart: ${after}`,
  )
  rmSync(home, { recursive: true, force: true })
}

// --- Concurrent clients ---------------------------------------------------------
{
  const home = newHome()
  const b = await startBridge(home)
  const entry = (id, n) =>
    JSON.stringify({
      chapters: [{ title: id, paragraphs: ['段'.repeat(2000 + n)] }],
    })
  const times = []
  let mixed = 0
  const end = Date.now() + 5000
  await Promise.all(
    Array.from({ length: 20 }, async (_, client) => {
      const agent = new Agent({ keepAlive: true, maxSockets: 1 })
      for (let i = 0; Date.now() < end; i++) {
        const id = `b${i % 5}`
        const t = process.hrtime.bigint()
        if ((client + i) % 2) {
          await call(b, 'SaveBookCache', [id, entry(id, client)], agent)
        } else {
          const { result } = await call(b, 'LoadBookCache', [id], agent)
          if (result && JSON.parse(result).chapters[0].title !== id) mixed++
        }
        times.push(Number(process.hrtime.bigint() - t) / 1e6)
      }
      agent.destroy()
    }),
  )
  times.sort((a, c) => a - c)
  console.log('20 concurrent clients saving and loading 5 books for 5 s:')
  console.log(
    `  ${(times.length / 5).toFixed(0)} calls/s, median ${times[times.length >> 1].toFixed(1)} ms, ` +
      `99th percentile ${times[Math.floor(times.length * 0.99)].toFixed(1)} ms; loads mixed: ${mixed}`,
  )
  b.child.kill('SIGTERM')
  await b.exited
  rmSync(home, { recursive: true, force: true })
}

// --- The old cache migrated on a full disk -------------------------------------
if (process.getuid() === 0) {
  const home = mkdtempSync(join(tmpdir(), 'vessa-check-'))
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', home])
  try {
    const cfg = join(home, '.vessa-reader')
    mkdirSync(cfg)
    const ids = Array.from({ length: 60 }, (_, i) => `b${i}`)
    const value = (id) =>
      JSON.stringify({
        chapters: [{ title: id, paragraphs: ['x'.repeat(40000)] }],
      })
    writeFileSync(
      join(cfg, 'bookcache.json'),
      `{${ids.map((id) => `"${id}":${value(id)}`).join(',')}}`,
    )
    const present = () => {
      const own = existsSync(join(cfg, 'bookcache')) ? readdirSync(join(cfg, 'bookcache')) : []
      const old = existsSync(join(cfg, 'bookcache.json'))
        ? readFileSync(join(cfg, 'bookcache.json'), 'utf8')
        : ''
      return ids.filter((id) => own.includes(`${id}.json`) || old.includes(`"${id}":`)).length
    }
    let b = await startBridge(home)
    await sleep(1000)
    b.child.kill('SIGTERM')
    await b.exited
    const lostFull = 60 - present()
    execFileSync('mount', ['-o', 'remount,size=16m', home])
    b = await startBridge(home)
    await sleep(1000)
    b.child.kill('SIGTERM')
    await b.exited
    const own = readdirSync(join(cfg, 'bookcache')).filter((n) => n.endsWith('.json')).length
    console.log('old single-file cache of 60 books (2.4 MB) migrated on a 4 MB file system:')
    console.log(
      `  books lost: ${lostFull}; after a restart with room: ${own} own files, ` +
        `old file ${existsSync(join(cfg, 'bookcache.json')) ? 'kept' : 'gone'}`,
    )
  } finally {
    execFileSync('umount', [home])
    rmSync(home, { recursive: true, force: true })
  }
} else {
  console.log('old cache on a full disk: skipped (needs root for a small tmpfs)')
}

// --- Hostile input: the bridge's peak memory -------------------------------------
function rawSend(b, text, { chunks = 1, pause = 0 } = {}) {
  return new Promise((resolve) => {
    const s = connect(b.port, '127.0.0.1')
    s.on('error', () => {})
    s.on('close', resolve)
    s.on('data', () => {})
    s.on('connect', async () => {
      for (let i = 0; i < chunks && !s.destroyed; i++) {
        if (!s.write(text)) await new Promise((r) => s.once('drain', r).once('close', r))
        if (pause) await sleep(pause)
      }
      s.end()
    })
    setTimeout(() => s.destroy(), 20000)
  })
}

function bombEpub() {
  // One chapter of 300 MB of text (about 0.3 MB deflated), listed four times.
  const entries = [
    [
      'META-INF/container.xml',
      Buffer.from('<container><rootfiles><rootfile full-path="c.opf"/></rootfiles></container>'),
    ],
    [
      'c.opf',
      Buffer.from(
        '<package><manifest><item id="a" href="a.xhtml"/></manifest><spine>' +
          '<itemref idref="a"/>'.repeat(4) +
          '</spine></package>',
      ),
    ],
    [
      'a.xhtml',
      Buffer.concat([Buffer.from('<p>'), Buffer.alloc(400 << 20, 0x20), Buffer.from('x</p>')]),
    ],
  ]
  const local = [],
    central = []
  let offset = 0
  const crc32 = (buf) => {
    let c,
      crc = 0xffffffff
    for (let n = 0; n < buf.length; n++) {
      c = (crc ^ buf[n]) & 0xff
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
      crc = (crc >>> 8) ^ c
    }
    return (crc ^ 0xffffffff) >>> 0
  }
  for (const [name, data] of entries) {
    const packed = deflateRawSync(data, { level: 9 })
    const crc = crc32(data)
    const head = Buffer.alloc(30)
    head.writeUInt32LE(0x04034b50, 0)
    head.writeUInt16LE(20, 4)
    head.writeUInt16LE(8, 8)
    head.writeUInt32LE(crc, 14)
    head.writeUInt32LE(packed.length, 18)
    head.writeUInt32LE(data.length, 22)
    head.writeUInt16LE(name.length, 26)
    const dir = Buffer.alloc(46)
    dir.writeUInt32LE(0x02014b50, 0)
    dir.writeUInt16LE(20, 4)
    dir.writeUInt16LE(20, 6)
    dir.writeUInt16LE(8, 10)
    dir.writeUInt32LE(crc, 16)
    dir.writeUInt32LE(packed.length, 20)
    dir.writeUInt32LE(data.length, 24)
    dir.writeUInt16LE(name.length, 28)
    dir.writeUInt32LE(offset, 42)
    local.push(head, Buffer.from(name), packed)
    central.push(dir, Buffer.from(name))
    offset += 30 + name.length + packed.length
  }
  const dirBytes = Buffer.concat(central)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(dirBytes.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...local, dirBytes, end])
}

const hostile = [
  [
    'call nested 105,000 deep',
    (b) =>
      call(b, 'LoadSettings', []).then(() =>
        rawSend(
          b,
          `POST /api/call HTTP/1.1\r\nAuthorization: Bearer ${b.token}\r\nContent-Length: 105020\r\n\r\n{"method":"X","args":${'['.repeat(105000)}`,
        ),
      ),
  ],
  [
    'request line without a line end (64 MB)',
    (b) => rawSend(b, 'GET /' + 'a'.repeat(1 << 20), { chunks: 64 }),
  ],
  [
    'header without a line end (64 MB)',
    (b) => rawSend(b, 'GET / HTTP/1.1\r\nX: ' + 'a'.repeat(1 << 20), { chunks: 64 }),
  ],
  [
    '600 MB body with a wrong token',
    (b) =>
      rawSend(
        b,
        'POST /api/call HTTP/1.1\r\nAuthorization: Bearer 0\r\nContent-Length: 629145600\r\n\r\n' +
          'a'.repeat(1 << 20),
        { chunks: 600 },
      ),
  ],
  [
    '600 MB body with the token',
    (b) =>
      rawSend(
        b,
        `POST /api/call HTTP/1.1\r\nAuthorization: Bearer ${b.token}\r\nTransfer-Encoding: chunked\r\n\r\n` +
          ('100000\r\n' + 'a'.repeat(1 << 20) + '\r\n'),
        { chunks: 600 },
      ),
  ],
  [
    '2,000 idle connections',
    async (b) => {
      const sockets = Array.from({ length: 2000 }, () =>
        connect(b.port, '127.0.0.1').on('error', () => {}),
      )
      await sleep(2000)
      const ok = await call(b, 'LoadSettings', []).then(
        () => 'answered',
        () => 'refused',
      )
      sockets.forEach((s) => s.destroy())
      return ok
    },
  ],
  [
    'EPUB of 0.6 MB inflating to 1.2 GB',
    (b) =>
      call(b, 'ParseBook', [bombEpub().toString('base64'), '.epub']).then(
        ({ result }) => JSON.parse(result).error,
      ),
  ],
]
console.log('hostile input, peak RSS of the bridge (a fresh one each):')
const idle = await startBridge(newHome())
console.log(`  idle bridge: ${peakRss(idle.child.pid).toFixed(0)} MiB`)
idle.child.kill('SIGTERM')
for (const [name, run] of hostile) {
  const home = newHome()
  const b = await startBridge(home)
  const outcome = await run(b)
  const alive = await call(b, 'LoadSettings', []).then(
    () => 'still serving',
    () => 'not serving',
  )
  console.log(
    `  ${name}: ${peakRss(b.child.pid).toFixed(0)} MiB, ${alive}${typeof outcome === 'string' ? ` (${outcome})` : ''}`,
  )
  b.child.kill('SIGTERM')
  await b.exited
  rmSync(home, { recursive: true, force: true })
}
