// The reader's text: paragraph markup, whole-book search, the jump field's
// target and the search highlight marks.

import { imageSource, isImageMarker, paragraphsOf } from './readerLayout.js'

export const SNIPPET_LEAD = 10
export const SNIPPET_TAIL = 24
// The marks' and paragraphs' looks come from the style sheet (reader.css):
// the page's content security policy refuses style attributes in markup.
export const HL_CLASS = 'search-hl'

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }

/** Text made safe for element content and double-quoted attributes. */
export const escapeHtml = (text) => String(text).replace(/[&<>"]/g, (c) => ESCAPES[c])

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** A pattern finding `text` anywhere, without regard to case. */
export const caseless = (text) => new RegExp(escapeRegExp(text), 'gi')

/** Escaped text with every caseless occurrence of the pattern wrapped in a mark. */
function markedText(text, pattern) {
  if (!pattern) return escapeHtml(text)
  let out = ''
  let last = 0
  pattern.lastIndex = 0
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    out += escapeHtml(text.slice(last, m.index))
    out += `<span class="${HL_CLASS}">${escapeHtml(m[0])}</span>`
    last = m.index + m[0].length
  }
  return out + escapeHtml(text.slice(last))
}

/**
 * The body markup of chapter `index`: a figure per image marker, a paragraph
 * element per other paragraph. `highlight` (trimmed; empty for none) is
 * marked in the text paragraphs. Indent and spacing come from the column's
 * custom properties.
 */
export function chapterMarkup(chapter, index, highlight = '') {
  const q = String(highlight ?? '').trim()
  const pattern = q ? caseless(q) : null
  const paras = paragraphsOf(chapter)
  let out = ''
  for (let j = 0; j < paras.length; j++) {
    const p = String(paras[j])
    if (isImageMarker(p)) {
      out += `<div class="epub-figure"><img class="epub-img" alt="" src="${escapeHtml(imageSource(p))}"></div>`
    } else {
      out += `<p class="para" id="p-${index}-${j}">${markedText(p, pattern)}</p>`
    }
  }
  return out
}

/**
 * Every paragraph of the book holding `query` (trimmed; case matters), one
 * result per paragraph, image markers included.
 */
export function searchBook(chapters, query) {
  const q = String(query ?? '').trim()
  const results = []
  if (!q) return results
  for (let ci = 0; ci < chapters.length; ci++) {
    const chapter = chapters[ci]
    const paras = paragraphsOf(chapter)
    for (let pi = 0; pi < paras.length; pi++) {
      const p = String(paras[pi])
      const at = p.indexOf(q)
      if (at < 0) continue
      const from = Math.max(0, at - SNIPPET_LEAD)
      const snippet = (at > SNIPPET_LEAD ? '…' : '') + p.slice(from, at + q.length + SNIPPET_TAIL)
      results.push({ ci, pi, chapter: String(chapter?.title ?? ''), snippet })
    }
  }
  return results
}

const NUMBERED_TITLE = /第\s*(\d+)\s*章/

/**
 * The chapter a number typed in the jump field leads to: the first chapter
 * titled 第N章 with that number, else the N-th chapter (clamped). Null when
 * the field holds no number or the book has no chapters.
 */
export function jumpTarget(chapters, fieldValue) {
  const text = String(fieldValue ?? '').trim()
  const value = text === '' ? NaN : Number(text)
  if (!Number.isFinite(value) || chapters.length === 0) return null
  const number = Math.trunc(value)
  for (let i = 0; i < chapters.length; i++) {
    const m = NUMBERED_TITLE.exec(String(chapters[i]?.title ?? ''))
    if (m && Number(m[1]) === number) return i
  }
  return Math.min(Math.max(1, number), chapters.length) - 1
}

/** Replaces the highlight marks under `root` by their text. */
export function clearMarks(root) {
  const parents = new Set()
  for (const mark of root.querySelectorAll(`.${HL_CLASS}`)) {
    const parent = mark.parentNode
    if (!parent) continue
    parent.replaceChild(document.createTextNode(mark.textContent), mark)
    parents.add(parent)
  }
  for (const parent of parents) parent.normalize()
}

/**
 * Marks every caseless occurrence of `text` in the text paragraphs of a
 * rendered chapter element, replacing the marks it had.
 */
export function highlightInPlace(chapterEl, text) {
  const q = String(text ?? '').trim()
  if (!q || !chapterEl) return
  for (const para of chapterEl.querySelectorAll('.para')) {
    clearMarks(para)
    const pattern = caseless(q)
    for (const node of [...para.childNodes]) {
      if (node.nodeType !== Node.TEXT_NODE) continue
      const value = node.nodeValue
      pattern.lastIndex = 0
      let m = pattern.exec(value)
      if (!m) continue
      const parts = document.createDocumentFragment()
      let last = 0
      for (; m; m = pattern.exec(value)) {
        if (m.index > last) parts.append(value.slice(last, m.index))
        const mark = document.createElement('span')
        mark.className = HL_CLASS
        mark.textContent = m[0]
        parts.append(mark)
        last = m.index + m[0].length
      }
      if (last < value.length) parts.append(value.slice(last))
      node.replaceWith(parts)
    }
  }
}
