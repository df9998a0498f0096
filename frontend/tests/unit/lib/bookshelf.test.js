import { describe, it, expect } from 'vitest'
import {
  addBook,
  addShelf,
  bookNameFromFile,
  bookshelfFromText,
  bookshelfToText,
  chapterCount,
  currentShelf,
  deleteShelf,
  displayName,
  fileExtension,
  initialBookshelf,
  newBookId,
  progressPercent,
  recordOpening,
  removeBook,
  renameShelf,
  shorten,
  sortedBooks,
} from '../../../src/lib/bookshelf.js'

const book = (id, extra = {}) => ({
  id,
  name: id,
  format: '.txt',
  lastChapter: 0,
  scrollPos: 0,
  ...extra,
})
const shelfWith = (...shelves) => ({
  shelves: shelves.map(([id, ...books]) => ({ id, name: id, books: books.map((b) => book(b)) })),
  activeShelf: shelves[0][0],
})

describe('bookshelfFromText', () => {
  it.each(['', 'nope', '[]', 'null', '{"shelves":"x"}', '{"shelves":[]}'])(
    '%j gives the initial shelf',
    (text) => {
      expect(bookshelfFromText(text)).toEqual(initialBookshelf())
    },
  )

  it('drops book entries that are not records', () => {
    const text = JSON.stringify({
      shelves: [{ id: 'a', name: 'A', books: [null, 3, 'b0', book('b1'), [], true, book('b2')] }],
      activeShelf: 'a',
    })
    expect(bookshelfFromText(text).shelves[0].books).toEqual([book('b1'), book('b2')])
  })

  it('keeps the file activeShelf with an empty shelf list', () => {
    expect(bookshelfFromText('{"shelves":[],"activeShelf":"s1"}').activeShelf).toBe('s1')
  })

  it('keeps unknown fields of shelves and books, not of the top level', () => {
    const text = JSON.stringify({
      shelves: [
        { id: 'a', name: 'A', colour: 'red', books: [book('b1', { stars: 5 })] },
        7,
        { id: 'b' },
      ],
      activeShelf: 'a',
      version: 3,
    })
    const record = bookshelfFromText(text)
    expect(record.shelves).toEqual([
      { id: 'a', name: 'A', colour: 'red', books: [book('b1', { stars: 5 })] },
      { id: 'b', books: [] },
    ])
    expect(JSON.parse(bookshelfToText(record))).not.toHaveProperty('version')
  })
})

describe('bookshelfToText', () => {
  it('strips chapters and content from a copy and leaves the record alone', () => {
    const record = shelfWith(['default', 'b1'])
    Object.assign(record.shelves[0].books[0], {
      chapters: [{ title: 't' }],
      content: 'x',
      scrollFrac: 0.5,
    })
    const saved = JSON.parse(bookshelfToText(record))
    expect(saved.shelves[0].books[0]).toEqual(book('b1', { scrollFrac: 0.5 }))
    expect(record.shelves[0].books[0].chapters).toHaveLength(1)
  })
})

describe('shelf operations', () => {
  it('falls back to the first shelf when activeShelf names none', () => {
    const record = shelfWith(['a', 'b1'], ['b'])
    record.activeShelf = 'gone'
    expect(currentShelf(record).id).toBe('a')
    addBook(record, book('b2'))
    expect(removeBook(record, 'b1')).toBe(true)
    expect(record.shelves[0].books.map((b) => b.id)).toEqual(['b2'])
  })

  it('adds a book once per id', () => {
    const record = initialBookshelf()
    addBook(record, book('b1'))
    addBook(record, book('b1'))
    expect(record.shelves[0].books).toHaveLength(1)
  })

  it('adds a shelf as the current one, named 新书架 when unnamed', () => {
    const record = initialBookshelf()
    addShelf(record, '', 1700000000000)
    expect(record.shelves[1]).toEqual({ id: 's1700000000000', name: '新书架', books: [] })
    expect(record.activeShelf).toBe('s1700000000000')
  })

  it('renames only a shelf that exists', () => {
    const record = shelfWith(['a'], ['b'])
    renameShelf(record, 'b', '小说')
    renameShelf(record, 'zz', '无')
    expect(record.shelves.map((s) => s.name)).toEqual(['a', '小说'])
  })

  it.each([
    ['the current shelf: the first remaining one becomes current', 'b', 'b', ['a', 'c'], 'a'],
    ['the first, current shelf: the next one becomes current', 'a', 'a', ['b', 'c'], 'b'],
    ['another shelf: the current one stays', 'b', 'c', ['a', 'b'], 'b'],
    ['another shelf before the current one', 'c', 'a', ['b', 'c'], 'c'],
    ['a shelf that does not exist', 'b', 'zz', ['a', 'b', 'c'], 'b'],
    // activeShelf names no shelf, so the first one is current and goes.
    ['the first shelf while activeShelf names none', 'gone', 'a', ['b', 'c'], 'b'],
  ])('deleting %s', (_, active, id, left, activeAfter) => {
    const record = shelfWith(['a'], ['b', 'b1'], ['c'])
    record.activeShelf = active
    expect(deleteShelf(record, id)).toBe(true)
    expect(record.shelves.map((s) => s.id)).toEqual(left)
    expect(record.activeShelf).toBe(activeAfter)
  })

  it('refuses to delete the only shelf', () => {
    const record = initialBookshelf()
    expect(deleteShelf(record, 'default')).toBe(false)
    expect(record).toEqual(initialBookshelf())
  })
})

