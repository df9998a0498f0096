import { nextTask } from './tasks.js'

// The chapters of the recently used books, at most CACHE_LIMIT of them; the
// others are fetched again from their cache files when opened.

export const CACHE_LIMIT = 3

/**
 * `entries` is an object from book id to cache entry { chapters, heights? }
 * (the root passes it to the views as is); `recent` lists the ids, most
 * recently used first.
 */
export function createContentCache(entries = {}) {
  const recent = []
  return {
    entries,
    recent,
    get(id) {
      return Object.prototype.hasOwnProperty.call(entries, id) ? entries[id] : undefined
    },
    set(id, entry) {
      entries[id] = entry
    },
    delete(id) {
      delete entries[id]
      const at = recent.indexOf(id)
      if (at >= 0) recent.splice(at, 1)
    },
    /** Moves the id to the front of the recently used list. */
    touch(id) {
      const at = recent.indexOf(id)
      if (at >= 0) recent.splice(at, 1)
      recent.unshift(id)
    },
    /** Drops the least recently used entries beyond the limit, never `keepId`'s. */
    evict(keepId) {
      for (let i = recent.length - 1; i >= 0 && recent.length > CACHE_LIMIT; i--) {
        const id = recent[i]
        if (id === keepId) continue
        delete entries[id]
        recent.splice(i, 1)
      }
    },
  }
}

// An entry's chapter list is never changed once the entry is made (opening
// normalises it again, which leaves a normalised list as it is); only its
// heights change while the book is read. A long book's chapters are
// megabytes of JSON, too much to write out again at every save of new
// heights: each list's text is made once and kept with it.
const chaptersText = new WeakMap()

/** The text of a book's cache file. */
export function cacheEntryToText(entry) {
  const chapters = entry.chapters
  const heights = JSON.stringify(entry.heights ?? [])
  if (chapters === null || typeof chapters !== 'object') {
    return JSON.stringify({ chapters, heights: entry.heights ?? [] })
  }
  let text = chaptersText.get(chapters)
  if (text === undefined) {
    text = JSON.stringify(chapters)
    chaptersText.set(chapters, text)
  }
  return `{"chapters":${text},"heights":${heights}}`
}

/**
 * The cache entry for what LoadBookCache gives: the cache file's object
 * (the host hands a file that is one JSON object over as that object), or
 * its text otherwise. Null for an empty text; throws on a text that is not
 * JSON.
 */
export function cacheEntryFromText(file) {
  if (!file) return null
  const parsed = typeof file === 'string' ? JSON.parse(file) : file
  const chapters = Array.isArray(parsed?.chapters) ? parsed.chapters : []
  const entry = { chapters }
  if (Array.isArray(parsed?.heights)) entry.heights = parsed.heights
  return entry
}

// Chapters made into text per task; 3,000 chapters (10 MB) in one go held the
// page's main thread 60-80 ms in the window.
const CHAPTERS_PER_TASK = 100
const making = new WeakMap() // chapter list -> promise of its text

async function chaptersTextInTasks(chapters) {
  const parts = []
  for (let at = 0; at < chapters.length; at += CHAPTERS_PER_TASK) {
    if (at > 0) await nextTask()
    parts.push(JSON.stringify(chapters.slice(at, at + CHAPTERS_PER_TASK)).slice(1, -1))
  }
  return `[${parts.join(',')}]`
}

/**
 * cacheEntryToText, with a chapter list's text made a part per task the first
 * time (the later saves of the same list reuse it); the heights are those of
 * the moment the text is done.
 */
export async function cacheEntryToTextInTasks(entry) {
  const chapters = entry.chapters
  if (Array.isArray(chapters) && !chaptersText.has(chapters)) {
    let text = making.get(chapters)
    if (!text) {
      text = chaptersTextInTasks(chapters)
      making.set(chapters, text)
    }
    chaptersText.set(chapters, await text)
  }
  return cacheEntryToText(entry)
}
