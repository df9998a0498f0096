// A fixture for the window-control tests: an App wired to a fake shell on an
// emptied simulated desktop, with the shared window state back at its start.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/boss_key.h"
#include "app/boss_mouse.h"
#include "app/tests/fake_shell.h"
#include "app/window_edge.h"
#include "app/window_state.h"
#include "os/sim/sim.h"

namespace vessa::testing {

namespace sim = os::sim;

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : app_("/nonexistent/.vessa-reader") {}

  void SetUp() override {
    sim::reset();
    {
      // winState is shared by the whole process, so every field is set back before each test; a
      // value left over would change later snap, collapse and restore decisions.
      std::lock_guard lock(winState.mu);
      winState.hidden = false;
      winState.collapsedEdge.clear();
      winState.snappedEdge.clear();
      winState.docked = false;
      winState.savedX = winState.savedY = winState.savedW = winState.savedH = 0;
      winState.hiddenAt = winState.shownAt = 0;
      winState.topMost = false;
      winState.savedRect = os::RECT{0, 0, 0, 0};
      winState.overlayOpen = false;
      winState.hovered = false;
      winState.bossHidden = false;
      winState.restingRect.reset();
      winState.restingEdge.clear();
      winState.draggedSinceSnap = false;
    }
    mainHwnd.store(nullptr);
    // Events and size and position queries go to this test's fake shell.
    app_.setContext(&shell_);
    setCurrentApp(&app_);
  }

  void TearDown() override {
    // The watcher, boss key and boss mouse are stopped first, and the 100 ms advance lets their
    // threads end before the thread count and the simulator's nested-lock record are checked.
    stopEdgeWatcher();
    app_.SetBossKey(false, "");
    app_.SetBossKeyMouse(false);
    sim::advance(100);
    EXPECT_EQ(sim::runningThreads(), 0) << "a background thread outlived its test";
    EXPECT_TRUE(sim::calls("LockNested").empty()) << "two locks held at once";
    setCurrentApp(nullptr);
  }

  // The reader window of this process, 460 × 680 at (x, y) unless told.
  os::HWND createReader(os::LONG x, os::LONG y, os::LONG w = 460, os::LONG h = 680) {
    return sim::createWindow({.title = kWindowTitle, .rect = {x, y, x + w, y + h}});
  }
  // The reader window, found by the tray.
  os::HWND adoptReader(os::LONG x, os::LONG y, os::LONG w = 460, os::LONG h = 680) {
    // adoptReader also stores the handle in mainHwnd, as the tray does; createReader alone leaves
    // the window to be found by lookup.
    os::HWND hwnd = createReader(x, y, w, h);
    mainHwnd.store(hwnd);
    return hwnd;
  }

  void startEdgeWatcher() {
    os::startThread([this] { edgeRestoreLoop(app_, stopWatcher_); });
    watcherRunning_ = true;
  }
  void stopEdgeWatcher() {
    if (!watcherRunning_) return;
    // The flag is set before the wake so the woken loop sees it, and advancing one period lets the
    // loop exit.
    stopWatcher_ = true;
    wakeEdgeWatcher();
    sim::advance(kWatchPeriodMs);
    watcherRunning_ = false;
  }

  std::vector<std::string> events() {
    std::lock_guard lock(shell_.mu);
    return shell_.events;
  }
  void clearEvents() {
    std::lock_guard lock(shell_.mu);
    shell_.events.clear();
  }
  os::RECT rectOf(os::HWND hwnd) { return sim::window(hwnd)->rect; }
  bool visible(os::HWND hwnd) { return sim::window(hwnd)->visible; }
  bool hidden() {
    std::lock_guard lock(winState.mu);
    return winState.hidden;
  }

  App app_;
  FakeShell shell_;
  std::atomic<bool> stopWatcher_{false};
  bool watcherRunning_ = false;
};

}  // namespace vessa::testing

namespace os {
// Declared in os so that EXPECT_EQ finds it by argument-dependent lookup; operator<< prints
// rectangles in failure messages.
inline bool operator==(const os::RECT& a, const os::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const os::RECT& r) {
  return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

}  // namespace os
