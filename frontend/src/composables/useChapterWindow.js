// The reader's chapter window: only a window of chapters around the visible
// part holds text; every other chapter is an empty placeholder of its known
// or estimated height, so the scroll range stands for the whole book.
//
// Position keeping. The column's own scroll anchoring is off; the window
// keeps the text in place itself:
//  - every change of the rendered set or of placeholder heights notes the
//    top chapter's position on screen first, and once the change is laid out
//    measures the rendered chapters and scrolls by whatever that chapter
//    moved, before the frame is painted;
//  - a size change that happens by itself (a picture loading) keeps the top
//    chapter at the same fraction of its height at the next measure pass;
//  - the page's own scrolls are recognised by the position they set, so a
//    late scroll event of a jump never counts as the reader's.
import { computed, nextTick, onMounted, onUnmounted, ref, watch } from 'vue'
import {
  BLIND_SPAN,
  CACHE_SAVE_DELAY,
  ESTIMATE_BATCH,
  MEASURE_DELAY,
  SCROLL_SAVE_DELAY,
  buildOffsets,
  chapterAt,
  extentOf,
  fractionIn,
  hasPictures,
  initialHeights,
  nextRenderedSet,
  sameSet,
  windowRange,
} from '../lib/readerLayout.js'
import { chapterEl, createChapterLayout, scrollRange } from './chapterLayout.js'

const TYPOGRAPHY_KEYS = [
  'indent',
  'paraSpacing',
  'fontSize',
  'lineHeight',
  'marginX',
  'marginY',
  'fontFamily',
  'letterSpacing',
  'bodyBold',
]
const RESIZE_SETTLE = 120
const RESIZE_THROTTLE = 100

/**
 * `props` are the reader view's; `emit` raises its `position`, `progress`,
 * `heights`, `cache-save` and `ready` events; `column` is the ref of the
 * scrolling column. Returns the layout (chapterLayout.js) with the window's
 * operations.
 */
