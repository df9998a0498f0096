// Input and focus of the simulated desktop: the cursor, keys and buttons, the
// global hotkeys and the low-level mouse hooks.
#include <cstdlib>

#include "os/sim/sim_internal.h"

namespace os {
using namespace sim::internal;

namespace sim::internal {

// Builds the MOD_ flag set from the keys held in s.down; either Windows key sets MOD_WIN. With
// VK_CONTROL and VK_LWIN held the result is MOD_CONTROL | MOD_WIN, the same form RegisterHotKey
// stores once MOD_NOREPEAT is stripped.
UINT currentModifiers(State& s) {
  UINT mods = 0;
  if (s.down.count(VK_MENU)) mods |= MOD_ALT;
  if (s.down.count(VK_CONTROL)) mods |= MOD_CONTROL;
  if (s.down.count(VK_SHIFT)) mods |= MOD_SHIFT;
  if (s.down.count(VK_LWIN) || s.down.count(VK_RWIN)) mods |= MOD_WIN;
  return mods;
}

// Runs the mouse hooks for one event, each on its own thread, and tells
// whether the event passes on to the applications.
bool runMouseHooks(State& s, UINT message, DWORD mouseData) {
  // The chain is copied because the wait below releases the lock, and another thread may hook or
  // unhook while a hook procedure runs.
  std::vector<HookRec> chain = s.hooks;
  for (const HookRec& hook : chain) {
    auto it = s.threads.find(hook.threadId);
    if (it == s.threads.end() || it->second.ended) continue;  // like a hook that timed out
    ThreadRec& rec = it->second;
    // The HookCall lives on this thread's stack. Its address is queued on the hook owner's thread,
    // which fills in result and done from serveHookCalls while this thread waits.
    HookCall call{hook.proc, HC_ACTION, message,
                  MSLLHOOKSTRUCT{s.cursor, mouseData, 0, static_cast<DWORD>(nowLocked(s)), 0}};
    rec.hookCalls.push_back(&call);
    // A thread blocked in GetMessageW is woken so that it serves the call. A running thread picks
    // the call up at its next GetMessageW or PeekMessageW.
    if (rec.state == ThreadState::WaitingMessage) wake(s, rec);
    // The wait also ends when the owner thread has ended, so a hook thread that exits without
    // pumping messages does not hang the event.
    s.cv.wait(s.mu, [&] { return call.done || rec.ended; });
    // An unserved call is taken off the owner's queue before it goes out of scope, so no pointer
    // to it stays behind. The event then goes on to the next hook.
    if (!call.done) {
      std::erase(rec.hookCalls, &call);
      continue;
    }
    // Any nonzero result swallows the event: later hooks are not called and the button state is
    // left unchanged.
    if (call.result != 0) return false;
  }
  return true;
}

// Feeds one press or release of a mouse button through the hooks. Settling before and after means
// every counted thread is waiting both when the hooks run and when the caller gets the answer.
bool mouseInput(int vk, bool press) {
  State& s = S();
  MutexLock lock(s.mu);
  settleLocked(s);
  UINT message = 0;
  switch (vk) {
    case VK_LBUTTON:
      message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      break;
    case VK_RBUTTON:
      message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      break;
    case VK_MBUTTON:
      message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      break;
    default:
      // Only the left, right and middle buttons are handled; any other key code aborts the
      // process.
      std::abort();
  }
  bool delivered = runMouseHooks(s, message, 0);
  // A swallowed event leaves s.down as it was, so GetAsyncKeyState does not report a press that a
  // hook blocked.
  if (delivered) {
    if (press) {
      s.down.insert(vk);
    } else {
      s.down.erase(vk);
    }
  }
  // The log entry records the message, the cursor position and whether the event was delivered.
  logCall(s, "Input", {static_cast<intptr_t>(message), s.cursor.x, s.cursor.y, delivered});
  settleLocked(s);
  return delivered;
}

}  // namespace sim::internal

// --- Input and focus --------------------------------------------------------------

BOOL GetCursorPos(POINT* lpPoint) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetCursorPos", {});
  if (lpPoint == nullptr) return FALSE;
  *lpPoint = s.cursor;
  return TRUE;
}

