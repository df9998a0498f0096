// Big5 or GB18030? Both decoders accept every Big5 text, so the bytes alone
// cannot tell them apart. A character-distribution detector (big5Detector.js)
// weighs how often each character of either reading appears in real
// Traditional and Simplified Chinese text.

// The detector reads at most two pieces of this size, from the start and the
// middle of the book. A book's character distribution is settled within a
// few thousand characters, and the detector is slow: it reads about 2 MB/s,
// over a hundred times slower than the decoders, so a whole book would cost
// many times its decoding.
export const SAMPLE_BYTES = 4 * 1024

// The detector runs in a worker of its own, where its tables load and its
// one-time set-up (about a second on the first varied text) never holds up
// the page. Where no worker can start, it runs in the page.
let worker = null // { post(bytes) -> Promise<boolean> }, or false once it failed
let inPage = null

// Two-byte characters spread over the Big5 range, to set up the decoders'
// tables ahead of the first book.
const WARM_UP = (() => {
  const bytes = new Uint8Array(512)
  let x = 7
  for (let i = 0; i < bytes.length; i += 2) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0
    bytes[i] = 0xa4 + ((x >>> 8) % 0x4f)
    bytes[i + 1] = 0xa1 + ((x >>> 20) % 0x5e)
  }
  return bytes
})()

// The in-page detector: its tables live in a chunk of their own, fetched on
// demand, so that they do not slow down every start.
function loadInPage() {
  inPage ??= import('./big5Detector.js').catch((err) => {
    inPage = null // the next book tries again
    throw err
  })
  return inPage
}

function startWorker() {
  if (worker !== null) return worker
  let w
  try {
    w = new Worker(new URL('./big5Worker.js', import.meta.url), { type: 'module' })
  } catch (err) {
    console.warn('encoding detector worker refused; detecting in the page', err)
    return (worker = false)
  }
  const pending = new Map()
  let nextId = 1
  const fail = (event) => {
    event.preventDefault?.()
    if (worker === false) return
    console.warn('encoding detector worker failed; detecting in the page', event.message ?? '')
    worker = false
    w.terminate()
    for (const { reject } of pending.values()) reject(new Error('detector worker failed'))
    pending.clear()
  }
  w.onerror = fail
  w.onmessageerror = fail
  w.onmessage = ({ data }) => {
    const request = pending.get(data.id)
    if (!request) return
    pending.delete(data.id)
    if ('error' in data) request.reject(new Error(data.error))
    else request.resolve(data.big5)
  }
  return (worker = {
    post(bytes) {
      return new Promise((resolve, reject) => {
        const id = nextId++
        pending.set(id, { resolve, reject })
        // A copy of the sample alone, handed over rather than copied again.
        const copy = bytes.slice()
        w.postMessage({ id, bytes: copy }, [copy.buffer])
      })
    },
  })
}

/**
 * Starts the detector (its worker, or its module in the page where no worker
 * can run) and sets up the decoders, so that the first Big5 book finds them
 * ready. For the page's idle time after start-up.
 */
export function startDetector() {
  for (const label of ['big5', 'gb18030']) new TextDecoder(label).decode(WARM_UP)
  if (typeof Worker === 'function') startWorker()
  else loadInPage().catch((err) => console.warn('encoding detector failed to load', err))
}

// A byte below 0x30 is never the second or later byte of a Big5 or GB18030
// character, so a cut just after one keeps characters whole.
function boundaryBefore(bytes, end, floor) {
  for (let i = end; i > floor; i--) if (bytes[i - 1] < 0x30) return i
  return -1
}

/**
 * At most two pieces of SAMPLE_BYTES, from the start and the middle, cut at
 * character boundaries: the whole bytes when they are small, or when no
 * boundary is found.
 */
export function detectionSample(bytes) {
  if (bytes.length <= 2 * SAMPLE_BYTES) return bytes
  const firstEnd = boundaryBefore(bytes, SAMPLE_BYTES, 0)
  const mid = bytes.length >> 1
  const midStart = boundaryBefore(bytes, mid, mid - SAMPLE_BYTES)
  const midEnd = midStart < 0 ? -1 : boundaryBefore(bytes, midStart + SAMPLE_BYTES, midStart)
  if (firstEnd < 0 || midEnd < 0) return bytes
  const sample = new Uint8Array(firstEnd + (midEnd - midStart))
  sample.set(bytes.subarray(0, firstEnd), 0)
  sample.set(bytes.subarray(midStart, midEnd), firstEnd)
  return sample
}

/**
 * Whether bytes that are valid Big5 and valid GB18030 read as Big5 text: asks
 * the worker (waiting while it loads), or the page's own detector when the
 * worker cannot run. False when detection fails.
 */
export async function looksLikeBig5(bytes) {
  try {
    const w = typeof Worker === 'function' ? startWorker() : false
    if (w) {
      try {
        return await w.post(bytes)
      } catch (err) {
        if (worker !== false) throw err // the detector itself failed, not the worker
      }
    }
    return (await loadInPage()).readsAsBig5(bytes)
  } catch (err) {
    console.warn('encoding detection failed', err)
    return false
  }
}
