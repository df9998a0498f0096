/*
 * Turns the page's boss-key chord into hotkey modifier bits and a virtual-key code, and runs each
 * registration on a hotkey thread of its own. SetBossKey holds bossKey.mu while it stops the
 * current loop, numbers the next one and starts it. bossKeyLoop registers the chord, claims its
 * slot in keyLoopThreadId and toggles hide or restore on each press. endLoop lets a finished loop
 * clear the shared state only while that state is still its own.
 */
#include "app/boss_key.h"

#include <string_view>

#include "app/app.h"
#include "app/window_state.h"
#include "base/utf8.h"

namespace vessa {

using namespace os;

BossKeyState bossKey;

namespace {

constexpr int kHotkeyId = 1;
constexpr DWORD kStopPauseMs = 60;
constexpr DWORD kRegisterRetryMs = 20;

struct Modifier {
  std::string_view word;
  UINT bit;
};
// "cmd" yields the same bit as "ctrl"; bits are OR-ed, so a repeated modifier such as
// "ctrl+control" is harmless.
constexpr Modifier kModifiers[] = {
    {"alt", MOD_ALT},     {"ctrl", MOD_CONTROL}, {"control", MOD_CONTROL}, {"cmd", MOD_CONTROL},
    {"shift", MOD_SHIFT}, {"win", MOD_WIN},      {"super", MOD_WIN},
};

struct NamedKey {
  std::string_view name;
  UINT vk;
};
constexpr NamedKey kNamedKeys[] = {
    {"f1", 0x70},          {"f2", 0x71},         {"f3", 0x72},          {"f4", 0x73},
    {"f5", 0x74},          {"f6", 0x75},         {"f7", 0x76},          {"f8", 0x77},
    {"f9", 0x78},          {"f10", VK_F10},      {"f11", VK_F11},       {"f12", VK_F12},
    {"tab", VK_TAB},       {"enter", VK_RETURN}, {"return", VK_RETURN}, {"space", VK_SPACE},
    {"escape", VK_ESCAPE},
};

// Clears the running state of loop `number` unless a newer loop (or a stop)
// has taken over since.
void endLoop(std::uint32_t number) {
  MutexLock lock(bossKey.mu);
  // A stale loop changes nothing: loop 3 ending after loop 4 has started finds keyLoopNumber 4 and
  // returns.
  if (bossKey.keyLoopNumber != number || !bossKey.keyLoopRunning) return;
  bossKey.keyLoopRunning = false;
  bossKey.keyLoopThreadId.store(0);
}

}  // namespace

Result<UINT> keyToVk(const std::string& name) {
  for (const auto& key : kNamedKeys) {
    if (key.name == name) return Result<UINT>::Of(key.vk);
  }
  // A lower-case letter maps to its upper-case code: 'z' - 'a' + 'A' gives 'Z'.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    return Result<UINT>::Of(static_cast<UINT>(name[0] - 'a' + 'A'));
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    return Result<UINT>::Of(static_cast<UINT>(name[0]));
  }
  // An empty name fails here, so a chord made only of modifiers, such as "ctrl+alt", is rejected.
  return Result<UINT>::Fail(Status::Error("不支持的按键: " + name));
}

Result<HotkeyChord> parseHotkeyCombo(const std::string& chord) {
  HotkeyChord out;
  std::string key;
  size_t start = 0;
  for (;;) {
    size_t plus = chord.find('+', start);
    // With no further '+', substr takes the whole tail; "Ctrl + Alt+Z" yields "ctrl", "alt", "z".
    std::string part(utf8::trim(utf8::toLower(std::string_view(chord).substr(
        start, plus == std::string::npos ? std::string::npos : plus - start))));
    if (!part.empty()) {
      bool modifier = false;
      for (const auto& m : kModifiers) {
        if (m.word == part) {
          out.modifiers |= m.bit;
          modifier = true;
        }
      }
      // Each later non-modifier part replaces the key, so "a+b" binds "b".
      if (!modifier) key = part;
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  Result<UINT> vk = keyToVk(key);
  if (!vk.ok()) return Result<HotkeyChord>::Fail(vk.status);
  out.vk = vk.value;
  return Result<HotkeyChord>::Of(out);
}

Status App::SetBossKey(bool enabled, const std::string& chord) {
  MutexLock lock(bossKey.mu);
  if (bossKey.keyLoopRunning) {
    // Taking the slot over stops a loop that has not published itself yet.
    DWORD thread = static_cast<DWORD>(bossKey.keyLoopThreadId.exchange(0));
    if (thread != 0) PostThreadMessageW(thread, WM_QUIT, 0, 0);
    bossKey.keyLoopRunning = false;
    // The lock is still held here, so a second SetBossKey cannot start a loop during the pause.
    Sleep(kStopPauseMs);  // the old loop releases its hotkey meanwhile
  }
  // Disabling only stops; an invalid chord likewise leaves no loop running.
  if (!enabled) return Status::Ok();
  Result<HotkeyChord> parsed = parseHotkeyCombo(chord);
  if (!parsed.ok()) return parsed.status;
  bossKey.keyLoopRunning = true;
  std::uint32_t number = ++bossKey.keyLoopNumber;
  // Thread id 0 under the new number is the exact value the loop's compare-exchange expects.
  bossKey.keyLoopThreadId.store(std::uint64_t{number} << 32);
  // Counted before the thread starts, so the new loop counts itself; a count of 1 in its retry
  // check means no older loop still holds a chord.
  bossKey.keyLoopsAlive.fetch_add(1);
  HotkeyChord c = parsed.value;
  startThread([this, c, number] { bossKeyLoop(*this, c.modifiers, c.vk, number); });
  return Status::Ok();
}

void bossKeyLoop(App& app, UINT modifiers, UINT vk, std::uint32_t number) {
  auto current = [number] { return (bossKey.keyLoopThreadId.load() >> 32) == number; };
  while (!RegisterHotKey(nullptr, kHotkeyId, modifiers, vk)) {
    // Taken, perhaps by the loop this one replaces, which has not let go yet.
    if (bossKey.keyLoopsAlive.load() <= 1 || !current()) {
      bossKey.keyLoopsAlive.fetch_sub(1);
      endLoop(number);
      return;
    }
    Sleep(kRegisterRetryMs);
  }
  MSG msg{};
  // Creates this thread's queue, so that a quit posted from here on is kept.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  std::uint64_t mine = std::uint64_t{number} << 32;
  // Fails when a stop has exchanged the slot to 0 or a newer number, and then the loop skips its
  // message loop and releases the chord at once.
  if (bossKey.keyLoopThreadId.compare_exchange_strong(mine, mine | GetCurrentThreadId())) {
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_HOTKEY) {
        // The lock is released before RestoreFromEdge or bossHide, which must be called without
        // winState.mu held.
        bool hidden;
        {
          MutexLock lock(winState.mu);
          hidden = winState.hidden;
        }
        if (hidden) {
          app.RestoreFromEdge();
        } else {
          bossHide(app);
        }
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  UnregisterHotKey(nullptr, kHotkeyId);
  bossKey.keyLoopsAlive.fetch_sub(1);
  endLoop(number);
}

void bossHide(App& app) {
  Shell& shell = app.waitForContext();  // before the lock: it may wait for start-up
  if (saveGeometryAndHide(shell, std::nullopt, windowHandle(),
                          HideMarks{.collapsedEdge = "", .bossHidden = true, .undock = false})) {
    shell.emitEvent("window:hidden");
  }
}

}  // namespace vessa
