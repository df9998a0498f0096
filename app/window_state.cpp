/*
 * Holds the process-wide window state and the Win32 calls that act on the reader window. Its
 * handle comes from mainHwnd once adoptMainWindow has stored it; until then it comes from a lookup
 * through EnumWindows by process id and exact title. saveGeometryAndHide is the hide path the hide
 * kinds share: it records geometry and marks under winState.mu, then hides the window and wakes
 * the edge watcher with the lock released. The always-on-top choice is kept in winState.topMost
 * and applied through applyTopMost.
 */
#include "app/window_state.h"

#include <limits>
#include <string_view>

#include "app/app.h"
#include "app/window_edge.h"

namespace vessa {

using namespace os;

WinState winState;
std::atomic<HWND> mainHwnd{nullptr};

HWND windowHandle() {
  HWND h = mainHwnd.load();
  return h != nullptr ? h : getHwnd();
}

ULONGLONG elapsedSince(ULONGLONG tick) {
  // A tick of 0 gives the maximum, so an unset hiddenAt or shownAt passes every guard. A clock
  // reading earlier than the tick gives 0.
  if (tick == 0) return std::numeric_limits<ULONGLONG>::max();
  ULONGLONG now = GetTickCount64();
  return now >= tick ? now - tick : 0;
}

ScreenSize getScreenSize() {
  return ScreenSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

RECT getWorkArea(HWND window) {
  if (window != nullptr) {
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (monitor != nullptr) {
      MONITORINFO info{};
      info.cbSize = sizeof(MONITORINFO);
      if (GetMonitorInfoW(monitor, &info)) return info.rcWork;
    }
  }
  // The fallback covers a null handle and a monitor whose information cannot be read.
  ScreenSize screen = getScreenSize();
  return RECT{0, 0, screen.width, screen.height};
}

PhysRect getWindowPhysRect(HWND window) {
  RECT r{};
  if (window == nullptr || !GetWindowRect(window, &r)) return PhysRect{};
  return PhysRect{r.left, r.top, r.right, r.bottom, true};
}

namespace {

struct WindowSearch {
  DWORD processId;
  HWND found;
};

BOOL matchReaderWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  // Windows of other processes are skipped. Returning FALSE stops the enumeration at the first
  // match.
  if (processId != search->processId) return TRUE;
  WCHAR title[256] = {};
  GetWindowTextW(window, title, 256);
  if (std::u16string_view(title) == kWindowTitle) {  // up to the first NUL
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND getHwnd() {
  WindowSearch search{GetCurrentProcessId(), nullptr};
  EnumWindows(matchReaderWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void showWindowOS() {
  HWND h = windowHandle();
  if (h == nullptr) return;
  ShowWindow(h, SW_RESTORE);
  forceForeground(h);
}

void hideWindowOS() {
  HWND h = windowHandle();
  if (h == nullptr) return;
  ShowWindow(h, SW_HIDE);
}

void forceForeground(HWND window) {
  HWND fg = GetForegroundWindow();
  // With no foreground window, or this one already in front, the call is made directly. Otherwise
  // this thread's input is attached to the foreground window's thread for the call, then detached.
  if (fg == nullptr || fg == window) {
    SetForegroundWindow(window);
    return;
  }
  DWORD own = GetCurrentThreadId();
  DWORD other = GetWindowThreadProcessId(fg, nullptr);
  AttachThreadInput(other, own, TRUE);
  SetForegroundWindow(window);
  AttachThreadInput(other, own, FALSE);
}

void applyTopMost(bool on) {
  HWND h = mainHwnd.load();
  if (h == nullptr) return;
  SetWindowPos(h, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void applyCurrentTopMost() {
  bool on;
  {
    MutexLock lock(winState.mu);
    on = winState.topMost;
  }
  applyTopMost(on);
}

bool saveGeometryAndHide(Shell& shell, const std::optional<ShellGeometry>& known, HWND rectFrom,
                         const HideMarks& marks) {
  {
    MutexLock lock(winState.mu);
    if (winState.hidden) return false;
    // When `known` is empty, the shell is asked with the lock held, as the header's lock rule
    // allows.
    ShellGeometry g = known ? *known : ShellGeometry{shell.windowSize(), shell.windowPosition()};
    winState.savedW = g.size.width;
    winState.savedH = g.size.height;
    winState.savedX = g.position.x;
    winState.savedY = g.position.y;
    if (rectFrom != nullptr) {
      RECT rect{};
      // If GetWindowRect fails, savedRect keeps whatever it held before.
      if (GetWindowRect(rectFrom, &rect)) winState.savedRect = rect;
    }
    winState.collapsedEdge = marks.collapsedEdge;
    // An empty bossHidden leaves the flag as it was.
    if (marks.bossHidden) winState.bossHidden = *marks.bossHidden;
    if (marks.undock) {
      winState.snappedEdge.clear();
      winState.docked = false;
    }
    winState.hidden = true;
    winState.hiddenAt = GetTickCount64();
  }
  hideWindowOS();
  wakeEdgeWatcher();  // a collapsed window is watched for the hover restore
  return true;
}

void adoptMainWindow(HWND window) {
  mainHwnd.store(window);
  // Where the window starts counts as decided: only moving it makes it snap.
  if (RECT r{}; GetWindowRect(window, &r)) {
    MutexLock lock(winState.mu);
    // Only the first adoption sets restingRect; a later one keeps the decision already recorded.
    if (!winState.restingRect) winState.restingRect = r;
  }
  // A choice recorded while the handle was unknown was applied to nothing;
  // SetAlwaysOnTop reads the handle after recording, so one of the two sees
  // the other's write.
  bool on;
  {
    MutexLock lock(winState.mu);
    on = winState.topMost;
  }
  if (on) applyTopMost(true);
}

void App::SetAlwaysOnTop(bool on) {
  {
    MutexLock lock(winState.mu);
    winState.topMost = on;
  }
  // applyTopMost does nothing while mainHwnd is null. The recorded choice is applied later by
  // adoptMainWindow.
  applyTopMost(on);
}

}  // namespace vessa
