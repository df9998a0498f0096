/*
 * Decides when the reader window collapses to a screen edge and when it comes back. CollapseToEdge
 * picks an edge and hides the window through saveGeometryAndHide. RestoreFromEdge puts the saved
 * geometry back and shows the window. ToggleHide chooses between the two by `hidden`. A background
 * thread runs edgeRestoreLoop: it waits in its message queue while edgeWatchNeeded is false, and
 * otherwise calls edgeWatchPass every kWatchPeriodMs; wakeEdgeWatcher posts to that thread after
 * each change. Shared state is read from winState under winState.mu and acted on with the lock
 * released.
 */
#include "app/window_edge.h"

#include <string>

#include "app/app.h"
#include "app/window_state.h"

namespace vessa {

using namespace os;

bool inHoverZone(std::string_view edge, const RECT& r, POINT p) {
  if (edge == "top") return p.y <= r.top + kHoverBand && r.left <= p.x && p.x <= r.right;
  if (edge == "left") return p.x <= r.left + kHoverBand && r.top <= p.y && p.y <= r.bottom;
  if (edge == "right") return p.x >= r.right - kHoverBand && r.top <= p.y && p.y <= r.bottom;
  return false;
}

void App::CollapseToEdge(const std::string& edge) {
  {
    MutexLock lock(winState.mu);
    if (winState.hidden) return;
  }
  // The shell's size and position are read here without the lock and passed on as `known`, so
  // saveGeometryAndHide does not ask the shell again while holding the lock.
  Shell& shell = waitForContext();
  Shell::Size size = shell.windowSize();
  Shell::Position pos = shell.windowPosition();

  HWND h = windowHandle();
  PhysRect r = getWindowPhysRect(h);
  const char* found = nullptr;
  if (r.ok) {
    RECT w = getWorkArea(h);
    // Left is tested before right and top, so a window near a corner counts as left.
    // kEdgeProximity (80) is wider than the snap's 60.
    if (r.left <= w.left + kEdgeProximity) {
      found = "left";
    } else if (r.right >= w.right - kEdgeProximity) {
      found = "right";
    } else if (r.top <= w.top + kEdgeProximity) {
      found = "top";
    }
  }

  std::string chosen = edge;
  // An empty edge lets the code choose: the last snapped edge comes first, then the edge found
  // above, then right. A window that is no longer near any edge has its stale snappedEdge cleared
  // after it has been used.
  if (chosen.empty()) {
    MutexLock lock(winState.mu);
    if (!winState.snappedEdge.empty()) {
      chosen = winState.snappedEdge;
    } else {
      chosen = found != nullptr ? found : "right";
    }
    if (found == nullptr) winState.snappedEdge.clear();
  }

  // This returns false when another thread hid the window first; then no event is emitted.
  if (saveGeometryAndHide(
          shell, ShellGeometry{size, pos}, mainHwnd.load(),
          HideMarks{.collapsedEdge = chosen, .bossHidden = false, .undock = false})) {
    shell.emitEvent("window:hidden");
  }
}

void App::RestoreFromEdge() {
  int x, y, w, h;
  RECT rect;
  {
    MutexLock lock(winState.mu);
    // The check and the clearing of `hidden` happen under one lock, so a given hide is undone by
    // only one caller.
    if (!winState.hidden) return;
    x = winState.savedX;
    y = winState.savedY;
    w = winState.savedW;
    h = winState.savedH;
    rect = winState.savedRect;
    winState.hidden = false;
    winState.collapsedEdge.clear();
    winState.hovered = false;
    winState.bossHidden = false;
    // shownAt starts the kGuardMs guard in edgeWatchPass, so a just-restored window is not
    // collapsed during that time even when the cursor is outside it.
    winState.shownAt = GetTickCount64();
  }
  Shell& shell = waitForContext();
  HWND m = mainHwnd.load();
  // The physical rectangle recorded at the hide is preferred. An empty one, such as the initial
  // zero rect, falls back to the shell's size and position in shell units.
  if (m != nullptr && rect.left < rect.right && rect.top < rect.bottom) {
    SetWindowPos(m, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    shell.setWindowSize(Shell::Size{w, h});
    shell.setWindowPosition(Shell::Position{x, y});
  }
  showWindowOS();
  applyCurrentTopMost();
  wakeEdgeWatcher();  // still docked: watched again
  shell.emitEvent("window:shown");
}

void App::MinimiseWindow() {
  Shell& shell = waitForContext();  // before the lock: it may wait for start-up
  saveGeometryAndHide(shell, std::nullopt, windowHandle(),
                      HideMarks{.collapsedEdge = "", .bossHidden = std::nullopt, .undock = true});
}

void App::ToggleHide() {
  bool hidden;
  {
    MutexLock lock(winState.mu);
    hidden = winState.hidden;
  }
  if (hidden) {
    RestoreFromEdge();
  } else {
    CollapseToEdge("");
  }
}

void App::SetUiOverlayOpen(bool open) {
  MutexLock lock(winState.mu);
  winState.overlayOpen = open;
}

void edgeWatchPass(App& app) {
  std::string edge;
  ULONGLONG hiddenAt, shownAt;
  bool hidden, docked, bossHidden;
  {
    MutexLock lock(winState.mu);
    // A window being dragged is where the cursor takes it: between two of
    // the drag's steps (or while a loaded machine holds the drag task back)
    // the cursor may be outside it, which is no leaving.
    if (winState.drag) return;
    edge = winState.collapsedEdge;
    hiddenAt = winState.hiddenAt;
    shownAt = winState.shownAt;
    hidden = winState.hidden;
    docked = winState.docked;
    bossHidden = winState.bossHidden;
  }
  if (hidden) {
    // A boss-hidden window never comes back by hover. For kGuardMs after a hide, a cursor already
    // in the zone does not bring the window back.
    if (bossHidden || elapsedSince(hiddenAt) < kGuardMs) return;
    POINT p{};
    GetCursorPos(&p);
    RECT saved;
    {
      MutexLock lock(winState.mu);
      saved = winState.savedRect;
    }
    if (inHoverZone(edge, saved, p)) app.RestoreFromEdge();
    return;
  }
  HWND m = mainHwnd.load();
  if (!docked || m == nullptr) return;
  RECT r{};
  if (!GetWindowRect(m, &r)) return;
  POINT p{};
  GetCursorPos(&p);
  // All four bounds are inclusive, as they are in inHoverZone.
  bool inside = r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
  bool hovered;
  {
    MutexLock lock(winState.mu);
    if (inside) winState.hovered = true;
    hovered = winState.hovered;
  }
  // Collapses only when the cursor has been inside since the last restore, is now outside, and
  // more than kGuardMs has passed since the window was shown.
  if (!inside && hovered && elapsedSince(shownAt) > kGuardMs) app.CollapseToEdge("");
}

namespace {
// The thread id of the running watcher (0: none), for wakeEdgeWatcher.
std::atomic<DWORD> watcherThread{0};
constexpr UINT kWakeMessage = WM_APP + 0x32;
}  // namespace

bool edgeWatchNeeded() {
  MutexLock lock(winState.mu);
  if (winState.hidden) return !winState.bossHidden && !winState.collapsedEdge.empty();
  return winState.docked;
}

void edgeRestoreLoop(App& app, const std::atomic<bool>& stop) {
  // The queue exists before the first look at the state, so a wakeup posted
  // between that look and the wait stays queued and ends the wait.
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  DWORD self = GetCurrentThreadId();
  watcherThread.store(self);
  for (;;) {
    // Blocks on any message only when there is nothing to watch; otherwise the loop falls straight
    // through to the timed pass.
    if (!edgeWatchNeeded()) GetMessageW(&msg, nullptr, 0, 0);
    if (stop.load()) break;
    Sleep(kWatchPeriodMs);
    if (stop.load()) break;
    // Drains queued wakeups so that they do not end a later wait at once.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    edgeWatchPass(app);
  }
  DWORD expected = self;
  // Clears the id only while it still holds this thread's id, so an id stored by another watcher
  // in the meantime is kept.
  watcherThread.compare_exchange_strong(expected, 0);
}

void wakeEdgeWatcher() {
  DWORD thread = watcherThread.load();
  if (thread != 0) PostThreadMessageW(thread, kWakeMessage, 0, 0);
}

void startEdgeWatcher(App& app) {
  // Nothing ever sets `never`, so this loop runs for the life of the process.
  static const std::atomic<bool> never{false};
  startThread([&app] { edgeRestoreLoop(app, never); });
}

}  // namespace vessa
