// A long book made from the real texts of the corpus (without it, from
// made-up text of the same kind), for the reader's browser tests and its
// benchmark: the body lines are dealt out in order to numbered chapters ("第N章 …", N from 1) of about `charsPerChapter`
// characters each (UTF-16 units), already in the page's normalised form.
//
//   const chapters = longBook({ chapters: 3000, charsPerChapter: 1700 })
//   const files = shelfFiles([{ id: 'b1', name: '长篇', chapters, record: { lastChapter: 57 } }])
//   startReader({ configFiles: files })
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { corpus, corpusMissing } from './corpus.js'

const SOURCES = ['zh-Hans_hongloumeng.txt', 'zh-Hans_xiyouji.txt', 'zh-Hans_sanguoyanyi.txt']

// Without the corpus (a clone on its own), lines of made-up text stand in:
// the same characters and punctuation, lengths from 12 to 140, and no two
// lines alike, so a search for a line's start finds that line.
function madeUpLines(count = 20000) {
  const pool =
    '天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙珠称夜光果珍李柰菜重芥姜海咸河淡鳞潜羽翔'
  const out = []
  let seed = 12345
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648)
  for (let i = 0; i < count; i++) {
    const length = 12 + (next() % 129)
    let line = ''
    for (let k = 0; k < length; k++) {
      line += k > 0 && next() % 11 === 0 ? '，' : pool[next() % pool.length]
    }
    out.push(line + '。')
  }
  return out
}

let lines = null
function bodyLines() {
  if (lines) return lines
  if (corpusMissing) return (lines = madeUpLines())
  lines = []
  for (const name of SOURCES) {
    for (const line of readFileSync(join(corpus, 'txt', name), 'utf8').split(/\r?\n/)) {
      const t = line.trim()
      // Body text only: the corpus's own headings are not this book's.
      if (t && !/^第.{1,8}回/.test(t)) lines.push(t)
    }
  }
  return lines
}

export function longBook({ chapters = 3000, charsPerChapter = 1700, paragraphCap = 200 } = {}) {
  const source = bodyLines()
  const out = []
  let next = 0
  for (let c = 1; c <= chapters; c++) {
    const paragraphs = []
    let size = 0
    // Chapters of uneven length, as in a real novel (0.75 … 1.25 of the mean).
    const want = Math.round(charsPerChapter * (0.75 + ((c * 7919) % 500) / 1000))
    while (size < want && paragraphs.length < paragraphCap) {
      let line = source[next++ % source.length]
      if (size + line.length > want) line = line.slice(0, Math.max(1, want - size))
      paragraphs.push(line)
      size += line.length
    }
    out.push({
      title: `第${c}章 ${source[c % source.length].slice(0, 8)}`,
      content: '',
      paragraphs,
    })
  }
  return out
}

/**
 * Config files holding the books on the default shelf, each with its cache
 * file: books are { id, name, chapters, record (fields of the book record),
 * heights (the cache entry's, or none) }.
 */
export function shelfFiles(books) {
  const files = {}
  const records = books.map(({ id, name, chapters, record = {}, heights }) => {
    files[`bookcache/${id}.json`] = JSON.stringify(heights ? { chapters, heights } : { chapters })
    return {
      id,
      name,
      format: '.txt',
      lastChapter: 0,
      scrollPos: 0,
      lastReadAt: 1700000000000,
      totalChapters: chapters.length,
      ...record,
    }
  })
  files['bookshelf.json'] = JSON.stringify({
    shelves: [{ id: 'default', name: '默认书架', books: records }],
    activeShelf: 'default',
  })
  return files
}
