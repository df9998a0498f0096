// The global hotkey and the low-level mouse hook on X11: passive grabs on the
// root window, seen by a filter on the GTK thread.
//
// Hotkey: the chord's key is grabbed with every combination of the lock
// modifiers (Caps Lock, Num Lock), since X matches modifiers exactly. Another
// client's grab of the same chord makes the registration fail.
//
// Mouse hook: the middle button is grabbed synchronously, so each press
// freezes the pointer until the press is either swallowed (AsyncPointer) or
// handed on to the window under the pointer (ReplayPointer). The press goes
// to the hook procedure on the installing thread; the GTK thread does not
// wait for it but answers the server when the procedure's result arrives, or
// hands the press on when it has not arrived in time, so the pointer is never
// left frozen.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "os/x11/desktop_bus.h"
#include "os/x11/x11_internal.h"

namespace os {
namespace x11 {
namespace {

// How long a middle-button press waits for the hook procedure before it is
// handed on.
constexpr guint kHookAnswerLimitMs = 1000;

struct HotkeyGrab {
  DWORD threadId;
  HWND hwnd;
  int id;
  UINT modifiers;  // MOD_* without MOD_NOREPEAT
  UINT vk;
  KeyCode keycode;
  unsigned int mask;  // the X modifier mask of the chord
};

struct HookRec {
  HHOOK handle;
  HOOKPROC proc;
  DWORD threadId;
};

// GTK thread only.
struct Grabs {
  std::vector<HotkeyGrab> hotkeys;
  std::vector<HookRec> hooks;  // the newest last
  bool buttonGrabbed = false;
  bool filterInstalled = false;
  uintptr_t nextHook = 0x7000;
  // The press the pointer is frozen on, waiting for its answer.
  std::shared_ptr<std::atomic<bool>> pending;
  bool swallowingRelease = false;
};

Grabs& grabs() {
  static auto* g = new Grabs;
  return *g;
}

KeySym keysymOf(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= VK_F1 && vk <= VK_F12) return XK_F1 + (vk - VK_F1);
  switch (vk) {
    case VK_TAB:
      return XK_Tab;
    case VK_RETURN:
      return XK_Return;
    case VK_SPACE:
      return XK_space;
    case VK_ESCAPE:
      return XK_Escape;
    default:
      return NoSymbol;
  }
}

unsigned int maskOf(UINT modifiers) {
  unsigned int mask = 0;
  if (modifiers & MOD_ALT) mask |= Mod1Mask;
  if (modifiers & MOD_CONTROL) mask |= ControlMask;
  if (modifiers & MOD_SHIFT) mask |= ShiftMask;
  if (modifiers & MOD_WIN) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that Num Lock sets on this server (Mod2 on most).
unsigned int numLockMask(Display* d) {
  unsigned int mask = 0;
  KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map != nullptr && numLock != 0) {
    for (int m = 0; m < 8; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
      }
    }
  }
  if (map != nullptr) XFreeModifiermap(map);
  return mask != 0 ? mask : Mod2Mask;
}

std::vector<unsigned int> lockVariants(Display* d) {
  unsigned int num = numLockMask(d);
  return {0, LockMask, num, LockMask | num};
}

unsigned int chordBits() { return ShiftMask | ControlMask | Mod1Mask | Mod4Mask; }

void ungrabKey(Display* d, const HotkeyGrab& k) {
  for (unsigned int variant : lockVariants(d))
    XUngrabKey(d, k.keycode, k.mask | variant, rootWindow());
}

void answerPress(const std::shared_ptr<std::atomic<bool>>& pending, bool swallow, Time time) {
  if (pending->exchange(true)) return;  // answered already
  Grabs& g = grabs();
  if (g.pending == pending) g.pending.reset();
  Display* d = display();
  if (d == nullptr) return;
  XAllowEvents(d, swallow ? AsyncPointer : ReplayPointer, time);
  g.swallowingRelease = swallow;
  XFlush(d);
}

void pressToHook(const XButtonEvent& e) {
  Grabs& g = grabs();
  auto pending = std::make_shared<std::atomic<bool>>(false);
  Time time = e.time;
  if (g.hooks.empty()) {
    answerPress(pending, false, time);
    return;
  }
  g.pending = pending;
  const HookRec& hook = g.hooks.back();
  auto call = std::make_shared<HookCall>();
  call->proc = hook.proc;
  call->message = WM_MBUTTONDOWN;
  call->event = MSLLHOOKSTRUCT{POINT{e.x_root, e.y_root}, 0, 0, static_cast<DWORD>(e.time), 0};
  call->answer = [pending, time](LRESULT result) {
    post([pending, time, result] { answerPress(pending, result != 0, time); });
  };
  if (!postHookCall(hook.threadId, call)) {
    answerPress(pending, false, time);
    return;
  }
  g_timeout_add(
      kHookAnswerLimitMs,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::pair<std::shared_ptr<std::atomic<bool>>, Time>*>(data);
        answerPress(p->first, false, p->second);
        delete p;
        return G_SOURCE_REMOVE;
      },
      new std::pair<std::shared_ptr<std::atomic<bool>>, Time>(pending, time));
}

