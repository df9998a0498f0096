// TXT books: bytes to text, text to chapters.

import { normaliseChapters, titlePrefixEnd } from './chapters.js'
import { detectionSample, looksLikeBig5, startDetector } from './big5.js'

function strict(label, bytes) {
  try {
    return new TextDecoder(label, { fatal: true, ignoreBOM: true }).decode(bytes)
  } catch {
    return null
  }
}

const lenient = (label, bytes) => new TextDecoder(label, { ignoreBOM: true }).decode(bytes)

const startsWith = (bytes, ...sig) => sig.every((b, i) => bytes[i] === b)

// A text with at most one malformed sequence per this many multi-byte
// characters is UTF-8 with a few damaged bytes (downloaded novels often have
// one), not a legacy encoding: GB18030 and Big5 text read as UTF-8 shows a
// malformed sequence every few characters.
export const UTF8_SLIP_RATE = 10000

/** Whether bytes are UTF-8 apart from a rare malformed sequence. */
export function isAlmostUtf8(bytes) {
  const n = bytes.length
  let multi = 0
  let bad = 0
  let i = 0
  while (i < n) {
    const b = bytes[i]
    if (b < 0x80) {
      i++
      continue
    }
    const len = sequenceLength(bytes, i)
    if (len > 0) {
      multi++
      i += len
      continue
    }
    // One malformed sequence: the byte and the continuation bytes after it.
    bad++
    i++
    for (let k = 0; k < 3 && i < n && (bytes[i] & 0xc0) === 0x80; k++) i++
    // Stop as soon as the rest could not bring the rate down far enough.
    if (bad * UTF8_SLIP_RATE > multi + (n - i) / 2) return false
  }
  return bad * UTF8_SLIP_RATE <= multi
}

// Length of the well-formed UTF-8 sequence at bytes[i] (lead byte >= 0x80), or 0.
function sequenceLength(bytes, i) {
  const b = bytes[i]
  const cont = (k) => i + k < bytes.length && (bytes[i + k] & 0xc0) === 0x80
  if (b >= 0xc2 && b <= 0xdf) return cont(1) ? 2 : 0
  if (b >= 0xe0 && b <= 0xef) {
    const c = bytes[i + 1]
    if ((b === 0xe0 && c < 0xa0) || (b === 0xed && c > 0x9f)) return 0
    return cont(1) && cont(2) ? 3 : 0
  }
  if (b >= 0xf0 && b <= 0xf4) {
    const c = bytes[i + 1]
    if ((b === 0xf0 && c < 0x90) || (b === 0xf4 && c > 0x8f)) return 0
    return cont(1) && cont(2) && cont(3) ? 4 : 0
  }
  return 0
}

// A fatal decoder reads all of the bytes before it reports a malformed
// sequence, so a book is first tried as UTF-8 on its start alone, which
// refuses a GB18030 or Big5 book at once.
const UTF8_PROBE = 64 * 1024

function utf8StartFails(bytes) {
  if (bytes.length <= UTF8_PROBE) return false
  try {
    // Streaming: a character cut at the probe's end is not an error.
    new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(
      bytes.subarray(0, UTF8_PROBE),
      { stream: true },
    )
    return false
  } catch {
    return true
  }
}

/**
 * The first reading of a TXT file, `{ text, verdict }`: `verdict` is null
 * when the text is final, or the detector's answer to come when `text` is
 * the Big5 reading of bytes that GB18030 reads too (see decodeTxt): Big5
 * stands if it resolves true, GB18030 otherwise.
 */
function firstReading(bytes, isBig5) {
  const final = (text) => ({ text, verdict: null })
  if (startsWith(bytes, 0xef, 0xbb, 0xbf)) return final(lenient('utf-8', bytes.subarray(3)))
  if (startsWith(bytes, 0xff, 0xfe)) return final(lenient('utf-16le', bytes.subarray(2)))
  if (startsWith(bytes, 0xfe, 0xff)) return final(lenient('utf-16be', bytes.subarray(2)))
  const utf8 = utf8StartFails(bytes) ? null : strict('utf-8', bytes)
  if (utf8 !== null) return final(utf8)
  if (isAlmostUtf8(bytes)) return final(lenient('utf-8', bytes))
  const sample = detectionSample(bytes)
  let big5Refused = false
  if (strict('gb18030', sample) !== null && strict('big5', sample) !== null) {
    // The detector works on its own thread while the page decodes.
    const verdict = isBig5(sample)
    const big5 = strict('big5', bytes)
    if (big5 !== null) return { text: big5, verdict }
    big5Refused = true
  }
  const text =
    strict('gb18030', bytes) ??
    (big5Refused ? null : strict('big5', bytes)) ??
    strict('utf-16le', bytes)
  return final(text ?? lenient('utf-8', bytes))
}

