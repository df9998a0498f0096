// The reader's layout arithmetic: chapter heights, the offset table, the
// rendered window, page turning and auto-scroll steps. No DOM here; the
// reader view feeds in what it measured.
//
// A chapter's height is its extent in the column: the distance from the top
// of its element to the top of the next chapter's element, so its 8 px
// bottom margin included. Estimates, measurements and the offset table all
// use this one definition, which makes offset i the exact sum of the heights
// before chapter i whatever has been measured, and lets an empty placeholder
// (min-height = height − margin) take precisely the room the chapter took.

import { splitParagraphs } from './chapters.js'

export const WINDOW_MARGIN = 14
export const KEEP_MARGIN = 28
export const PINNED_MARGIN = 42
export const BLIND_SPAN = 24
export const DEFAULT_HEIGHT = 80
export const MEASURE_DELAY = 120
export const CACHE_SAVE_DELAY = 800
export const SCROLL_SAVE_DELAY = 300
export const ESTIMATE_BATCH = 80
export const CHAPTER_PADDING_TOP = 22
export const CHAPTER_MARGIN_BOTTOM = 8
export const TITLE_GAP = 14
export const END_TOLERANCE = 0.5
export const LOCATE_TRIES = 8

// Layout works in 1/64 px; heights kept on that grid add up without drift
// when thousands of placeholders stand one after another.
const LAYOUT_UNIT = 64
export const toLayoutUnits = (px) => Math.round(px * LAYOUT_UNIT) / LAYOUT_UNIT

const IMG_PREFIX = '[[IMG:'
const IMG_SUFFIX = ']]'

/** The paragraphs the reader shows for a chapter. */
export function paragraphsOf(chapter) {
  if (!chapter) return []
  if (Array.isArray(chapter.paragraphs)) return chapter.paragraphs
  return splitParagraphs(chapter.content)
}

export const isImageMarker = (p) =>
  typeof p === 'string' &&
  p.length >= IMG_PREFIX.length + IMG_SUFFIX.length &&
  p.startsWith(IMG_PREFIX) &&
  p.endsWith(IMG_SUFFIX)

export const imageSource = (p) => p.slice(IMG_PREFIX.length, -IMG_SUFFIX.length)

export const hasPictures = (chapter) => paragraphsOf(chapter).some(isImageMarker)

/** The height of a chapter that has no known height. */
export const heightOr80 = (h) => (h > 0 ? h : DEFAULT_HEIGHT)

/**
 * Estimated height of a chapter from its text length, without layout.
 * `width` is the column's inner width (0 when it has none yet).
 */
export function estimateHeight(chapter, settings, width) {
  if (!chapter) return DEFAULT_HEIGHT
  const paras = paragraphsOf(chapter)
  let chars = 0
  for (const p of paras) chars += String(p).length
  const textWidth = Math.max(120, (width || 800) - 2 * settings.marginX)
  const perLine = Math.max(1, Math.floor(textWidth / settings.fontSize))
  const body =
    Math.ceil(chars / perLine) * settings.fontSize * settings.lineHeight +
    Math.max(0, paras.length - 1) * settings.paraSpacing
  const title = settings.chapterTitleSize * settings.lineHeight + TITLE_GAP
  return toLayoutUnits(Math.max(body, 0) + title + CHAPTER_PADDING_TOP + CHAPTER_MARGIN_BOTTOM)
}

/** Offsets of every chapter's top, plus the end: n + 1 entries. */
export function buildOffsets(heights, n) {
  const offsets = new Array(n + 1)
  offsets[0] = 0
  for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i] + heightOr80(heights[i])
  return offsets
}

/** The chapter whose extent holds offset y. */
export function chapterAt(offsets, n, y) {
  if (n <= 0) return 0
  if (offsets.length < 2) return Math.min(n - 1, Math.max(0, Math.floor(y / DEFAULT_HEIGHT)))
  let lo = 0
  let hi = Math.min(n - 1, offsets.length - 1)
  if (!(offsets[0] <= y)) return 0
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (offsets[mid] <= y) lo = mid
    else hi = mid - 1
  }
  return lo
}