describe('book records', () => {
  it.each([
    ['Book.TXT', '.txt', 'Book'],
    ['a.b.epub', '.epub', 'a.b'],
    ['notes', '.notes', 'notes'],
    ['.txt', '.txt', ''],
    ['story.txt.bak', '.bak', 'story.txt.bak'],
  ])('%s: extension %s, name %j', (file, ext, name) => {
    expect(fileExtension(file)).toBe(ext)
    expect(bookNameFromFile(file)).toBe(name)
  })

  it('makes ids from the time and a random number', () => {
    expect(newBookId(1700000000123, 0.0421)).toBe('b170000000012342')
    expect(newBookId(1700000000123, 0.9999)).toBe('b1700000000123999')
  })

  it.each([
    [
      'fills a missing count and clamps lastChapter',
      {},
      5,
      { totalChapters: 5, lastChapter: 0 },
      2,
    ],
    [
      'keeps a known count',
      { totalChapters: 9, lastChapter: 3 },
      5,
      { totalChapters: 9, lastChapter: 3 },
      1,
    ],
    ['clamps beyond the end', { totalChapters: 9, lastChapter: 57 }, 9, { lastChapter: 8 }, 1],
    ['a book without chapters', { lastChapter: 2 }, 0, { lastChapter: 0 }, 1],
  ])('record an opening %s', (_, fields, count, expected, saves) => {
    const b = book('b1', fields)
    let n = 0
    recordOpening(b, count, () => n++, 42)
    expect(b).toMatchObject({ ...expected, lastReadAt: 42 })
    expect(n).toBe(saves)
  })
})

describe('what the bookshelf view shows', () => {
  it.each([
    // chapters, lastChapter, percent
    [10, 0, 0],
    [10, 4, 44],
    [10, 9, 100],
    [10, 12, 100],
    [10, -3, 0],
    [10, undefined, 0],
    [1, 0, 0],
    [1, 1, 100],
    [0, 0, 0],
    [0, 2, 100],
    // 1 of 40 steps is exactly 2.5 %, which rounds up.
    [41, 1, 3],
    [9, 1, 13],
  ])('%i chapters at chapter %s: %i %%', (count, lastChapter, percent) => {
    expect(progressPercent({ lastChapter }, count)).toBe(percent)
  })

  it.each([
    ['the stored count', { id: 'b1', totalChapters: 7 }, 7],
    ['the cached chapters when the count is 0', { id: 'b1', totalChapters: 0 }, 3],
    ['the cached chapters when the count is missing', { id: 'b1' }, 3],
    ['0 when neither is known', { id: 'b2' }, 0],
  ])('chapter count: %s', (_, b, count) => {
    const cache = { b1: { chapters: [{}, {}, {}] } }
    expect(chapterCount(b, cache)).toBe(count)
  })

  it('sorts newest read first, a missing time as 0, equal times in stored order', () => {
    const shelf = {
      books: [
        book('old', { lastReadAt: 5 }),
        book('none'),
        book('new', { lastReadAt: 9 }),
        book('tie1', { lastReadAt: 5 }),
        book('zero', { lastReadAt: 0 }),
      ],
    }
    expect(sortedBooks(shelf).map((b) => b.id)).toEqual(['new', 'old', 'tie1', 'none', 'zero'])
    expect(shelf.books[0].id).toBe('old')
  })

  it.each([
    ['三体.第一部', '三体'],
    ['a.b.c', 'a.b'],
    ['.hidden', '.hidden'],
    ['plain', 'plain'],
    ['trailing.', 'trailing'],
    [undefined, ''],
  ])('display name of %j is %j', (name, shown) => {
    expect(displayName(name)).toBe(shown)
  })

  it.each([
    ['一二三四五六七八九十壹贰', 12, '一二三四五六七八九十壹贰'],
    ['一二三四五六七八九十壹贰叁', 12, '一二三四五六七八九十壹…'],
    ['x'.repeat(28), 28, 'x'.repeat(28)],
    ['x'.repeat(29), 28, `${'x'.repeat(27)}…`],
    // A character outside the BMP is not cut in half.
    [`${'x'.repeat(10)}𠀀yy`, 12, `${'x'.repeat(10)}…`],
  ])('shortens %j to %i', (text, width, shown) => {
    expect(shorten(text, width)).toBe(shown)
  })
})
