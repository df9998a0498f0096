// The settings record: defaults, the settings file, themes, fonts.

import { parseJsonObject } from './json.js'

export const DEFAULT_SETTINGS = Object.freeze({
  fontSize: 18,
  lineHeight: 1.8,
  paraSpacing: 12,
  marginX: 48,
  marginY: 24,
  indent: 2,
  fontFamily: 'default',
  textColor: '#2c2418',
  bgColor: '#f5f1e8',
  theme: 'paper',
  chapterTitleSize: 22,
  chapterTitleColor: '#5c4f38',
  chapterAlign: 'center',
  fonts: Object.freeze([]),
  titleBold: false,
  letterSpacing: 0,
  bodyBold: false,
  alwaysOnTop: false,
  keepLines: 2,
  bossKeyEnabled: true,
  bossKeyCombo: 'Escape',
  useMouseMiddle: false,
  autoScrollSpeed: 40,
  disguiseMode: 'none',
  disguiseName: '',
})

export const SETTINGS_KEYS = Object.keys(DEFAULT_SETTINGS)

export const THEMES = Object.freeze({
  paper: { label: '纸张', bg: '#f5f1e8', text: '#2c2418', chapter: '#5c4f38' },
  light: { label: '浅色', bg: '#ffffff', text: '#222222', chapter: '#444444' },
  dark: { label: '深色', bg: '#1e1e1e', text: '#c8c8c8', chapter: '#9a9a9a' },
  eye: { label: '护眼', bg: '#cce8cf', text: '#33372c', chapter: '#4a5540' },
})

export const THEME_KEYS = Object.keys(THEMES)

const NIGHT_COLOURS = Object.freeze({ bg: '#0f0f0f', text: '#dcdcdc', chapter: '#9a9a9a' })

export const SETTINGS_SAVE_DELAY = 300

/** A fresh record holding the defaults (the font list is a new array). */
export function defaultSettings() {
  return { ...DEFAULT_SETTINGS, fonts: [] }
}

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k)

function setKey(record, key, value) {
  // defineProperty, so that a key named "__proto__" in the file stays a key.
  Object.defineProperty(record, key, {
    value,
    enumerable: true,
    writable: true,
    configurable: true,
  })
}

/**
 * The settings record for the text of the settings file: the defaults, with
 * every key of the file copied over, then normalised. An empty text, a text
 * that is not JSON or JSON that is not an object gives the defaults.
 */
export function settingsFromText(text) {
  const record = defaultSettings()
  const parsed = parseJsonObject(text)
  if (!parsed) return record
  for (const key of Object.keys(parsed)) setKey(record, key, parsed[key])
  normaliseSettings(record)
  return record
}

export function normaliseAutoScrollSpeed(value) {
  if (typeof value !== 'number' || Number.isNaN(value)) return 40
  return Math.min(200, Math.max(10, Math.round(value / 5) * 5))
}

/** Fixes the values the loaded file may hold out of range or outdated. */
export function normaliseSettings(record) {
  record.autoScrollSpeed = normaliseAutoScrollSpeed(record.autoScrollSpeed)
  if (record.theme === 'night') {
    record.theme = 'dark'
    copyThemeColours(record, THEMES.dark)
  }
}

function copyThemeColours(record, theme) {
  record.bgColor = theme.bg
  record.textColor = theme.text
  record.chapterTitleColor = theme.chapter
}

/** The text of the settings file: the known keys in order, then the others. */
export function settingsToText(record) {
  const out = {}
  for (const key of SETTINGS_KEYS) if (hasOwn(record, key)) out[key] = record[key]
  for (const key of Object.keys(record)) if (!hasOwn(out, key)) setKey(out, key, record[key])
  return JSON.stringify(out)
}

/**
 * Copies the keys of `loaded` into the (reactive) record in place, so that
 * watchers of the record see the loaded values.
 */
export function assignSettings(record, loaded) {
  for (const key of Object.keys(loaded)) {
    if (key === '__proto__') setKey(record, key, loaded[key])
    else record[key] = loaded[key]
  }
}

/** Makes `key` the theme; a preset also becomes the custom colours. */
export function applyTheme(record, key) {
  record.theme = key
  if (key !== 'custom' && hasOwn(THEMES, key)) copyThemeColours(record, THEMES[key])
}

/** The reading colours { bg, text, chapter } in effect. */
export function effectiveColours(record, nightOverride) {
  if (nightOverride) return { ...NIGHT_COLOURS }
  if (record.theme === 'custom') {
    return { bg: record.bgColor, text: record.textColor, chapter: record.chapterTitleColor }
  }
  const theme = hasOwn(THEMES, record.theme) ? THEMES[record.theme] : THEMES.paper
  return { bg: theme.bg, text: theme.text, chapter: theme.chapter }
}

const quote = (name) => `"${String(name).replace(/["\\]/g, '\\$&')}"`

/** The CSS font-family list for a `fontFamily` value. */
export function fontStack(record, family) {
  if (family === 'default')
    return '"Microsoft YaHei", "PingFang SC", "Noto Serif CJK SC", sans-serif'
  if (family === 'serif') return 'Georgia, "Songti SC", SimSun, serif'
  const fonts = Array.isArray(record.fonts) ? record.fonts : []
  if (fonts.some((f) => f && f.name === family)) return `${quote(family)}, sans-serif`
  return '"Microsoft YaHei", sans-serif'
}

