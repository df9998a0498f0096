// Chapters in the reader's form: { title, content: '', paragraphs: [...] },
// at most PIECE_SIZE paragraphs each. Every importer's output (the TXT
// splitter, the host's EPUB parser, a cache file) passes through
// normaliseChapters before the reader sees it.

export const PIECE_SIZE = 200

const LINE_BREAK = /\r?\n/

// Characters skipped after a title found at the start of a chapter's first line.
const TITLE_TAIL = new Set([
  ' ',
  '\u3000',
  '：',
  ':',
  '、',
  ',',
  '，',
  '.',
  '。',
  '·',
  '!',
  '！',
  '?',
  '？',
  '-',
  '—',
])

const isSpace = (ch) => ch.trim() === ''

/** Splits a text into trimmed, non-empty paragraphs. */
export function splitParagraphs(text) {
  const out = []
  for (const line of String(text ?? '').split(LINE_BREAK)) {
    const t = line.trim()
    if (t) out.push(t)
  }
  return out
}

/**
 * Where the title stands at the start of `line` (white space ignored on
 * either side), returns the index just past it and the punctuation after it;
 * -1 when the line does not begin with the title.
 */
export function titlePrefixEnd(line, title) {
  let i = 0
  while (i < line.length && isSpace(line[i])) i++
  let j = 0
  while (j < title.length) {
    if (i >= line.length) return -1
    const a = line[i]
    const b = title[j]
    if (a === b) {
      i++
      j++
    } else if (isSpace(a)) {
      i++
      if (isSpace(b)) j++
    } else if (isSpace(b)) {
      j++
    } else {
      return -1
    }
  }
  while (i < line.length && TITLE_TAIL.has(line[i])) i++
  return i
}

/**
 * Removes the chapter's own title from the start of its first non-blank
 * line: many TXT and EPUB books repeat the heading as the first line of the
 * text, which the reader already shows as the chapter title.
 */
export function removeLeadingTitle(chapter) {
  const title = String(chapter.title ?? '').trim()
  if (!title) return
  const lines = String(chapter.content ?? '').split('\n')
  const at = lines.findIndex((l) => l.trim() !== '')
  if (at < 0) return
  const end = titlePrefixEnd(lines[at], title)
  if (end < 0) return
  if (end >= lines[at].length) lines.splice(at, 1)
  else lines[at] = lines[at].slice(end)
  chapter.content = lines.join('\n').trim()
  if (Array.isArray(chapter.paragraphs)) chapter.paragraphs = splitParagraphs(chapter.content)
}

/**
 * Brings a chapter list into the reader's form, in place: leading titles
 * removed, paragraphs split, chapters longer than PIECE_SIZE paragraphs cut
 * into pieces titled "title（2）", "title（3）"... A normalised list comes out
 * unchanged.
 */
export function normaliseChapters(chapters) {
  const out = []
  for (const ch of chapters) {
    if (ch === null || typeof ch !== 'object') continue
    removeLeadingTitle(ch)
    if (!Array.isArray(ch.paragraphs) || ch.paragraphs.length === 0) {
      ch.paragraphs = splitParagraphs(ch.content)
    }
    const paras = ch.paragraphs
    if (paras.length <= PIECE_SIZE) {
      out.push({ title: String(ch.title ?? ''), content: '', paragraphs: paras })
      continue
    }
    for (let start = 0, n = 1; start < paras.length; start += PIECE_SIZE, n++) {
      out.push({
        title: n === 1 ? String(ch.title ?? '') : `${ch.title ?? ''}（${n}）`,
        content: '',
        paragraphs: paras.slice(start, start + PIECE_SIZE),
      })
    }
  }
  // No spread: a long book has tens of thousands of pieces, more than a call
  // may take as arguments.
  chapters.length = 0
  for (const ch of out) chapters.push(ch)
  return chapters
}