// The reading of a book the detector did not call Big5, though all of it is
// valid Big5: GB18030 where it reads all of it, else Big5 after all.
const notBig5 = (bytes, big5) => strict('gb18030', bytes) ?? big5

/**
 * Decodes a TXT file. A byte order mark decides first; then the first of
 * UTF-8, GB18030 (or Big5, see below) and UTF-16LE that decodes without a
 * single malformed sequence; failing all, lenient UTF-8. Text that is UTF-8
 * but for a rare malformed sequence (see UTF8_SLIP_RATE) is read as UTF-8,
 * each malformed sequence becoming U+FFFD.
 *
 * Every valid Big5 text is also valid GB18030, so a text both accept is
 * handed to a character-distribution detector, and read as Big5 only when
 * the detector clearly says so. The detector reads a bounded sample (the
 * start and the middle of the book); a book it calls Big5 is read as Big5
 * when all of it is valid Big5.
 *
 * `options.isBig5(bytes)` replaces that detector (for tests). Asynchronous
 * because the detector works on a thread of its own (and may still be
 * loading there).
 */
export async function decodeTxt(bytes, options = {}) {
  const { text, verdict } = firstReading(bytes, options.isBig5 ?? looksLikeBig5)
  if (verdict === null || (await verdict)) return text
  return notBig5(bytes, text)
}

/**
 * A TXT file's chapters: splitTxt(await decodeTxt(bytes, options)), with
 * the Big5 reading split while the detector decides, and split again in the
 * rare case that it decides against Big5.
 */
export async function importTxt(bytes, options = {}) {
  const { text, verdict } = firstReading(bytes, options.isBig5 ?? looksLikeBig5)
  const chapters = splitTxt(text)
  if (verdict === null || (await verdict)) return chapters
  const other = notBig5(bytes, text)
  return other === text ? chapters : splitTxt(other)
}

const HEADING_WORDS = ['序章', '楔子', '后记', '尾声']
const HEADING_NUMBER = /第[\s　]*[一二三四五六七八九十百千万零0-9０-９]+[\s　]*[章回卷部集篇册节]/g
// Longer than any heading: real novels' headings stay under 30 characters.
const MAX_HEADING = 40
// A line that runs on into a sentence is text, however it begins: a full stop
// (headings end without one), or more text after a ！ or ？. The ASCII marks
// are left out: in real books they stand inside headings for characters lost
// to a conversion.
const AFTER_STOP = '\\s　！？」』”"）)…—'
const SENTENCE = new RegExp(`[。．]|[！？][${AFTER_STOP}]*[^${AFTER_STOP}]`)

/** Whether one line of a TXT book is a chapter heading. */
export function isHeadingLine(line) {
  const t = line.trim()
  if (!t || t.length > MAX_HEADING || SENTENCE.test(t)) return false
  if (HEADING_WORDS.some((w) => t.startsWith(w))) return true
  if (!t.includes('第')) return false
  HEADING_NUMBER.lastIndex = 0
  const first = HEADING_NUMBER.exec(t)
  if (!first) return false
  if (first.index === 0) return true
  return HEADING_NUMBER.exec(t) !== null
}

// A heading line holds 第 or begins with a heading word; no other line is
// checked.
const HEADING_STARTS = HEADING_WORDS.map((w) => w.charCodeAt(0))

// Index of the next 第 at or after `from`, the text's length when none.
function nextDi(text, from) {
  const at = text.indexOf('第', from)
  return at < 0 ? text.length : at
}

/**
 * Splits a TXT book into normalised chapters at its heading lines. Text before
 * the first heading opens the first chapter; a book without headings is one
 * chapter "正文". A heading followed at once by another heading (or ending
 * the book) gives no chapter.
 *
 * One pass over the text: lines are cut out and trimmed, and only lines
 * that may be headings are checked, so the cost is little more than the
 * strings of the lines, however cold the script engine is.
 */
