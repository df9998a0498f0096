// Browser-test harness: the real page in Chromium against the real host,
// served by vessa-reader-web. It builds nothing: the bridge executable comes
// from the environment variable VESSA_READER_WEB (ctest sets it).
//
//   import { startReader } from './harness.js'
//   const r = await startReader()      // bridge with a fresh HOME + Chromium + the page
//   await r.page.locator('.app-root').waitFor()
//   await r.close()                    // stops both, deletes the temporary HOME
//
// startReader({ home, configFiles, viewport, openPage, args }):
//   home         use this HOME instead of a fresh temporary one (kept on close)
//   configFiles  { 'settings.json': text, 'bookcache/ID.json': text, ... } written
//                into HOME/.vessa-reader before the bridge starts
//   viewport     page size, default { width: 460, height: 680 } like the window
//   openPage     false: no browser page is opened (r.browser and r.page are null)
//   args         extra command-line arguments for vessa-reader-web, e.g. ['--port', '8080']
//   plainResponses  true: the page asks for uncompressed responses. The window
//                calls the host without HTTP; over the bridge Chromium offers
//                Brotli, which the bridge applies at its slowest setting, so a
//                book cache of a few MB takes many seconds to arrive.
// It returns:
//   url, origin, token   the bridge's address ("http://127.0.0.1:PORT/?token=..."),
//                        origin and token
//   home, configDir      the HOME in use and its .vessa-reader folder
//   browser, page        Chromium and the page, already loaded at `url`
//   emit(name)           delivers the host event `name` to every open event
//                        stream; resolves with the number of streams reached
//   eventStreams()       resolves with the number of open event streams (the
//                        page's own included; a closed stream is noticed within
//                        10 s). To know a new subscription is live, emit a probe
//                        event until it arrives (see bridge.test.js).
//   waitForEventStreams(n)  waits until at least n event streams are open
//   callsReceived()      resolves with the number of calls the host has received
//                        and not yet answered
//   withHost(fn, arg)    runs `fn(host, arg)` in the page, `host` being the page's
//                        host module (frontend/src/host.js, loaded unchanged from
//                        the page's own origin as /__test__/host.js), and
//                        resolves with its JSON-able result. `fn` is sent as
//                        source text: it may use only its arguments and globals.
//   exited               a promise of the bridge's { code, signal } when it ends
//   pid, kill(signal)    the bridge's process id; sends the bridge a signal
//   close()              ends Chromium and the bridge
//
// launchChromium() alone starts Chromium as the tests run it, for page tests
// that need no host.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
const hostModulePath = join(here, '../../src/host.js')

// Chromium as the tests run it. Playwright gives each launch a fresh
// temporary profile (its own --user-data-dir) and adds --headless.
// `extraArgs` are further command-line flags (e.g. the benchmark's gc()).
export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  })
}

function bridgeExecutable() {
  const exe = process.env.VESSA_READER_WEB
  if (!exe) {
    throw new Error(
      'VESSA_READER_WEB is not set: point it at the built vessa-reader-web (ctest sets it)',
    )
  }
  return exe
}

// Starts vessa-reader-web with the given HOME; resolves once it has printed
// its address.
function startBridge(home, args) {
  const child = spawn(bridgeExecutable(), args, {
    env: { ...process.env, HOME: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal })),
  )
  const lines = createInterface({ input: child.stdout })
  const waiting = [] // { test(line), resolve }
  let first
  const started = new Promise((resolve, reject) => {
    first = resolve
    child.on('error', reject)
    exited.then(({ code, signal }) =>
      reject(new Error(`vessa-reader-web ended before it was ready (${code ?? signal})`)),
    )
  })
  lines.on('line', (line) => {
    if (first) {
      first(line)
      first = null
      return
    }
    const i = waiting.findIndex((w) => w.test(line))
    if (i >= 0) waiting.splice(i, 1)[0].resolve(line)
  })
  const command = (text, test) =>
    new Promise((resolve) => {
      waiting.push({ test, resolve })
      child.stdin.write(text + '\n')
    })
  return { child, started, exited, command }
}

export async function startReader({
  home,
  configFiles = {},
  viewport = { width: 460, height: 680 },
  openPage = true,
  args = [],
  plainResponses = false,
} = {}) {
  const ownHome = !home
  home ??= mkdtempSync(join(tmpdir(), 'vessa-home-'))
  const configDir = join(home, '.vessa-reader')
  if (Object.keys(configFiles).length) {
    mkdirSync(configDir, { recursive: true })
    for (const [name, text] of Object.entries(configFiles)) {
      mkdirSync(dirname(join(configDir, name)), { recursive: true })
      writeFileSync(join(configDir, name), text)
    }
  }

  const bridge = startBridge(home, args)
  let browser = null
  const close = async () => {
    await browser?.close().catch(() => {})
    if (bridge.child.exitCode === null && bridge.child.signalCode === null) {
      bridge.child.kill('SIGTERM')
    }
    await bridge.exited
    if (ownHome) rmSync(home, { recursive: true, force: true })
  }

  try {
    const url = await bridge.started
    if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+$/.test(url)) {
      throw new Error(`unexpected first line from vessa-reader-web: ${url}`)
    }
    const { origin, searchParams } = new URL(url)
    const emit = async (name) =>
      Number(
        (await bridge.command(`emit ${name}`, (l) => l.startsWith(`emitted ${name} `)))
          .split(' ')
          .pop(),
      )
    const eventStreams = async () =>
      Number((await bridge.command('streams', (l) => l.startsWith('streams '))).slice(8))
    const callsReceived = async () =>
      Number((await bridge.command('received', (l) => l.startsWith('received '))).slice(9))
    const waitForEventStreams = async (n, timeoutMs = 60000) => {
      const end = Date.now() + timeoutMs
      while ((await eventStreams()) < n) {
        if (Date.now() > end) throw new Error(`fewer than ${n} event streams opened`)
        await new Promise((r) => setTimeout(r, 20))
      }
    }

    let page = null
    if (openPage) {
      browser = await launchChromium()
      page = await browser.newPage({ viewport })
      // Waits and clicks get a ceiling for a loaded machine.
      page.setDefaultTimeout(120000)
      if (plainResponses) await page.setExtraHTTPHeaders({ 'accept-encoding': 'identity' })
      const hostSource = readFileSync(hostModulePath, 'utf8')
      await page.route(`${origin}/__test__/host.js`, (route) =>
        route.fulfill({ body: hostSource, contentType: 'text/javascript; charset=utf-8' }),
      )
      await page.goto(url)
    }
    // Sent as text: functions given to page.evaluate are rewritten by Vitest,
    // which breaks a dynamic import() inside them.
    const withHost = (fn, arg) =>
      page.evaluate(
        `(async () => { const host = await import('/__test__/host.js');` +
          ` return (${fn.toString()})(host, ${JSON.stringify(arg)}) })()`,
      )
    return {
      url,
      origin,
      token: searchParams.get('token'),
      home,
      configDir,
      browser,
      page,
      emit,
      eventStreams,
      waitForEventStreams,
      callsReceived,
      withHost,
      exited: bridge.exited,
      pid: bridge.child.pid,
      kill: (signal) => bridge.child.kill(signal),
      close,
    }
  } catch (err) {
    await close()
    throw err
  }
}
