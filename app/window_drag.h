// Dragging the frameless window with the cursor, and snapping it flush to a
// near edge of its monitor's work area (which docks it).
#pragma once

#include "app/window_state.h"
#include "os/os.h"

namespace vessa {

// Body of a drag task: moves the window with the cursor, keeping the offset
// it had at the press, every 4 ms until the left button is up.
void dragLoop(os::HWND window, os::RECT start, os::POINT cursorAtPress) EXCLUDES(winState.mu);

// How near (physical pixels) a window must rest to an edge to snap to it.
inline constexpr int kSnapProximity = 60;

}  // namespace vessa