SHORT GetAsyncKeyState(int vKey) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetAsyncKeyState", {vKey});
  // Only the high bit of the SHORT is set, and only while the key is in s.down; no other bits are
  // ever reported.
  return s.down.count(vKey) ? static_cast<SHORT>(0x8000) : 0;
}

HWND GetForegroundWindow() {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetForegroundWindow", {});
  return s.foreground;
}

BOOL SetForegroundWindow(HWND hWnd) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "SetForegroundWindow", {H(hWnd)});
  // Any window the desktop knows can become foreground; neither visibility nor the owning thread
  // is checked.
  if (findWindow(s, hWnd) == nullptr) return FALSE;
  s.foreground = hWnd;
  return TRUE;
}

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "AttachThreadInput", {idAttach, idAttachTo, fAttach});
  // Succeeds for any two distinct thread ids and fails when they are equal. Nothing is recorded,
  // so it has no effect on focus.
  return idAttach != idAttachTo ? TRUE : FALSE;
}

HWND SetCapture(HWND hWnd) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "SetCapture", {H(hWnd)});
  // The new capture handle is not checked against the known windows; the previous one is returned
  // as is.
  HWND previous = s.capture;
  s.capture = hWnd;
  return previous;
}

BOOL ReleaseCapture() {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "ReleaseCapture", {});
  s.capture = nullptr;
  return TRUE;
}
// --- Hotkeys and hooks -------------------------------------------------------------

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  State& s = S();
  MutexLock lock(s.mu);
  // When a test has held this function name, gate parks the thread here before anything is checked
  // or logged.
  gate(s, "RegisterHotKey");
  DWORD self = currentThreadLocked(s);
  logCall(s, "RegisterHotKey", {H(hWnd), id, fsModifiers, vk});
  // MOD_NOREPEAT is stripped before comparing and storing, so two registrations that differ only
  // in that flag count as the same chord.
  UINT mods = fsModifiers & ~MOD_NOREPEAT;
  for (const auto& k : s.hotkeys) {
    // A chord taken by any thread fails, including a foreign one the test registered. So does
    // reusing an id this thread already holds for the same window.
    if (k.modifiers == mods && k.vk == vk) return FALSE;
    if (k.threadId == self && k.hwnd == hWnd && k.id == id) return FALSE;
  }
  s.hotkeys.push_back(HotkeyRec{self, hWnd, id, mods, vk});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hWnd, int id) {
  State& s = S();
  MutexLock lock(s.mu);
  DWORD self = currentThreadLocked(s);
  logCall(s, "UnregisterHotKey", {H(hWnd), id});
  // Only the calling thread's entry with the same window and id is removed; another thread's
  // hotkey with that id stays.
  auto removed = std::erase_if(s.hotkeys, [&](const HotkeyRec& k) {
    return k.threadId == self && k.hwnd == hWnd && k.id == id;
  });
  return removed > 0 ? TRUE : FALSE;
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId) {
  State& s = S();
  MutexLock lock(s.mu);
  gate(s, "SetWindowsHookExW");
  DWORD self = currentThreadLocked(s);
  logCall(s, "SetWindowsHookExW",
          {idHook, reinterpret_cast<intptr_t>(hmod), static_cast<intptr_t>(dwThreadId)});
  // Only global WH_MOUSE_LL hooks with a procedure are accepted. The hookFail test switch forces
  // this nullptr path.
  if (s.hookFail || idHook != WH_MOUSE_LL || lpfn == nullptr || dwThreadId != 0) return nullptr;
  // The handle comes from the shared handle counter, which moves on by 0x10 for each object it
  // numbers.
  HHOOK hook = reinterpret_cast<HHOOK>(s.nextHandle);
  s.nextHandle += 0x10;
  s.hooks.insert(s.hooks.begin(), HookRec{hook, lpfn, self});  // the newest is called first
  return hook;
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "UnhookWindowsHookEx", {reinterpret_cast<intptr_t>(hhk)});
  auto removed = std::erase_if(s.hooks, [&](const HookRec& h) { return h.hook == hhk; });
  return removed > 0 ? TRUE : FALSE;
}

LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "CallNextHookEx",
          {reinterpret_cast<intptr_t>(hhk), nCode, static_cast<intptr_t>(wParam)});
  return 0;  // the desktop calls the rest of the chain itself
}

}  // namespace os
