// The data store and the loopback bridge under abuse, against the real
// vessa-reader-web: saves killed at random moments, concurrent clients, Quit
// right after a large save, slow clients at the connection cap, restarts as
// process 1 of a PID namespace, the old cache on a full disk, and hostile
// requests and EPUBs. Prints the figures; the zeros (and LOSTs) are the ones
// that must stay zero.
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
// VESSA_CHECK_ONLY=kills,clients,quit,slow,pidns,disk,hostile runs only those.
const only = (name) =>
  !process.env.VESSA_CHECK_ONLY || process.env.VESSA_CHECK_ONLY.split(',').includes(name)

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

// A cache file that is one JSON object comes as that object, other text as text.
const entryOf = (result) => (typeof result === 'string' ? JSON.parse(result) : result)

const peakRss = (pid) =>
  Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024

function newHome() {
  const home = mkdtempSync(join(tmpdir(), 'vessa-check-'))
  mkdirSync(join(home, '.vessa-reader', 'bookcache'), { recursive: true })
  return home
}

// --- Saves killed at random moments -------------------------------------------
if (only('kills')) {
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
if (only('clients')) {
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
          if (result && entryOf(result).chapters[0].title !== id) mixed++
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

// --- Quit right after a large save ----------------------------------------------
if (only('quit')) {
  // A save whose body has been sent whole, then Quit `delay` ms later: was the
  // save written before the bridge ended?
  const rows = []
  for (const mb of [10, 50]) {
    const entry = `{"chapters":[{"title":"t","content":"","paragraphs":["${'x'.repeat(mb << 20)}"]}],"heights":[]}`
    const kept = []
    for (const delay of [0, 100, 300, 1000]) {
      const home = newHome()
      const b = await startBridge(home)
      const body = JSON.stringify({
        method: 'SaveBookCache',
        args: ['b1', entry],
      })
      // Made whole before connecting, as a browser does: a connection that
      // sends nothing for 10 s is closed as a slow head.
      const bytes = Buffer.from(
        `POST /api/call HTTP/1.1\r\nAuthorization: Bearer ${b.token}\r\n` +
          `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
      )
      const s = connect(b.port, '127.0.0.1')
      s.on('error', () => {})
      await new Promise((r) => s.on('connect', r))
      await new Promise((r) => s.write(bytes, r))
      await sleep(delay)
      const t = Date.now()
      call(b, 'Quit', []).catch(() => {})
      const code = await b.exited
      const took = Date.now() - t
      const file = join(home, '.vessa-reader', 'bookcache', 'b1.json')
      kept.push(
        `${delay} ms: ${existsSync(file) && readFileSync(file, 'utf8') === entry ? 'written' : 'LOST'} (quit ${took} ms${code === 0 ? '' : `, exit ${code}`})`,
      )
      s.destroy()
      rmSync(home, { recursive: true, force: true })
    }
    rows.push(`  ${mb} MB save, Quit after ${kept.join(', ')}`)
  }
  console.log('a save sent whole, then Quit:')
  for (const row of rows) console.log(row)
}

// --- Slow clients at the connection cap -------------------------------------------
for (const count of only('slow') ? [128, 2000] : []) {
  const home = newHome()
  const b = await startBridge(home)
  // Each sends one byte of a request head every two seconds, never the end.
  const slow = []
  for (let i = 0; i < count; i++) {
    const s = connect(b.port, '127.0.0.1').on('error', () => {})
    s.on('connect', () => s.write('G'))
    s.resume() // so that a close by the bridge is seen
    slow.push(s)
  }
  const drip = setInterval(() => {
    for (const s of slow) if (!s.destroyed && s.writable) s.write('E')
  }, 2000)
  await sleep(3000)
  const times = []
  for (let i = 0; i < 10; i++) {
    const t = Date.now()
    const answered = await Promise.race([
      call(b, 'LoadSettings', [], new Agent({ keepAlive: false })).then(
        () => true,
        () => false,
      ),
      sleep(30000).then(() => false),
    ])
    times.push(answered ? Date.now() - t : Infinity)
    await sleep(500)
  }
  const open = slow.filter((s) => !s.destroyed).length
  await sleep(10000)
  const openLater = slow.filter((s) => !s.destroyed).length
  clearInterval(drip)
  slow.forEach((s) => s.destroy())
  times.sort((a, c) => a - c)
  console.log(
    `${count} slow clients (a byte every 2 s): a real call answered in median ${times[5]} ms, ` +
      `at worst ${times[9]} ms; slow connections still open after 8 s: ${open}, after 18 s: ${openLater}; ` +
      `peak RSS ${peakRss(b.child.pid).toFixed(0)} MiB`,
  )
  b.child.kill('SIGTERM')
  await b.exited
  rmSync(home, { recursive: true, force: true })
}

// --- A reader that is process 1 of its own PID namespace --------------------------
if (!only('pidns')) {
  // not asked for
} else if (process.getuid() === 0) {
  // Each run is process 1 of its namespace and so names its temporary files
  // as the one before did; a run killed during a save leaves one behind.
  const home = newHome()
  const cache = join(home, '.vessa-reader', 'bookcache')
  const inNamespace = () => {
    const child = spawn('unshare', ['--pid', '--fork', '--kill-child', exe], {
      env: { ...process.env, HOME: home },
      stdio: ['ignore', 'pipe', 'ignore'],
    })
    const exited = new Promise((resolve) => child.on('exit', resolve))
    return new Promise((resolve, reject) => {
      createInterface({ input: child.stdout }).once('line', (line) => {
        const url = new URL(line)
        resolve({
          child,
          exited,
          port: Number(url.port),
          token: url.searchParams.get('token'),
        })
      })
      exited.then(() => reject(new Error('bridge ended before it was ready')))
    })
  }
  let leftBefore = 0
  let leftAfter = 0
  let failed = 0
  const rounds = 5
  for (let round = 0; round < rounds; round++) {
    // A file as a killed save of an earlier process 1 leaves it.
    writeFileSync(join(cache, `.b1.json.tmp-1-${round % 2}`), 'torn')
    leftBefore += readdirSync(cache).filter((n) => n.includes('.tmp-')).length
    const b = await inNamespace()
    await sleep(300)
    leftAfter += readdirSync(cache).filter((n) => n.includes('.tmp-')).length
    const answer = await call(b, 'SaveBookCache', ['b1', `{"round":${round}}`])
    if (answer.error) failed++
    b.child.kill('SIGKILL') // unshare passes no SIGTERM on; --kill-child ends the bridge
    await b.exited
  }
  console.log(
    `process 1 of a PID namespace, ${rounds} restarts: temporary files before each start ${leftBefore}, ` +
      `after it ${leftAfter}; saves failed: ${failed}`,
  )
  rmSync(home, { recursive: true, force: true })
} else {
  console.log('PID namespace: skipped (needs root for unshare)')
}

// --- The old cache migrated on a full disk -------------------------------------
if (!only('disk')) {
  // not asked for
} else if (process.getuid() === 0) {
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
    // The books the migration could not give a file of their own are still
    // read, from the old file, while the disk is full.
    const waiting = ids.filter((id) => !existsSync(join(cfg, 'bookcache', `${id}.json`)))
    let readable = 0
    for (const id of waiting) {
      const { result } = await call(b, 'LoadBookCache', [id])
      if (result && entryOf(result).chapters[0].title === id) readable++
    }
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
      `  books lost: ${lostFull}; still in the old file and read from it while the disk is full: ` +
        `${readable} of ${waiting.length}; after a restart with room: ${own} own files, ` +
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

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let crc = 0xffffffff
  for (let n = 0; n < buf.length; n++) crc = CRC_TABLE[(crc ^ buf[n]) & 0xff] ^ (crc >>> 8)
  return (crc ^ 0xffffffff) >>> 0
}

// A ZIP archive of deflated entries: [name, bytes] or [name, {packed, crc,
// size}] (an entry packed once and used under several names), `size` being
// what the headers declare.
function zipOf(entries) {
  const local = [],
    central = []
  let offset = 0
  for (const [name, data] of entries) {
    const e = Buffer.isBuffer(data)
      ? {
          packed: deflateRawSync(data, { level: 9 }),
          crc: crc32(data),
          size: data.length,
        }
      : data
    const head = Buffer.alloc(30)
    head.writeUInt32LE(0x04034b50, 0)
    head.writeUInt16LE(20, 4)
    head.writeUInt16LE(8, 8)
    head.writeUInt32LE(e.crc, 14)
    head.writeUInt32LE(e.packed.length, 18)
    head.writeUInt32LE(e.size, 22)
    head.writeUInt16LE(name.length, 26)
    const dir = Buffer.alloc(46)
    dir.writeUInt32LE(0x02014b50, 0)
    dir.writeUInt16LE(20, 4)
    dir.writeUInt16LE(20, 6)
    dir.writeUInt16LE(8, 10)
    dir.writeUInt32LE(e.crc, 16)
    dir.writeUInt32LE(e.packed.length, 20)
    dir.writeUInt32LE(e.size, 24)
    dir.writeUInt16LE(name.length, 28)
    dir.writeUInt32LE(offset, 42)
    local.push(head, Buffer.from(name), e.packed)
    central.push(dir, Buffer.from(name))
    offset += 30 + name.length + e.packed.length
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

// An EPUB whose spine lists the chapter files `spine` names, in that order.
function epubOf(chapters, spine) {
  const names = Object.keys(chapters)
  return zipOf([
    [
      'META-INF/container.xml',
      Buffer.from('<container><rootfiles><rootfile full-path="c.opf"/></rootfiles></container>'),
    ],
    [
      'c.opf',
      Buffer.from(
        '<package><manifest>' +
          names.map((n, i) => `<item id="i${i}" href="${n}"/>`).join('') +
          '</manifest><spine>' +
          spine.map((n) => `<itemref idref="i${names.indexOf(n)}"/>`).join('') +
          '</spine></package>',
      ),
    ],
    ...Object.entries(chapters),
  ])
}

const chapterOf = (bytes) =>
  Buffer.concat([Buffer.from('<p>'), Buffer.alloc(bytes, 0x78), Buffer.from('</p>')])

// The EPUBs a hostile file could be: name and builder.
const bombs = [
  [
    '6 KB, one 1.5 MB chapter listed 1,000 times',
    () => epubOf({ 'a.xhtml': chapterOf(1500 << 10) }, Array(1000).fill('a.xhtml')),
  ],
  [
    '0.6 MB, one 300 MB chapter listed four times',
    () => epubOf({ 'a.xhtml': chapterOf(300 << 20) }, Array(4).fill('a.xhtml')),
  ],
  [
    'eight 200 MiB chapters',
    () => {
      const data = chapterOf(200 << 20)
      const e = {
        packed: deflateRawSync(data, { level: 9 }),
        crc: crc32(data),
        size: data.length,
      }
      const chapters = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`c${i}.xhtml`, e]))
      return epubOf(chapters, Object.keys(chapters))
    },
  ],
  [
    'one chapter declaring 3 GiB',
    () => {
      const data = chapterOf(64 << 20)
      const e = {
        packed: deflateRawSync(data, { level: 9 }),
        crc: crc32(data),
        size: 3 * 2 ** 30,
      }
      return epubOf({ 'a.xhtml': e }, ['a.xhtml'])
    },
  ],
  [
    'one 64 MB chapter declaring 100 bytes',
    () => {
      const data = chapterOf(64 << 20)
      const e = {
        packed: deflateRawSync(data, { level: 9 }),
        crc: crc32(data),
        size: 100,
      }
      return epubOf({ 'a.xhtml': e }, ['a.xhtml'])
    },
  ],
]

// CPU seconds the process has used.
const cpuSeconds = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
  return (Number(f[11]) + Number(f[12])) / 100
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
  ...bombs.map(([name, make]) => [
    `EPUB: ${name}`,
    async (b) => {
      const book = make().toString('base64')
      const cpu = cpuSeconds(b.child.pid)
      const { result } = await call(b, 'ParseBook', [book, '.epub'])
      const used = cpuSeconds(b.child.pid) - cpu
      return (
        `${((book.length * 0.75) / 2 ** 20).toFixed(2)} MB file, ${used.toFixed(1)} s CPU, ` +
        `"${result.error}"`
      )
    },
  ]),
]
if (only('hostile')) {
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
}
