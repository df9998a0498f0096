import { describe, it, expect } from 'vitest'
import { reactive, toRaw } from 'vue'
import { hexToHsv, hsvToHex } from '../../../src/lib/colour.js'
import {
  DEFAULT_SETTINGS,
  SETTINGS_KEYS,
  STEPPERS,
  addFont,
  applyTheme,
  assignSettings,
  chordOf,
  defaultSettings,
  effectiveColours,
  fontFileEntry,
  fontDataUrl,
  embeddedFonts,
  fontStack,
  settingsFromText,
  settingsToText,
  stepValue,
} from '../../../src/lib/settings.js'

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

  it('keeps a "__proto__" key as an ordinary key of the live record and writes it back', () => {
    // As the page loads: the file's record copied into the reactive one.
    const record = reactive(defaultSettings())
    assignSettings(record, settingsFromText('{"__proto__":{"fontSize":99,"x":1},"zoom":2}'))
    const raw = toRaw(record)
    expect(Object.getPrototypeOf(raw)).toBe(Object.prototype)
    expect(Object.keys(raw)).toContain('__proto__')
    expect(record.fontSize).toBe(18)
    expect(record.x).toBeUndefined()
    expect({}.x).toBeUndefined()

    record.fontSize = 20
    const saved = JSON.parse(settingsToText(record))
    expect(Object.keys(saved).slice(-2)).toEqual(['__proto__', 'zoom'])
    expect(Object.getOwnPropertyDescriptor(saved, '__proto__').value).toEqual({
      fontSize: 99,
      x: 1,
    })
    expect(saved.fontSize).toBe(20)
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

  it('adding a known name keeps the old entry and selects it', () => {
    const t = structuredClone(s)
    expect(addFont(t, { name: 'Kai', file: 'Kai.ttf' })).toBeNull()
    expect(t.fonts).toEqual(s.fonts)
    expect(t.fontFamily).toBe('Kai')
    expect(addFont(t, { name: 'Song', file: 'Song.otf' })).toEqual({
      name: 'Song',
      file: 'Song.otf',
    })
    expect(t.fonts.map((f) => f.name)).toEqual(['Kai', 'Song'])
  })
})

describe('settings panel controls', () => {
  it.each([
    ['Kai.ttf', 'Kai', 'Kai.ttf'],
    ['Kai.TTF', 'Kai', 'Kai.ttf'],
    ['Song.otf', 'Song', 'Song.otf'],
    ['Song.OTF', 'Song', 'Song.otf'],
    // An extension in mixed case stays part of the name.
    ['Hei.Ttf', 'Hei.Ttf', 'Hei.Ttf.ttf'],
    ['Hei.oTF', 'Hei.oTF', 'Hei.oTF.otf'],
    ['a.b.ttf', 'a.b', 'a.b.ttf'],
    ['NoExt', 'NoExt', 'NoExt.ttf'],
    ['Font.woff', 'Font.woff', 'Font.woff.ttf'],
  ])('font file %s is the font %s in the file %s', (chosen, name, file) => {
    expect(fontFileEntry(chosen)).toEqual({ name, file })
  })
})

describe('font files', () => {
  it.each([
    ['思源宋体.otf', '思源宋体', '思源宋体.otf'],
    ['Kai.TTF', 'Kai', 'Kai.ttf'],
    ['Font.woff', 'Font.woff', 'Font.woff.ttf'],
    // Nothing that leads out of the fonts folder.
    ['../x.ttf', '../x', '._x.ttf'],
    ['a/..\\b.otf', 'a/..\\b', 'a_._b.otf'],
    ['.ttf', '', 'font.ttf'],
  ])('%s is the font %s in the file %s', (chosen, name, file) => {
    expect(fontFileEntry(chosen)).toEqual({ name, file })
  })

  it('finds the fonts an older settings file embeds, with the files they move to', () => {
    const record = {
      fonts: [
        { name: 'Kai', dataUrl: 'data:font/ttf;base64,AAEC' },
        { name: 'Song', file: 'Song.otf' },
        { name: 'Hei', dataUrl: 'data:font/otf;base64,BB==' },
        { name: 'Bad', dataUrl: 'not a data URL' },
        null,
      ],
    }
    expect(embeddedFonts(record)).toEqual([
      { entry: record.fonts[0], file: 'Kai.ttf', base64: 'AAEC' },
      { entry: record.fonts[2], file: 'Hei.otf', base64: 'BB==' },
    ])
    expect(embeddedFonts({ fonts: 'x' })).toEqual([])
    expect(fontDataUrl('Hei.otf', 'BB==')).toBe('data:font/otf;base64,BB==')
  })
})

describe('colour picker model', () => {
  it.each(['#000000', '#ffffff', '#ff0000', '#1e90ff', '#cce8cf', '#7a9460', '#fe01ab', '#010203'])(
    '%s survives the trip through HSV',
    (hex) => {
      expect(hsvToHex(hexToHsv(hex))).toBe(hex)
    },
  )

  it.each([
    ['#FF8000', { h: (60 * 128) / 255, s: 1, v: 1 }],
    ['00ff00', { h: 120, s: 1, v: 1 }],
    ['#FF0080', { h: 360 - (60 * 128) / 255, s: 1, v: 1 }],
    ['#808080', { h: 0, s: 0, v: 128 / 255 }],
    ['#fff', { h: 0, s: 0, v: 0 }],
    ['red', { h: 0, s: 0, v: 0 }],
    ['', { h: 0, s: 0, v: 0 }],
    [' #0000ff ', { h: 240, s: 1, v: 1 }],
  ])('%j reads as %j', (hex, expected) => {
    const got = hexToHsv(hex)
    for (const k of ['h', 's', 'v']) expect(got[k]).toBeCloseTo(expected[k], 9)
  })

  it.each([
    [{ h: 0, s: 1, v: 1 }, '#ff0000'],
    [{ h: 360, s: 1, v: 1 }, '#ff0000'],
    [{ h: 210, s: 0.5, v: 0.8 }, '#6699cc'],
    // A grey keeps no hue: written out and read back, its hue is 0.
    [{ h: 200, s: 0, v: 0.5 }, '#808080'],
  ])('%j is written as %s', (hsv, hex) => {
    expect(hsvToHex(hsv)).toBe(hex)
  })

  it('loses the hue of a grey or of black', () => {
    expect(hexToHsv(hsvToHex({ h: 200, s: 0, v: 0.7 })).h).toBe(0)
    expect(hexToHsv(hsvToHex({ h: 200, s: 1, v: 0 })).h).toBe(0)
  })
})
