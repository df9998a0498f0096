// Edge collapse and hover restore: the edge watcher that collapses a docked
// window when the cursor leaves it and brings a collapsed window back when
// the cursor touches the edge it went to.
#pragma once

#include <atomic>
#include <string_view>

#include "app/window_state.h"
#include "os/os.h"

namespace vessa {
class App;

inline constexpr int kEdgeProximity = 80;        // physical pixels, to find an edge
inline constexpr int kHoverBand = 10;            // physical pixels, of a hover zone
inline constexpr os::DWORD kWatchPeriodMs = 80;  // edge watcher period, while it watches
inline constexpr os::ULONGLONG kGuardMs = 400;   // after a hide and after a restore

// Whether the cursor meets the hover zone of a window collapsed to `edge`
// from rectangle r (all bounds inclusive; no zone for other edges).
bool inHoverZone(std::string_view edge, const os::RECT& r, os::POINT cursor);

// One pass of the edge watcher.
void edgeWatchPass(App& app) EXCLUDES(winState.mu);

// Whether a pass has anything to do: the window is docked and shown, or
// collapsed to an edge it comes back from by hover.
bool edgeWatchNeeded() EXCLUDES(winState.mu);

// Runs a pass every 80 ms while a pass has something to do, and otherwise
// waits in its message queue (no wakeups) until wakeEdgeWatcher(); ends at
// the first wakeup after `stop` is set. The application's watcher is never
// stopped.
void edgeRestoreLoop(App& app, const std::atomic<bool>& stop);

// Starts the application's edge watcher (edgeRestoreLoop, never stopped) as
// a background task and returns at once; called by the start-up hook.
void startEdgeWatcher(App& app);

// Wakes a waiting edge watcher at once; called after every change that can
// give it something to watch (a dock, a hide, a restore). Harmless when no
// watcher runs or it is watching already.
void wakeEdgeWatcher();

}  // namespace vessa