GdkFilterReturn rootFilter(GdkXEvent* raw, GdkEvent*, gpointer) {
  XEvent* e = static_cast<XEvent*>(raw);
  Grabs& g = grabs();
  if (e->type == KeyPress && e->xkey.window == rootWindow()) {
    unsigned int bits = e->xkey.state & chordBits();
    for (const HotkeyGrab& k : g.hotkeys) {
      if (k.keycode == e->xkey.keycode && k.mask == bits) {
        MSG msg{k.hwnd,
                WM_HOTKEY,
                static_cast<WPARAM>(k.id),
                static_cast<LPARAM>((k.vk << 16) | k.modifiers),
                static_cast<DWORD>(e->xkey.time),
                POINT{e->xkey.x_root, e->xkey.y_root},
                0};
        postToThread(k.threadId, msg);
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }
  if (e->type == KeyRelease && e->xkey.window == rootWindow()) {
    for (const HotkeyGrab& k : g.hotkeys)
      if (k.keycode == e->xkey.keycode) return GDK_FILTER_REMOVE;
    return GDK_FILTER_CONTINUE;
  }
  if (e->type == ButtonPress && e->xbutton.window == rootWindow() && e->xbutton.button == Button2 &&
      g.buttonGrabbed) {
    pressToHook(e->xbutton);
    return GDK_FILTER_REMOVE;
  }
  if (e->type == ButtonRelease && e->xbutton.window == rootWindow() &&
      e->xbutton.button == Button2 && g.swallowingRelease) {
    g.swallowingRelease = false;
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

void installFilter() {
  Grabs& g = grabs();
  if (g.filterInstalled) return;
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_add_filter(root, rootFilter, nullptr);
  g.filterInstalled = true;
}

bool grabButton(Display* d) {
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  XGrabButton(d, Button2, AnyModifier, rootWindow(), False, ButtonPressMask | ButtonReleaseMask,
              GrabModeSync, GrabModeAsync, None, None);
  if (gdk_x11_display_error_trap_pop(gd) != 0) return false;
  return true;
}

void updateButtonGrab() {
  Grabs& g = grabs();
  Display* d = display();
  if (d == nullptr) return;
  if (g.hooks.empty() && g.buttonGrabbed) {
    if (g.pending) answerPress(g.pending, false, CurrentTime);
    XUngrabButton(d, Button2, AnyModifier, rootWindow());
    XFlush(d);
    g.buttonGrabbed = false;
  }
}

}  // namespace

void forgetThreadGrabs(DWORD threadId) {
  portal::forgetThread(threadId);
  Grabs& g = grabs();
  Display* d = display();
  if (d == nullptr) return;
  for (const HotkeyGrab& k : g.hotkeys)
    if (k.threadId == threadId) ungrabKey(d, k);
  std::erase_if(g.hotkeys, [&](const HotkeyGrab& k) { return k.threadId == threadId; });
  std::erase_if(g.hooks, [&](const HookRec& h) { return h.threadId == threadId; });
  updateButtonGrab();
  XFlush(d);
}

}  // namespace x11

using namespace x11;

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  DWORD self = GetCurrentThreadId();
  // The thread takes messages from now on, so no press is lost before its
  // first GetMessageW.
  ensureQueue();
  // On a Wayland session the desktop's shortcut service sees every key; the
  // X grab below is the way when it is missing.
  if (portal::wanted() && !onGtkThread()) {
    switch (portal::bind(self, hWnd, id, fsModifiers & ~MOD_NOREPEAT, vk)) {
      case portal::Bound::kBound:
        return TRUE;
      case portal::Bound::kTaken:
        return FALSE;
      case portal::Bound::kUnavailable:
        break;
    }
  }
  return onGtk([=]() -> BOOL {
    Display* d = display();
    if (d == nullptr) return FALSE;
    Grabs& g = grabs();
    UINT mods = fsModifiers & ~MOD_NOREPEAT;
    for (const HotkeyGrab& k : g.hotkeys) {
      if (k.modifiers == mods && k.vk == vk) return FALSE;
      if (k.threadId == self && k.hwnd == hWnd && k.id == id) return FALSE;
    }
    KeySym sym = keysymOf(vk);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) return FALSE;
    installFilter();
    HotkeyGrab grab{self, hWnd, id, mods, vk, code, maskOf(mods)};
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (unsigned int variant : lockVariants(d))
      XGrabKey(d, code, grab.mask | variant, rootWindow(), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (gdk_x11_display_error_trap_pop(gd) != 0) {  // BadAccess: another client has it
      gdk_x11_display_error_trap_push(gd);
      ungrabKey(d, grab);
      gdk_x11_display_error_trap_pop_ignored(gd);
      return FALSE;
    }
    g.hotkeys.push_back(grab);
    return TRUE;
  });
}

BOOL UnregisterHotKey(HWND hWnd, int id) {
  DWORD self = GetCurrentThreadId();
  if (portal::wanted() && !onGtkThread() && portal::unbind(self, hWnd, id)) return TRUE;
  return onGtk([=]() -> BOOL {
    Display* d = display();
    if (d == nullptr) return FALSE;
    Grabs& g = grabs();
    auto it = std::find_if(g.hotkeys.begin(), g.hotkeys.end(), [&](const HotkeyGrab& k) {
      return k.threadId == self && k.hwnd == hWnd && k.id == id;
    });
    if (it == g.hotkeys.end()) return FALSE;
    HotkeyGrab gone = *it;
    g.hotkeys.erase(it);
    // Another registration may use the same key with other modifiers only,
    // so only this chord's grabs go.
    ungrabKey(d, gone);
    XFlush(d);
    return TRUE;
  });
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
  if (idHook != WH_MOUSE_LL || lpfn == nullptr || dwThreadId != 0) return nullptr;
  DWORD self = GetCurrentThreadId();
  ensureQueue();
  return onGtk([=]() -> HHOOK {
    Display* d = display();
    if (d == nullptr) return nullptr;
    Grabs& g = grabs();
    installFilter();
    if (!g.buttonGrabbed) {
      if (!grabButton(d)) return nullptr;
      g.buttonGrabbed = true;
    }
    HHOOK handle = reinterpret_cast<HHOOK>(g.nextHook);
    g.nextHook += 0x10;
    g.hooks.push_back(HookRec{handle, lpfn, self});
    return handle;
  });
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
  return onGtk([=]() -> BOOL {
    Grabs& g = grabs();
    auto removed = std::erase_if(g.hooks, [&](const HookRec& h) { return h.handle == hhk; });
    updateButtonGrab();
    return removed > 0 ? TRUE : FALSE;
  });
}

// The layer hands each event to one procedure, the newest; there is no
// further procedure in this process to call.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

}  // namespace os
