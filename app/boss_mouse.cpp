#include "app/boss_mouse.h"

#include "app/app.h"
#include "app/boss_key.h"
#include "app/window_state.h"

namespace vessa {

using namespace os;

MouseBossState mouseBoss;

Status App::SetBossKeyMouse(bool enabled) {
  MutexLock lock(mouseBoss.mu);
  if (enabled) {
    mouseBoss.mouseBossEnabled = true;
    if (!mouseBoss.mouseLoopRunning) {
      mouseBoss.mouseLoopRunning = true;
      startThread(mouseBossLoop);
    }
  } else {
    mouseBoss.mouseBossEnabled = false;
    if (mouseBoss.mouseLoopRunning && mouseBoss.mouseLoopThreadId != 0) {
      PostThreadMessageW(mouseBoss.mouseLoopThreadId, WM_QUIT, 0, 0);
    }
  }
  return Status::Ok();
}

void mouseBossLoop() {
  MSG msg{};
  // Creates this thread's queue before its id is published, so that a quit
  // posted to it is never lost.
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  {
    MutexLock lock(mouseBoss.mu);
    mouseBoss.mouseLoopThreadId = GetCurrentThreadId();
    if (!mouseBoss.mouseBossEnabled) {  // switched off before the thread got here
      mouseBoss.mouseLoopRunning = false;
      mouseBoss.mouseLoopThreadId = 0;
      return;
    }
  }
  HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, mouseBossProc, nullptr, 0);
  if (hook == nullptr) {
    MutexLock lock(mouseBoss.mu);
    mouseBoss.mouseLoopRunning = false;
    mouseBoss.mouseLoopThreadId = 0;
    return;
  }
  for (;;) {
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MutexLock lock(mouseBoss.mu);
    // Switched on again after the quit was posted: that call found this loop
    // still running and started none, so this one carries on.
    if (mouseBoss.mouseBossEnabled) continue;
    mouseBoss.mouseLoopRunning = false;
    mouseBoss.mouseLoopThreadId = 0;
    break;
  }
  UnhookWindowsHookEx(hook);
}

LRESULT mouseBossProc(int code, WPARAM message, LPARAM event) {
  if (code >= 0 && message == WM_MBUTTONDOWN) {
    bool enabled;
    {
      MutexLock lock(mouseBoss.mu);
      enabled = mouseBoss.mouseBossEnabled;
    }
    HWND m = mainHwnd.load();
    App* app = currentApp();
    if (enabled && m != nullptr && app != nullptr) {
      POINT p = reinterpret_cast<const MSLLHOOKSTRUCT*>(event)->pt;
      RECT r{};
      bool over =
          GetWindowRect(m, &r) && r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
      RECT saved;
      bool hidden;
      {
        MutexLock lock(winState.mu);
        saved = winState.savedRect;
        hidden = winState.hidden;
      }
      if (hidden) {
        if (saved.left <= p.x && p.x < saved.right && saved.top <= p.y && p.y < saved.bottom) {
          app->RestoreFromEdge();
          return 1;
        }
      } else if (over) {
        bossHide(*app);
        return 1;
      }
    }
  }
  return CallNextHookEx(nullptr, code, message, event);
}

}  // namespace vessa
