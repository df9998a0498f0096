// Auto-scroll: while the root's flag is on, the column moves down by the
// speed setting every frame, until the end of the book.
import { onMounted, onUnmounted, watch } from 'vue'
import { END_TOLERANCE, autoScrollStep } from '../lib/readerLayout.js'
import { scrollRange } from './chapterLayout.js'

const atEnd = (el) => el.scrollTop >= scrollRange(el) - END_TOLERANCE

/**
 * `emit` raises the reader view's `start-auto-scroll` and `stop-auto-scroll`;
 * `win` is the chapter window (useChapterWindow.js).
 */
export function useAutoScroll(props, emit, column, win) {
  let frame = 0
  let lastFrameTime = 0
  let remainder = 0

  /** The bar's button: stops, or starts unless the end is reached. */
  function toggle() {
    if (props.autoScrolling) emit('stop-auto-scroll')
    else if (column.value && !atEnd(column.value)) emit('start-auto-scroll')
  }

  function startFrames() {
    if (frame || !column.value) return
    lastFrameTime = performance.now()
    remainder = 0
    frame = requestAnimationFrame(step)
  }

  function stopFrames() {
    if (frame) cancelAnimationFrame(frame)
    frame = 0
  }

  function step(t) {
    frame = 0
    if (!props.autoScrolling) return
    const el = column.value
    if (!el) {
      emit('stop-auto-scroll')
      return
    }
    const dt = Math.max(0, t - lastFrameTime) / 1000
    lastFrameTime = t
    if (atEnd(el)) {
      emit('stop-auto-scroll')
      return
    }
    const move = autoScrollStep(remainder, props.settings.autoScrollSpeed, dt)
    remainder = move.remainder
    if (move.pixels > 0) el.scrollTop = Math.min(scrollRange(el), el.scrollTop + move.pixels)
    win.updateCurrent()
    win.updatePercent()
    win.windowUpdate()
    frame = requestAnimationFrame(step)
  }

  watch(
    () => props.autoScrolling,
    (on) => (on ? startFrames() : stopFrames()),
  )
  onMounted(() => props.autoScrolling && startFrames())
  onUnmounted(stopFrames)

  return { toggle }
}
