// The bookshelf record { shelves, activeShelf } and its file.

import { isRecord, parseJsonObject } from './json.js'

export const DEFAULT_SHELF_ID = 'default'
export const DEFAULT_SHELF_NAME = '默认书架'
export const NEW_SHELF_NAME = '新书架'

export function initialBookshelf() {
  return {
    shelves: [{ id: DEFAULT_SHELF_ID, name: DEFAULT_SHELF_NAME, books: [] }],
    activeShelf: DEFAULT_SHELF_ID,
  }
}

/**
 * The bookshelf record for the text of the bookshelf file. An empty or broken
 * text gives the initial record. Shelves that are not objects are dropped and
 * a shelf without a book list gets an empty one, so the views never meet a
 * half-formed shelf; everything else is kept as read.
 */
export function bookshelfFromText(text) {
  const record = initialBookshelf()
  const parsed = parseJsonObject(text)
  if (!parsed) return record
  const shelves = Array.isArray(parsed.shelves) ? parsed.shelves.filter(isRecord) : []
  if (shelves.length > 0) {
    for (const shelf of shelves) {
      shelf.books = Array.isArray(shelf.books) ? shelf.books.filter(isRecord) : []
    }
    record.shelves = shelves
  }
  if (typeof parsed.activeShelf === 'string' && parsed.activeShelf !== '') {
    record.activeShelf = parsed.activeShelf
  }
  return record
}

/** The text of the bookshelf file; chapters never go into it. */
export function bookshelfToText(record) {
  const copy = JSON.parse(JSON.stringify(record))
  for (const shelf of copy.shelves ?? []) {
    for (const book of shelf?.books ?? []) {
      if (isRecord(book)) {
        delete book.content
        delete book.chapters
      }
    }
  }
  return JSON.stringify(copy)
}

/** The shelf named by `activeShelf`, or the first shelf. */
export function currentShelf(record) {
  return record.shelves.find((s) => s.id === record.activeShelf) ?? record.shelves[0]
}

/** Adds a book to the current shelf unless it holds one with that id. */
export function addBook(record, book) {
  const shelf = currentShelf(record)
  if (!shelf.books.some((b) => b.id === book.id)) shelf.books.push(book)
}

/** Removes the book from the current shelf; returns whether it was there. */
export function removeBook(record, id) {
  const shelf = currentShelf(record)
  const at = shelf.books.findIndex((b) => b.id === id)
  if (at >= 0) shelf.books.splice(at, 1)
  return at >= 0
}

export function addShelf(record, name, now = Date.now()) {
  const shelf = { id: `s${now}`, name: name || NEW_SHELF_NAME, books: [] }
  record.shelves.push(shelf)
  record.activeShelf = shelf.id
  return shelf
}

export function switchShelf(record, id) {
  record.activeShelf = id
}

export function renameShelf(record, id, name) {
  const shelf = record.shelves.find((s) => s.id === id)
  if (shelf) shelf.name = name
}

/** Deletes a shelf and its book records; returns false for the last shelf. */
export function deleteShelf(record, id) {
  if (record.shelves.length <= 1) return false
  const wasCurrent = currentShelf(record).id === id
  record.shelves = record.shelves.filter((s) => s.id !== id)
  if (wasCurrent) record.activeShelf = record.shelves[0].id
  return true
}

/** "b", the time in ms, a random 0..999: names the book's cache file. */
export function newBookId(now = Date.now(), random = Math.random()) {
  return `b${now}${Math.floor(random * 1000)}`
}

/** ".txt" for "Book.TXT"; "." and the whole name for a name without a dot. */
export function fileExtension(fileName) {
  const dot = fileName.lastIndexOf('.')
  return `.${(dot < 0 ? fileName : fileName.slice(dot + 1)).toLowerCase()}`
}

/** The file name without a final ".txt" or ".epub", in any case. */
export function bookNameFromFile(fileName) {
  return fileName.replace(/\.(txt|epub)$/i, '')
}

/**
 * Record an opening: fills in a missing chapter count, keeps `lastChapter`
 * within the book and stamps the time. `save` is called after the count is
 * filled in and at the end, as the shelf file is written at both points.
 */
export function recordOpening(book, chapterCount, save, now = Date.now()) {
  if (!book.totalChapters && chapterCount > 0) {
    book.totalChapters = chapterCount
    save()
  }
  const last = Math.max(0, chapterCount - 1)
  book.lastChapter = Math.max(0, Math.min(Math.trunc(Number(book.lastChapter)) || 0, last))
  book.lastReadAt = now
  save()
}

// What the bookshelf view shows of a book

/** The shelf's books, most recently read first; equal times keep their order. */
export function sortedBooks(shelf) {
  const time = (b) => Number(b.lastReadAt) || 0
  return [...(shelf?.books ?? [])].sort((a, b) => time(b) - time(a))
}

/** The stored count, else the chapters held in the content cache, else 0. */
export function chapterCount(book, contentCache) {
  const stored = Number(book.totalChapters)
  if (stored) return stored
  const cached = contentCache?.[book.id]?.chapters
  return Array.isArray(cached) ? cached.length : 0
}

/**
 * Reading progress in whole percent, counted by chapters: the last chapter is
 * 100 %. A book of one chapter (or none) is 100 % only past its first chapter.
 */
export function progressPercent(book, count) {
  const last = Number(book.lastChapter) || 0
  if (count <= 1) return last > 0 ? 100 : 0
  // × 100 before ÷, so that exact halves stay exact and round upward.
  return Math.min(100, Math.max(0, Math.round((last * 100) / (count - 1))))
}

/** The name up to its last dot, unless that dot is its first character or there is none. */
export function displayName(name) {
  const text = String(name ?? '')
  const dot = text.lastIndexOf('.')
  return dot > 0 ? text.slice(0, dot) : text
}

/**
 * A text longer than `width` UTF-16 units becomes its first width − 1 units
 * and "…". A surrogate pair is never split: its first half goes too.
 */
export function shorten(text, width) {
  if (text.length <= width) return text
  let head = text.slice(0, width - 1)
  if (/[\uD800-\uDBFF]$/.test(head)) head = head.slice(0, -1)
  return `${head}…`
}
