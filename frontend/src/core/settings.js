// The settings record: loaded at start-up, saved 300 ms after the last
// change, and its window and stealth keys pushed to the host whenever they
// change.
import { reactive, watch } from 'vue'
import {
  SETTINGS_SAVE_DELAY,
  addFont as addFontEntry,
  applyTheme as applyThemeKey,
  assignSettings,
  defaultSettings,
  embeddedFonts,
  fontDataUrl,
  fontFileEntry,
  settingsFromText,
  settingsToText,
} from '../lib/settings.js'
import { fireAndForget } from './calls.js'

/**
 * `registerFont({ name, dataUrl })` makes a font face of the settings usable.
 * Font files live in the config folder's fonts/ folder; the settings name
 * them ({ name, file }).
 */
export function createSettings(host, saves, registerFont) {
  const settings = reactive(defaultSettings())

  async function load() {
    try {
      assignSettings(settings, settingsFromText(await host.LoadSettings()))
    } catch {
      // The defaults stay; nothing is shown.
    }
  }

  function register(name, dataUrl) {
    // A broken entry must not hold up the other fonts.
    try {
      registerFont({ name, dataUrl })
    } catch (err) {
      console.error('font not registered', err)
    }
  }

  /**
   * Makes the settings' fonts usable, once the bookshelf is shown: fonts an
   * older settings file embeds move to their files first (the entry keeps its
   * bytes when the move fails), then every font file is read.
   */
  async function loadFonts() {
    const registered = new Set()
    let moved = false
    for (const { entry, file, base64 } of embeddedFonts(settings)) {
      try {
        await host.SaveFont(file, base64)
      } catch (err) {
        console.error(`font ${entry.name} not moved to its file`, err)
        continue
      }
      register(entry.name, entry.dataUrl)
      registered.add(entry)
      delete entry.dataUrl
      entry.file = file
      moved = true
    }
    if (moved) requestSave()
    const fonts = Array.isArray(settings.fonts) ? [...settings.fonts] : []
    for (const font of fonts) {
      if (!font || typeof font.name !== 'string' || registered.has(font)) continue
      if (typeof font.dataUrl === 'string') {
        register(font.name, font.dataUrl) // still embedded: its move failed
      } else if (typeof font.file === 'string') {
        try {
          register(font.name, fontDataUrl(font.file, await host.LoadFont(font.file)))
        } catch (err) {
          console.error(`font ${font.name} not loaded`, err)
        }
      }
    }
  }

  function requestSave() {
    saves.later('settings', SETTINGS_SAVE_DELAY, () =>
      saves.call(host.SaveSettings, settingsToText(settings)),
    )
  }

  function set(key, value) {
    settings[key] = value
    requestSave()
  }

  function applyTheme(key) {
    applyThemeKey(settings, key)
    requestSave()
  }

  /** A font file chosen in the settings panel: its name and the Base64 of its bytes. */
  async function addFont(fileName, base64) {
    const entry = fontFileEntry(fileName)
    const known =
      Array.isArray(settings.fonts) && settings.fonts.some((f) => f?.name === entry.name)
    if (!known) {
      try {
        await host.SaveFont(entry.file, base64)
      } catch (err) {
        // The settings keep no font without its file; the user is shown nothing.
        console.error('font file not saved', err)
        return
      }
    }
    const added = addFontEntry(settings, entry)
    if (added) register(added.name, fontDataUrl(added.file, base64))
    requestSave()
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

  /** Stores a custom tray icon (Base64 of the file) and shows it. */
  async function uploadDisguiseIcon(base64) {
    try {
      await host.SaveDisguiseIcon(base64)
    } catch (err) {
      // The host keeps the previous icon; the user is shown nothing.
      console.error('disguise icon not saved', err)
      return
    }
    settings.disguiseMode = 'custom'
    pushes.disguise()
  }

  function pushAll() {
    for (const push of Object.values(pushes)) push()
  }

  /** Pushes each key as it changes; returns the functions that stop watching. */
  function watchPushes() {
    const flush = 'sync'
    return [
      watch(() => settings.alwaysOnTop, pushes.alwaysOnTop, { flush }),
      watch([() => settings.bossKeyEnabled, () => settings.bossKeyCombo], pushes.bossKey, {
        flush,
      }),
      watch(() => settings.useMouseMiddle, pushes.mouse, { flush }),
      watch([() => settings.disguiseMode, () => settings.disguiseName], pushes.disguise, { flush }),
    ]
  }

  return {
    settings,
    load,
    loadFonts,
    requestSave,
    set,
    applyTheme,
    addFont,
    uploadDisguiseIcon,
    pushAll,
    watchPushes,
  }
}
