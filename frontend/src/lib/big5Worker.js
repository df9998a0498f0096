// The Big5 detector's own thread. The detector's first runs spend a good
// part of a second setting it up, and its first few dozen are slow, so it
// reads Big5 and GB18030 text a few dozen times as soon as the worker
// starts, between the books it is asked about.
//
// Message in: { id, bytes }; message out: { id, big5 } (true or false), or
// { id, error } when detection failed.
import { readsAsBig5 } from './big5Detector.js'

// A short story of an old temple and a monkey (about 300 characters of
// Traditional Chinese), in Big5 and in GB18030.
const STORY_BIG5 =
  'uNy7oai6pHOkpKazpECueaVqvHGhQbxxq2W62LXbtFiu6KbRqlGhQbLXpn6rQ7tBoUO8cbjM' +
  'pu2126RApuym0alNqXyhQahDpOmyTbHhsF+o06FBpf2xva54sHyhQaZBxaq4Z67RoUGo7KRG' +
  'pMir4atLp6SmYqr5q2Ws3bazoUOkc6RVqrqn+KXBsWCxYKRXpHOo06FBsWGox6bMxNG9rbXm' +
  'oUG2tqtLxaWlTMG/qMexcatlqrqsR6jGoUOm0alNqXy7oaFBq9ykW6VIq2WhQbNvpHO4zKbt' +
  'tdukQLCmtVWkbKFBwW+p+rFvq9yhQbd8u6GkSLjcoUGkXcC0sW+8Z6ZyoUOms6RApn6kaqfy' +
  'oUGl0LjMqrqy+L1bs6OsXKa6pEahQaf4uMyquqRIqFOms7a6plmhQai6tVWkbKtLpFWkc6Vo' +
  'oUGxcbu3pOiquqplw+SsRKT0pl6o06FBpEC+4aRAvuGmYbzlpmKl0LjMoUOn+KXBrcy3UL9F' +
  'qGWhQaywqGW7XKRGs2+uebxxoUOr4ajTtVWkbKSjqKOkRqFBprOkSLuhqGWmqKRGpVChQaaz' +
  'pEi7oahlpl6o7KRGrvylfqq6quGqR6RzoUOm0alNqXzBv6e5oUHBYK1us9ykQKRmr/mhQa+6' +
  'tduw3aRqrmGhR6dBrcyrSKSjq0ihSKvEpGytzLOju6GrSKFBpGqkSK3MpXWsT8JJwFmhQajD' +
  'pKOmaKiloUOk0abisd+kRqFBsrOkSKZVptukVaRzpl6uYaFBvHG4zKRTpXWz0aRVqlGtt6lN' +
  'xMHBbqFD'
const STORY_GB18030 =
  '1JLVZsTHyb3W0NPQ0rvX+bnFj1KjrI9Sx7C3Ttb4jtfW6sDPy8mjrL1LxOrH4LTkoaOPUtFl' +
  '16HW+NK7zrvAz7rNydCjrMO/yNXH5bO/xvCB7aOsz8iS382l1LqjrNTZ13i9m5X4o6y1vcHL' +
  'zufh4bHj1/jU2ulUx7C/tOuFoaPJvc/CtcS05cPxs6Ozo8nPyb2B7aOsjqfQqcPX/EnK37LL' +
  'o6ztmLHjwqDL+9Z20KmPxMewtcS5ysrCoaPAz7rNydDVZqOsuty+w9LUx7CjrN9Ayb3RZdeh' +
  '1vjSu+tiuu/X06OswpTD97XDutyjrJX+1WbIy9SSo6zSsrautcOMkdfWoaPT0NK7xOq087q1' +
  'o6zM79FltcTHZrzatry/3cvAwcujrLTl0WW1xMjLm13T0O+Is9SjrMTHuu/X07Hjz8LJvcil' +
  'o6yPxN9ot721xLrT34XM9Muuu9iB7aOs0ruT+tK7k/q12J2y1NrM79FloaO05cPxgoO40Lyk' +
  'oK2jrJ7poK3Jd8HL30DX+Y9SoaPh4YHtuu/X07K70orBy6Os09DIy9VmoK2zycHLz8mjrNPQ' +
  'yMvVZqCtu9i1vcHLuqPN4rXEu6i5+8m9oaPAz7rNydDWds3qo6y/gtKqusjSu7/asuijrNCm' +
  '1viGlrTzvNKjusTjgoPQxbK70MWjv7qi19OCg7a81WbQxaOstPPIy4KD1rvKx/xj7l6jrIFL' +
  'sru24NHUoaPM7Mmrze3By6OssYrIy7j319TPwsm9u9i80qOsj1LRZdPW1rvKo8/Cy8nvTLrN' +
  '54rClaGj'

// About 4 KB of real text, not random characters: the detector's paths for
// frequent and rare characters differ, and both must be set up.
const story = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))

function repeated(text) {
  const out = new Uint8Array(text.length * 7)
  for (let i = 0; i < 7; i++) out.set(text, i * text.length)
  return out
}

// About 8 KB of the story's characters in a made-up order, as varied in the
// pairs of characters that follow each other as a book's sample is.
function dealt(text, seed) {
  const chars = []
  for (let i = 0; i < text.length;) {
    const n = text[i] < 0x80 ? 1 : 2
    chars.push(text.subarray(i, i + n))
    i += n
  }
  const out = new Uint8Array(8192)
  let n = 0
  let x = seed
  for (;;) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0
    const c = chars[(x >>> 8) % chars.length]
    if (n + c.length > out.length) return out.subarray(0, n)
    out.set(c, n)
    n += c.length
  }
}

// The detector's first few dozen runs are several times slower than later
// ones while the script engine compiles its paths; a book's first sample
// should not pay for that. One run per task: a book that arrives meanwhile
// is answered after the run in progress, not after all of them.
const BIG5 = story(STORY_BIG5)
const GB18030 = story(STORY_GB18030)
const WARM_UP = [repeated(BIG5), repeated(GB18030)]
const warmUpRuns = []
for (let round = 0; round < 12; round++) {
  warmUpRuns.push(...WARM_UP, dealt(BIG5, round + 1), dealt(GB18030, round + 1))
}
function warmUp() {
  const text = warmUpRuns.shift()
  if (text === undefined) return
  readsAsBig5(text)
  setTimeout(warmUp, 0)
}
setTimeout(warmUp, 0)

self.onmessage = ({ data }) => {
  try {
    self.postMessage({ id: data.id, big5: readsAsBig5(data.bytes) })
  } catch (err) {
    self.postMessage({ id: data.id, error: String(err) })
  }
}
