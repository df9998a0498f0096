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
