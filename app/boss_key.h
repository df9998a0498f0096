// The keyboard boss key: one system-wide chord (hotkey id 1, no window) that
// hides the reader window at once and brings it back on the next press.
//
// Each registration lives on a hotkey thread of its own, because WM_HOTKEY
// for a hotkey without a window reaches only the registering thread's queue.
// SetBossKey stops the newest loop before it starts the next one, also a loop
// that is still registering: the loop creates its message queue and then
// publishes its thread id against its own loop number in `keyLoopThreadId`;
// a stop takes that slot over, so either the stop finds the thread id and its
// WM_QUIT lands in an existing queue, or the loop finds its number gone and
// releases its hotkey at once instead of waiting for messages.
//
// A stopped loop lets go of its chord on its own thread, so its successor
// may find the chord still taken (the page sets the boss key twice as it
// starts; on a busy machine the old thread may not have run yet). While an
// older loop is alive, a refused registration is tried again until that loop
// has ended or this one is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/window_state.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "os/os.h"

namespace vessa {
class App;

struct BossKeyState {
  os::Lock mu;  // the boss-key lock; held by SetBossKey for its whole call

  bool keyLoopRunning GUARDED_BY(mu) = false;      // a loop has been started and has not ended
  std::uint32_t keyLoopNumber GUARDED_BY(mu) = 0;  // the newest loop started
  // The current loop's thread: its number in the high 32 bits, its thread id
  // (0 until it has registered and can take messages) in the low 32 bits.
  std::atomic<std::uint64_t> keyLoopThreadId{0};
  // Loops started that have not yet let go of their chord (or given up).
  std::atomic<int> keyLoopsAlive{0};
};

extern BossKeyState bossKey;

struct HotkeyChord {
  os::UINT modifiers = 0;
  os::UINT vk = 0;
};

// "Ctrl+Alt+Z" → {MOD_CONTROL | MOD_ALT, 'Z'}; parts are lower-cased and
// trimmed, empty parts skipped, the last non-modifier part is the key.
Result<HotkeyChord> parseHotkeyCombo(const std::string& chord);
// Virtual-key code of a lower-case key name; "不支持的按键: <name>" otherwise.
Result<os::UINT> keyToVk(const std::string& name);

// Body of a hotkey thread; `number` is the loop's number from SetBossKey.
void bossKeyLoop(App& app, os::UINT modifiers, os::UINT vk, std::uint32_t number)
    EXCLUDES(bossKey.mu, winState.mu);

// The boss hide: records the geometry, hides the window, emits
// `window:hidden`; nothing when the window is hidden already.
void bossHide(App& app) EXCLUDES(winState.mu);

}  // namespace vessa
