// The host bridge as the page sees it in a browser: host.js over
// vessa-reader-web, with real files under a temporary HOME.
import { mkdirSync, readdirSync, readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs'
import { request } from 'node:http'
import { connect, createServer } from 'node:net'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { startReader } from './harness.js'

// The request headers Chromium sends with a page's fetch.
const CHROMIUM_HEADERS =
  'Accept: */*\r\nAccept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US\r\n' +
  'Connection: keep-alive\r\nContent-Type: application/json\r\n'

// Opens a raw connection to the bridge. `head` is what was received up to
// the end of the answer's head; `closed` resolves once the bridge closes it.
function rawConnection(origin) {
  const socket = connect(Number(new URL(origin).port), '127.0.0.1')
  socket.on('error', () => {})
  let received = ''
  let gotHead
  const head = new Promise((resolve) => (gotHead = resolve))
  socket.on('data', (chunk) => {
    if (received.length < 65536) received += chunk.toString('latin1')
    const end = received.indexOf('\r\n\r\n')
    if (end >= 0) gotHead(received.slice(0, end))
  })
  const closed = new Promise((resolve) => socket.on('close', resolve))
  closed.then(() => gotHead(received))
  const connected = new Promise((resolve) => socket.on('connect', resolve))
  return { socket, head, closed, connected }
}

function callHead(token, body, extra = '') {
  return (
    `POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\n` +
    `${CHROMIUM_HEADERS}${extra}Content-Length: ${Buffer.byteLength(body)}\r\n\r\n`
  )
}

// A cache entry of about `mb` megabytes of ordinary text.
function bigEntry(mb) {
  const paragraph = '这是一段用来测试的文字，'.repeat(20)
  const paragraphs = Array.from({ length: Math.ceil((mb << 20) / 720) }, (_, i) => paragraph + i)
  return JSON.stringify({ chapters: [{ title: '一', content: '', paragraphs }], heights: [] })
}

describe('calls', () => {
  let r
  beforeAll(async () => {
    r = await startReader()
  })
  afterAll(() => r?.close())

  test('a save and a load round trip through the real files', async () => {
    const text = '{"fontSize": 18, "名字": "书"}'
    const out = await r.withHost(
      async (host, text) => [await host.SaveSettings(text), await host.LoadSettings()],
      text,
    )
    expect(out).toEqual([undefined, text])
    expect(readFileSync(join(r.configDir, 'settings.json'), 'utf8')).toBe(text)
  })

  test('a text with a broken surrogate pair is saved with U+FFFD for each half', async () => {
    // JSON.stringify writes each lone half as a \u escape.
    const out = await r.withHost(async (host) => {
      const broken = 'a\ud800b\udc00c\udc00\ud800d'
      await host.SaveSettings(broken)
      await host.SaveBookCache('b9', broken)
      return [await host.LoadSettings(), await host.LoadBookCache('b9')]
    })
    const mended = 'a\ufffdb\ufffdc\ufffd\ufffdd'
    expect(out).toEqual([mended, mended])
    expect(readFileSync(join(r.configDir, 'settings.json'), 'utf8')).toBe(mended)
  })

  test('results keep their JSON form: text, empty text, the book object, no result', async () => {
    const out = await r.withHost(async (host) => ({
      shelf: await host.LoadBookshelf(),
      parsed: await host.ParseBook('bm90IGEgemlw', '.epub'),
      none: await host.SetAlwaysOnTop(true),
    }))
    expect(out).toEqual({ shelf: '', parsed: { chapters: null, error: '不是有效的 EPUB 文件' } })
  })

  test('a method error rejects with its message text', async () => {
    const out = await r.withHost(async (host) => {
      try {
        await host.LoadBookCache('../escape')
        return 'resolved'
      } catch (reason) {
        return reason
      }
    })
    expect(out).toBe('invalid book id "../escape"')
  })

  test('arguments of the wrong type reject before any host code runs', async () => {
    const out = await r.withHost(async (host) => {
      try {
        await host.SaveBookshelf(42)
        return 'resolved'
      } catch (reason) {
        return reason
      }
    })
    expect(out).toMatch(/SaveBookshelf: argument 1 must be a string/)
    expect(existsSync(join(r.configDir, 'bookshelf.json'))).toBe(false)
  })

  test('an unknown method name is refused', async () => {
    const answers = await r.page.evaluate(async (token) => {
      const ask = async (method) => {
        const res = await fetch('/api/call', {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}` },
          body: JSON.stringify({ method, args: [] }),
        })
        return [res.status, await res.json()]
      }
      return [await ask('startup'), await ask('migrateOldBookCache'), await ask('quit')]
    }, r.token)
    expect(answers).toEqual([
      [200, { error: 'no such method: startup' }],
      [200, { error: 'no such method: migrateOldBookCache' }],
      [200, { error: 'no such method: quit' }],
    ])
  })

  test('every wrapper names a method the host knows', async () => {
    // Four numbers fit no method: the host rejects each call on its
    // arguments, which it checks only for names it knows; nothing runs.
    const unknown = await r.withHost(async (host, token) => {
      const names = Object.keys(host).filter((k) => k !== 'onHostEvent')
      const out = []
      for (const method of names) {
        const res = await fetch('/api/call', {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}` },
          body: JSON.stringify({ method, args: [1, 2, 3, 4] }),
        })
        const { error } = await res.json()
        if (!error?.startsWith(`${method}: expected`)) out.push(`${method}: ${error}`)
      }
      return [names.length, out]
    }, r.token)
    expect(unknown).toEqual([24, []])
  })

  test('20 calls at once all complete with their own results', async () => {
    const out = await r.withHost(async (host) => {
      const ids = Array.from({ length: 20 }, (_, i) => `book-${i}`)
      const entry = (id) => JSON.stringify({ chapters: [{ title: id }], heights: [] })
      await Promise.all(ids.map((id) => host.SaveBookCache(id, entry(id))))
      const loaded = await Promise.all(ids.map((id) => host.LoadBookCache(id)))
      return loaded.every((book, i) => JSON.stringify(book) === entry(ids[i]))
    })
    expect(out).toBe(true)
  })
})

