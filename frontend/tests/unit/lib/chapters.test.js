import { describe, it, expect } from 'vitest'
import {
  normaliseChapters,
  removeLeadingTitle,
  splitParagraphs,
} from '../../../src/lib/chapters.js'

const lines = (n, prefix = 'p') => Array.from({ length: n }, (_, i) => `${prefix}${i}`).join('\n')

describe('normaliseChapters', () => {
  it.each([
    [450, ['第一章', 200], ['第一章（2）', 200], ['第一章（3）', 50]],
    [200, ['第一章', 200]],
    [201, ['第一章', 200], ['第一章（2）', 1]],
    [0, ['第一章', 0]],
  ])('a chapter of %i paragraphs', (n, ...pieces) => {
    const chapters = [{ title: '第一章', content: lines(n) }]
    normaliseChapters(chapters)
    expect(chapters.map((c) => [c.title, c.paragraphs.length])).toEqual(pieces)
    expect(chapters.every((c) => c.content === '')).toBe(true)
    expect(chapters.flatMap((c) => c.paragraphs)).toEqual(splitParagraphs(lines(n)))
  })

  it('leaves a normalised list unchanged and keeps the field order', () => {
    const chapters = [
      { title: '甲', content: '\r\n 一 \r\n\r\n二\n' },
      { title: '乙', content: lines(450) },
    ]
    normaliseChapters(chapters)
    const once = JSON.stringify(chapters)
    normaliseChapters(chapters)
    expect(JSON.stringify(chapters)).toBe(once)
    expect(Object.keys(chapters[0])).toEqual(['title', 'content', 'paragraphs'])
    expect(chapters[0].paragraphs).toEqual(['一', '二'])
  })

  it('keeps image markers as paragraphs of their own', () => {
    const chapters = [{ title: 'Pictures', content: 'text\n[[IMG:data:image/png;base64,AAAA]]' }]
    normaliseChapters(chapters)
    expect(chapters[0].paragraphs).toEqual(['text', '[[IMG:data:image/png;base64,AAAA]]'])
  })
})

describe('removeLeadingTitle', () => {
  it.each([
    [
      'title and colon before the text',
      '第一章 夜行',
      '第一章 夜行：天黑了。\n下一行',
      '天黑了。\n下一行',
    ],
    ['a line equal to the title, spaces aside', '第一章 夜行', '\n  第一章夜行 \n正文', '正文'],
    ['white space inside the title only', '第一章夜行', '第一章　夜行 — 正文', '正文'],
    ['punctuation run after the title', 'Chapter 1', 'Chapter 1 . - ! Rain', 'Rain'],
    ['case matters', 'Chapter 1', 'chapter 1: rain', 'chapter 1: rain'],
    ['a longer title than the line', '第一章 夜行记', '第一章 夜行', '第一章 夜行'],
    ['the title in the middle of the line', '夜行', '他在夜行', '他在夜行'],
    ['an empty title', '  ', '  ：正文', '  ：正文'],
    ['no text', '第一章', '\n \n', '\n \n'],
  ])('%s', (_, title, content, after) => {
    const ch = { title, content }
    removeLeadingTitle(ch)
    expect(ch.content).toBe(after)
  })

  it('recomputes an existing paragraph list, even an empty one', () => {
    const ch = { title: 'A', content: 'A: one\ntwo', paragraphs: [] }
    removeLeadingTitle(ch)
    expect(ch.paragraphs).toEqual(['one', 'two'])
  })
})
