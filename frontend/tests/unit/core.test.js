// The root's operations against an in-memory host. The real host is
// exercised by the browser tests (tests/e2e/page-*.test.js); this one
// behaves like its data store (texts kept verbatim, a missing file reads as
// "") and records every call, so that call order and timing can be checked
// with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createCore, QUIT_FLUSH_LIMIT, STATUS_TIME } from '../../src/core.js'

function fakeHost(files = {}) {
  const store = new Map(Object.entries(files))
  const calls = []
  const record =
    (name, impl = () => undefined) =>
    (...args) => {
      calls.push([name, ...args])
      return Promise.resolve().then(() => impl(...args))
    }
  const host = {
    store,
    calls,
    named: (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1)),
    LoadSettings: record('LoadSettings', () => store.get('settings.json') ?? ''),
    SaveSettings: record('SaveSettings', (t) => void store.set('settings.json', t)),
    LoadBookshelf: record('LoadBookshelf', () => store.get('bookshelf.json') ?? ''),
    SaveBookshelf: record('SaveBookshelf', (t) => void store.set('bookshelf.json', t)),
    LoadBookCache: record('LoadBookCache', (id) => store.get(`bookcache/${id}.json`) ?? ''),
    SaveBookCache: record('SaveBookCache', (id, t) => void store.set(`bookcache/${id}.json`, t)),
    RemoveBookCache: record('RemoveBookCache', (id) => void store.delete(`bookcache/${id}.json`)),
    ParseBook: record('ParseBook', () =>
      store.has('parse-result') ? store.get('parse-result') : { chapters: [] },
    ),
    SaveFont: record('SaveFont', (name, b64) => {
      if (!store.has(`fonts/${name}`)) store.set(`fonts/${name}`, b64)
    }),
    LoadFont: record('LoadFont', (name) => {
      if (!store.has(`fonts/${name}`)) throw new Error(`no font file "${name}"`)
      return store.get(`fonts/${name}`)
    }),
    Quit: record('Quit', () => new Promise(() => {})),
  }
  for (const name of [
    'SetAlwaysOnTop',
    'SetBossKey',
    'SetBossKeyMouse',
    'ApplyDisguise',
    'SetUiOverlayOpen',
  ]) {
    host[name] = record(name)
  }
  return host
}

const file = (name, text) =>
  new File([typeof text === 'string' ? new TextEncoder().encode(text) : text], name)
const flush = () => vi.advanceTimersByTimeAsync(0)

let host
let core
let ids

function makeCore(files) {
  host = fakeHost(files)
  ids = 0
  core = createCore(host, { now: () => 1700000000000 + ids, random: () => (ids++ % 1000) / 1000 })
  return core
}

