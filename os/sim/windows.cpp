// Windows, monitors, window styles, classes and procedures of the simulated
// desktop.
#include <algorithm>

#include "os/sim/sim_internal.h"

namespace os {
using namespace sim::internal;

namespace sim::internal {

// This is a linear search in stacking order, and a null handle matches nothing.
WindowRec* findWindow(State& s, HWND h) {
  if (h == nullptr) return nullptr;
  for (auto& w : s.windows) {
    if (w.hwnd == h) return &w;
  }
  return nullptr;
}

// Keeps the topmost band above the other windows, each band in its order.
void restack(State& s) {
  // stable_partition puts every topmost window ahead of the rest and keeps the order within each
  // group, so windows inserted at the front stay ahead of older ones in their band.
  std::stable_partition(s.windows.begin(), s.windows.end(),
                        [](const WindowRec& w) { return w.topmost; });
}

// The message is logged and 0 is returned, with nothing else done.
LRESULT shellWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "WindowProc", {H(hwnd), message, static_cast<intptr_t>(wParam), lParam});
  return 0;
}

}  // namespace sim::internal

namespace {

const Monitor& primary(State& s) REQUIRES(s.mu) {
  // With no monitors configured, an all-zero rect is returned, so the screen size reads as 0x0.
  static const Monitor none{{0, 0, 0, 0}, {0, 0, 0, 0}};
  return s.monitors.empty() ? none : s.monitors.front();
}

// This is the area of the intersection, 0 when the rects only touch or are apart. {0,0,100,100}
// and {50,50,200,200} give 50*50 = 2500, and long long holds the product.
long long overlap(const RECT& a, const RECT& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

// This is the squared gap between the rects' edges, 0 when they touch or overlap. A gap of 30
// across and 40 down gives 900 + 1600 = 2500; the square is only ever compared.
long long distance(const RECT& a, const RECT& b) {
  long long dx = std::max<long long>({0, b.left - a.right, a.left - b.right});
  long long dy = std::max<long long>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

// --- Windows and monitors -------------------------------------------------------

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  // Handles are copied under the lock and the callback runs after it is released, so the callback
  // can call other functions that take s.mu. Windows created or removed during enumeration are not
  // seen.
  std::vector<HWND> handles;
  {
    State& s = S();
    MutexLock lock(s.mu);
    logCall(s, "EnumWindows", {lParam});
    for (const auto& w : s.windows) handles.push_back(w.hwnd);
  }
  for (HWND h : handles) {
    // Enumeration stops at the first callback that returns FALSE, and EnumWindows then returns
    // FALSE too.
    if (!lpEnumFunc(h, lParam)) return FALSE;
  }
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetWindowThreadProcessId", {H(hWnd)});
  WindowRec* w = findWindow(s, hWnd);
  // For an unknown window 0 is returned and *lpdwProcessId is left untouched.
  if (w == nullptr) return 0;
  if (lpdwProcessId != nullptr) *lpdwProcessId = w->processId;
  return w->threadId;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetWindowTextW", {H(hWnd), nMaxCount});
  // A null buffer or a nonpositive nMaxCount writes nothing at all, while an unknown window still
  // gets an empty string.
  if (lpString == nullptr || nMaxCount <= 0) return 0;
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) {
    lpString[0] = 0;
    return 0;
  }
  // One slot is kept for the NUL: with nMaxCount 5 and the title abcdefgh, 4 characters are copied
  // and 4 is returned.
  size_t n = std::min(w->title.size(), static_cast<size_t>(nMaxCount - 1));
  std::copy_n(w->title.begin(), n, lpString);
  lpString[n] = 0;
  return static_cast<int>(n);
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "ShowWindow", {H(hWnd), nCmdShow});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  // The return value is the earlier visibility. Every command other than SW_HIDE shows the window,
  // and hiding the foreground window clears s.foreground.
  BOOL was = w->visible;
  if (nCmdShow == SW_HIDE) {
    w->visible = false;
    if (s.foreground == hWnd) s.foreground = nullptr;
  } else {
    w->visible = true;
  }
  return was;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "SetWindowPos", {H(hWnd), H(hWndInsertAfter), X, Y, cx, cy, uFlags});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  RECT& r = w->rect;
  // Size is applied before the move, so when both are applied the new size is kept at X,Y.
  // {10,10,110,60} with cx 200, cy 100, X 0, Y 0 becomes {0,0,200,100}.
  if (!(uFlags & SWP_NOSIZE)) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  if (!(uFlags & SWP_NOMOVE)) {
    LONG width = r.right - r.left, height = r.bottom - r.top;
    r = RECT{X, Y, X + width, Y + height};
  }
  // Only HWND_TOPMOST and HWND_NOTOPMOST change the band. Any other insert-after handle just
  // restacks, leaving the window's place within its band as it was.
  if (!(uFlags & SWP_NOZORDER)) {
    if (hWndInsertAfter == HWND_TOPMOST) w->topmost = true;
    if (hWndInsertAfter == HWND_NOTOPMOST) w->topmost = false;
    restack(s);
  }
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, RECT* lpRect) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetWindowRect", {H(hWnd)});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr || lpRect == nullptr) return FALSE;
  *lpRect = w->rect;
  return TRUE;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "MonitorFromWindow", {H(hwnd), dwFlags});
  WindowRec* w = findWindow(s, hwnd);
  // s.monitorFail forces a null result, as do an unknown window and an empty monitor list.
  if (s.monitorFail || w == nullptr || s.monitors.empty()) return nullptr;
  size_t best = 0;
  long long bestOverlap = 0;
  // The monitor with the largest overlap wins, and ties keep the lower index because only a larger
  // overlap replaces best.
  for (size_t i = 0; i < s.monitors.size(); ++i) {
    long long o = overlap(w->rect, s.monitors[i].rcMonitor);
    if (o > bestOverlap) best = i, bestOverlap = o;
  }
  // With no overlap at all, DEFAULTTONULL gives null and DEFAULTTONEAREST gives the monitor with
  // the smallest squared distance, the lower index on a tie. Any other flag keeps index 0.
  if (bestOverlap == 0) {
    if (dwFlags == MONITOR_DEFAULTTONULL) return nullptr;
    if (dwFlags == MONITOR_DEFAULTTONEAREST) {
      for (size_t i = 1; i < s.monitors.size(); ++i) {
        if (distance(w->rect, s.monitors[i].rcMonitor) <
            distance(w->rect, s.monitors[best].rcMonitor)) {
          best = i;
        }
      }
    }
  }
  // Handles are 1-based indexes, so the first monitor is not a null handle. GetMonitorInfoW
  // subtracts the 1 again.
  return reinterpret_cast<HMONITOR>(best + 1);
}

BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetMonitorInfoW", {reinterpret_cast<intptr_t>(hMonitor)});
  size_t index = reinterpret_cast<uintptr_t>(hMonitor);
  // A handle of 0 or past the list is refused, as is any cbSize other than MONITORINFO's.
  if (lpmi == nullptr || lpmi->cbSize != sizeof(MONITORINFO) || index == 0 ||
      index > s.monitors.size()) {
    return FALSE;
  }
  const Monitor& m = s.monitors[index - 1];
  lpmi->rcMonitor = m.rcMonitor;
  lpmi->rcWork = m.rcWork;
  // The first monitor is the primary, the same one primary() gives GetSystemMetrics.
  lpmi->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

int GetSystemMetrics(int nIndex) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetSystemMetrics", {nIndex});
  // Screen sizes come from the first monitor alone, and every other metric reads 0.
  const RECT& r = primary(s).rcMonitor;
  if (nIndex == SM_CXSCREEN) return r.right - r.left;
  if (nIndex == SM_CYSCREEN) return r.bottom - r.top;
  return 0;
}

// --- Window styles, classes and procedures ------------------------------------------

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "SetWindowTextW", {H(hWnd)});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  w->title = wideText(lpString);
  return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetWindowLongPtrW", {H(hWnd), nIndex});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return 0;
  // Only the two style words and the procedure are stored, so other indexes, like unknown windows,
  // read 0.
  switch (nIndex) {
    case GWL_EXSTYLE:
      return w->exStyle;
    case GWL_STYLE:
      return w->style;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    default:
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "SetWindowLongPtrW", {H(hWnd), nIndex, dwNewLong});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return 0;
  LONG_PTR previous = 0;
  // An unsupported index stores nothing and returns 0.
  switch (nIndex) {
    case GWL_EXSTYLE:
      previous = w->exStyle;
      w->exStyle = dwNewLong;
      break;
    case GWL_STYLE:
      previous = w->style;
      w->style = dwNewLong;
      break;
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
      break;
    default:
      break;
  }
  return previous;
}

ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetClassLongPtrW", {H(hWnd), nIndex});
  WindowRec* w = findWindow(s, hWnd);
  // Only the small icon, taken from the class when the window was created, can be read.
  if (w == nullptr || nIndex != GCLP_HICONSM) return 0;
  return reinterpret_cast<ULONG_PTR>(w->classSmallIcon);
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "RedrawWindow", {H(hWnd), P(lprcUpdate), P(hrgnUpdate), flags});
  // Nothing is drawn: the call succeeds for any existing window.
  return findWindow(s, hWnd) != nullptr ? TRUE : FALSE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "GetModuleHandleW", {P(lpModuleName)});
  // Only the null name, meaning the calling module, resolves, to a fixed value. Every named module
  // reports not found.
  return lpModuleName == nullptr ? reinterpret_cast<HMODULE>(0x400000) : nullptr;
}

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "RegisterClassExW",
          {lpwcx ? static_cast<intptr_t>(lpwcx->cbSize) : 0, lpwcx ? P(lpwcx->hInstance) : 0});
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
      lpwcx->lpszClassName == nullptr) {
    return 0;
  }
  std::u16string name = lpwcx->lpszClassName;
  // Class names must be unique and not empty. Atoms come from s.nextAtom in registration order.
  if (name.empty() || s.classes.count(name)) return 0;
  ATOM atom = s.nextAtom++;
  s.classes[name] = ClassRec{lpwcx->lpfnWndProc, lpwcx->hIconSm, atom};
  return atom;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, void* lpParam) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "CreateWindowExW",
          {dwExStyle, dwStyle, X, Y, nWidth, nHeight, H(hWndParent), P(hMenu), P(hInstance),
           P(lpParam)});
  // Only top-level windows with no menu and no creation parameter are created; anything else
  // returns null.
  if (lpClassName == nullptr || hWndParent != nullptr || hMenu != nullptr || lpParam != nullptr) {
    return nullptr;
  }
  auto cls = s.classes.find(lpClassName);
  if (cls == s.classes.end()) return nullptr;
  HWND h = newHandle<HWND>(s);
  ThreadRec& rec = currentRec(s);
  // Creating a window gives the calling thread a message queue, and posts to the window go to that
  // thread.
  rec.hasQueue = true;
  WindowRec w{};
  w.hwnd = h;
  w.title = wideText(lpWindowName);
  w.rect = RECT{X, Y, X + nWidth, Y + nHeight};
  w.processId = kOwnProcessId;
  w.threadId = currentThreadLocked(s);
  w.visible = (dwStyle & WS_VISIBLE) != 0;
  w.topmost = false;
  w.exStyle = dwExStyle;
  w.style = dwStyle;
  w.proc = cls->second.proc;
  w.className = cls->first;
  // The class's procedure and small icon are stored in the window when it is created.
  w.classSmallIcon = cls->second.smallIcon;
  // New windows start non-topmost at the front, so after restack they sit just below every topmost
  // window.
  s.windows.insert(s.windows.begin(), std::move(w));
  restack(s);
  return h;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "DefWindowProcW", {H(hWnd), Msg, static_cast<intptr_t>(wParam), lParam});
  return 0;
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  {
    State& s = S();
    MutexLock lock(s.mu);
    logCall(s, "CallWindowProcW",
            {reinterpret_cast<intptr_t>(lpPrevWndFunc), H(hWnd), Msg, static_cast<intptr_t>(wParam),
             lParam});
  }
  // The procedure runs after the lock is released, so it can call back into the layer.
  if (lpPrevWndFunc == nullptr) return 0;
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "PostMessageW", {H(hWnd), Msg, static_cast<intptr_t>(wParam), lParam});
  MSG msg{hWnd, Msg, wParam, lParam, static_cast<DWORD>(nowLocked(s)), s.cursor, 0};
  // A null hWnd posts to the calling thread's own queue. Otherwise the message goes to the thread
  // that created the window.
  if (hWnd == nullptr) return postLocked(s, currentThreadLocked(s), msg) ? TRUE : FALSE;
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  return postLocked(s, w->threadId, msg) ? TRUE : FALSE;
}

void PostQuitMessage(int nExitCode) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "PostQuitMessage", {nExitCode});
  ThreadRec& rec = currentRec(s);
  rec.hasQueue = true;
  // WM_QUIT goes straight onto the caller's queue, which is marked as existing first, with the
  // exit code in wParam.
  rec.queue.push_back(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0,
                          static_cast<DWORD>(nowLocked(s)), s.cursor, 0});
}

}  // namespace os
