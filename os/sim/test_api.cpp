// The test interface of the simulated desktop (os/sim/sim.h): setting the
// desktop up, input events, inspection, and the clock.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "os/sim/sim_internal.h"

namespace os {
using namespace sim::internal;

// --- Test API -------------------------------------------------------------------

namespace sim {

// Aborts while a thread started with os::startThread is still live, because everything below would
// be wiped while that thread still uses it.
void reset() {
  State& s = S();
  MutexLock lock(s.mu);
  if (s.liveCounted != 0) {
    std::fprintf(stderr, "os/sim: reset with %d thread(s) still running\n", s.liveCounted);
    std::abort();
  }
  // Records of ended threads are dropped. Records of live uncounted threads, such as the test's
  // own, are kept but lose their queue, so messages posted to them fail until they call
  // PeekMessageW or GetMessageW again.
  std::erase_if(s.threads, [](const auto& entry) { return entry.second.ended; });
  for (auto& [id, rec] : s.threads) {
    rec.hasQueue = false;
    rec.queue.clear();
  }
  // From here on the desktop runs on the virtual clock, which starts again at kVirtualStart for
  // every test.
  s.virtualClock = true;
  s.virtualNow = kVirtualStart;
  s.monitors = {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  s.monitorFail = false;
  s.hookFail = false;
  s.windows.clear();
  s.foreground = nullptr;
  s.capture = nullptr;
  s.cursor = POINT{0, 0};
  s.down.clear();
  s.hotkeys.clear();
  s.hooks.clear();
  s.locks.clear();
  s.log.clear();
  s.heldCall.clear();
  s.classes.clear();
  s.trayIcons.clear();
  s.menus.clear();
  s.menu = MenuState{};
  s.menuFail = false;
  s.bitmaps.clear();
  s.icons.clear();
  s.bitmapFail = false;
}

// Replaces the list as a whole, and the first entry becomes the primary monitor. Unlike most calls
// here, it does not settle first.
void setMonitors(const std::vector<Monitor>& monitors) {
  State& s = S();
  MutexLock lock(s.mu);
  s.monitors = monitors;
}

// Each fail switch only sets a flag, which the named function reads on each call. reset() clears
// all four.
void failMonitorLookup(bool fail) {
  State& s = S();
  MutexLock lock(s.mu);
  s.monitorFail = fail;
}

void failHooks(bool fail) {
  State& s = S();
  MutexLock lock(s.mu);
  s.hookFail = fail;
}

void failMenus(bool fail) {
  State& s = S();
  MutexLock lock(s.mu);
  s.menuFail = fail;
}

void failBitmaps(bool fail) {
  State& s = S();
  MutexLock lock(s.mu);
  s.bitmapFail = fail;
}

// A fixed id, and the one a WindowSpec with processId 0 gets in createWindow.
DWORD ownProcessId() { return kOwnProcessId; }

HWND createWindow(const WindowSpec& spec) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // Takes its handle from the same counter that newHandle uses, stepping by 0x10, so it does not
  // repeat a handle made there.
  HWND h = reinterpret_cast<HWND>(s.nextHandle);
  s.nextHandle += 0x10;
  DWORD thread = spec.threadId;
  // Without a thread id, the window gets a fresh id with no ThreadRec behind it, so sendLocked
  // runs its procedure on the caller's thread. Ids step by 4: 1000, 1004, 1008.
  if (thread == 0) {
    thread = s.nextThreadId;
    s.nextThreadId += 4;
  }
  WindowRec w{};
  w.hwnd = h;
  w.title = spec.title;
  w.rect = spec.rect;
  w.processId = spec.processId == 0 ? kOwnProcessId : spec.processId;
  w.threadId = thread;
  w.visible = spec.visible;
  w.topmost = spec.topmost;
  w.exStyle = spec.exStyle;
  // Test windows answer with shellWindowProc and keep an empty className.
  w.proc = shellWindowProc;
  w.classSmallIcon = spec.classSmallIcon;
  // Inserted at the front, which is the top of the z-order. restack then moves it below every
  // topmost window, so a non-topmost window lands just under the topmost band.
  s.windows.insert(s.windows.begin(), std::move(w));
  restack(s);
  return h;
}

void destroyWindow(HWND hwnd) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // WM_DESTROY is sent before the record is erased, so the procedure still finds its window. For a
  // window on a counted thread with a queue, this waits for that thread's answer.
  sendLocked(s, hwnd, WM_DESTROY, 0, 0);
  std::erase_if(s.windows, [&](const WindowRec& w) { return w.hwnd == hwnd; });
  if (s.foreground == hwnd) s.foreground = nullptr;
  // The second settle lets the owning thread finish what WM_DESTROY started, such as a
  // PostQuitMessage that ends its loop, before the test looks again.
  settleLocked(s);
}

LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  LRESULT result = sendLocked(s, hwnd, message, wParam, lParam);
  settleLocked(s);
  return result;
}

