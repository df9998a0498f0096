import { describe, it, expect } from 'vitest'
import {
  DEFAULT_SETTINGS,
  SETTINGS_KEYS,
  addFont,
  applyTheme,
  effectiveColours,
  fontStack,
  settingsFromText,
  settingsToText,
} from '../../src/lib/settings.js'

describe('settingsFromText', () => {
  it.each([
    [43, 45],
    [42.5, 45],
    [7, 10],
    [1000, 200],
    ['fast', 40],
    [null, 40],
    [40, 40],
  ])('autoScrollSpeed %j becomes %j', (stored, loaded) => {
    expect(settingsFromText(JSON.stringify({ autoScrollSpeed: stored })).autoScrollSpeed).toBe(
      loaded,
    )
  })

  it('fills the 24 keys a file lacks with their defaults', () => {
    const s = settingsFromText('{"fontSize":20}')
    expect(s).toEqual({ ...DEFAULT_SETTINGS, fontSize: 20 })
    expect(Object.keys(JSON.parse(settingsToText(s)))).toEqual(SETTINGS_KEYS)
  })

  it.each(['', 'not json', '[1,2]', 'null', '"text"', '{"fontSize":'])(
    '%j gives the defaults',
    (text) => {
      expect(settingsFromText(text)).toEqual(DEFAULT_SETTINGS)
    },
  )

  it('takes a stored value unchanged whatever its type', () => {
    expect(settingsFromText('{"fontSize":"huge","fonts":null}')).toMatchObject({
      fontSize: 'huge',
      fonts: null,
    })
  })

  it('turns the old theme "night" into "dark" with the dark colours', () => {
    const s = settingsFromText('{"theme":"night","bgColor":"#123456"}')
    expect(s).toMatchObject({
      theme: 'dark',
      bgColor: '#1e1e1e',
      textColor: '#c8c8c8',
      chapterTitleColor: '#9a9a9a',
    })
  })

  it('writes unknown keys back after the known ones', () => {
    const s = settingsFromText('{"zoom":2,"fontSize":20,"__proto__":{"x":1}}')
    const keys = Object.keys(JSON.parse(settingsToText(s)))
    expect(keys).toEqual([...SETTINGS_KEYS, 'zoom', '__proto__'])
    expect(JSON.parse(settingsToText(s)).zoom).toBe(2)
    expect({}.x).toBeUndefined()
  })
})

describe('themes and colours', () => {
  it('uses the preset colours over the stored ones', () => {
    const s = settingsFromText('{"theme":"paper","bgColor":"#000000"}')
    expect(effectiveColours(s, false).bg).toBe('#f5f1e8')
    s.theme = 'custom'
    expect(effectiveColours(s, false).bg).toBe('#000000')
  })

  it('starts the custom colours from the last preset', () => {
    const s = settingsFromText('')
    applyTheme(s, 'eye')
    applyTheme(s, 'custom')
    expect(effectiveColours(s, false)).toEqual({
      bg: '#cce8cf',
      text: '#33372c',
      chapter: '#4a5540',
    })
  })

  it.each([
    ['night override', 'dark', true, { bg: '#0f0f0f', text: '#dcdcdc', chapter: '#9a9a9a' }],
    ['unknown theme', 'sepia', false, { bg: '#f5f1e8', text: '#2c2418', chapter: '#5c4f38' }],
    ['light', 'light', false, { bg: '#ffffff', text: '#222222', chapter: '#444444' }],
  ])('%s', (_, theme, night, colours) => {
    expect(effectiveColours({ ...DEFAULT_SETTINGS, theme }, night)).toEqual(colours)
  })
})

describe('fonts', () => {
  const s = { ...DEFAULT_SETTINGS, fonts: [{ name: 'Kai', dataUrl: 'data:font/ttf;base64,AA==' }] }

  it.each([
    ['default', '"Microsoft YaHei", "PingFang SC", "Noto Serif CJK SC", sans-serif'],
    ['serif', 'Georgia, "Songti SC", SimSun, serif'],
    ['Kai', '"Kai", sans-serif'],
    ['Gone', '"Microsoft YaHei", sans-serif'],
  ])('font stack of %s', (family, stack) => {
    expect(fontStack(s, family)).toBe(stack)
  })

  it('adding a known name keeps the old data and selects it', () => {
    const t = structuredClone(s)
    expect(addFont(t, 'Kai', 'data:font/ttf;base64,BB==')).toBeNull()
    expect(t.fonts).toEqual(s.fonts)
    expect(t.fontFamily).toBe('Kai')
    expect(addFont(t, 'Song', 'data:font/otf;base64,CC==')).toEqual({
      name: 'Song',
      dataUrl: 'data:font/otf;base64,CC==',
    })
    expect(t.fonts.map((f) => f.name)).toEqual(['Kai', 'Song'])
  })
})
