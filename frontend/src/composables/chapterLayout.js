// The reader's layout state: which chapters are rendered, every chapter's
// height and offset, the scroll position the page set itself, and the
// current chapter and percentage. Measuring reads the rendered chapters'
// heights from the layout, and anchoring keeps the top chapter in place
// while the rendered set or the heights change (see useChapterWindow.js);
// lib/readerLayout.js holds the arithmetic.
import { nextTick, ref, shallowRef } from 'vue'
import {
  buildOffsets,
  chapterAt,
  estimateHeight,
  fractionIn,
  readingPercentage,
  toLayoutUnits,
} from '../lib/readerLayout.js'

export const chapterEl = (i) => document.getElementById(`chapter-${i}`)
export const scrollRange = (el) => el.scrollHeight - el.clientHeight

/**
 * `props` are the reader view's (chapters, settings, entry); `column` is the
 * ref of the scrolling column; `onEntryHeights(heights, changed)` receives
 * new heights for the cache entry (`changed`: a measured height differs from
 * the entry's, rather than the entry having none).
 */
export function createChapterLayout(props, column, onEntryHeights) {
  const layout = {
    rendered: shallowRef(new Set()),
    // Heights are replaced whole, never changed in place, so the placeholders follow.
    heights: shallowRef([]),
    current: ref(0),
    percent: ref(0),
    offsets: [],
    // Chapters whose height was measured rather than estimated.
    measured: new Set(),
    // The window range last rendered, [first, last].
    lastRange: null,
    // The chapter a jump brought to the top, kept rendered until the reader scrolls.
    pinned: null,
    jumping: false,
    // Changes with every jump and reset: a late step of an older jump stops.
    jumpToken: 0,
    // Scroll offset the page itself last set; a scroll event there is the page's.
    ownTop: null,
  }
  const count = () => props.chapters.length

  function estimator() {
    // One style read for the whole table.
    const el = column.value
    let width = 0
    if (el) {
      const style = getComputedStyle(el)
      const inner = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
      if (inner > 0) width = inner + 2 * props.settings.marginX
    }
    return (i) => estimateHeight(props.chapters[i], props.settings, width)
  }

  function setHeights(next) {
    layout.heights.value = next
    layout.offsets = buildOffsets(next, count())
  }

  function reEstimate() {
    const est = estimator()
    const n = count()
    const old = layout.heights.value
    const next = new Array(n)
    for (let i = 0; i < n; i++) next[i] = layout.measured.has(i) && old[i] > 0 ? old[i] : est(i)
    setHeights(next)
    layout.lastRange = null
  }

  /**
   * Reads the rendered chapters' heights from the layout into the table.
   * Returns whether any height changed. With `toEntry` the heights are also
   * compared with the cache entry's, which are handed on when they differ.
   */
  function measure(toEntry) {
    const el = column.value
    const n = count()
    if (!el || !n) return false
    const known = layout.heights.value.length === n ? layout.heights.value : new Array(n).fill(80)
    let copy = known
    const indexes = [...layout.rendered.value].sort((a, b) => a - b)
    const rects = new Map()
    for (const i of indexes) {
      const ch = chapterEl(i)
      if (ch) rects.set(i, ch.getBoundingClientRect())
    }
    let marginBottom = null
    const entry = toEntry ? props.entry : null
    const stored =
      entry && Array.isArray(entry.heights) && entry.heights.length === n ? entry.heights : null
    let entryHeights = entry ? (stored ?? new Array(n).fill(0)) : null
    let entryChanged = false
    for (const i of indexes) {
      const r = rects.get(i)
      if (!r) continue
      let nextTop
      if (i + 1 < n) {
        nextTop = (rects.get(i + 1) ?? chapterEl(i + 1)?.getBoundingClientRect())?.top
      } else {
        marginBottom ??= parseFloat(getComputedStyle(chapterEl(i)).marginBottom) || 0
        nextTop = r.bottom + marginBottom
      }
      if (nextTop === undefined || r.height <= 0) continue
      const h = toLayoutUnits(nextTop - r.top)
      if (!(h > 0)) continue
      layout.measured.add(i)
      if (Math.abs(h - known[i]) > 0.01) {
        if (copy === known) copy = known.slice()
        copy[i] = h
      }
      if (entryHeights && entryHeights[i] !== h) {
        if (entryHeights === stored) entryHeights = stored.slice()
        entryHeights[i] = h
        entryChanged = true
      }
    }
    if (copy !== known) setHeights(copy)
    if (entryHeights && entryHeights !== stored) onEntryHeights(entryHeights, entryChanged)
    return copy !== known
  }

  // Keeping the text in place across renders

  let anchor = null
  let syncQueued = false
  let syncWaiters = []

  function captureAnchor() {
    const el = column.value
    if (!el || layout.offsets.length < 2) return null
    const i = chapterAt(layout.offsets, count(), el.scrollTop)
    const ch = chapterEl(i)
    return ch ? { i, top: ch.getBoundingClientRect().top } : null
  }

  /** Called just before the rendered set or the heights change. */
  function beforeChange() {
    if (!syncQueued) {
      anchor = layout.jumping ? null : captureAnchor()
      syncQueued = true
      // Wait for the render the coming change queues, not for one already
      // under way (or none).
      queueMicrotask(() => nextTick(afterRender))
    }
  }

  function afterRender() {
    syncQueued = false
    const a = anchor
    anchor = null
    const waiters = syncWaiters
    syncWaiters = []
    const el = column.value
    if (el) {
      measure(false)
      if (a && !layout.jumping) {
        const ch = chapterEl(a.i)
        const delta = ch ? ch.getBoundingClientRect().top - a.top : 0
        if (Math.abs(delta) >= 0.5) scrollOwn(el.scrollTop + delta)
      }
      updateCurrent()
      updatePercent()
    }
    for (const resolve of waiters) resolve()
  }

  /** Resolves once a pending change is rendered, measured and anchored. */
  const synced = () => (syncQueued ? new Promise((res) => syncWaiters.push(res)) : nextTick())

  // Scrolling

  function scrollOwn(y) {
    const el = column.value
    if (!el) return
    const behaviour = el.style.scrollBehavior
    el.style.scrollBehavior = 'auto'
    el.scrollTop = Math.max(0, y)
    layout.ownTop = el.scrollTop
    el.style.scrollBehavior = behaviour
  }

  const isOwnScroll = (top) => layout.ownTop !== null && Math.abs(top - layout.ownTop) < 1

  function updateCurrent() {
    const el = column.value
    if (!el || layout.offsets.length < 2) return
    // A pixel of slack: a scroll offset set to a chapter's top comes back
    // rounded down to whole pixels, just above it.
    layout.current.value = layout.pinned ?? chapterAt(layout.offsets, count(), el.scrollTop + 1)
  }

  function updatePercent() {
    const el = column.value
    if (el) layout.percent.value = readingPercentage(el.scrollTop, scrollRange(el))
  }

  function scrollInstantly(y) {
    scrollOwn(y)
    updateCurrent()
    updatePercent()
  }

  /** The reading position { lastChapter, scrollPos, scrollFrac }, or null before the layout. */
  function position() {
    const el = column.value
    if (!el || layout.offsets.length < 2) return null
    const c = layout.current.value
    return {
      lastChapter: c,
      scrollPos: el.scrollTop,
      scrollFrac: fractionIn(layout.offsets, layout.heights.value, c, el.scrollTop),
    }
  }

  return Object.assign(layout, {
    count,
    estimator,
    setHeights,
    reEstimate,
    measure,
    scrollOwn,
    isOwnScroll,
    updateCurrent,
    updatePercent,
    scrollInstantly,
    position,
    beforeChange,
    synced,
  })
}