export function splitTxt(text) {
  const chapters = []
  let title = '正文'
  let inPreface = true // before the first heading
  let paragraphs = []
  let lines = 0 // lines of the current chapter, blank ones included
  let preface = null // the text before the first heading, for the first chapter that has lines
  let di = nextDi(text, 0)
  for (let start = 0; start <= text.length;) {
    let end = text.indexOf('\n', start)
    if (end < 0) end = text.length
    // Native trimming: its speed does not depend on how far the script
    // engine has compiled this loop, as the first book's would.
    const line = text.slice(start, end).trim()
    start = end + 1
    const hasDi = di < end
    if (hasDi) di = nextDi(text, end)
    if (hasDi || (line && HEADING_STARTS.includes(line.charCodeAt(0)))) {
      if (isHeadingLine(line)) {
        if (lines > 0) {
          if (inPreface) preface = paragraphs
          else {
            chapters.push(chapterOf(title, paragraphs, preface))
            preface = null
          }
          paragraphs = []
        }
        title = line
        inPreface = false
        lines = 0
        continue
      }
    }
    lines++
    if (line) paragraphs.push(line)
  }
  if (lines > 0) chapters.push(chapterOf(title, paragraphs, preface))
  else if (preface !== null) chapters.push(chapterOf('正文', preface, null))
  else if (chapters.length === 0) {
    // Nothing but headings, one after another: they are the text.
    const all = text
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l)
    chapters.push(chapterOf('正文', all, null))
  }
  return normaliseChapters(chapters)
}

// A chapter in the reader's form: the preface's paragraphs first when it
// still waits for a chapter, and the title removed from the start of the
// first paragraph where the book repeats it there.
function chapterOf(title, own, preface) {
  const paragraphs = preface === null ? own : preface.concat(own)
  if (paragraphs.length > 0) {
    const cut = titlePrefixEnd(paragraphs[0], title)
    if (cut >= 0) {
      const rest = paragraphs[0].slice(cut).trim()
      if (rest) paragraphs[0] = rest
      else paragraphs.shift()
    }
  }
  return { title, content: '', paragraphs }
}

// A made-up book of 4,000 lines of the kinds a novel has: a preface, a
// heading every 40th line in its first half and every 500th in its second
// (chapters cut into pieces), some lines blank, the rest of varied length and
// punctuation, some holding 第 without being headings.
function madeUpBook() {
  const words = [
    '天地之間',
    '有山有水',
    '“山高水長。”',
    '他說：',
    '一聲',
    '，',
    '、',
    '？',
    '！',
    '……',
    'ab 12',
    '第三天',
  ]
  const lines = ['山水記', '　　序。']
  for (let i = 0; i < 4000; i++) {
    if (i % (i < 2000 ? 40 : 500) === 0)
      lines.push(i % 80 === 0 ? `第${i / 40 + 1}回 山水` : `第${i / 40 + 1}章　山水`)
    else if (i % 13 === 0) lines.push('')
    else {
      let line = '　　'
      for (let k = 0; k < 3 + (i % 17); k++) line += words[(i * 7 + k * 3) % words.length]
      lines.push(line + i)
    }
  }
  return lines.join('\r\n')
}

// Bytes that UTF-8 refuses and Big5 and GB18030 both read, more than the
// UTF-8 probe and the detector's sample take: lines of 一人 (A4 40 A4 48 in
// Big5).
function madeUpBytes() {
  const line = [0xa4, 0x40, 0xa4, 0x48, 0x0d, 0x0a]
  const bytes = new Uint8Array(line.length * 12000)
  for (let i = 0; i < bytes.length; i++) bytes[i] = line[i % line.length]
  return bytes
}

/**
 * Gets TXT import ready once the page is idle after start-up: starts the
 * Big5 detector, decodes made-up bytes that take the detector's path, and
 * runs the splitter a few times on a made-up book of varied lines (headings,
 * blank lines, punctuation, lines of every length), until the script engine
 * has compiled these paths for real text, so that the first book imported
 * does not wait for either.
 */
export function prepareImportWhenIdle() {
  const prepare = () => {
    try {
      startDetector()
      const bytes = madeUpBytes()
      const book = madeUpBook()
      for (let i = 0; i < 6; i++) {
        if (i < 3) decodeTxt(bytes).catch(() => {})
        splitTxt(book)
      }
    } catch (err) {
      console.warn('TXT import not prepared', err)
    }
  }
  if (typeof requestIdleCallback === 'function') requestIdleCallback(prepare, { timeout: 3000 })
  else setTimeout(prepare, 1000)
}
