// The mouse boss key: with the option on, a middle-button press over the
// reader window hides it (the boss hide), and one inside the rectangle the
// hidden window had brings it back. A low-level mouse hook on a thread of its
// own watches the whole desktop; only those two presses are swallowed.
#pragma once

#include "app/window_state.h"
#include "base/thread_annotations.h"
#include "os/os.h"

namespace vessa {

struct MouseBossState {
  os::Lock mu;  // the mouse-boss lock; guards the fields below

  bool mouseBossEnabled GUARDED_BY(mu) = false;  // the middle button acts as boss key
  bool mouseLoopRunning GUARDED_BY(mu) = false;  // a hook thread has been started and has not ended
  os::DWORD mouseLoopThreadId GUARDED_BY(mu) = 0;  // target of the hook thread's quit message
};

extern MouseBossState mouseBoss;

// Body of the hook thread.
void mouseBossLoop() EXCLUDES(mouseBoss.mu);

// The WH_MOUSE_LL procedure; acts through the current App.
os::LRESULT mouseBossProc(int code, os::WPARAM message, os::LPARAM event)
    EXCLUDES(mouseBoss.mu, winState.mu);

}  // namespace vessa
