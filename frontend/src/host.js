// The page's one way to the host: one wrapper per bound method, each passing
// its arguments through unchanged and returning a promise, and onHostEvent
// for the host's events.
//
// A call's promise resolves with the method's JSON result (undefined for a
// method without result) and rejects with the host's error message text (a
// string). Quit's promise never settles: the host ends the process.
// ParseBook's result is the book's JSON object itself: the host writes that
// JSON and hands it over as a value, parsed once with the answer.
//
// Two transports, chosen at run time:
// - in the reader window, the window's bridge script provides
//   `window.vessaHost` before any page script runs;
// - in a browser, the page talks to vessa-reader-web on its own origin, with
//   the token from the page's address ("/?token=...").

function windowBridge() {
  return globalThis.vessaHost
}

// Read once, when the page starts: the page may change its address later.
const pageToken = new URLSearchParams(globalThis.location?.search ?? '').get('token') ?? ''
function token() {
  return pageToken
}

// A call with a string argument of more than PIECE characters (a book's
// cache entry) is escaped and encoded a piece at a time, each piece in a task
// of its own, and sent as one body of those pieces: escaping megabytes and
// handing them to fetch as one string kept the page's main thread for
// seconds in Chromium.
const PIECE = 1 << 18
const isLong = (arg) => typeof arg === 'string' && arg.length > PIECE

// The pieces of JSON.stringify({ method, args }), each long string of `args`
// escaped a piece at a time (JSON escapes each character on its own, and a
// surrogate pair a piece divides as two escapes that read back as the pair).
function* callText(method, args) {
  let text = `{"method":${JSON.stringify(method)},"args":[`
  for (let i = 0; i < args.length; i++) {
    if (i > 0) text += ','
    const arg = args[i]
    if (!isLong(arg)) {
      text += JSON.stringify(arg) ?? 'null'
      continue
    }
    yield text + '"'
    for (let at = 0; at < arg.length; at += PIECE) {
      yield JSON.stringify(arg.slice(at, at + PIECE)).slice(1, -1)
    }
    text = '"'
  }
  yield text + ']}'
}

// Lets the page's other tasks run first (a timer would wait a second in a
// hidden tab). This module stands alone (the browser tests load it by
// itself), so it keeps its own copy of lib/tasks.js's.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

async function requestBody(method, args) {
  if (!Array.isArray(args) || !args.some(isLong)) return JSON.stringify({ method, args })
  const pieces = []
  for (const piece of callText(method, args)) {
    pieces.push(new Blob([piece]))
    await nextTask()
  }
  return new Blob(pieces)
}

async function callOverHttp(method, args) {
  const body = await requestBody(method, args)
  let response
  try {
    response = await fetch('/api/call', {
      method: 'POST',
      headers: { Authorization: `Bearer ${token()}`, 'Content-Type': 'application/json' },
      body,
    })
  } catch (err) {
    // The host ends its process on Quit, taking the connection with it.
    if (method === 'Quit') return new Promise(() => {})
    throw `host unreachable: ${err?.message ?? err}`
  }
  let answer
  try {
    answer = await response.json()
  } catch {
    throw `host answered ${response.status} without a call result`
  }
  if ('error' in answer) throw answer.error
  return answer.result
}

function call(method, args) {
  const bridge = windowBridge()
  if (bridge) return bridge.call(method, args)
  return callOverHttp(method, args)
}

// --- Events -----------------------------------------------------------------

// Browser transport: one event stream, open while anything is subscribed.
const handlers = new Map() // event name -> Set of handlers
let stream = null

function dispatch(name) {
  for (const handler of [...(handlers.get(name) ?? [])]) handler()
}

function subscribeOverHttp(name, handler) {
  const entry = { handler: () => handler() }
  if (!handlers.has(name)) handlers.set(name, new Set())
  handlers.get(name).add(entry.handler)
  if (!stream) {
    stream = new EventSource(`/api/events?token=${encodeURIComponent(token())}`)
    stream.onmessage = (event) => dispatch(event.data)
  }
  return () => {
    const set = handlers.get(name)
    if (!set?.delete(entry.handler)) return
    if (set.size === 0) handlers.delete(name)
    if (handlers.size === 0 && stream) {
      stream.close()
      stream = null
    }
  }
}

// Calls `handler` (without arguments) each time the host emits the event
// `name`, until the returned function is called.
export function onHostEvent(name, handler) {
  const bridge = windowBridge()
  if (bridge) return bridge.subscribe(name, handler)
  return subscribeOverHttp(name, handler)
}

// --- Bound methods ------------------------------------------------------------

export function ApplyDisguise(mode, name, iconPath) {
  return call('ApplyDisguise', [mode, name, iconPath])
}
export function CollapseToEdge(edge) {
  return call('CollapseToEdge', [edge])
}
export function LoadBookCache(bookId) {
  return call('LoadBookCache', [bookId])
}
export function LoadBookshelf() {
  return call('LoadBookshelf', [])
}
export function LoadFont(fileName) {
  return call('LoadFont', [fileName])
}
export function LoadSettings() {
  return call('LoadSettings', [])
}
export function MinimiseWindow() {
  return call('MinimiseWindow', [])
}
export function OpenBookFile() {
  return call('OpenBookFile', [])
}
export function ParseBook(base64, format) {
  return call('ParseBook', [base64, format])
}
export function Quit() {
  return call('Quit', [])
}
export function RemoveBookCache(bookId) {
  return call('RemoveBookCache', [bookId])
}
export function RestoreFromEdge() {
  return call('RestoreFromEdge', [])
}
export function SaveBookCache(bookId, entry) {
  return call('SaveBookCache', [bookId, entry])
}
export function SaveBookshelf(text) {
  return call('SaveBookshelf', [text])
}
export function SaveDisguiseIcon(base64) {
  return call('SaveDisguiseIcon', [base64])
}
export function SaveFont(fileName, base64) {
  return call('SaveFont', [fileName, base64])
}
export function SaveSettings(text) {
  return call('SaveSettings', [text])
}
export function SetAlwaysOnTop(on) {
  return call('SetAlwaysOnTop', [on])
}
export function SetBossKey(enabled, chord) {
  return call('SetBossKey', [enabled, chord])
}
export function SetBossKeyMouse(enabled) {
  return call('SetBossKeyMouse', [enabled])
}
export function SetUiOverlayOpen(open) {
  return call('SetUiOverlayOpen', [open])
}
export function SnapNow() {
  return call('SnapNow', [])
}
export function StartDrag() {
  return call('StartDrag', [])
}
export function ToggleHide() {
  return call('ToggleHide', [])
}
