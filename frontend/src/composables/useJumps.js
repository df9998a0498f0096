// Jumps of the reader: to a chapter (the contents) and to a paragraph found
// by the search, whose text is then marked. A jump pins its chapter in the
// rendered window, waits for the chapter to be laid out, and brings it to
// the top; the layout may still move under it for a frame, so it is located
// again one frame later.
import { nextTick, shallowRef } from 'vue'
import { LOCATE_TRIES } from '../lib/readerLayout.js'
import { clearMarks, highlightInPlace } from '../lib/readerText.js'
import { chapterEl } from './chapterLayout.js'

// How far below the column's top a found paragraph is put.
const SEARCH_PLACE = 60

/**
 * `win` is the chapter window (useChapterWindow.js); `emit` raises the
 * reader view's `position`, `progress`, `close-all`, `close-search` and
 * `hide-toolbar` events.
 */
export function useJumps(props, emit, column, win) {
  // { index, text }: the chapter whose text is marked, or null.
  const highlight = shallowRef(null)
  const highlightFor = (i) =>
    highlight.value && highlight.value.index === i ? highlight.value.text : ''

  function start(c) {
    win.current.value = c
    emit('position', { lastChapter: c })
    win.pinned = c
    win.jumping = true
    win.setRenderedRange(c - 42, c + 42)
    win.windowUpdate()
    return ++win.jumpToken
  }

  function end() {
    win.jumping = false
    win.windowUpdate()
  }

  const columnTopOf = (target) => {
    const el = column.value
    return target.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop
  }

  /**
   * Scrolls to `find()` (a column offset, or null while the target is not
   * laid out: tried again for up to LOCATE_TRIES frames, then `fallback`),
   * and once more a frame later. `each` runs after every scroll, `done`
   * after the second. Nothing runs once another jump or a reset came.
   */
  function locate(token, find, fallback, each, done) {
    const attempt = (tries, then) => {
      if (token !== win.jumpToken || !column.value) return
      const top = find()
      if (top !== null) win.scrollInstantly(top)
      else if (tries < LOCATE_TRIES) return requestAnimationFrame(() => attempt(tries + 1, then))
      else win.scrollInstantly(fallback)
      each?.()
      then?.()
    }
    requestAnimationFrame(() => attempt(1, () => requestAnimationFrame(() => attempt(1, done))))
  }

  /** Brings chapter `index` to the top of the column. */
  function jumpTo(index) {
    const n = win.count()
    if (!n) return
    const c = Math.min(n - 1, Math.max(0, Math.trunc(index)))
    emit('close-all')
    const token = start(c)
    const fallback = win.offsets[c] ?? 0
    const find = () => {
      const target = chapterEl(c)
      return target ? columnTopOf(target) : null
    }
    nextTick(() => locate(token, find, fallback, end, null))
    emit('progress')
  }

  /** Brings paragraph pi of chapter ci near the top and marks the search text. */
  function jumpToResult({ ci, pi }) {
    emit('close-search')
    emit('hide-toolbar')
    const n = win.count()
    if (!n || ci < 0 || ci >= n) return
    const text = props.search.text
    const token = start(ci)
    const fallback = Math.max(0, (win.offsets[ci] ?? 0) - SEARCH_PLACE)
    const find = () => {
      const target = document.getElementById(`p-${ci}-${pi}`)
      return target ? Math.max(0, columnTopOf(target) - SEARCH_PLACE) : null
    }
    const mark = () => {
      highlightInPlace(chapterEl(ci), text)
      nextTick(() => token === win.jumpToken && end())
    }
    nextTick(() => {
      if (token !== win.jumpToken) return
      highlight.value = { index: ci, text }
      nextTick(() => locate(token, find, fallback, null, mark))
    })
    emit('progress')
  }

  function clearHighlights() {
    highlight.value = null
    clearMarks(document)
  }

  /** A new book: nothing is marked. */
  function reset() {
    highlight.value = null
  }

  return { highlightFor, clearHighlights, reset, jumpTo, jumpToResult }
}