// Only one function can be held at a time, and a second call replaces the name. Threads already
// past the gate go on.
void holdCalls(std::string_view name) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  s.heldCall = name;
}

void releaseCalls() {
  State& s = S();
  MutexLock lock(s.mu);
  s.heldCall.clear();
  // Held threads count as running the moment they are woken, so the settle below waits until each
  // of them waits again.
  for (auto& [id, rec] : s.threads) {
    if (rec.state == ThreadState::Held) wake(s, rec);
  }
  settleLocked(s);
}

void setForeground(HWND hwnd) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  s.foreground = hwnd;
}

void registerForeignHotkey(UINT modifiers, UINT vk) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // Thread 0 and a null window mark the chord as another program's. MOD_NOREPEAT is masked off, so
  // the stored modifiers can equal those pressKey computes.
  s.hotkeys.push_back(HotkeyRec{0, nullptr, 0, modifiers & ~MOD_NOREPEAT, vk});
}

bool moveCursor(int x, int y) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // The cursor moves even when a hook swallows the move.
  s.cursor = POINT{x, y};
  bool delivered = runMouseHooks(s, WM_MOUSEMOVE, 0);
  settleLocked(s);
  return delivered;
}

bool pressButton(int vk) { return mouseInput(vk, true); }
bool releaseButton(int vk) { return mouseInput(vk, false); }

bool pressKey(int vk) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // Modifiers come from keys already down, before vk is added. Pressing VK_CONTROL and then 'K'
  // matches a MOD_CONTROL chord, while 'K' alone does not.
  UINT mods = currentModifiers(s);
  bool delivered = true;
  for (const auto& k : s.hotkeys) {
    if (k.modifiers == mods && k.vk == static_cast<UINT>(vk)) {
      delivered = false;
      // The key goes in the high word and the modifiers in the low word, so MOD_CONTROL (2) with
      // 'K' (0x4B) gives 0x004B0002.
      LPARAM chord = static_cast<LPARAM>((static_cast<UINT>(vk) << 16) | mods);
      MSG msg{
          k.hwnd,   WM_HOTKEY, static_cast<WPARAM>(k.id), chord, static_cast<DWORD>(nowLocked(s)),
          s.cursor, 0};
      postLocked(s, k.threadId, msg);
      break;
    }
  }
  // The key counts as down even when the chord swallowed it. The press is logged as Input with
  // WM_KEYDOWN (0x100), the key, and whether it was delivered.
  s.down.insert(vk);
  logCall(s, "Input", {static_cast<intptr_t>(0x0100), vk, delivered});
  settleLocked(s);
  return delivered;
}

bool releaseKey(int vk) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // A release checks no chord and no hook and is not logged. It only clears the key.
  s.down.erase(vk);
  return true;
}

std::optional<WindowInfo> window(HWND hwnd) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  WindowRec* w = findWindow(s, hwnd);
  if (w == nullptr) return std::nullopt;
  return WindowInfo{w->hwnd,    w->title,   w->rect,    w->processId, w->threadId,
                    w->visible, w->topmost, w->exStyle, w->className};
}

HWND foreground() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  return s.foreground;
}

