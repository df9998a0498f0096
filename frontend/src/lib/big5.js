// Big5 or GB18030? Both decoders accept every Big5 text, so the bytes alone
// cannot tell them apart. jschardet (a port of the universal charset
// detector) weighs how often each character of either reading appears in real
// Traditional and Simplified Chinese text.

// Below this confidence the detector has not seen enough text to be sure: a
// few characters score about 0.2 either way, a page of real text above 0.7.
export const BIG5_CONFIDENCE = 0.5

// The detector reads at most two pieces of this size, from the start and the
// middle of the book. A book's character distribution is settled within a
// few thousand characters, and the detector is slow: it reads about 2 MB/s,
// over a hundred times slower than the decoders, so a whole book would cost
// many times its decoding.
export const SAMPLE_BYTES = 4 * 1024

const CANDIDATES = {
  includeEncodings: ['big5', 'gb18030'],
  noMatchEncoding: 'gb18030',
  emptyInputEncoding: 'gb18030',
  ignoreThreshold: true,
}

let detector = null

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

// The detector's tables are large (over 1 MB of script) and most books never
// need them, so they live in a chunk of their own, fetched on demand.
function loadDetector() {
  detector ??= import('jschardet').then(
    (m) => m.chardet,
    (err) => {
      detector = null // the next book tries again
      throw err
    },
  )
  return detector
}

/**
 * Fetches and compiles the detector once the page is idle, so that the first
 * Big5 book does not wait for it. Call after start-up.
 *
 * The detector's first run on varied text also spends about a second setting
 * itself up; that stays with the first Big5 book, since doing it here would
 * hold the page's one thread for that second wherever the user is.
 */
export function loadDetectorWhenIdle() {
  const load = () =>
    loadDetector()
      .then(() => {
        for (const label of ['big5', 'gb18030']) new TextDecoder(label).decode(WARM_UP)
      })
      .catch((err) => console.warn('encoding detector failed to load', err))
  if (typeof requestIdleCallback === 'function') requestIdleCallback(load, { timeout: 3000 })
  else setTimeout(load, 1000)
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

/** Whether bytes that are valid Big5 and valid GB18030 read as Big5 text. */
export async function looksLikeBig5(bytes) {
  let results
  try {
    results = (await loadDetector()).detectAll(bytes, CANDIDATES)
  } catch (err) {
    console.warn('encoding detection failed', err)
    return false
  }
  const best = results[0]
  return (
    best !== undefined &&
    String(best.encoding).toLowerCase() === 'big5' &&
    best.confidence >= BIG5_CONFIDENCE
  )
}
