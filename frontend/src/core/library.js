// The books' contents: the cache of recently used books, importing a file,
// and opening and closing a book.
import { markRaw, ref, shallowReactive, shallowRef } from 'vue'
import { bytesToBase64 } from '../lib/base64.js'
import { bookNameFromFile, fileExtension, newBookId, recordOpening } from '../lib/bookshelf.js'
import { normaliseChapters } from '../lib/chapters.js'
import {
  cacheEntryFromText,
  cacheEntryToTextInTasks,
  createContentCache,
} from '../lib/contentCache.js'
import { isRecord } from '../lib/json.js'
import { importTxt } from '../lib/txt.js'
import { messageOf } from './calls.js'

/**
 * `shelf` is the bookshelf module (core/shelf.js); `env` holds `now`,
 * `random` and `showStatus`.
 */
export function createLibrary(host, saves, shelf, { now, random, showStatus }) {
  // Entries are large and never drive the views' rendering themselves, so
  // only the set of ids is reactive.
  const contentCache = shallowReactive({})
  const cache = createContentCache(contentCache)
  const fetching = new Set()
  const openBook = shallowRef(null)
  const loading = ref(false)

  // Cache

  const evict = () => cache.evict(openBook.value?.id)

  function storeEntry(id, entry) {
    cache.set(id, markRaw(entry))
    cache.touch(id)
    evict()
  }

  async function fetchEntry(id) {
    if (fetching.has(id)) return null
    fetching.add(id)
    try {
      const entry = cacheEntryFromText(await host.LoadBookCache(id))
      if (!entry) return null
      normaliseChapters(entry.chapters)
      storeEntry(id, entry)
      return cache.get(id)
    } catch (err) {
      console.error(`cache of ${id} not loaded`, err)
      return null
    } finally {
      fetching.delete(id)
    }
  }

  function cacheSave(id) {
    const entry = cache.get(id)
    if (!entry || !(entry.chapters?.length > 0)) return
    saves.call(async () => host.SaveBookCache(id, await cacheEntryToTextInTasks(entry)))
  }

  /** The open book's measured chapter heights, kept in its entry (saved by cacheSave). */
  function recordHeights(heights) {
    const entry = openBook.value ? cache.get(openBook.value.id) : undefined
    if (entry) entry.heights = heights
  }

  /** Drops a removed (and closed) book's contents from memory and from the disk. */
  function forget(id) {
    cache.delete(id)
    saves.call(host.RemoveBookCache, id)
  }

  // Import

  async function importEpub(bytes, fileName) {
    showStatus(`解析 ${fileName}...`)
    try {
      const result = await host.ParseBook(bytesToBase64(bytes), '.epub')
      if (!isRecord(result)) throw 'the host answered without a book'
      if (result.error) {
        showStatus(String(result.error))
        return null
      }
      const chapters = Array.isArray(result.chapters) ? result.chapters : []
      normaliseChapters(chapters)
      return chapters
    } catch (err) {
      showStatus(`epub 解析失败: ${messageOf(err)}`)
      console.error('epub import failed', err)
      return null
    }
  }

  /** Imports a book file onto the current shelf; resolves with its record, or null. */
  async function importFile(file) {
    if (!file) return null
    const fileName = file.name
    showStatus(`读取 ${fileName}...`)
    try {
      const bytes = new Uint8Array(await file.arrayBuffer())
      const format = fileExtension(fileName)
      if (format !== '.txt' && format !== '.epub') {
        showStatus(`仅支持 txt / epub，已选择: ${fileName}`)
        return null
      }
      const book = {
        id: newBookId(now(), random()),
        name: bookNameFromFile(fileName),
        format,
        lastChapter: 0,
        scrollPos: 0,
        lastReadAt: now(),
      }
      const chapters =
        format === '.txt' ? await importTxt(bytes) : await importEpub(bytes, fileName)
      if (!chapters) return null
      storeEntry(book.id, { chapters })
      book.totalChapters = chapters.length
      showStatus(`已加载 ${fileName}，共 ${book.totalChapters} 章`)
      cacheSave(book.id)
      return shelf.addBook(book)
    } catch (err) {
      showStatus(`读取失败: ${messageOf(err)}`)
      console.error('import failed', err)
      return null
    }
  }

  // Opening and closing

  /** Opens a book of the shelf; false when its contents could not be had. */
  async function open(book) {
    if (!book || fetching.has(book.id)) return false
    loading.value = true
    let entry = cache.get(book.id)
    if (!entry) {
      entry = await fetchEntry(book.id)
      if (!entry) {
        showStatus(`书籍内容未缓存：${book.name}，请重新导入`)
        loading.value = false
        return false
      }
    }
    cache.touch(book.id)
    normaliseChapters(entry.chapters)
    recordOpening(book, entry.chapters.length, shelf.save, now())
    openBook.value = book
    return true
  }

  /** The reader view has restored the position: the loading indicator can go. */
  function readerReady() {
    loading.value = false
  }

  function close() {
    openBook.value = null
    loading.value = false
  }

  /** The chapters the reader shows for a book. */
  function chaptersOf(book) {
    if (!book) return []
    const entry = cache.get(book.id)
    if (entry) return entry.chapters
    return Array.isArray(book.chapters) ? book.chapters : []
  }

  return {
    contentCache,
    openBook,
    loading,
    cacheSave,
    recordHeights,
    forget,
    importFile,
    open,
    readerReady,
    close,
    chaptersOf,
  }
}