describe('events', () => {
  let r
  beforeAll(async () => {
    r = await startReader()
  })
  afterAll(() => r?.close())

  test('subscribers get their events until they cancel', async () => {
    await r.withHost(async (host) => {
      window.got = []
      window.streamLive = false
      host.onHostEvent('test:probe', () => (window.streamLive = true))
      window.cancelHidden = host.onHostEvent('window:hidden', () => window.got.push('hidden'))
      host.onHostEvent('window:shown', () => window.got.push('shown'))
    })
    // The page's stream opens in the background: probe until it delivers.
    while (!(await r.page.evaluate(() => window.streamLive))) {
      await r.emit('test:probe')
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
    await r.emit('window:hidden')
    await r.emit('window:shown')
    await r.emit('window:hidden')
    await r.page.waitForFunction(() => window.got.length === 3)
    expect(await r.page.evaluate(() => window.got)).toEqual(['hidden', 'shown', 'hidden'])

    await r.page.evaluate(() => window.cancelHidden())
    await r.emit('window:hidden')
    await r.emit('window:shown')
    await r.page.waitForFunction(() => window.got.length === 4)
    expect(await r.page.evaluate(() => window.got)).toEqual(['hidden', 'shown', 'hidden', 'shown'])
  })
})

describe('refusals', () => {
  let r
  beforeAll(async () => {
    r = await startReader()
  })
  afterAll(() => r?.close())

  // A raw request from the test process, where any header can be set.
  function raw(path, { method = 'POST', headers = {}, body = '' } = {}) {
    const { port } = new URL(r.origin)
    return new Promise((resolve, reject) => {
      const req = request({ host: '127.0.0.1', port, path, method, headers }, (res) => {
        res.resume()
        resolve(res.statusCode)
        res.destroy()
      })
      req.on('error', reject)
      req.end(body)
    })
  }

  test.each([
    ['no token', {}],
    ['a wrong token', { Authorization: 'Bearer 0123' }],
    ['a token of the right length but wrong', { Authorization: `Bearer ${'0'.repeat(64)}` }],
    ['the right token from another origin', { Origin: 'http://127.0.0.1:1' }],
    ['the right token from a look-alike origin', { Origin: 'http://localhost' }],
  ])('a call with %s gets 403 and runs nothing', async (_, headers) => {
    const body = JSON.stringify({ method: 'SaveBookshelf', args: ['{"pwned":1}'] })
    const auth = { Authorization: `Bearer ${r.token}`, ...headers }
    if (!('Authorization' in headers) && !('Origin' in headers)) delete auth.Authorization
    expect(await raw('/api/call', { headers: auth, body })).toBe(403)
    expect(existsSync(join(r.configDir, 'bookshelf.json'))).toBe(false)
  })

  test.each([
    ['no token', '/api/events'],
    ['a wrong token', '/api/events?token=abc'],
  ])('the event stream with %s gets 403', async (_, path) => {
    expect(await raw(path, { method: 'GET' })).toBe(403)
  })

  test('a page of another origin cannot call the host even with the token', async () => {
    const page = await r.browser.newPage()
    await page.route('http://foreign.test/', (route) =>
      route.fulfill({ body: '<!doctype html><title>foreign</title>', contentType: 'text/html' }),
    )
    await page.goto('http://foreign.test/')
    const out = await page.evaluate(
      async ([origin, token]) => {
        const tries = [
          { headers: { Authorization: `Bearer ${token}` } },
          { mode: 'no-cors', headers: { 'Content-Type': 'text/plain' } },
        ]
        const results = []
        for (const t of tries) {
          try {
            const res = await fetch(`${origin}/api/call`, {
              method: 'POST',
              body: JSON.stringify({ method: 'SaveBookshelf', args: ['{"pwned":1}'] }),
              ...t,
            })
            results.push(res.type === 'opaque' ? 'opaque' : res.status)
          } catch {
            results.push('blocked')
          }
        }
        return results
      },
      [r.origin, r.token],
    )
    await page.close()
    expect(out[0]).toBe('blocked')
    expect(existsSync(join(r.configDir, 'bookshelf.json'))).toBe(false)
  })
})

describe('start and end', () => {
  test('the first line is the address with a fresh token each run', async () => {
    const a = await startReader({ openPage: false })
    const b = await startReader({ openPage: false })
    try {
      for (const r of [a, b])
        expect(r.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/)
      expect(a.token).not.toBe(b.token)
    } finally {
      await a.close()
      await b.close()
    }
  })

  test('--port chooses the port; a port in use ends the bridge before it serves', async () => {
    const taken = createServer()
    await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve))
    const busy = taken.address().port
    const free = createServer()
    await new Promise((resolve) => free.listen(0, '127.0.0.1', resolve))
    const port = free.address().port
    await new Promise((resolve) => free.close(resolve))
    try {
      const r = await startReader({ openPage: false, args: ['--port', String(port)] })
      await r.close()
      expect(r.origin).toBe(`http://127.0.0.1:${port}`)
      await expect(
        startReader({ openPage: false, args: ['--port', String(busy)] }),
      ).rejects.toThrow(/ended before it was ready \(1\)/)
    } finally {
      taken.close()
    }
  })

  test('a host error reading a file reaches the page as the rejection text', async () => {
    const r = await startReader({ openPage: false })
    try {
      // settings.json as a folder cannot be read.
      mkdirSync(join(r.configDir, 'settings.json'))
      const res = await fetch(`${r.origin}/api/call`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${r.token}` },
        body: JSON.stringify({ method: 'LoadSettings', args: [] }),
      })
      const answer = await res.json()
      expect(answer.error).toContain('settings.json')
    } finally {
      await r.close()
    }
  })

  test('one bridge per config folder: a second start ends at once, a killed one blocks nothing', async () => {
    const first = await startReader({ openPage: false })
    let third
    try {
      await expect(startReader({ openPage: false, home: first.home })).rejects.toThrow(
        /ended before it was ready \(0\)/,
      )
      // The first one still serves.
      const res = await fetch(`${first.origin}/api/call`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${first.token}` },
        body: JSON.stringify({ method: 'LoadSettings', args: [] }),
      })
      expect(await res.json()).toEqual({ result: '' })
      first.kill('SIGKILL')
      await first.exited
      third = await startReader({ openPage: false, home: first.home })
      expect(third.url).toMatch(/^http:/)
    } finally {
      await third?.close()
      await first.close()
      rmSync(first.home, { recursive: true, force: true })
    }
  })

  test('answers are sent uncompressed even when the client offers compression', async () => {
    const r = await startReader({ openPage: false })
    try {
      mkdirSync(join(r.configDir, 'bookcache'))
      writeFileSync(join(r.configDir, 'bookcache', 'b1.json'), bigEntry(2))
      const c = rawConnection(r.origin)
      await c.connected
      const body = JSON.stringify({ method: 'LoadBookCache', args: ['b1'] })
      c.socket.write(callHead(r.token, body) + body)
      const head = await c.head
      c.socket.destroy()
      expect(head).toMatch(/^HTTP\/1\.1 200/)
      expect(head).not.toMatch(/content-encoding/i)
    } finally {
      await r.close()
    }
  })

  // A bridge that waited for the answer to be taken would wait for its idle
  // limit (15 s) at least; it ends at once, and 10 s leave room for a loaded
  // machine between the signal and the test seeing the end.
  test.each(['SIGTERM', 'SIGINT'])(
    '%s ends the bridge at once while a large answer is in flight',
    async (signal) => {
      const r = await startReader({ openPage: false })
      try {
        mkdirSync(join(r.configDir, 'bookcache'))
        writeFileSync(join(r.configDir, 'bookcache', 'b1.json'), bigEntry(64))
        const c = rawConnection(r.origin)
        await c.connected
        const body = JSON.stringify({ method: 'LoadBookCache', args: ['b1'] })
        c.socket.write(callHead(r.token, body) + body)
        await c.head
        // The reader stops reading: the rest of the answer waits in the bridge.
        c.socket.pause()
        const t = Date.now()
        r.kill(signal)
        expect(await r.exited).toEqual({ code: 0, signal: null })
        expect(Date.now() - t).toBeLessThan(10000)
        c.socket.destroy()
      } finally {
        await r.close()
      }
    },
  )

  test("the tray's exit reaches the page, which quits", async () => {
    const r = await startReader()
    try {
      await r.waitForEventStreams(1)
      await r.emit('app:quitting')
      expect(await r.exited).toEqual({ code: 0, signal: null })
    } finally {
      await r.close()
    }
  })

  test('Quit lets every call it finds received finish, and waits for none longer than 10 s', async () => {
    const r = await startReader()
    try {
      // Two calls whose text is still arriving when Quit comes: one ends
      // 300 ms later, the other never does.
      // Made before connecting: a connection that sends nothing for 10 s is
      // closed as a slow head.
      const entry = bigEntry(4)
      const lateBody = JSON.stringify({ method: 'SaveBookCache', args: ['b1', entry] })
      const late = rawConnection(r.origin)
      const stalled = rawConnection(r.origin)
      await Promise.all([late.connected, stalled.connected])
      // The page's own start-up calls are answered.
      await expect.poll(() => r.callsReceived()).toBe(0)
      const half = lateBody.length >> 1
      late.socket.write(callHead(r.token, lateBody) + lateBody.slice(0, half))
      stalled.socket.write(
        callHead(r.token, '{"method": "SaveBookshelf", "args": ["' + 'x'.repeat(1000)) +
          '{"method": "SaveBookshelf", "args": ["',
      )
      // Quit comes once the bridge has both, however slowly it reads them.
      await expect.poll(() => r.callsReceived()).toBe(2)

      const t = Date.now()
      await r.withHost(async (host) => {
        window.quitOutcome = 'pending'
        host.Quit().then(
          () => (window.quitOutcome = 'resolved'),
          () => (window.quitOutcome = 'rejected'),
        )
      })
      // The rest of the late call's text comes once Quit is in.
      await expect.poll(() => r.callsReceived()).toBe(3)
      late.socket.write(lateBody.slice(half))
      expect(await r.exited).toEqual({ code: 0, signal: null })
      const took = Date.now() - t
      expect(took).toBeGreaterThan(9000)
      expect(took).toBeLessThan(15000)
      expect(readFileSync(join(r.configDir, 'bookcache', 'b1.json'), 'utf8')).toBe(entry)
      expect(existsSync(join(r.configDir, 'bookshelf.json'))).toBe(false)
      // Quit's own promise never settles.
      expect(await r.page.evaluate(() => window.quitOutcome)).toBe('pending')
    } finally {
      await r.close()
    }
  }, 60000)
})

