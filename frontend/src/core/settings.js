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
  settingsFromText,
  settingsToText,
} from '../lib/settings.js'
import { fireAndForget } from './calls.js'

/** `registerFont({ name, dataUrl })` makes a font face of the settings usable. */
export function createSettings(host, saves, registerFont) {
  const settings = reactive(defaultSettings())

  async function load() {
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

  function addFont(name, dataUrl) {
    const added = addFontEntry(settings, name, dataUrl)
    if (added) registerFont(added)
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
    requestSave,
    set,
    applyTheme,
    addFont,
    uploadDisguiseIcon,
    pushAll,
    watchPushes,
  }
}
