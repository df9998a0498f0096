// The reader window as the host sees it beside the desktop shell: its cached
// handle, the shared window-state record, and the geometry, show, hide,
// foreground and always-on-top operations everything else rests on.
//
// Threads: called from page-call workers, the edge watcher, drag tasks, the
// hotkey and mouse-hook threads and the tray thread. Every field of
// `winState` is read and written only under `winState.mu` (the compiler
// checks this through the GUARDED_BY annotations). The lock is never held
// while calling an operation that takes it (EXCLUDES), nor together with
// the boss-key or mouse-boss lock.
//
// The lock rule that keeps this free of deadlock: the boss hide and the
// minimise hold `winState.mu` across the shell's window size and position
// queries, which the shell answers on its UI thread; so the UI thread must
// never wait for this lock (or any host lock). The shell marks its UI
// thread, and in debug and test builds os::Lock ends the process when it is
// taken there.
//
// Units: everything obtained from or given to the os layer is in physical
// pixels; the saved shell position and size are in the shell's own units and
// only ever go back to the shell.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/shell.h"
#include "base/thread_annotations.h"
#include "os/os.h"

namespace vessa {

// The title the host gives the shell's window at start; the window lookup
// compares against it.
inline constexpr char16_t kWindowTitle[] = u"Vessa阅读器";

// The one window-state record of the process. Tick counts come from
// os::GetTickCount64; 0 is the zero time, longer ago than any guard.
struct WinState {
  os::Lock mu;  // the window-state lock; guards every field below

  bool hidden GUARDED_BY(mu) = false;        // hidden by a collapse, a boss hide or a minimise
  std::string collapsedEdge GUARDED_BY(mu);  // "left", "right", "top" or empty: the hover zone
  std::string snappedEdge GUARDED_BY(mu);    // the edge of the last snap, or empty
  bool docked GUARDED_BY(mu) = false;        // snapped at an edge; collapses when the cursor leaves
  int savedX GUARDED_BY(mu) = 0;             // shell units, at hide time
  int savedY GUARDED_BY(mu) = 0;
  int savedW GUARDED_BY(mu) = 0;
  int savedH GUARDED_BY(mu) = 0;
  os::ULONGLONG hiddenAt GUARDED_BY(mu) = 0;
  os::ULONGLONG shownAt GUARDED_BY(mu) = 0;
  bool topMost GUARDED_BY(mu) = false;            // the page's always-on-top choice
  os::RECT savedRect GUARDED_BY(mu){0, 0, 0, 0};  // physical pixels, at hide time
  bool overlayOpen GUARDED_BY(mu) = false;        // recorded only; nothing depends on it
  bool hovered GUARDED_BY(mu) = false;     // cursor inside the shown window since the last restore
  bool bossHidden GUARDED_BY(mu) = false;  // hidden by the boss key: no hover restore
  unsigned snaps GUARDED_BY(mu) = 0;       // snaps so far: a drag ending after one leaves it be
  // Where the window stood after the last snap decision (or when the host
  // found it), and the edge that decision chose; a snap request finding the
  // window still there repeats that decision rather than snapping a window
  // nobody moved.
  std::optional<os::RECT> restingRect GUARDED_BY(mu);
  std::string restingEdge GUARDED_BY(mu);
  bool draggedSinceSnap GUARDED_BY(mu) = false;  // a drag has moved the window since
  // The drag under way, if any: where the window and the cursor were at the
  // press. A snap that comes before the drag task has seen the release puts
  // the window where the cursor has taken it before deciding.
  struct Drag {
    os::RECT start{0, 0, 0, 0};
    os::POINT cursorAtPress{0, 0};
  };
  std::optional<Drag> drag GUARDED_BY(mu);
};

extern WinState winState;

// The reader window's handle, set through the tray's Host once the tray has
// looked the window up; 0 until then, and for good while no tray runs.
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
void applyCurrentTopMost() EXCLUDES(winState.mu);

// What a hide kind records beside the geometry.
struct HideMarks {
  std::string collapsedEdge;       // the hover zone; empty for none
  std::optional<bool> bossHidden;  // left as it is when empty
  bool undock = false;             // clears `snappedEdge` and `docked`
};

// The window's size and position in the shell's units.
struct ShellGeometry {
  Shell::Size size;
  Shell::Position position;
};

// The steps every hide shares. Under the window-state lock, unless the window
// is hidden already: records the shell's size and position (`known` when the
// caller asked the shell before, otherwise asked now with the lock held), the
// rectangle of `rectFrom` when it is not null and can be read, the marks,
// `hidden` and `hiddenAt`. Then, with the lock released, hides the window.
// Returns false, having changed nothing, when the window was hidden already.
bool saveGeometryAndHide(Shell& shell, const std::optional<ShellGeometry>& known, os::HWND rectFrom,
                         const HideMarks& marks) EXCLUDES(winState.mu);
// Stores the reader window's handle once the tray has found it, and puts the
// window into the topmost band at once when always-on-top was chosen before
// the handle was known.
void adoptMainWindow(os::HWND window) EXCLUDES(winState.mu);

// Milliseconds since a tick count, where the zero time is longer ago than
// any guard.
os::ULONGLONG elapsedSince(os::ULONGLONG tick);

}  // namespace vessa