describe('limits', () => {
  let r
  beforeAll(async () => {
    r = await startReader({ openPage: false })
  })
  afterAll(() => r?.close())

  async function exchange(text) {
    const c = rawConnection(r.origin)
    await c.connected
    c.socket.write(text)
    const head = await c.head
    return { c, status: Number(head.split(' ')[1]) }
  }

  test('a call refused on its head gets its answer before any of its body is sent', async () => {
    const announce = (auth, length) =>
      `POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\n${auth}Content-Length: ${length}\r\n\r\n`
    const unsized = (auth) =>
      `POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\n${auth}Transfer-Encoding: chunked\r\n\r\n`
    const wrong = 'Authorization: Bearer 00\r\n'
    // The token is looked at first, whatever the size.
    const cases = [
      ['a wrong token', announce(wrong, 400 << 20), 403],
      ['a wrong token, over 512 MiB', announce(wrong, 2 ** 29 + 1), 403],
      ['no token, over 512 MiB', announce('', 2 ** 29 + 1), 403],
      ['a wrong token, without a length', unsized(wrong), 403],
      ['a body over 512 MiB', announce(`Authorization: Bearer ${r.token}\r\n`, 2 ** 29 + 1), 413],
    ]
    for (const [name, head, status] of cases) {
      const { c, status: got } = await exchange(head)
      expect(got, name).toBe(status)
      c.socket.destroy()
    }
  })

  test('a deeply nested call is refused with a clear error and the bridge goes on', async () => {
    const call = (body) =>
      fetch(`${r.origin}/api/call`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${r.token}` },
        body,
      })
    const deep = await call(`{"method":"LoadSettings","args":${'['.repeat(105000)}`)
    expect(deep.status).toBe(400)
    expect((await deep.json()).error).toMatch(/nests deeper than 512 levels/)
    expect(await (await call('{"method":"LoadSettings","args":[]}')).json()).toEqual({ result: '' })
  })

  test.each([
    ['request line', (n) => `GET /${'a'.repeat(n)} HTTP/1.1\r\nHost: x\r\n\r\n`, 414],
    ['header', (n) => `GET / HTTP/1.1\r\nHost: x\r\nX-Long: ${'a'.repeat(n)}\r\n\r\n`, 431],
  ])('an overlong %s is refused and the connection closed', async (_, make, status) => {
    const { c, status: got } = await exchange(make(1 << 20))
    expect(got).toBe(status)
    await c.closed
  })

  test('a head without a line end is cut off at the limit, not read on', async () => {
    const c = rawConnection(r.origin)
    await c.connected
    const chunk = 'a'.repeat(64 * 1024)
    let sent = 0
    c.socket.write('GET /')
    // What the socket buffers on both ends hold (up to 36 MiB here) is taken
    // however late the bridge gets to the head; a bridge that read on would
    // take all 256 MiB.
    while (sent < 256 << 20 && !c.socket.destroyed) {
      const more = c.socket.write(chunk)
      sent += chunk.length
      if (!more) await Promise.race([new Promise((res) => c.socket.once('drain', res)), c.closed])
    }
    await c.closed
    expect(sent).toBeLessThan(64 << 20)
  })

  test('a head of up to 64 KiB is served, and a longer one answered 431', async () => {
    const body = JSON.stringify({ method: 'LoadSettings', args: [] })
    for (const [size, status] of [
      [60 << 10, 200],
      [(64 << 10) - 400, 200],
      [(64 << 10) + 1, 431],
      [256 << 10, 431],
    ]) {
      const cookie = `Cookie: a=${'b'.repeat(size)}\r\n`
      const { c, status: got } = await exchange(callHead(r.token, body, cookie) + body)
      expect(got, `${size}`).toBe(status)
      c.socket.destroy()
    }
  })

  test('slow clients without the token at the cap keep no call out, and get 10 s for a head', async () => {
    // One byte of a head every two seconds, on more connections than the cap.
    const slow = Array.from({ length: 160 }, () => rawConnection(r.origin))
    await Promise.all(slow.map((c) => Promise.race([c.connected, c.closed])))
    const started = Date.now()
    const drip = setInterval(() => {
      for (const c of slow) if (!c.socket.destroyed) c.socket.write('G')
    }, 2000)
    for (const c of slow) c.socket.write('G')
    try {
      await new Promise((resolve) => setTimeout(resolve, 3000))
      for (let i = 0; i < 3; i++) {
        const t = Date.now()
        const res = await fetch(`${r.origin}/api/call`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${r.token}` },
          body: JSON.stringify({ method: 'LoadSettings', args: [] }),
        })
        expect(await res.json()).toEqual({ result: '' })
        expect(Date.now() - t).toBeLessThan(1000)
      }
      // Those still open are closed once their head has taken 10 s.
      const survivors = slow.filter((c) => !c.socket.destroyed)
      expect(survivors.length).toBeGreaterThan(0)
      await Promise.all(survivors.map((c) => c.closed))
      const took = Date.now() - started
      expect(took).toBeGreaterThan(9000)
      expect(took).toBeLessThan(12500)
    } finally {
      clearInterval(drip)
      for (const c of slow) c.socket.destroy()
    }
  }, 30000)

  test('idle connections beyond the limit take no thread, and calls go on once they leave', async () => {
    const idle = Array.from({ length: 300 }, () => rawConnection(r.origin))
    await Promise.all(idle.map((c) => Promise.race([c.connected, c.closed])))
    await new Promise((resolve) => setTimeout(resolve, 200))
    const threads = readdirSync(`/proc/${r.pid}/task`).length
    for (const c of idle) c.socket.destroy()
    expect(threads).toBeLessThan(150)
    let answer
    for (const end = Date.now() + 60000; !answer && Date.now() < end;) {
      try {
        const res = await fetch(`${r.origin}/api/call`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${r.token}` },
          body: JSON.stringify({ method: 'LoadSettings', args: [] }),
        })
        answer = await res.json()
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 20))
      }
    }
    expect(answer).toEqual({ result: '' })
  })
})

// On a bridge of its own: its half gigabyte is the bridge's to hold. On a busy
// machine growing the body's room takes the bridge tens of seconds, which must
// not count as the client's idleness.
describe('a body without a length', () => {
  let r
  beforeAll(async () => {
    r = await startReader({ openPage: false })
  })
  afterAll(() => r?.close())

  test('a body sent without a length is held to 512 MiB like any other, and answered 413', async () => {
    const c = rawConnection(r.origin)
    await c.connected
    c.socket.write(
      `POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${r.token}\r\n` +
        'Transfer-Encoding: chunked\r\n\r\n',
    )
    // 513 MiB in chunks of 1 MiB, then the end of the body: the bridge
    // drops what passes the limit and answers at the end.
    const data = Buffer.alloc(1 << 20, 'x')
    const chunk = Buffer.concat([Buffer.from('100000\r\n'), data, Buffer.from('\r\n')])
    for (let sent = 0; sent < 513 && !c.socket.destroyed; sent++) {
      if (!c.socket.write(chunk)) {
        await Promise.race([new Promise((res) => c.socket.once('drain', res)), c.closed])
      }
    }
    c.socket.write('0\r\n\r\n')
    const head = await c.head
    c.socket.destroy()
    expect(head).toMatch(/^HTTP\/1\.1 413/)
    // The bridge goes on.
    const res = await fetch(`${r.origin}/api/call`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${r.token}` },
      body: JSON.stringify({ method: 'LoadSettings', args: [] }),
    })
    expect(await res.json()).toEqual({ result: '' })
  })
})