/** Extent of chapter i, from the offset table (or the height when it lacks the end). */
export function extentOf(offsets, heights, i) {
  const start = offsets[i] ?? 0
  const end = offsets[i + 1] ?? start + heightOr80(heights[i])
  return end - start
}

/** Where in chapter i offset y stands, 0 … 1. */
export function fractionIn(offsets, heights, i, y) {
  const extent = extentOf(offsets, heights, i)
  if (!(extent > 0)) return 0
  return Math.min(1, Math.max(0, (y - (offsets[i] ?? 0)) / extent))
}

/**
 * Heights at opening: those of the cache entry where it holds exactly one
 * positive number per chapter, the estimate elsewhere.
 */
export function initialHeights(chapters, cached, estimate) {
  const n = chapters.length
  const usable = Array.isArray(cached) && cached.length === n
  const heights = new Array(n)
  const measured = new Set()
  for (let i = 0; i < n; i++) {
    const h = usable ? cached[i] : 0
    if (typeof h === 'number' && h > 0) {
      heights[i] = h
      measured.add(i)
    } else {
      heights[i] = estimate(i)
    }
  }
  return { heights, measured }
}

const clampRange = (a, b, n) => [Math.max(0, a), Math.min(n - 1, b)]

/** The chapters to render for the visible chapters first … last. */
export function windowRange({ n, first, last, pinned }) {
  if (pinned != null) return clampRange(pinned - PINNED_MARGIN, pinned + PINNED_MARGIN, n)
  return clampRange(first - WINDOW_MARGIN, last + WINDOW_MARGIN, n)
}

/**
 * The rendered set after asking for a … b: the range itself plus those
 * already rendered within the keep zone around it (and around a pin).
 */
export function nextRenderedSet(previous, a, b, n, pinned) {
  const [from, to] = clampRange(a, b, n)
  const [keepA, keepB] = clampRange(from - KEEP_MARGIN, to + KEEP_MARGIN, n)
  const [pinA, pinB] =
    pinned != null ? clampRange(pinned - PINNED_MARGIN, pinned + PINNED_MARGIN, n) : [1, 0]
  const inKeep = (i) => (i >= keepA && i <= keepB) || (i >= pinA && i <= pinB)
  const next = new Set()
  for (const i of previous) if (inKeep(i)) next.add(i)
  for (let i = from; i <= to; i++) next.add(i)
  return next
}

export const sameSet = (a, b) => {
  if (a.size !== b.size) return false
  for (const x of a) if (!b.has(x)) return false
  return true
}

/** Percentage read at scroll offset `top` of a column that scrolls `range` px. */
export function readingPercentage(top, range) {
  if (!(range > 0)) return 0
  return Math.min(100, Math.max(0, Math.round((top / range) * 100)))
}

/** The distance one page turn scrolls. */
export function pageStep(columnHeight, settings) {
  const keep = settings.keepLines ?? 0
  return Math.max(1, columnHeight - keep * settings.fontSize * settings.lineHeight)
}

/** The cell of a 3 × 3 grid over a width × height window: [column, row]. */
export function gridCell(x, y, width, height) {
  const cell = (v, size) => (v < size / 3 ? 0 : v > (2 * size) / 3 ? 2 : 1)
  return [cell(x, width), cell(y, height)]
}

/** What a click in a grid cell does: 'toolbar', 'up' or 'down'. */
export function clickAction([col, row]) {
  if (col === 1 && row === 1) return 'toolbar'
  if (row === 0 || (row === 1 && col === 0)) return 'up'
  return 'down'
}

/**
 * One auto-scroll frame: `remainder` carries the fractions of a pixel owed.
 * Returns the whole pixels to scroll now and the new remainder.
 */
export function autoScrollStep(remainder, speed, dtSeconds) {
  const owed = remainder + speed * dtSeconds
  const k = Math.floor(owed)
  return k > 0 ? { pixels: k, remainder: owed - k } : { pixels: 0, remainder: owed }
}

/** A book name as the reader's top bar shows it. */
export const displayName = (name) => String(name ?? '').replace(/\.(txt|epub)$/i, '')
