import { describe, expect, it } from 'vitest'
import {
  autoScrollStep,
  buildOffsets,
  chapterAt,
  clickAction,
  displayName,
  estimateHeight,
  gridCell,
  initialHeights,
  nextRenderedSet,
  pageStep,
  windowRange,
} from '../../../src/lib/readerLayout.js'

const settings = {
  fontSize: 18,
  lineHeight: 1.8,
  paraSpacing: 12,
  marginX: 48,
  chapterTitleSize: 22,
  keepLines: 2,
}

describe('height estimate', () => {
  // Title 22 × 1.8 + 14 = 53.6; padding and margin 30.
  it.each([
    ['no chapter', null, 364, 80],
    ['empty chapter', { paragraphs: [] }, 364, 83.6],
    // 364 − 96 = 268 px of text: 14 characters a line; 30 characters → 3 lines.
    ['one paragraph', { paragraphs: ['x'.repeat(30)] }, 364, 3 * 32.4 + 83.6],
    // Two paragraphs add one spacing.
    ['two paragraphs', { paragraphs: ['x'.repeat(14), 'y'] }, 364, 2 * 32.4 + 12 + 83.6],
    // No width yet: 800 px; 704 / 18 = 39 characters a line.
    ['no width', { paragraphs: ['x'.repeat(40)] }, 0, 2 * 32.4 + 83.6],
    // Margins wider than the column leave 120 px: 6 characters a line.
    ['narrow', { paragraphs: ['x'.repeat(7)] }, 100, 2 * 32.4 + 83.6],
    ['only content', { content: 'a\nb' }, 364, 32.4 + 12 + 83.6],
  ])('%s', (_, chapter, width, expected) => {
    expect(estimateHeight(chapter, settings, width)).toBeCloseTo(expected, 1)
  })
})

describe('offsets and the chapter at an offset', () => {
  const offsets = buildOffsets([100, 0, 50], 3)

  it('adds 80 for a chapter without height', () => {
    expect(offsets).toEqual([0, 100, 180, 230])
  })

  it.each([
    [-5, 0],
    [0, 0],
    [99.9, 0],
    [100, 1],
    [229, 2],
    [5000, 2],
  ])('offset %d is in chapter %d', (y, i) => {
    expect(chapterAt(offsets, 3, y)).toBe(i)
  })

  it('counts 80 px a chapter without a table, clamped to the book', () => {
    expect([chapterAt([], 10, 170), chapterAt([], 10, 1e6), chapterAt([], 10, -1)]).toEqual([
      2, 9, 0,
    ])
  })
})

describe('initial heights', () => {
  const chapters = [{}, {}, {}]
  const estimate = (i) => 1000 + i

  it.each([
    ['one per chapter', [300, 0, 500], [300, 1001, 500], [0, 2]],
    ['one too few', [300, 400], [1000, 1001, 1002], []],
    ['none', undefined, [1000, 1001, 1002], []],
    ['not numbers', ['300', null, -1], [1000, 1001, 1002], []],
  ])('%s', (_, cached, heights, measured) => {
    const got = initialHeights(chapters, cached, estimate)
    expect(got.heights).toEqual(heights)
    expect([...got.measured]).toEqual(measured)
  })
})

describe('rendered window', () => {
  it.each([
    ['around the view', { n: 100, first: 50, last: 52 }, [36, 66]],
    ['at the start', { n: 100, first: 0, last: 1 }, [0, 15]],
    ['at the end', { n: 100, first: 98, last: 99 }, [84, 99]],
    ['pinned', { n: 100, first: 0, last: 1, pinned: 60 }, [18, 99]],
  ])('%s', (_, args, range) => {
    expect(windowRange(args)).toEqual(range)
  })

  it('keeps rendered chapters within 28 of the range and drops the others', () => {
    const previous = new Set([10, 41, 42, 95])
    const next = nextRenderedSet(previous, 70, 80, 100, null)
    expect([...next].sort((a, b) => a - b)).toEqual([
      42,
      ...Array.from({ length: 11 }, (_, k) => 70 + k),
      95,
    ])
  })

  it('keeps what surrounds a pinned chapter', () => {
    const next = nextRenderedSet(new Set([5]), 60, 61, 100, 20)
    expect(next.has(5)).toBe(true)
  })
})

describe('page turning', () => {
  it.each([
    ['kept lines', 600, settings, 535.2],
    ['no kept lines', 600, { ...settings, keepLines: 0 }, 600],
    ['kept lines missing', 600, { ...settings, keepLines: undefined }, 600],
    ['kept lines fill the column', 64.8, settings, 1],
    ['kept lines exceed the column', 40, { ...settings, keepLines: 8 }, 1],
  ])('%s', (_, height, s, step) => {
    expect(pageStep(height, s)).toBeCloseTo(step, 6)
  })

  // A 460 × 680 window.
  it.each([
    [10, 10, 'up'],
    [230, 10, 'up'],
    [450, 10, 'up'],
    [10, 340, 'up'],
    [230, 340, 'toolbar'],
    [450, 340, 'down'],
    [10, 670, 'down'],
    [230, 670, 'down'],
    [450, 670, 'down'],
    [153, 340, 'up'], // just below a third of the width
    [154, 340, 'toolbar'],
    [306, 340, 'toolbar'], // just below two thirds
    [307, 340, 'down'],
    [230, 454, 'down'], // just below two thirds of the height
  ])('a click at %d, %d: %s', (x, y, action) => {
    expect(clickAction(gridCell(x, y, 460, 680))).toBe(action)
  })
})

describe('auto-scroll', () => {
  it.each([
    ['60 frames a second', 1 / 60],
    ['30 frames a second', 1 / 30],
    ['144 frames a second', 1 / 144],
    ['uneven frames', null],
  ])('holds 40 px a second at %s', (_, dt) => {
    let remainder = 0
    let moved = 0
    let t = 0
    for (let k = 0; t < 10; k++) {
      const step = dt ?? [0.004, 0.03, 0.011][k % 3]
      t += step
      const r = autoScrollStep(remainder, 40, step)
      remainder = r.remainder
      moved += r.pixels
      expect(Number.isInteger(r.pixels)).toBe(true)
    }
    // What is owed stays below a pixel.
    expect(40 * t - moved).toBeGreaterThan(-1e-9)
    expect(40 * t - moved).toBeLessThan(1 + 1e-9)
  })
})

it.each([
  ['红楼梦.txt', '红楼梦'],
  ['Book.EPUB', 'Book'],
  ['a.txt.txt', 'a.txt'],
  ['notes', 'notes'],
])('shows %s as %s', (name, shown) => {
  expect(displayName(name)).toBe(shown)
})
