// The page's state and the only operations that change it. The root
// component creates one core, passes its state to the views and answers
// their events with these operations; every call to the host goes through
// here (see core/ for the saves, the settings, the shelf and the books).

import { ref, shallowReactive, watch } from 'vue'
import { THEME_KEYS } from './lib/settings.js'
import { searchBook } from './lib/readerText.js'
import { startDetector } from './lib/big5.js'
import { fireAndForget } from './core/calls.js'
import { createSaves } from './core/saves.js'
import { createSettings } from './core/settings.js'
import { createShelf } from './core/shelf.js'
import { createLibrary } from './core/library.js'

export { QUIT_FLUSH_LIMIT } from './core/saves.js'
export const STATUS_TIME = 2600
export const PROGRESS_SAVE_DELAY = 300

/**
 * `host` is the bridge module (one function per bound method); `env` lets
 * tests fix the clock and the random numbers and lets the page register font
 * faces.
 */
export function createCore(host, env = {}) {
  const now = env.now ?? Date.now
  const random = env.random ?? Math.random
  const registerFont = env.registerFont ?? (() => {})

  const status = ref('')
  let statusTimer = 0
  function showStatus(text) {
    status.value = text
    clearTimeout(statusTimer)
    statusTimer = setTimeout(() => (status.value = ''), STATUS_TIME)
  }

  const saves = createSaves(showStatus)
  const prefs = createSettings(host, saves, registerFont)
  const shelf = createShelf(host, saves, now)
  const library = createLibrary(host, saves, shelf, { now, random, showStatus })
  const { settings } = prefs
  const { openBook } = library

  const settingsOpen = ref(false)
  const toolbar = ref(false)
  const contentsOpen = ref(false)
  const searchOpen = ref(false)
  const night = ref(false)
  const autoScrolling = ref(false)
  // The reader's search: its text and results stay while the reader is left
  // and are shown again in the next book until the next input.
  const search = shallowReactive({ text: '', results: [] })
  // The reader view's operations while it is shown (see ReaderView.vue).
  let reader = null

  // Quitting

  let quitting = false
  /** The close button and the tray's exit: nothing unsaved is lost, then the host ends. */
  async function quit() {
    if (quitting) return
    quitting = true
    await saves.flush()
    fireAndForget(host.Quit)
  }

  // Books

  function requestProgressSave(immediate) {
    const run = () => {
      const position = openBook.value && reader ? reader.position() : null
      if (position) Object.assign(openBook.value, position)
      shelf.save()
    }
    if (immediate) {
      saves.cancel('progress')
      run()
    } else {
      saves.later('progress', PROGRESS_SAVE_DELAY, run)
    }
  }

  async function open(book) {
    // The reader view resets itself for the new book, restores the position
    // and then calls readerReady().
    if (await library.open(book)) requestProgressSave(false)
  }

  /** The file chooser opens: the Big5 detector starts while the user picks. */
  function chooseFile() {
    showStatus('选择文件...')
    startDetector()
  }

  async function importFile(file) {
    const book = await library.importFile(file)
    if (book) await open(book)
  }

  function closeBook() {
    stopAutoScroll()
    library.close()
  }

  function back() {
    requestProgressSave(true)
    closeBook()
  }

  function removeBook(id) {
    shelf.remove(id)
    if (openBook.value?.id === id) closeBook()
    library.forget(id)
    shelf.save()
  }

  /** Writes part of the reading position ({ lastChapter, scrollPos, scrollFrac }) into the open book. */
  function recordPosition(position) {
    if (openBook.value) Object.assign(openBook.value, position)
  }

  function setSearchText(text) {
    search.text = text
    search.results = searchBook(library.chaptersOf(openBook.value), text)
  }

  // Bars, overlays and auto-scroll (opening the settings panel by any means
  // stops auto-scroll: see the watcher in start()).

  function stopAutoScroll() {
    autoScrolling.value = false
  }

  function onWindowHidden() {
    stopAutoScroll()
    toolbar.value = false
  }

  const ui = {
    toggleToolbar: () => (toolbar.value = !toolbar.value),
    hideToolbar: () => (toolbar.value = false),
    toggleNight: () => (night.value = !night.value),
    startAutoScroll: () => (autoScrolling.value = true),
    stopAutoScroll,
    /** The reader's settings button: the panel opens or closes, the bars go. */
    toggleSettings() {
      settingsOpen.value = !settingsOpen.value
      toolbar.value = false
    },
    closeSettings: () => (settingsOpen.value = false),
    openContents() {
      contentsOpen.value = true
      toolbar.value = false
    },
    openSearch() {
      searchOpen.value = true
      toolbar.value = false
    },
    closeContents: () => (contentsOpen.value = false),
    closeSearch: () => (searchOpen.value = false),
    closeOverlays() {
      contentsOpen.value = false
      searchOpen.value = false
    },
    /** A jump: both overlays and the settings panel close. */
    closeAll() {
      contentsOpen.value = false
      searchOpen.value = false
      settingsOpen.value = false
    },
    onWindowHidden,
  }

  // The window

  const windowOps = {
    startDrag: () => fireAndForget(host.StartDrag),
    snapNow: () => fireAndForget(host.SnapNow),
    minimise: () => fireAndForget(host.MinimiseWindow),
  }

  // Start-up

  // Watchers and host-event subscriptions, each a function that ends it.
  let stopWatching = []

  function start() {
    const flush = 'sync'
    stopWatching = [
      watch(toolbar, (on) => fireAndForget(host.SetUiOverlayOpen, on), { flush }),
      ...prefs.watchPushes(),
      watch(settingsOpen, (open) => open && stopAutoScroll(), { flush }),
    ]
    return prefs
      .load()
      .then(shelf.load)
      .then(() => {
        night.value = settings.theme === 'dark'
        prefs.pushAll()
        // Font files can be large: they are read once the shelf shows.
        prefs.loadFonts()
      })
  }

  /** Answers the host's events until stop(). */
  function listen() {
    try {
      stopWatching.push(host.onHostEvent('window:hidden', onWindowHidden))
      // The tray's exit item: the page saves what is pending, then quits.
      stopWatching.push(host.onHostEvent('app:quitting', quit))
    } catch (err) {
      console.error('host events not subscribed', err)
    }
  }

  function stop() {
    for (const cancel of stopWatching) if (typeof cancel === 'function') cancel()
    stopWatching = []
    clearTimeout(statusTimer)
    saves.stop()
  }

  return {
    // state
    settings,
    bookshelf: shelf.bookshelf,
    shelfLoaded: shelf.loaded,
    contentCache: library.contentCache,
    openBook,
    status,
    settingsOpen,
    toolbar,
    contentsOpen,
    searchOpen,
    loading: library.loading,
    night,
    autoScrolling,
    search,
    themes: THEME_KEYS,
    // operations
    start,
    listen,
    stop,
    quit,
    showStatus,
    setSetting: prefs.set,
    requestSettingsSave: prefs.requestSave,
    applyTheme: prefs.applyTheme,
    addFont: prefs.addFont,
    uploadDisguiseIcon: prefs.uploadDisguiseIcon,
    addShelf: shelf.addShelf,
    switchShelf: shelf.switchShelf,
    renameShelf: shelf.renameShelf,
    deleteShelf: shelf.deleteShelf,
    removeBook,
    chooseFile,
    importFile,
    open,
    readerReady: library.readerReady,
    back,
    chaptersOf: library.chaptersOf,
    cacheSave: library.cacheSave,
    recordHeights: library.recordHeights,
    recordPosition,
    requestProgressSave,
    setSearchText,
    ...ui,
    ...windowOps,
    setReader(ops) {
      reader = ops
    },
  }
}
