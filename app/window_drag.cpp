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
    LockGuard lock(winState.mu);
    winState.snappedEdge.clear();
    snapsAtStart = winState.snaps;
  }
  while (GetAsyncKeyState(VK_LBUTTON) & 0x8000) {
    POINT p{};
    GetCursorPos(&p);
    SetWindowPos(window, nullptr, start.left + (p.x - cursorAtPress.x),
                 start.top + (p.y - cursorAtPress.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(4);
  }
  {
    // The page's snap after the release can come before this loop has seen
    // the release (on a loaded machine): its result stands.
    LockGuard lock(winState.mu);
    if (winState.snaps == snapsAtStart) {
      winState.snappedEdge.clear();
      winState.docked = false;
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

void App::SnapNow() {
  HWND h = windowHandle();
  PhysRect r = getWindowPhysRect(h);
  if (!r.ok) return;
  RECT work = getWorkArea(h);
  Snap snap = chooseSnap(r, work);
  if (snap.edge != nullptr) {
    SetWindowPos(h, nullptr, snap.x, snap.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    LockGuard lock(winState.mu);
    winState.snappedEdge = snap.edge;
    winState.docked = true;
    ++winState.snaps;
  } else {
    LockGuard lock(winState.mu);
    winState.snappedEdge.clear();
    winState.docked = false;
    ++winState.snaps;
  }
  wakeEdgeWatcher();  // a docked window is watched for the cursor leaving it
  applyCurrentTopMost();
}

}  // namespace vessa
