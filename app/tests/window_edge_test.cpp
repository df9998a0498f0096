/*
 * Tests collapsing the reader window off a screen edge and bringing it back, with the edge watcher
 * running on a background thread against the simulated clock and cursor. A docked window collapses
 * once the cursor has been over it and then left. A collapsed window comes back through its edge's
 * hover zone, and a restored window is not collapsed again within 400 ms of the restore.
 * CollapseToEdge, ToggleHide, bossHide, MinimiseWindow and RestoreFromEdge share winState: the
 * first hide sets the collapsed edge and the saved rectangle, and later hides keep them until a
 * restore.
 */
#include <gtest/gtest.h>

#include "app/tests/window_fixture.h"

namespace vessa::testing {
namespace {

using os::HWND;
using os::RECT;

using Events = std::vector<std::string>;

TEST_F(WindowTest, DockedWindowCollapsesAfterHoverAndComesBackAtTheEdgeAfter400ms) {
  // Snapping it flush left and making it topmost lets the restore be checked for rectangle,
  // topmost and foreground together.
  HWND reader = adoptReader(30, 100);
  app_.SetAlwaysOnTop(true);
  app_.SnapNow();  // flush left: (0, 100, 460, 780)
  RECT before = rectOf(reader);
  startEdgeWatcher();

  sim::moveCursor(200, 300);  // over the window
  sim::advance(80);
  sim::moveCursor(800, 300);  // and away
  sim::advance(80);
  // Hovered and then left, the docked window collapses, and exactly one event is sent.
  EXPECT_TRUE(hidden());
  EXPECT_FALSE(visible(reader));
  EXPECT_EQ(events(), Events{"window:hidden"});

  sim::moveCursor(0, 400);  // pushed against the left screen edge at once
  sim::advance(320);
  EXPECT_FALSE(visible(reader)) << "not before 400 ms";
  // The window returns between 320 and 400 ms after the push, at the exact rectangle it had before
  // the hide.
  sim::advance(80);
  EXPECT_TRUE(visible(reader));
  EXPECT_EQ(rectOf(reader), before);
  EXPECT_TRUE(sim::window(reader)->topmost);
  EXPECT_EQ(sim::foreground(), reader);
  EXPECT_EQ(events(), (Events{"window:hidden", "window:shown"}));

  // Still docked: the cursor is over it now, and leaving collapses it again,
  // but only once more than 400 ms have passed since the restore.
  sim::advance(80);
  sim::moveCursor(800, 300);
  sim::advance(320);  // up to exactly 400 ms after the restore
  EXPECT_TRUE(visible(reader));
  sim::advance(80);
  // More than 400 ms have now passed since the restore, so the leave the watcher already saw
  // collapses the window.
  EXPECT_FALSE(visible(reader));
}

// A docked window dragged faster than the drag task follows it: the watcher
// finds the cursor outside the window between two of the drag's steps, and
// must not collapse it in the middle of the drag.
TEST_F(WindowTest, ADockedWindowIsNotCollapsedWhileItIsDragged) {
  HWND reader = adoptReader(30, 100);
  app_.SnapNow();  // flush left, docked: (0, 100, 460, 780)
  startEdgeWatcher();
  sim::moveCursor(200, 300);  // over the window when the watcher looks
  sim::advance(80);
  sim::pressButton(os::VK_LBUTTON);
  sim::advance(1);
  app_.StartDrag();  // steps now and every 4 ms: 1, 5, ... 77, 81 ms after that look
  sim::advance(76);
  sim::moveCursor(900, 300);  // outside until the step after the watcher's next look
  sim::advance(4);
  EXPECT_TRUE(visible(reader)) << "collapsed in the middle of the drag";
  EXPECT_FALSE(hidden());
  // The button was pressed with the cursor 200 px into the window, so cursor x 900 puts the
  // window's left at 700.
  EXPECT_EQ(rectOf(reader).left, 700) << "the drag went on";
  sim::releaseButton(os::VK_LBUTTON);
  sim::advance(8);
  // The watcher's look outside did not collapse the window, and the release sent no event either.
  EXPECT_TRUE(events().empty());
}

TEST_F(WindowTest, DockedWindowTheCursorNeverEnteredStaysShown) {
  // Left 1500 puts the right edge at 1960, past 1920, so the snap docks the window to the right.
  HWND reader = adoptReader(1500, 300);
  app_.SnapNow();  // right
  sim::moveCursor(100, 100);
  startEdgeWatcher();
  // The cursor stays outside the window for 2 s: a docked window collapses only after the cursor
  // has entered it.
  sim::advance(2000);
  EXPECT_TRUE(visible(reader));
  EXPECT_TRUE(events().empty());
}

TEST_F(WindowTest, WatcherIdlesUntilTheWindowDocksThenCollapsesItAtOnce) {
  HWND reader = adoptReader(30, 100);
  startEdgeWatcher();
  sim::advance(10'030);
  EXPECT_TRUE(sim::calls("GetCursorPos").empty()) << "nothing to watch: no passes";

  app_.SnapNow();  // docked at 10 030 ms
  sim::moveCursor(200, 300);
  sim::advance(80);
  sim::moveCursor(800, 300);
  sim::advance(80);
  EXPECT_FALSE(visible(reader));
  EXPECT_EQ(events(), Events{"window:hidden"});

  // Restored by the tray and dragged away from the edge: idle again.
  app_.RestoreFromEdge();
  sim::advance(80);
  {
    std::lock_guard lock(winState.mu);
    winState.docked = false;
  }
  // With docked cleared by hand, as a drag off the edge would leave it, 160 ms lets the watcher
  // see the change before the calls are cleared.
  sim::advance(160);
  sim::clearCalls();
  sim::advance(5'000);
  EXPECT_TRUE(sim::calls("GetCursorPos").empty());
}

TEST_F(WindowTest, TrayToggleInMidScreenCollapsesRightAndTheRightHalfPlaneRestores) {
  HWND reader = adoptReader(700, 200);  // (700, 200, 1160, 880), never snapped
  startEdgeWatcher();
  // The window was never snapped and is near no edge, so the toggle collapses it to the right and
  // saves its whole rectangle.
  app_.ToggleHide();
  EXPECT_FALSE(visible(reader));
  {
    std::lock_guard lock(winState.mu);
    EXPECT_EQ(winState.collapsedEdge, "right");
    EXPECT_EQ(winState.savedRect, (RECT{700, 200, 1160, 880}));
  }
  sim::moveCursor(1149, 500);  // left of right − 10
  sim::advance(800);
  EXPECT_FALSE(visible(reader));
  sim::moveCursor(1150, 881);  // below the former span
  sim::advance(160);
  EXPECT_FALSE(visible(reader));
  // The right zone starts at x = right − 10 = 1150 and covers y from 200 to 880, both ends
  // included.
  sim::moveCursor(1150, 880);
  sim::advance(80);
  EXPECT_TRUE(visible(reader));

  // Two toggles in a row: the first hides the window, the second shows it.
  app_.ToggleHide();
  app_.ToggleHide();
  EXPECT_TRUE(visible(reader));
}

// When two edges are near, position picks left or right over top. A snapped edge beats position,
// and an argument beats both and leaves snappedEdge untouched. A used snapped edge stays for a
// window at y 40 (near the top) but is cleared for one at (700, 300).
TEST_F(WindowTest, CollapseEdgeChoice) {
  struct Case {
    const char* name;
    RECT rect;
    const char* snapped;  // snappedEdge before
    const char* arg;
    const char* edge;  // chosen
    const char* snappedAfter;
  } cases[] = {
      {"near left and top", {50, 40, 510, 720}, "", "", "left", ""},
      {"near right and top", {1400, 40, 1860, 720}, "", "", "right", ""},
      {"near top only", {700, 70, 1160, 750}, "", "", "top", ""},
      {"snapped edge wins over position", {50, 40, 510, 720}, "top", "", "top", "top"},
      {"snapped edge used, then cleared: nothing near",
       {700, 300, 1160, 980},
       "left",
       "",
       "left",
       ""},
      {"argument used as given", {50, 40, 510, 720}, "top", "bottom", "bottom", "top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // hidden is cleared by hand as well, because the previous case left the window collapsed and a
    // second collapse would change nothing.
    sim::reset();
    adoptReader(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
    {
      std::lock_guard lock(winState.mu);
      winState.hidden = false;
      winState.snappedEdge = c.snapped;
    }
    app_.CollapseToEdge(c.arg);
    std::lock_guard lock(winState.mu);
    EXPECT_TRUE(winState.hidden);
    EXPECT_EQ(winState.collapsedEdge, c.edge);
    EXPECT_EQ(winState.snappedEdge, c.snappedAfter);
  }
}

TEST_F(WindowTest, CollapsedToBottomNeverComesBack) {
  HWND reader = adoptReader(700, 300);
  startEdgeWatcher();
  app_.CollapseToEdge("bottom");
  EXPECT_EQ(events(), Events{"window:hidden"});
  // The cursor waits 480 ms at each point, including the bottom edge, and the bottom edge has no
  // hover zone.
  for (auto [x, y] : {std::pair{900, 1079}, {700, 300}, {0, 0}, {1919, 500}}) {
    sim::moveCursor(x, y);
    sim::advance(480);
  }
  EXPECT_FALSE(visible(reader));
}

TEST_F(WindowTest, BossHiddenWindowNeverComesBackByHover) {
  HWND reader = adoptReader(0, 100);
  app_.SnapNow();
  startEdgeWatcher();
  bossHide(app_);
  EXPECT_EQ(events(), Events{"window:hidden"});
  // The tour includes the left edge the window was docked to: after a boss hide, hovering does
  // nothing, and only RestoreFromEdge shows the window.
  for (auto [x, y] : {std::pair{0, 400}, {200, 300}, {900, 500}, {0, 400}}) {
    sim::moveCursor(x, y);
    sim::advance(480);
  }
  EXPECT_FALSE(visible(reader));
  app_.RestoreFromEdge();
  EXPECT_TRUE(visible(reader));
}

TEST_F(WindowTest, MinimiseEmitsNothingUndocksAndRestoresToTheExactPlace) {
  HWND reader = adoptReader(0, 100);
  app_.SnapNow();
  startEdgeWatcher();
  sim::moveCursor(1000, 500);
  // Minimising undocks the window and clears both edges, and sends no event.
  app_.MinimiseWindow();
  EXPECT_FALSE(visible(reader));
  EXPECT_TRUE(events().empty());
  {
    std::lock_guard lock(winState.mu);
    EXPECT_FALSE(winState.docked);
    EXPECT_EQ(winState.snappedEdge, "");
    EXPECT_EQ(winState.collapsedEdge, "");
  }
  sim::moveCursor(0, 400);  // no hover zone
  sim::advance(1000);
  EXPECT_FALSE(visible(reader));

  sim::window(reader);
  // The restore undoes a move made while the window was minimised, putting back the rectangle it
  // had when minimised.
  os::SetWindowPos(reader, nullptr, 300, 300, 100, 100, os::SWP_NOZORDER);  // moved meanwhile
  app_.RestoreFromEdge();
  EXPECT_EQ(rectOf(reader), (RECT{0, 100, 460, 780}));
  EXPECT_EQ(events(), Events{"window:shown"});
}

TEST_F(WindowTest, RepeatedHidesAndRestoresChangeNothing) {
  HWND reader = adoptReader(700, 200);
  app_.CollapseToEdge("");
  os::SetWindowPos(reader, nullptr, 10, 10, 0, 0, os::SWP_NOSIZE);  // hidden windows can move
  // Hides made while the window is already hidden are ignored: the edge stays right, the saved
  // rectangle stays the one from before the move, and the boss flag stays unset.
  app_.CollapseToEdge("left");
  bossHide(app_);
  app_.MinimiseWindow();
  {
    std::lock_guard lock(winState.mu);
    EXPECT_EQ(winState.collapsedEdge, "right");
    EXPECT_EQ(winState.savedRect, (RECT{700, 200, 1160, 880}));
    EXPECT_FALSE(winState.bossHidden);
  }
  app_.RestoreFromEdge();
  // A second restore of a window already shown sends no second event.
  app_.RestoreFromEdge();
  EXPECT_EQ(events(), (Events{"window:hidden", "window:shown"}));
  EXPECT_EQ(rectOf(reader), (RECT{700, 200, 1160, 880}));
}

TEST_F(WindowTest, WithoutAHandleHidesAreRecordedAndRestoreGoesThroughTheShell) {
  HWND stranger = sim::createWindow({.title = u"别的程序", .rect = {0, 0, 300, 300}});
  {
    std::lock_guard lock(shell_.mu);
    shell_.size = {460, 680};
    shell_.position = {123, 45};
  }
  // There is no reader window, only another program's, so the hide is only recorded and the other
  // window stays shown.
  app_.CollapseToEdge("");
  EXPECT_TRUE(hidden());
  EXPECT_TRUE(visible(stranger));
  {
    std::lock_guard lock(shell_.mu);
    shell_.size = {1, 1};
    shell_.position = {0, 0};
  }
  // The restore goes through the shell and sets back the size and position the shell reported at
  // the hide.
  app_.RestoreFromEdge();
  EXPECT_EQ(events(), (Events{"window:hidden", "window:shown"}));
  std::lock_guard lock(shell_.mu);
  EXPECT_EQ(shell_.size.width, 460);
  EXPECT_EQ(shell_.size.height, 680);
  EXPECT_EQ(shell_.position.x, 123);
  EXPECT_EQ(shell_.position.y, 45);
}

// For r = (100, 200, 500, 900): the top zone is y ≤ 210 with x from 100 to 500, the left zone is x
// ≤ 110 with y from 200 to 900, and the right zone is x ≥ 490. Nothing bounds the far side, so
// (100, −50) and (2000, 500) count, while an empty edge or bottom never does.
TEST_F(WindowTest, HoverZones) {
  const RECT r{100, 200, 500, 900};
  struct Case {
    const char* edge;
    os::POINT p;
    bool in;
  } cases[] = {
      {"top", {300, 210}, true},    {"top", {300, 211}, false},  {"top", {100, -50}, true},
      {"top", {501, 0}, false},     {"left", {110, 900}, true},  {"left", {111, 500}, false},
      {"left", {-40, 901}, false},  {"right", {490, 200}, true}, {"right", {2000, 500}, true},
      {"right", {489, 500}, false}, {"", {300, 210}, false},     {"bottom", {300, 900}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edge) + " " + std::to_string(c.p.x) + "," + std::to_string(c.p.y));
    EXPECT_EQ(inHoverZone(c.edge, r, c.p), c.in);
  }
}

TEST_F(WindowTest, OverlayFlagIsOnlyRecorded) {
  HWND reader = adoptReader(0, 100);
  app_.SnapNow();
  app_.SetUiOverlayOpen(true);
  {
    std::lock_guard lock(winState.mu);
    EXPECT_TRUE(winState.overlayOpen);
  }
  startEdgeWatcher();
  sim::moveCursor(100, 300);
  sim::advance(80);
  sim::moveCursor(900, 300);
  sim::advance(80);
  // The open overlay is recorded but does not stop the collapse.
  EXPECT_FALSE(visible(reader));
}

}  // namespace
}  // namespace vessa::testing
