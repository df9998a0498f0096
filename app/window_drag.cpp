#include "app/window_drag.h"

#include <algorithm>
#include <string>

#include "app/app.h"
#include "app/window_edge.h"
#include "app/window_state.h"

namespace vessa {

using namespace os;

void App::StartDrag() {
  HWND h = windowHandle();
  if (h == nullptr) return;
  RECT rect{};
  POINT cursor{};
  GetWindowRect(h, &rect);  // on failure the drag runs with what was obtained
  GetCursorPos(&cursor);
  startThread([h, rect, cursor] { dragLoop(h, rect, cursor); });
}

void dragLoop(HWND window, RECT start, POINT cursorAtPress) {
  SetCapture(window);
  unsigned snapsAtStart;
  {
    MutexLock lock(winState.mu);
    winState.snappedEdge.clear();
    snapsAtStart = winState.snaps;
  }
  bool moved = false;
  while (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
    POINT p{};
    GetCursorPos(&p);
    moved = moved || p.x != cursorAtPress.x || p.y != cursorAtPress.y;
    {
      // The release's snap can come before this loop sees the release (on a
      // loaded machine). It counts itself under this lock before it moves the
      // window, so holding the lock across a step means the step either
      // comes first or sees the snap and ends the drag: the window never
      // leaves the place the snap gave it.
      MutexLock lock(winState.mu);
      if (winState.snaps != snapsAtStart) break;
      if (!winState.drag) winState.drag = WinState::Drag{start, cursorAtPress};
      SetWindowPos(window, nullptr, start.left + (p.x - cursorAtPress.x),
                   start.top + (p.y - cursorAtPress.y), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Sleep(4);
  }
  {
    // The page's snap after the release can come before this loop has seen
    // the release (on a loaded machine): its result stands.
    MutexLock lock(winState.mu);
    if (winState.snaps == snapsAtStart) {
      winState.drag.reset();
      winState.snappedEdge.clear();
      winState.docked = false;
      if (moved) winState.draggedSinceSnap = true;
    }
  }
  applyCurrentTopMost();
  ReleaseCapture();
}

namespace {

struct Snap {
  const char* edge;  // null: none
  int x;
  int y;
};

// The first rule that holds: left, right, top, none. The window is never
// resized; the clamps keep its other coordinate inside the work area where
// it fits (a window taller than the work area ends flush with its bottom).
Snap chooseSnap(const PhysRect& r, const RECT& w) {
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  auto verticalClamp = [&] { return r.top < w.top ? w.top : std::min(r.top, w.bottom - height); };
  auto horizontalClamp = [&] {
    return r.left < w.left ? w.left : std::min(r.left, w.right - width);
  };
  if (r.left <= w.left + kSnapProximity) return Snap{"left", w.left, verticalClamp()};
  if (r.right >= w.right - kSnapProximity) return Snap{"right", w.right - width, verticalClamp()};
  if (r.top <= w.top + kSnapProximity) return Snap{"top", horizontalClamp(), w.top};
  return Snap{nullptr, r.left, r.top};
}

}  // namespace

// Every button release asks for a snap, a click as much as the end of a
// drag. Only a window that was moved since the last decision (by a drag, or
// by anything else) is snapped; one that stands where that decision left it
// keeps its place and gets that decision's docking back, which the drag task
// of a mere click has cleared. Where the window stands when the host finds
// it counts as decided, undocked, so a window that merely starts near an edge
// does not dock at the first click.
void App::SnapNow() {
  HWND h = windowHandle();
  PhysRect r = getWindowPhysRect(h);
  if (!r.ok) return;
  bool moved;
  RECT now;
  {
    MutexLock lock(winState.mu);
    ++winState.snaps;  // from here on no drag step moves the window
    if (winState.drag) {
      // The release came before the drag task saw it: the drag ends where
      // the cursor is, not at the task's last step.
      POINT p{};
      GetCursorPos(&p);
      const WinState::Drag& d = *winState.drag;
      LONG x = d.start.left + (p.x - d.cursorAtPress.x);
      LONG y = d.start.top + (p.y - d.cursorAtPress.y);
      SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      r = PhysRect{x, y, x + (d.start.right - d.start.left), y + (d.start.bottom - d.start.top),
                   true};
      winState.drag.reset();
    }
    now = RECT{r.left, r.top, r.right, r.bottom};
    std::optional<RECT> was = winState.restingRect;
    moved = winState.draggedSinceSnap || !was || was->left != now.left || was->top != now.top ||
            was->right != now.right || was->bottom != now.bottom;
    if (!moved) {
      winState.snappedEdge = winState.restingEdge;
      winState.docked = !winState.restingEdge.empty();
    }
  }
  if (moved) {
    Snap snap = chooseSnap(r, getWorkArea(h));
    if (snap.edge != nullptr) {
      SetWindowPos(h, nullptr, snap.x, snap.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      now = RECT{snap.x, snap.y, snap.x + (r.right - r.left), snap.y + (r.bottom - r.top)};
    }
    MutexLock lock(winState.mu);
    winState.snappedEdge = snap.edge != nullptr ? snap.edge : "";
    winState.docked = snap.edge != nullptr;
    winState.restingRect = now;
    winState.restingEdge = winState.snappedEdge;
    winState.draggedSinceSnap = false;
  }
  wakeEdgeWatcher();  // a docked window is watched for the cursor leaving it
  applyCurrentTopMost();
}

}  // namespace vessa