export function useChapterWindow(props, emit, column) {
  const timers = { measure: 0, cache: 0, scrollSave: 0, estimate: 0, settle: 0, throttle: 0 }
  const layout = createChapterLayout(props, column, (heights, changed) => {
    emit('heights', heights)
    if (!changed) return
    clearTimeout(timers.cache)
    timers.cache = setTimeout(() => emit('cache-save'), CACHE_SAVE_DELAY)
  })
  const { count, measure, scrollOwn, updateCurrent, updatePercent, beforeChange, synced } = layout
  const resizing = ref(false)
  // A typography change creates every chapter element anew (see the chapters' keys).
  const typographyKey = computed(() =>
    TYPOGRAPHY_KEYS.map((k) => String(props.settings[k])).join('|'),
  )
  let remeasureFrame = 0
  let chapterObserver = null
  let columnObserver = null

  function setImageMaxHeight() {
    const el = column.value
    if (!el || !el.clientHeight) return
    const value = `${Math.max(120, el.clientHeight - 110)}px`
    // Every element under the column inherits it: set it only when it changes.
    if (el.style.getPropertyValue('--img-max-h') !== value)
      el.style.setProperty('--img-max-h', value)
  }

  // What is rendered

  function scheduleMeasure() {
    clearTimeout(timers.measure)
    timers.measure = setTimeout(measurePass, MEASURE_DELAY)
  }

  function setRenderedRange(a, b) {
    const n = count()
    if (!n) return
    if (!chapterObserver && typeof ResizeObserver !== 'undefined') {
      chapterObserver = new ResizeObserver(() => remeasure())
    }
    const previous = layout.rendered.value
    const next = nextRenderedSet(previous, a, b, n, layout.pinned)
    if (sameSet(previous, next)) return
    if (chapterObserver) {
      for (const i of previous) {
        if (!next.has(i) && hasPictures(props.chapters[i])) {
          const ch = chapterEl(i)
          if (ch) chapterObserver.unobserve(ch)
        }
      }
    }
    beforeChange()
    layout.rendered.value = next
    nextTick(() => {
      setImageMaxHeight()
      if (!chapterObserver) return
      for (const i of next) {
        if (!previous.has(i) && hasPictures(props.chapters[i])) {
          const ch = chapterEl(i)
          if (ch) chapterObserver.observe(ch)
        }
      }
    })
  }

  function windowUpdate() {
    if (layout.jumping) {
      scheduleMeasure()
      return
    }
    const el = column.value
    const n = count()
    if (!el || !n) return
    if (layout.offsets.length !== n + 1) layout.offsets = buildOffsets([], n)
    const h = el.clientHeight || el.offsetHeight || 0
    const top = el.scrollTop
    if (!h) {
      const f = chapterAt(layout.offsets, n, top)
      setRenderedRange(f, Math.min(n - 1, f + BLIND_SPAN))
      return
    }
    const range = windowRange({
      n,
      first: chapterAt(layout.offsets, n, top),
      last: chapterAt(layout.offsets, n, top + h),
      pinned: layout.pinned,
    })
    const last = layout.lastRange
    if (last && last[0] === range[0] && last[1] === range[1]) {
      scheduleMeasure()
      return
    }
    layout.lastRange = range
    setRenderedRange(range[0], range[1])
    scheduleMeasure()
  }

  // Measuring

  function measurePass() {
    const el = column.value
    const n = count()
    if (!el || !n) return
    // Sizes may have changed by themselves since the last render (pictures,
    // fonts): keep the top chapter at the same fraction of its height.
    const { offsets, heights } = layout
    const top = el.scrollTop
    const i = chapterAt(offsets, n, top)
    const fraction = fractionIn(offsets, heights.value, i, top)
    const changed = measure(true)
    if (changed && !layout.jumping) {
      const target =
        layout.offsets[i] + fraction * Math.max(1, extentOf(layout.offsets, heights.value, i))
      const range = scrollRange(el)
      if (range > 0 && Math.abs(target - top) >= 0.5) {
        scrollOwn(Math.min(Math.max(0, target), range))
      }
    }
    updateCurrent()
    updatePercent()
  }

  function remeasure() {
    if (remeasureFrame) return
    remeasureFrame = requestAnimationFrame(() => {
      remeasureFrame = 0
      measurePass()
      windowUpdate()
    })
  }

  function progressiveEstimate() {
    clearTimeout(timers.estimate)
    const n = count()
    const heights = layout.heights.value
    const copy = heights.length === n ? heights.slice() : new Array(n).fill(0)
    const est = layout.estimator()
    let i = 0
    const step = () => {
      let done = 0
      let changed = false
      for (; i < n && done < ESTIMATE_BATCH; i++) {
        if (layout.measured.has(i)) continue
        const h = est(i)
        if (h !== copy[i]) {
          copy[i] = h
          changed = true
        }
        done++
      }
      if (changed) {
        beforeChange()
        layout.setHeights(copy.slice())
        layout.lastRange = null
      }
      windowUpdate()
      if (i < n) timers.estimate = setTimeout(step, 0)
    }
    step()
  }

  // The reader's scrolling

  function onScroll() {
    const el = column.value
    if (layout.jumping || !el) return
    const top = el.scrollTop
    const own = layout.isOwnScroll(top)
    if (!own) layout.ownTop = null
    if (layout.pinned !== null) {
      if (own) {
        emit('position', { scrollPos: top })
        return
      }
      layout.pinned = null
    }
    emit('position', { scrollPos: top })
    updateCurrent()
    updatePercent()
    windowUpdate()
    clearTimeout(timers.scrollSave)
    timers.scrollSave = setTimeout(() => emit('progress'), SCROLL_SAVE_DELAY)
  }

  // Opening

  function reset() {
    layout.rendered.value = new Set()
    layout.heights.value = []
    layout.offsets = []
    layout.measured = new Set()
    layout.pinned = null
    layout.jumping = false
    layout.jumpToken++
    layout.ownTop = null
    chapterObserver?.disconnect()
  }

  function targetOf(c) {
    const frac = Math.min(1, Math.max(0, Number(props.book.scrollFrac) || 0))
    return layout.offsets[c] + frac * Math.max(1, extentOf(layout.offsets, layout.heights.value, c))
  }

  async function restorePosition() {
    const el = column.value
    const n = count()
    if (!el || !n) {
      emit('ready')
      return
    }
    const c = Math.min(n - 1, Math.max(0, Math.trunc(Number(props.book.lastChapter) || 0)))
    layout.current.value = c
    const init = initialHeights(props.chapters, props.entry?.heights, layout.estimator())
    layout.measured = init.measured
    layout.setHeights(init.heights)
    await nextTick()
    if (column.value !== el) return
    layout.scrollInstantly(targetOf(c))
    layout.current.value = c
    windowUpdate()
    emit('ready')
    requestAnimationFrame(() => {
      progressiveEstimate()
      requestAnimationFrame(windowUpdate)
    })
    await synced()
    if (column.value !== el) return
    const target = targetOf(c)
    if (target > 0 && target <= scrollRange(el)) scrollOwn(target)
    updateCurrent()
    updatePercent()
  }

  /** Shows the book from its stored position; `onReset` runs once the old book's state is gone. */
  async function open(onReset) {
    reset()
    onReset?.()
    await nextTick()
    await restorePosition()
  }

  // Resizing and typography

  function onWindowResize() {
    resizing.value = true
    clearTimeout(timers.settle)
    timers.settle = setTimeout(async () => {
      resizing.value = false
      await nextTick()
      const el = column.value
      if (!el) return
      beforeChange()
      layout.reEstimate()
      windowUpdate()
      setImageMaxHeight()
      if (el.scrollTop > scrollRange(el)) scrollOwn(scrollRange(el))
    }, RESIZE_SETTLE)
  }

  function onColumnResize() {
    if (!resizing.value) {
      windowUpdate()
      return
    }
    if (timers.throttle) return
    timers.throttle = setTimeout(() => {
      timers.throttle = 0
      windowUpdate()
    }, RESIZE_THROTTLE)
  }

  watch(
    () => [typographyKey.value, props.settings.chapterTitleSize],
    () => {
      const el = column.value
      const n = count()
      if (!el || !n || layout.offsets.length < 2) return
      const top = el.scrollTop
      const i = chapterAt(layout.offsets, n, top)
      const extent = extentOf(layout.offsets, layout.heights.value, i)
      const fraction = extent > 0 ? (top - layout.offsets[i]) / extent : 0
      nextTick(() => {
        if (column.value !== el) return
        layout.reEstimate()
        // Once the new heights are laid out and the rendered chapters measured,
        // put the top back at the same fraction of the same chapter.
        nextTick(() => {
          if (column.value !== el) return
          measure(false)
          const { offsets } = layout
          if (offsets[i + 1] !== undefined) {
            scrollOwn(offsets[i] + fraction * extentOf(offsets, layout.heights.value, i))
            updateCurrent()
          }
          windowUpdate()
        })
      })
    },
  )

  onMounted(() => {
    if (typeof ResizeObserver !== 'undefined' && column.value) {
      columnObserver = new ResizeObserver(onColumnResize)
      columnObserver.observe(column.value)
    }
  })

  onUnmounted(() => {
    layout.jumpToken++
    for (const t of Object.values(timers)) clearTimeout(t)
    if (remeasureFrame) cancelAnimationFrame(remeasureFrame)
    chapterObserver?.disconnect()
    columnObserver?.disconnect()
  })

  return Object.assign(layout, {
    resizing,
    typographyKey,
    setRenderedRange,
    windowUpdate,
    remeasure,
    onScroll,
    open,
    onWindowResize,
  })
}