std::vector<Hotkey> hotkeys() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  std::vector<Hotkey> out;
  for (const auto& k : s.hotkeys) out.push_back(Hotkey{k.threadId, k.id, k.modifiers, k.vk});
  return out;
}

int hookCount() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  return static_cast<int>(s.hooks.size());
}

bool trayIconEvent(HWND owner, UINT id, UINT mouseMessage) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  auto it = std::find_if(s.trayIcons.begin(), s.trayIcons.end(),
                         [&](const TrayIcon& t) { return t.hwnd == owner && t.id == id; });
  WindowRec* w = findWindow(s, owner);
  // Both the icon and its owner window must exist. The return value is postLocked's, which is
  // false, for example, when the owner's thread has no queue yet.
  if (it == s.trayIcons.end() || w == nullptr) return false;
  MSG msg{owner,
          it->callbackMessage,
          id,
          static_cast<LPARAM>(mouseMessage),
          static_cast<DWORD>(nowLocked(s)),
          s.cursor,
          0};
  bool posted = postLocked(s, w->threadId, msg);
  settleLocked(s);
  return posted;
}

void backendNote(const char* line) {
  // Called on the test's thread without the mutex and without settling. Nothing happens when no
  // sink is set.
  if (auto sink = gNoteSink.load()) sink(line);
}

void chooseMenuItem(UINT_PTR id) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // closed marks a menu already answered whose TrackPopupMenu has not returned yet, so choosing
  // twice aborts too.
  if (!s.menu.open || s.menu.closed) {
    std::fprintf(stderr, "os/sim: chooseMenuItem with no menu open\n");
    std::abort();
  }
  s.menu.closed = true;
  s.menu.chosen = id;
  // Wakes the thread blocked in TrackPopupMenu, which returns chosen (0 means dismissed). The
  // settle lets it go on until it waits again.
  wake(s, s.threads[s.menu.threadId]);
  settleLocked(s);
}

std::vector<TrayIcon> trayIcons() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  return s.trayIcons;
}

std::optional<OpenMenu> openMenu() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  if (!s.menu.open || s.menu.closed) return std::nullopt;
  // Items are read from the menu record at call time; a menu with no record gives an empty list.
  auto it = s.menus.find(s.menu.menu);
  return OpenMenu{s.menu.owner, s.menu.at,
                  it != s.menus.end() ? it->second : std::vector<MenuItem>{}};
}

int menuCount() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  return static_cast<int>(s.menus.size());
}

int bitmapCount() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  return static_cast<int>(s.bitmaps.size());
}

std::optional<Icon> icon(HICON icon) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  auto it = s.icons.find(icon);
  if (it == s.icons.end()) return std::nullopt;
  return it->second;
}

std::vector<Call> calls() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  return s.log;
}

std::vector<Call> calls(std::string_view name) {
  std::vector<Call> out;
  // Filters a settled copy of the whole log, so the moves take from that copy and not from the
  // log.
  for (auto& c : calls()) {
    if (c.name == name) out.push_back(std::move(c));
  }
  return out;
}

void clearCalls() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  s.log.clear();
}

ULONGLONG now() {
  State& s = S();
  MutexLock lock(s.mu);
  // Does not settle, so reading the clock never waits for other threads.
  return nowLocked(s);
}

void advance(DWORD ms) {
  State& s = S();
  MutexLock lock(s.mu);
  // The target is fixed at entry, so advance(150) at 10'000'000 runs until virtualNow reaches
  // 10'000'150. While another thread is moving the clock, this waits on cv and checks again, then
  // carries on from wherever that mover stopped.
  ULONGLONG target = s.virtualNow + ms;
  while (s.virtualNow < target || s.advancing) {
    if (!s.advancing) {
      advanceLocked(s, target);
    } else {
      s.cv.wait(s.mu);
    }
  }
  settleLocked(s);
}

void settle() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
}

int runningThreads() {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  // Read after settling, so a thread that was just told to quit has had time to end.
  return s.liveCounted;
}

}  // namespace sim

}  // namespace os