beforeEach(() => {
  vi.useFakeTimers()
  // Import failures are also written to the console; keep the test output clean.
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  core?.stop()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('start-up', () => {
  it('loads settings, then the bookshelf, then pushes the four host settings', async () => {
    makeCore()
    await core.start()
    expect(host.calls).toEqual([
      ['LoadSettings'],
      ['LoadBookshelf'],
      ['SetAlwaysOnTop', false],
      ['SetBossKey', true, 'Escape'],
      ['SetBossKeyMouse', false],
      ['ApplyDisguise', 'none', '', ''],
    ])
    expect(core.bookshelf.shelves).toEqual([{ id: 'default', name: '默认书架', books: [] }])
  })

  it('pushes loaded values as they change and turns the night override on for dark', async () => {
    makeCore({ 'settings.json': '{"theme":"night","alwaysOnTop":true,"bossKeyCombo":"Ctrl+Q"}' })
    await core.start()
    expect(core.night.value).toBe(true)
    expect(host.named('SetAlwaysOnTop')).toEqual([[true], [true]])
    expect(host.named('SetBossKey')).toEqual([
      [true, 'Ctrl+Q'],
      [true, 'Ctrl+Q'],
    ])
    expect(host.named('SaveSettings')).toEqual([]) // the load requests no save
  })

  it('survives failing loads and broken files with the defaults', async () => {
    makeCore({ 'bookshelf.json': '{"shelves":' })
    host.LoadSettings = () => Promise.reject('disk on fire')
    await core.start()
    expect(core.settings.bossKeyCombo).toBe('Escape')
    expect(core.bookshelf.activeShelf).toBe('default')
    expect(host.named('ApplyDisguise')).toEqual([['none', '', '']])
  })

  it('loads the bookshelf and pushes even when a font of the settings cannot be registered', async () => {
    host = fakeHost({
      'settings.json': '{"fonts":[null],"alwaysOnTop":true}',
      'bookshelf.json': '{"shelves":[{"id":"s1","name":"书","books":[]}],"activeShelf":"s1"}',
    })
    // The page's registration takes an entry apart and throws on a null one.
    core = createCore(host, { registerFont: ({ name }) => name })
    await core.start()
    expect(core.bookshelf.activeShelf).toBe('s1')
    expect(host.named('ApplyDisguise')).toEqual([['none', '', '']])
  })
})

describe('fonts', () => {
  const OLD =
    '{"fonts":[{"name":"楷体","dataUrl":"data:font/ttf;base64,AQID"},{"name":"宋体","file":"宋体.otf"}],"fontFamily":"楷体"}'

  it('moves fonts an older settings file embeds into their files, after the shelf has loaded', async () => {
    const registered = []
    host = fakeHost({ 'settings.json': OLD, 'fonts/宋体.otf': 'BAU=' })
    let shelfRead = false
    const load = host.LoadBookshelf
    host.LoadBookshelf = (...a) => load(...a).finally(() => (shelfRead = true))
    let beforeShelf = 0
    core = createCore(host, {
      registerFont: (f) => {
        if (!shelfRead) beforeShelf++
        registered.push(f)
      },
    })
    expect(core.shelfLoaded.value).toBe(false)
    await core.start()
    expect(core.shelfLoaded.value).toBe(true)
    await flush()
    expect(host.store.get('fonts/楷体.ttf')).toBe('AQID')
    expect(beforeShelf).toBe(0)
    expect(registered).toEqual([
      { name: '楷体', dataUrl: 'data:font/ttf;base64,AQID' },
      { name: '宋体', dataUrl: 'data:font/otf;base64,BAU=' },
    ])
    await vi.advanceTimersByTimeAsync(300)
    const saved = JSON.parse(host.store.get('settings.json'))
    expect(saved.fonts).toEqual([
      { name: '楷体', file: '楷体.ttf' },
      { name: '宋体', file: '宋体.otf' },
    ])
    expect(saved.fontFamily).toBe('楷体')
    expect(host.store.get('settings.json')).not.toContain('base64')
  })

  it('keeps an embedded font whose file cannot be written, and skips a missing file', async () => {
    const registered = []
    host = fakeHost({ 'settings.json': OLD })
    host.SaveFont = () => Promise.reject(new Error('disk full'))
    core = createCore(host, { registerFont: (f) => registered.push(f.name) })
    await core.start()
    await flush()
    expect(registered).toEqual(['楷体'])
    expect(core.settings.fonts[0].dataUrl).toBe('data:font/ttf;base64,AQID')
  })

  it('writes an added font to its file once; the settings only name it', async () => {
    const registered = []
    host = fakeHost()
    core = createCore(host, { registerFont: (f) => registered.push(f) })
    await core.start()
    await core.addFont('楷体.TTF', 'AQID')
    await core.addFont('楷体.ttf', 'CQkJ')
    expect(host.named('SaveFont')).toEqual([['楷体.ttf', 'AQID']])
    expect(registered).toEqual([{ name: '楷体', dataUrl: 'data:font/ttf;base64,AQID' }])
    await vi.advanceTimersByTimeAsync(300)
    expect(JSON.parse(host.store.get('settings.json')).fonts).toEqual([
      { name: '楷体', file: '楷体.ttf' },
    ])
  })
})

describe('settings', () => {
  it('writes once, 300 ms after the last change, unknown keys last', async () => {
    makeCore({ 'settings.json': '{"zoom":3}' })
    await core.start()
    core.settings.fontSize = 20
    core.requestSettingsSave()
    await vi.advanceTimersByTimeAsync(200)
    core.applyTheme('eye')
    await vi.advanceTimersByTimeAsync(299)
    expect(host.named('SaveSettings')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    const saved = host.named('SaveSettings')
    expect(saved).toHaveLength(1)
    const keys = Object.keys(JSON.parse(saved[0][0]))
    expect(keys.length).toBe(26)
    expect(keys.at(-1)).toBe('zoom')
    expect(JSON.parse(saved[0][0])).toMatchObject({
      fontSize: 20,
      theme: 'eye',
      bgColor: '#cce8cf',
    })
  })

  it('reports the toolbar flag on every change, not the initial off', async () => {
    makeCore()
    await core.start()
    core.toolbar.value = true
    core.onWindowHidden()
    core.onWindowHidden()
    expect(host.named('SetUiOverlayOpen')).toEqual([[true], [false]])
  })
})

describe('status message', () => {
  it('shows the newest message for its full 2600 ms', async () => {
    makeCore()
    core.showStatus('one')
    await vi.advanceTimersByTimeAsync(1000)
    core.showStatus('two')
    await vi.advanceTimersByTimeAsync(STATUS_TIME - 1)
    expect(core.status.value).toBe('two')
    await vi.advanceTimersByTimeAsync(1)
    expect(core.status.value).toBe('')
  })
})

describe('import', () => {
  it('imports a TXT: statuses, cache file, shelf, and opens it', async () => {
    makeCore()
    await core.start()
    const seen = []
    core.setReader({ position: () => null })
    const done = core.importFile(file('Book.TXT', '第一章 起\n甲\n第二章 承\n乙'))
    seen.push(core.status.value)
    await done
    seen.push(core.status.value)
    expect(seen).toEqual(['读取 Book.TXT...', '已加载 Book.TXT，共 2 章'])
    const [book] = core.bookshelf.shelves[0].books
    expect(book).toMatchObject({
      name: 'Book',
      format: '.txt',
      lastChapter: 0,
      scrollPos: 0,
      totalChapters: 2,
    })
    expect(Object.keys(book)).toEqual([
      'id',
      'name',
      'format',
      'lastChapter',
      'scrollPos',
      'lastReadAt',
      'totalChapters',
    ])
    expect(core.openBook.value).toBe(book)
    expect(core.loading.value).toBe(true) // until the reader view is ready
    const cache = JSON.parse(host.store.get(`bookcache/${book.id}.json`))
    expect(cache).toEqual({
      chapters: [
        { title: '第一章 起', content: '', paragraphs: ['甲'] },
        { title: '第二章 承', content: '', paragraphs: ['乙'] },
      ],
      heights: [],
    })
    expect(JSON.parse(host.store.get('bookshelf.json')).shelves[0].books[0].id).toBe(book.id)
  })

  it.each([
    ['notes', undefined, '仅支持 txt / epub，已选择: notes'],
    ['a.epub', { chapters: [], error: '不是有效的 EPUB 文件' }, '不是有效的 EPUB 文件'],
    ['a.epub', 'not a book', 'epub 解析失败: '],
    ['a.epub', null, 'epub 解析失败: '],
  ])('%s with result %j adds no book', async (name, result, status) => {
    makeCore(result === undefined ? {} : { 'parse-result': result })
    await core.start()
    await core.importFile(file(name, 'PK'))
    expect(core.status.value.startsWith(status)).toBe(true)
    expect(core.bookshelf.shelves[0].books).toEqual([])
    expect(host.named('SaveBookshelf')).toEqual([])
  })

  it('reports a host failure of ParseBook with its text', async () => {
    makeCore()
    await core.start()
    host.ParseBook = () => Promise.reject('archive is not a zip')
    await core.importFile(file('a.epub', 'x'))
    expect(core.status.value).toBe('epub 解析失败: archive is not a zip')
  })

  it('reports a file that cannot be read', async () => {
    makeCore()
    await core.start()
    await core.importFile({ name: 'a.txt', arrayBuffer: () => Promise.reject(new Error('gone')) })
    expect(core.status.value).toBe('读取失败: gone')
  })

  it('sends an EPUB as Base64 and normalises its chapters', async () => {
    const paragraphs = Array.from({ length: 250 }, (_, i) => `p${i}`).join('\n')
    makeCore({
      'parse-result': { chapters: [{ title: 'One', content: paragraphs }] },
    })
    await core.start()
    await core.importFile(file('book.epub', new Uint8Array([1, 2, 3, 4])))
    expect(host.named('ParseBook')).toEqual([['AQIDBA==', '.epub']])
    expect(core.status.value).toBe('已加载 book.epub，共 2 章')
    expect(core.chaptersOf(core.openBook.value).map((c) => c.title)).toEqual(['One', 'One（2）'])
  })
})

const shelfWith = (...ids) =>
  JSON.stringify({
    shelves: [
      {
        id: 'default',
        name: '默认书架',
        books: ids.map((id) => ({ id, name: `书${id}`, lastChapter: 5 })),
      },
    ],
    activeShelf: 'default',
  })
const cacheOf = (n) =>
  JSON.stringify({
    chapters: Array.from({ length: n }, (_, i) => ({ title: `c${i}`, content: 'x' })),
  })

describe('opening books', () => {
  it('says a book is not cached and leaves it on the shelf', async () => {
    makeCore({ 'bookshelf.json': shelfWith('b1') })
    await core.start()
    await core.open(core.bookshelf.shelves[0].books[0])
    expect(core.status.value).toBe('书籍内容未缓存：书b1，请重新导入')
    expect(core.openBook.value).toBeNull()
    expect(core.loading.value).toBe(false)
    expect(core.bookshelf.shelves[0].books).toHaveLength(1)
  })

  it('fetches once when a book is opened twice quickly, and clamps lastChapter', async () => {
    makeCore({ 'bookshelf.json': shelfWith('b1'), 'bookcache/b1.json': cacheOf(3) })
    await core.start()
    const book = core.bookshelf.shelves[0].books[0]
    await Promise.all([core.open(book), core.open(book)])
    expect(host.named('LoadBookCache')).toEqual([['b1']])
    expect(core.openBook.value).toBe(book)
    expect(book).toMatchObject({ lastChapter: 2, totalChapters: 3 })
  })

  it('keeps three books in memory, never dropping the open one', async () => {
    const files = { 'bookshelf.json': shelfWith('b1', 'b2', 'b3', 'b4') }
    for (const id of ['b1', 'b2', 'b3', 'b4']) files[`bookcache/${id}.json`] = cacheOf(2)
    makeCore(files)
    await core.start()
    const books = core.bookshelf.shelves[0].books
    for (const b of books) {
      await core.open(b)
      core.back()
    }
    expect(Object.keys(core.contentCache).sort()).toEqual(['b2', 'b3', 'b4'])
    await core.open(books[0])
    expect(host.named('LoadBookCache')).toHaveLength(5)
    expect(Object.keys(core.contentCache).sort()).toEqual(['b1', 'b3', 'b4'])
  })

  it('removing a book deletes its cache file and closes it', async () => {
    makeCore({ 'bookshelf.json': shelfWith('b1'), 'bookcache/b1.json': cacheOf(2) })
    await core.start()
    await core.open(core.bookshelf.shelves[0].books[0])
    core.removeBook('b1')
    expect(core.openBook.value).toBeNull()
    expect(host.named('RemoveBookCache')).toEqual([['b1']])
    await flush()
    expect(host.store.has('bookcache/b1.json')).toBe(false)
    expect(JSON.parse(host.store.get('bookshelf.json')).shelves[0].books).toEqual([])
  })

  it('debounces progress saves: one save 300 ms after the last request, none before', async () => {
    makeCore({ 'bookshelf.json': shelfWith('b1'), 'bookcache/b1.json': cacheOf(8) })
    await core.start()
    let position = 0
    core.setReader({ position: () => ({ scrollPos: position }) })
    await core.open(core.bookshelf.shelves[0].books[0]) // requests one itself
    const saves = () => host.named('SaveBookshelf').length
    const before = saves()
    for (const step of [0, 100, 250]) {
      await vi.advanceTimersByTimeAsync(step)
      position += 10
      core.requestProgressSave(false)
    }
    await vi.advanceTimersByTimeAsync(299)
    expect(saves()).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    expect(saves()).toBe(before + 1)
    expect(JSON.parse(host.store.get('bookshelf.json')).shelves[0].books[0].scrollPos).toBe(30)
    await vi.advanceTimersByTimeAsync(1000)
    expect(saves()).toBe(before + 1)
  })

  it.each([
    ['back', () => core.back()],
    ['unload', () => core.requestProgressSave(true)],
  ])('saves at once on %s, and the pending save does not follow', async (_, leave) => {
    makeCore({ 'bookshelf.json': shelfWith('b1'), 'bookcache/b1.json': cacheOf(8) })
    await core.start()
    core.setReader({ position: () => ({ scrollPos: 700 }) })
    await core.open(core.bookshelf.shelves[0].books[0])
    const before = host.named('SaveBookshelf').length
    core.requestProgressSave(false)
    leave()
    expect(host.named('SaveBookshelf')).toHaveLength(before + 1)
    expect(JSON.parse(host.named('SaveBookshelf').at(-1)[0]).shelves[0].books[0].scrollPos).toBe(
      700,
    )
    await vi.advanceTimersByTimeAsync(1000)
    expect(host.named('SaveBookshelf')).toHaveLength(before + 1)
  })

  it('saves the reading position through the reader when leaving', async () => {
    makeCore({ 'bookshelf.json': shelfWith('b1'), 'bookcache/b1.json': cacheOf(8) })
    await core.start()
    core.setReader({
      position: () => ({ lastChapter: 4, scrollPos: 900, scrollFrac: 0.25 }),
    })
    await core.open(core.bookshelf.shelves[0].books[0])
    core.back()
    await flush()
    const saved = JSON.parse(host.store.get('bookshelf.json')).shelves[0].books[0]
    expect(saved).toMatchObject({ lastChapter: 4, scrollPos: 900, scrollFrac: 0.25 })
    expect(core.openBook.value).toBeNull()
  })
})

describe("the views' operations", () => {
  it('searches the open book, and keeps the search when the reader is left', async () => {
    makeCore({
      'bookshelf.json': shelfWith('b1'),
      'bookcache/b1.json': JSON.stringify({
        chapters: [
          { title: 'c0', content: '甲乙\n丙' },
          { title: 'c1', content: '丁\n乙戊' },
        ],
      }),
    })
    await core.start()
    await core.open(core.bookshelf.shelves[0].books[0])
    core.setSearchText('乙')
    expect(core.search.results.map(({ ci, pi }) => [ci, pi])).toEqual([
      [0, 0],
      [1, 1],
    ])
    core.back()
    expect(core.search.text).toBe('乙')
    expect(core.search.results).toHaveLength(2)
  })

  it('opening the settings from the bar hides the bar and stops auto-scroll', async () => {
    makeCore()
    await core.start()
    core.toggleToolbar()
    core.startAutoScroll()
    core.toggleSettings()
    expect([core.settingsOpen.value, core.toolbar.value, core.autoScrolling.value]).toEqual([
      true,
      false,
      false,
    ])
  })

  it('shows a custom tray icon only once the host has stored it', async () => {
    makeCore()
    await core.start()
    host.SaveDisguiseIcon = () => Promise.reject('disk full')
    await core.uploadDisguiseIcon('AAAA')
    expect(core.settings.disguiseMode).toBe('none')
    expect(host.named('ApplyDisguise')).toHaveLength(1) // the start-up push
    host.SaveDisguiseIcon = () => Promise.resolve()
    await core.uploadDisguiseIcon('AAAA')
    expect(core.settings.disguiseMode).toBe('custom')
    expect(host.named('ApplyDisguise').at(-1)).toEqual(['custom', '', ''])
  })
})

describe('saving before quitting', () => {
  it('makes the debounced saves at once and quits only when the saves under way are done', async () => {
    makeCore({ 'bookshelf.json': shelfWith('b1'), 'bookcache/b1.json': cacheOf(2) })
    await core.start()
    core.setReader({ position: () => ({ scrollPos: 700 }) })
    await core.open(core.bookshelf.shelves[0].books[0])
    await flush()
    let finishCacheSave
    host.SaveBookCache = (id, text) =>
      new Promise((resolve) => (finishCacheSave = () => resolve(host.store.set(id, text))))
    core.cacheSave('b1') // still being written
    core.settings.fontSize = 23
    core.requestSettingsSave() // within its 300 ms
    core.requestProgressSave(false) // within its 300 ms
    const saves = host.calls.length

    core.quit()
    await flush()
    expect(
      host.calls
        .slice(saves)
        .map((c) => c[0])
        .sort(),
    ).toEqual(['SaveBookshelf', 'SaveSettings'])
    expect(JSON.parse(host.store.get('settings.json')).fontSize).toBe(23)
    expect(JSON.parse(host.store.get('bookshelf.json')).shelves[0].books[0].scrollPos).toBe(700)
    await vi.advanceTimersByTimeAsync(500)
    expect(host.named('Quit')).toEqual([])
    finishCacheSave()
    await flush()
    expect(host.named('Quit')).toEqual([[]])
    await vi.advanceTimersByTimeAsync(1000)
    core.quit() // a second request (the tray while the page quits) changes nothing
    await flush()
    expect(host.named('Quit')).toEqual([[]])
  })

  it('does not wait for a save that never ends for longer than its limit', async () => {
    makeCore()
    await core.start()
    host.SaveSettings = () => new Promise(() => {})
    core.requestSettingsSave()
    core.quit()
    await vi.advanceTimersByTimeAsync(QUIT_FLUSH_LIMIT - 1)
    expect(host.named('Quit')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(host.named('Quit')).toEqual([[]])
  })
})

describe('failed saves', () => {
  it('show the host error once, until a save succeeds again', async () => {
    makeCore()
    await core.start()
    let failing = 'open /home/u/.vessa-reader/bookshelf.json: no space left on device'
    host.SaveBookshelf = () => (failing ? Promise.reject(failing) : Promise.resolve())
    core.addShelf('一')
    await flush()
    expect(core.status.value).toBe(`保存失败: ${failing}`)
    await vi.advanceTimersByTimeAsync(STATUS_TIME)
    core.addShelf('二') // fails again: not shown again
    await flush()
    expect(core.status.value).toBe('')
    failing = ''
    core.addShelf('三')
    await flush()
    failing = 'open /home/u/.vessa-reader/bookshelf.json: read-only file system'
    core.addShelf('四')
    await flush()
    expect(core.status.value).toBe(`保存失败: ${failing}`)
    // The state in memory is kept for the next save.
    expect(core.bookshelf.shelves.map((s) => s.name)).toContain('二')
  })
})
