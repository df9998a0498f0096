// The reader window as the host sees it beside the desktop shell: its cached
// handle, the shared window-state record, and the geometry, show, hide,
// foreground and always-on-top operations everything else rests on.
//
// Threads: called from page-call workers, the edge watcher, drag tasks, the
// hotkey and hook threads and the tray. Every field of `winState` is read and
// written only under `winState.mu`, and that lock is never held while calling
// an operation that takes it (or another of the host's locks).
//
// Units: everything obtained from or given to the os layer is in physical
// pixels; the saved shell position and size are in the shell's own units and
// only ever go back to the shell.
#pragma once

#include <atomic>
#include <string>

#include "os/os.h"

namespace vessa {

// The title the host gives the shell's window at start; the window lookup
// compares against it.
inline constexpr char16_t kWindowTitle[] = u"Vessa阅读器";

// The one window-state record of the process. Tick counts come from
// os::GetTickCount64; 0 is the zero time, longer ago than any guard.
struct WinState {
  os::Lock mu;  // the window-state lock; guards every field below

  bool hidden = false;        // hidden by a collapse, a boss hide or a minimise
  std::string collapsedEdge;  // "left", "right", "top" or empty: the hover zone
  std::string snappedEdge;    // the edge of the last snap, or empty
  bool docked = false;        // snapped at an edge; collapses when the cursor leaves
  int savedX = 0;             // shell units, at hide time
  int savedY = 0;
  int savedW = 0;
  int savedH = 0;
  os::ULONGLONG hiddenAt = 0;
  os::ULONGLONG shownAt = 0;
  bool topMost = false;            // the page's always-on-top choice
  os::RECT savedRect{0, 0, 0, 0};  // physical pixels, at hide time
  bool overlayOpen = false;        // recorded only; nothing depends on it
  bool hovered = false;            // cursor inside the shown window since the last restore
  bool bossHidden = false;         // hidden by the boss key: no hover restore
};

extern WinState winState;

// The reader window's handle, set once by the tray 500 ms after start-up;
// 0 until then (and for good when the window was not found).
extern std::atomic<os::HWND> mainHwnd;

// `mainHwnd` when it is known, otherwise a fresh lookup.
os::HWND windowHandle();

struct ScreenSize {
  int width;
  int height;
};
struct PhysRect {
  os::LONG left = 0;
  os::LONG top = 0;
  os::LONG right = 0;
  os::LONG bottom = 0;
  bool ok = false;
};

// Size of the primary screen.
ScreenSize getScreenSize();
// Work area of the monitor nearest to the window; the whole primary screen
// from (0, 0) when the handle is 0 or the monitor cannot be read.
os::RECT getWorkArea(os::HWND window);
// The window's screen rectangle; ok false (and zeros) when it cannot be read.
PhysRect getWindowPhysRect(os::HWND window);
// The top-level window of this process titled exactly kWindowTitle, or 0.
os::HWND getHwnd();
// Shows the window (SW_RESTORE) and brings it to the foreground.
void showWindowOS();
void hideWindowOS();
void forceForeground(os::HWND window);
// Into or out of the topmost band; only acts through `mainHwnd`.
void applyTopMost(bool on);
// Applies the recorded always-on-top choice.
void applyCurrentTopMost();
// Stores the reader window's handle once the tray has found it, and puts the
// window into the topmost band at once when always-on-top was chosen before
// the handle was known.
void adoptMainWindow(os::HWND window);

// Milliseconds since a tick count, where the zero time is longer ago than
// any guard.
os::ULONGLONG elapsedSince(os::ULONGLONG tick);

}  // namespace vessa