/**
 * Adds a custom font entry ({ name, file }) unless one of that name exists
 * (the old one stays), and selects it. Returns the new entry, or null when
 * the name was known.
 */
export function addFont(record, entry) {
  if (!Array.isArray(record.fonts)) record.fonts = []
  let added = null
  if (!record.fonts.some((f) => f && f.name === entry.name)) {
    added = { ...entry }
    record.fonts.push(added)
  }
  record.fontFamily = entry.name
  return added
}

// The settings panel's controls

/**
 * The steppers of the settings panel, by settings key: each click moves by
 * `step`, snaps to multiples of `grid`, stays within min..max and keeps
 * `decimals` decimals.
 */
const STEPPER_ROWS = [
  // label, key, step, min, max, grid, decimals, unit
  ['标题字号', 'chapterTitleSize', 1, 14, 48, 1, 0, 'px'],
  ['正文字号', 'fontSize', 1, 12, 36, 1, 0, 'px'],
  ['首行缩进', 'indent', 0.5, 0, 4, 0.5, 1, 'em'],
  ['左右边距', 'marginX', 2, 8, 120, 1, 0, 'px'],
  ['字距', 'letterSpacing', 0.5, 0, 8, 0.5, 1, 'px'],
  ['行距', 'lineHeight', 0.1, 1.2, 3, 0.1, 1, '×'],
  ['段距', 'paraSpacing', 1, 0, 40, 1, 0, 'px'],
  ['翻页留行', 'keepLines', 1, 0, 8, 1, 0, '行'],
  ['滚屏速度', 'autoScrollSpeed', 5, 10, 200, 5, 0, 'px/s'],
]
export const STEPPERS = Object.freeze(
  Object.fromEntries(
    STEPPER_ROWS.map(([label, key, step, min, max, grid, decimals, unit]) => [
      key,
      Object.freeze({ label, key, step, min, max, grid, decimals, unit }),
    ]),
  ),
)

/**
 * The value after one click (`direction` +1 or −1). A stored value that is
 * no finite number (the file may hold anything) steps from the key's default.
 */
export function stepValue(stepper, value, direction) {
  const current = Number.isFinite(value) ? value : DEFAULT_SETTINGS[stepper.key]
  const { step, grid, min, max, decimals } = stepper
  const snapped = Math.round((current + direction * step) / grid) * grid
  const scale = 10 ** decimals
  return Math.round(Math.min(max, Math.max(min, snapped)) * scale) / scale
}

/** A font file's family name: without ".ttf" or ".otf" written in one case. */
export function fontNameOf(fileName) {
  return fileName.replace(/\.(ttf|otf|TTF|OTF)$/, '')
}

/**
 * The font list entry for a font file kept in the config folder's fonts
 * folder: { name, file }, the file named by the font and its kind. The
 * settings name the file; its bytes never enter the settings file.
 */
export function fontFileEntry(fileName) {
  const name = fontNameOf(fileName)
  const kind = fileName.toLowerCase().endsWith('.otf') ? 'otf' : 'ttf'
  // Nothing that could lead out of the folder, or name nothing.
  const base = name.replace(/[/\\\0]/g, '_').replace(/\.{2,}/g, '.') || 'font'
  return { name, file: `${base}.${kind}` }
}

/** The data URL a font face loads from a font file's Base64. */
export function fontDataUrl(file, base64) {
  const kind = String(file).toLowerCase().endsWith('.otf') ? 'otf' : 'ttf'
  return `data:font/${kind};base64,${base64}`
}

/**
 * The font entries of an older settings file that carry the font's bytes
 * themselves: [{ entry, file, base64 }], each with the file it moves to.
 */
export function embeddedFonts(record) {
  const fonts = Array.isArray(record.fonts) ? record.fonts : []
  const out = []
  for (const entry of fonts) {
    if (!entry || typeof entry.name !== 'string' || typeof entry.dataUrl !== 'string') continue
    const m = /^data:font\/(\w+);base64,/.exec(entry.dataUrl)
    if (!m) continue
    const { file } = fontFileEntry(`${entry.name}.${m[1] === 'otf' ? 'otf' : 'ttf'}`)
    out.push({ entry, file, base64: entry.dataUrl.slice(m[0].length) })
  }
  return out
}

/**
 * The boss-key chord of a key press: "Ctrl" (Control or the meta key),
 * "Alt", "Shift", then the key, joined by "+". A space is "Space" and a
 * one-character key is upper-cased.
 */
export function chordOf({ key, ctrlKey, metaKey, altKey, shiftKey }) {
  const parts = []
  if (ctrlKey || metaKey) parts.push('Ctrl')
  if (altKey) parts.push('Alt')
  if (shiftKey) parts.push('Shift')
  if (key === ' ') parts.push('Space')
  else if (key.length === 1) parts.push(key.toUpperCase())
  else parts.push(key)
  return parts.join('+')
}
