// The page's state and the operations on it. The root component creates one
// core, passes its state to the views and answers their events with these
// operations; every call to the host goes through here.

import { markRaw, reactive, ref, shallowReactive, shallowRef, watch } from 'vue'
import { bytesToBase64 } from './lib/base64.js'
import * as shelfOps from './lib/bookshelf.js'
import { normaliseChapters } from './lib/chapters.js'
import { cacheEntryFromText, cacheEntryToText, createContentCache } from './lib/contentCache.js'
import {
  SETTINGS_SAVE_DELAY,
  THEME_KEYS,
  addFont as addFontEntry,
  applyTheme as applyThemeKey,
  assignSettings,
  defaultSettings,
  settingsFromText,
  settingsToText,
} from './lib/settings.js'
import { importTxt } from './lib/txt.js'

export const STATUS_TIME = 2600
export const PROGRESS_SAVE_DELAY = 300
// How long quitting waits for the saves still under way.
export const QUIT_FLUSH_LIMIT = 1000

const messageOf = (err) => (err instanceof Error ? err.message : String(err))

/** A window or stealth call: neither its result nor its failure matters. */
function fireAndForget(method, ...args) {
  try {
    Promise.resolve(method(...args)).catch(() => {})
  } catch {
    // Nothing to tell the user.
  }
}

/**
 * `host` is the bridge module (one function per bound method); `env` lets
 * tests fix the clock and the random numbers and lets the page register font
 * faces.
 */
export function createCore(host, env = {}) {
  const now = env.now ?? Date.now
  const random = env.random ?? Math.random
  const registerFont = env.registerFont ?? (() => {})

  const settings = reactive(defaultSettings())
  const bookshelf = reactive(shelfOps.initialBookshelf())
  // Entries are large and never drive the views' rendering themselves, so
  // only the set of ids is reactive.
  const contentCache = shallowReactive({})
  const cache = createContentCache(contentCache)
  const loadingSet = new Set()
  const openBook = shallowRef(null)
  const status = ref('')
  const settingsOpen = ref(false)
  const toolbar = ref(false)
  const contentsOpen = ref(false)
  const searchOpen = ref(false)
  const loading = ref(false)
  const night = ref(false)
  const autoScrolling = ref(false)
  // The reader's search: its text and results stay while the reader is left
  // and are shown again in the next book until the next input.
  const search = shallowReactive({ text: '', results: [] })
  // The reader view's operations while it is shown (see ReaderView.vue).
  let reader = null

  const timers = { status: 0, settings: 0, progress: 0 }
  // Debounced saves not yet made, by timer name: run at once when quitting.
  const delayed = {}

  function showStatus(text) {
    status.value = text
    clearTimeout(timers.status)
    timers.status = setTimeout(() => (status.value = ''), STATUS_TIME)
  }

  // Saves: not awaited. A failure leaves the state in memory as it is, to be
  // written by the next save; the user is told once, not at every retry,
  // until a save succeeds again.
  const savesUnderWay = new Set()
  let saveFailureShown = false

  function saveCall(method, ...args) {
    let done
    try {
      done = Promise.resolve(method(...args)).then(
        () => (saveFailureShown = false),
        (err) => {
          if (saveFailureShown) return
          saveFailureShown = true
          showStatus(`保存失败: ${messageOf(err)}`)
        },
      )
    } catch (err) {
      done = Promise.reject(err).catch(() => {})
    }
    savesUnderWay.add(done)
    done.finally(() => savesUnderWay.delete(done))
  }

  function later(name, delay, run) {
    clearTimeout(timers[name])
    delayed[name] = run
    timers[name] = setTimeout(() => {
      delete delayed[name]
      run()
    }, delay)
  }

  /** Makes the debounced saves now and waits for every save under way, at most `limit` ms. */
  async function flushSaves(limit = QUIT_FLUSH_LIMIT) {
    for (const [name, run] of Object.entries(delayed)) {
      clearTimeout(timers[name])
      delete delayed[name]
      run()
    }
    let timer
    await Promise.race([
      Promise.allSettled([...savesUnderWay]),
      new Promise((resolve) => (timer = setTimeout(resolve, limit))),
    ])
    clearTimeout(timer)
  }

  let quitting = false
  /** The close button and the tray's exit: nothing unsaved is lost, then the host ends. */
  async function quit() {
    if (quitting) return
    quitting = true
    await flushSaves()
    fireAndForget(host.Quit)
  }

  // Settings

  async function loadSettings() {
    try {
      assignSettings(settings, settingsFromText(await host.LoadSettings()))
    } catch {
      // The defaults stay; nothing is shown.
    }
    if (!Array.isArray(settings.fonts)) return
    for (const font of settings.fonts) {
      // A broken entry must not hold up the bookshelf load or the other fonts.
      try {
        registerFont(font)
      } catch (err) {
        console.error('font not registered', err)
      }
    }
  }

  function requestSettingsSave() {
    later('settings', SETTINGS_SAVE_DELAY, () =>
      saveCall(host.SaveSettings, settingsToText(settings)),
    )
  }

  function applyTheme(key) {
    applyThemeKey(settings, key)
    requestSettingsSave()
  }

  function addFont(name, dataUrl) {
    const added = addFontEntry(settings, name, dataUrl)
    if (added) registerFont(added)
    requestSettingsSave()
  }

  const pushes = {
    alwaysOnTop: () => fireAndForget(host.SetAlwaysOnTop, Boolean(settings.alwaysOnTop)),
    bossKey: () =>
      fireAndForget(host.SetBossKey, Boolean(settings.bossKeyEnabled), settings.bossKeyCombo),
    mouse: () => fireAndForget(host.SetBossKeyMouse, Boolean(settings.useMouseMiddle)),
    disguise: () =>
      fireAndForget(
        host.ApplyDisguise,
        settings.disguiseMode || 'none',
        settings.disguiseName || '',
        '',
      ),
  }

  // Bookshelf

  async function loadBookshelf() {
    try {
      const loaded = shelfOps.bookshelfFromText(await host.LoadBookshelf())
      bookshelf.shelves = loaded.shelves
      bookshelf.activeShelf = loaded.activeShelf
    } catch {
      // The initial record stays; nothing is shown.
    }
  }

  function saveBookshelf() {
    let text
    try {
      text = shelfOps.bookshelfToText(bookshelf)
    } catch (err) {
      console.error('bookshelf not saved', err)
      return
    }
    saveCall(host.SaveBookshelf, text)
  }

  const shelfEvents = {
    addShelf(name) {
      shelfOps.addShelf(bookshelf, name, now())
      saveBookshelf()
    },
    switchShelf(id) {
      shelfOps.switchShelf(bookshelf, id)
      saveBookshelf()
    },
    renameShelf(id, name) {
      shelfOps.renameShelf(bookshelf, id, name)
      saveBookshelf()
    },
    deleteShelf(id) {
      if (shelfOps.deleteShelf(bookshelf, id)) saveBookshelf()
    },
    removeBook(id) {
      shelfOps.removeBook(bookshelf, id)
      if (openBook.value?.id === id) closeBook()
      cache.delete(id)
      saveCall(host.RemoveBookCache, id)
      saveBookshelf()
    },
  }

  // Content cache

  const evict = () => cache.evict(openBook.value?.id)

  function storeEntry(id, entry) {
    cache.set(id, markRaw(entry))
    cache.touch(id)
    evict()
  }

  async function fetchEntry(id) {
    if (loadingSet.has(id)) return null
    loadingSet.add(id)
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
      loadingSet.delete(id)
    }
  }

  function cacheSave(id) {
    const entry = cache.get(id)
    if (!entry || !(entry.chapters?.length > 0)) return
    saveCall(host.SaveBookCache, id, cacheEntryToText(entry))
  }

  // Import

  function addImportedBook(book) {
    shelfOps.addBook(bookshelf, book)
    saveBookshelf()
    // Open the record as the shelf holds it (the reactive one).
    const shelf = shelfOps.currentShelf(bookshelf)
    return shelf.books.find((b) => b.id === book.id) ?? book
  }

  async function importFile(file) {
    if (!file) return
    const fileName = file.name
    showStatus(`读取 ${fileName}...`)
    try {
      const bytes = new Uint8Array(await file.arrayBuffer())
      const format = shelfOps.fileExtension(fileName)
      if (format !== '.txt' && format !== '.epub') {
        showStatus(`仅支持 txt / epub，已选择: ${fileName}`)
        return
      }
      const book = {
        id: shelfOps.newBookId(now(), random()),
        name: shelfOps.bookNameFromFile(fileName),
        format,
        lastChapter: 0,
        scrollPos: 0,
        lastReadAt: now(),
      }
      if (format === '.txt') {
        const chapters = await importTxt(bytes)
        storeEntry(book.id, { chapters })
        book.totalChapters = chapters.length
      } else {
        showStatus(`解析 ${fileName}...`)
        try {
          const result = JSON.parse(await host.ParseBook(bytesToBase64(bytes), '.epub'))
          if (result.error) {
            showStatus(String(result.error))
            return
          }
          const chapters = Array.isArray(result.chapters) ? result.chapters : []
          storeEntry(book.id, { chapters })
          normaliseChapters(chapters)
          book.totalChapters = chapters.length
        } catch (err) {
          showStatus(`epub 解析失败: ${messageOf(err)}`)
          console.error('epub import failed', err)
          return
        }
      }
      showStatus(`已加载 ${fileName}，共 ${book.totalChapters} 章`)
      cacheSave(book.id)
      await openBookRecord(addImportedBook(book))
    } catch (err) {
      showStatus(`读取失败: ${messageOf(err)}`)
      console.error('import failed', err)
    }
  }

  // Opening and closing

  async function openBookRecord(book) {
    if (!book || loadingSet.has(book.id)) return
    loading.value = true
    let entry = cache.get(book.id)
    if (!entry) {
      entry = await fetchEntry(book.id)
      if (!entry) {
        showStatus(`书籍内容未缓存：${book.name}，请重新导入`)
        loading.value = false
        return
      }
    }
    cache.touch(book.id)
    normaliseChapters(entry.chapters)
    shelfOps.recordOpening(book, entry.chapters.length, saveBookshelf, now())
    openBook.value = book
    // The reader view resets itself for the new book, restores the position
    // and then calls readerReady().
    requestProgressSave(false)
  }

  function readerReady() {
    loading.value = false
  }

  function closeBook() {
    stopAutoScroll()
    openBook.value = null
    loading.value = false
  }

  function back() {
    requestProgressSave(true)
    closeBook()
  }

  /** The chapters the reader shows for the open book. */
  function chaptersOf(book) {
    if (!book) return []
    const entry = cache.get(book.id)
    if (entry) return entry.chapters
    return Array.isArray(book.chapters) ? book.chapters : []
  }

  function requestProgressSave(immediate) {
    const run = () => {
      if (openBook.value && reader) reader.capturePosition(openBook.value)
      saveBookshelf()
    }
    if (immediate) {
      clearTimeout(timers.progress)
      delete delayed.progress
      run()
    } else {
      later('progress', PROGRESS_SAVE_DELAY, run)
    }
  }

  // Overlays and auto-scroll (opening the settings panel by any means stops
  // auto-scroll: see the watcher in start()).

  function stopAutoScroll() {
    autoScrolling.value = false
  }

  function toggleSettings() {
    settingsOpen.value = !settingsOpen.value
  }

  function onWindowHidden() {
    stopAutoScroll()
    toolbar.value = false
  }

  // Start-up

  let stopWatching = []

  function start() {
    const flush = 'sync'
    stopWatching = [
      watch(toolbar, (on) => fireAndForget(host.SetUiOverlayOpen, on), { flush }),
      watch(() => settings.alwaysOnTop, pushes.alwaysOnTop, { flush }),
      watch([() => settings.bossKeyEnabled, () => settings.bossKeyCombo], pushes.bossKey, {
        flush,
      }),
      watch(() => settings.useMouseMiddle, pushes.mouse, { flush }),
      watch([() => settings.disguiseMode, () => settings.disguiseName], pushes.disguise, { flush }),
      watch(settingsOpen, (open) => open && stopAutoScroll(), { flush }),
    ]
    return loadSettings()
      .then(loadBookshelf)
      .then(() => {
        night.value = settings.theme === 'dark'
        pushes.alwaysOnTop()
        pushes.bossKey()
        pushes.mouse()
        pushes.disguise()
      })
  }

  function stop() {
    for (const unwatch of stopWatching) unwatch()
    stopWatching = []
    for (const t of Object.values(timers)) clearTimeout(t)
    for (const name of Object.keys(delayed)) delete delayed[name]
  }

  return {
    // state
    settings,
    bookshelf,
    contentCache,
    cache,
    openBook,
    status,
    settingsOpen,
    toolbar,
    contentsOpen,
    searchOpen,
    loading,
    night,
    autoScrolling,
    search,
    themes: THEME_KEYS,
    // operations
    start,
    stop,
    quit,
    flushSaves,
    showStatus,
    requestSettingsSave,
    applyTheme,
    addFont,
    applyDisguise: pushes.disguise,
    saveBookshelf,
    ...shelfEvents,
    fetchEntry,
    cacheSave,
    importFile,
    open: openBookRecord,
    readerReady,
    back,
    closeBook,
    chaptersOf,
    requestProgressSave,
    stopAutoScroll,
    toggleSettings,
    onWindowHidden,
    setReader(ops) {
      reader = ops
    },
  }
}
