/*
 * Drives the App's snapping and dragging on the simulated desktop, then reads back the window's
 * rectangle, the recorded calls and the shared winState. SnapNow picks an edge from where the
 * window is and marks it docked. StartDrag runs a loop on a background thread that follows the
 * cursor in 4 ms steps while the left button is down, then undocks the window and re-applies
 * topmost. Tests press, move and release the simulated button before advancing the clock, which
 * fixes the order in which the loop and a snap see the release.
 */
#include <gtest/gtest.h>

#include "app/tests/window_fixture.h"

namespace vessa::testing {
namespace {

using os::HWND;
using os::RECT;

struct SnapCase {
  const char* name;
  RECT rect;
  const char* edge;  // "" for none
  os::LONG x, y;     // expected position
};

// Traced against that work area: "near the right" has its right edge at 1880, 40 px from 1920, so
// x becomes 1920 − 460 = 1460; "below the work area" has its bottom at 1180, which pulls y up to
// 1040 − 680 = 360; "taller" gives y = 1040 − 1200 = −160, so the bottom bound wins over the top.
TEST_F(WindowTest, SnapTable) {
  // Work area (0, 0, 1920, 1040); windows 460 wide.
  const SnapCase cases[] = {
      {"50 px from the left", {50, 100, 510, 780}, "left", 0, 100},
      {"61 px from every edge", {61, 61, 521, 741}, "", 61, 61},
      {"near the right", {1420, 300, 1880, 980}, "right", 1460, 300},
      {"near left and top, above the work area", {30, -20, 490, 660}, "left", 0, 0},
      {"near left, below the work area", {10, 500, 470, 1180}, "left", 0, 360},
      {"partly above, mid-screen", {700, -100, 1160, 580}, "top", 700, 0},
      {"taller than the work area", {20, 100, 480, 1300}, "left", 0, -160},
      {"near the bottom only", {700, 350, 1160, 1030}, "", 700, 350},
      // Each edge at the bound: 60 px away snaps, 61 px does not.
      {"left 60 px away", {60, 300, 520, 980}, "left", 0, 300},
      {"left 61 px away", {61, 300, 521, 980}, "", 61, 300},
      {"right 60 px away", {1400, 300, 1860, 980}, "right", 1460, 300},
      {"right 61 px away", {1399, 300, 1859, 980}, "", 1399, 300},
      {"top 60 px away", {700, 60, 1160, 740}, "top", 700, 0},
      {"top 61 px away", {700, 61, 1160, 741}, "", 700, 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting for each case clears the previous case's window and recorded calls before the next
    // window is adopted.
    sim::reset();
    HWND reader = adoptReader(c.rect.left, c.rect.top, c.rect.right - c.rect.left,
                              c.rect.bottom - c.rect.top);
    app_.SnapNow();
    RECT r = rectOf(reader);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
    EXPECT_EQ(r.right - r.left, c.rect.right - c.rect.left) << "never resized";
    std::lock_guard lock(winState.mu);
    EXPECT_EQ(winState.snappedEdge, c.edge);
    // docked holds exactly when an edge is named, and the empty string means no snap.
    EXPECT_EQ(winState.docked, *c.edge != 0);
  }
}

// Every button release asks for a snap; only a window that was moved since
// the last decision snaps.
TEST_F(WindowTest, OnlyAMovedWindowSnapsAndAClickKeepsTheDockingAsItWas) {
  // Centred on a screen 800 px high, within 60 px of the top.
  HWND reader = sim::createWindow({.title = kWindowTitle, .rect = {700, 40, 1160, 720}});
  adoptMainWindow(reader);
  // One full click: press at (900, 60), start the drag, move by dx, release, then wait 30 ms so
  // the loop ends before the page's snap arrives.
  auto click = [&](os::LONG dx) {
    sim::moveCursor(900, 60);
    sim::pressButton(os::VK_LBUTTON);
    app_.StartDrag();
    sim::advance(8);
    sim::moveCursor(900 + dx, 60);
    sim::advance(8);
    sim::releaseButton(os::VK_LBUTTON);
    sim::advance(30);
    app_.SnapNow();
  };
  auto expectAt = [&](os::LONG x, os::LONG y, const char* edge) {
    EXPECT_EQ(rectOf(reader).left, x);
    EXPECT_EQ(rectOf(reader).top, y);
    std::lock_guard lock(winState.mu);
    EXPECT_EQ(winState.snappedEdge, edge);
    EXPECT_EQ(winState.docked, *edge != 0);
  };
  {
    SCOPED_TRACE("the first click where the window started");
    click(0);
    // The window has not moved since it appeared, so it does not snap, although its top at 40 is
    // within 60 px of the top edge.
    expectAt(700, 40, "");
  }
  {
    SCOPED_TRACE("dragged 10 px to the right");
    click(10);
    // After a 10 px move to x 710 the snap runs, and the top edge, 40 px away, pulls y to 0.
    expectAt(710, 0, "top");
  }
  {
    SCOPED_TRACE("a click on the docked window");
    click(0);
    // A click that moves nothing leaves the top docking as it was.
    expectAt(710, 0, "top");
  }
  {
    SCOPED_TRACE("moved by something else, near the left edge");
    // A move made outside a drag also counts, so the next snap takes the left edge, 30 px away.
    os::SetWindowPos(reader, nullptr, 30, 300, 0, 0, os::SWP_NOSIZE | os::SWP_NOZORDER);
    app_.SnapNow();
    expectAt(0, 300, "left");
  }
  {
    SCOPED_TRACE("dragged out into the open, then clicked");
    sim::moveCursor(100, 400);
    sim::pressButton(os::VK_LBUTTON);
    app_.StartDrag();
    sim::advance(8);
    sim::moveCursor(600, 400);
    sim::advance(8);
    sim::releaseButton(os::VK_LBUTTON);
    sim::advance(30);
    app_.SnapNow();
    // Dragging 500 px right takes x from 0 to 500, far from every edge, so the window stays
    // undocked, and the empty click after it changes nothing.
    expectAt(500, 300, "");
    click(0);
    expectAt(500, 300, "");
  }
}

TEST_F(WindowTest, SnapMovesWithoutSizeZOrderOrActivationAndReappliesTopmost) {
  HWND reader = adoptReader(40, 100);
  app_.SetAlwaysOnTop(true);
  sim::clearCalls();
  app_.SnapNow();
  // The arguments follow SetWindowPos: window, insert-after, x, y, width, height, flags. The first
  // call moves the window to (0, 100) with zero size. The second passes −1 as insert-after to
  // re-apply topmost.
  auto calls = sim::calls("SetWindowPos");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args,
            (std::vector<intptr_t>{reinterpret_cast<intptr_t>(reader), 0, 0, 100, 0, 0, 0x15}));
  EXPECT_EQ(calls[1].args[1], -1);
  EXPECT_TRUE(sim::window(reader)->topmost);
}

// No window is adopted or created here, so even with topmost on, no call is made.
TEST_F(WindowTest, SnapWithoutAWindowDoesNothing) {
  app_.SetAlwaysOnTop(true);
  sim::clearCalls();
  app_.SnapNow();
  EXPECT_TRUE(sim::calls("SetWindowPos").empty());
}

TEST_F(WindowTest, DragFollowsTheCursorKeepingTheOffsetThenUndocks) {
  HWND reader = adoptReader(0, 200);
  app_.SetAlwaysOnTop(true);
  app_.SnapNow();
  sim::moveCursor(100, 250);
  sim::pressButton(os::VK_LBUTTON);
  // The cursor is 100 px right of and 50 px below the window's corner (0, 200), and the drag keeps
  // that offset, so cursor (400, 300) puts the window at (300, 250).
  app_.StartDrag();

  sim::moveCursor(400, 300);
  sim::advance(4);
  EXPECT_EQ(rectOf(reader).left, 300);
  EXPECT_EQ(rectOf(reader).top, 250);
  {
    std::lock_guard lock(winState.mu);
    EXPECT_EQ(winState.snappedEdge, "");
    EXPECT_TRUE(winState.docked) << "kept during the drag";
  }
  sim::moveCursor(-50, -100);  // not kept inside the screen
  sim::advance(4);
  // (−50, −100) minus the offset gives (−150, −150), and the right edge is −150 + 460 = 310.
  EXPECT_EQ(rectOf(reader).left, -150);
  EXPECT_EQ(rectOf(reader).top, -150);
  EXPECT_EQ(rectOf(reader).right, 310) << "size unchanged";

  sim::releaseButton(os::VK_LBUTTON);
  sim::clearCalls();
  // One 4 ms step after the release lets the loop see the button up. It then ends its thread,
  // clears docked, makes one topmost call and releases capture.
  sim::advance(4);
  EXPECT_EQ(sim::runningThreads(), 0);
  {
    std::lock_guard lock(winState.mu);
    EXPECT_FALSE(winState.docked);
  }
  auto pos = sim::calls("SetWindowPos");
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].args[1], -1) << "topmost re-applied after the drag";
  EXPECT_EQ(sim::calls("ReleaseCapture").size(), 1u);
}

// On a loaded machine the page's snap after the release can arrive before
// the drag loop has looked at the button again: the loop ends without moving
// the window or undocking it.
TEST_F(WindowTest, ASnapBeforeTheDragLoopSeesTheReleaseStands) {
  HWND reader = adoptReader(500, 200);
  sim::moveCursor(600, 300);
  sim::pressButton(os::VK_LBUTTON);
  app_.StartDrag();
  sim::moveCursor(140, 300);
  sim::advance(4);
  ASSERT_EQ(rectOf(reader).left, 40);
  sim::releaseButton(os::VK_LBUTTON);
  // The snap arrives before the loop has seen the release, so the window at x 40 snaps to 0. The
  // loop then ends without moving it back or clearing docked.
  app_.SnapNow();
  sim::advance(8);
  EXPECT_EQ(sim::runningThreads(), 0);
  EXPECT_EQ(rectOf(reader).left, 0);
  std::lock_guard lock(winState.mu);
  EXPECT_EQ(winState.snappedEdge, "left");
  EXPECT_TRUE(winState.docked);
}

// The release's snap can also come before the drag loop has followed the
// cursor's last move: the window ends where the cursor took it, and the snap
// decides from there.
TEST_F(WindowTest, ASnapBeforeTheDragLoopsLastStepDecidesWhereTheCursorLeftIt) {
  struct Case {
    int releaseX;  // the cursor's last place, not yet followed by the loop
    int left;      // where the window ends
    const char* edge;
  };
  const Case cases[] = {
      {700, 600, ""},    // dragged back out of the left edge's reach
      {160, 0, "left"},  // dragged on towards it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.releaseX);
    HWND reader = adoptReader(500, 200);
    sim::moveCursor(600, 300);
    sim::pressButton(os::VK_LBUTTON);
    app_.StartDrag();
    sim::moveCursor(140, 300);
    sim::advance(4);
    ASSERT_EQ(rectOf(reader).left, 40);
    // With a 100 px offset, releasing at 700 leaves the window at 600, out of the left edge's
    // reach. Releasing at 160 leaves it at 60, just inside, so the snap takes it to 0.
    sim::moveCursor(c.releaseX, 300);
    sim::releaseButton(os::VK_LBUTTON);
    app_.SnapNow();
    sim::advance(8);
    EXPECT_EQ(sim::runningThreads(), 0);
    EXPECT_EQ(rectOf(reader).left, c.left);
    EXPECT_EQ(rectOf(reader).top, 200);
    std::lock_guard lock(winState.mu);
    EXPECT_EQ(winState.snappedEdge, c.edge);
    EXPECT_EQ(winState.docked, *c.edge != '\0');
  }
}

TEST_F(WindowTest, DragMovesEveryFourMilliseconds) {
  adoptReader(500, 200);
  sim::moveCursor(600, 300);
  sim::pressButton(os::VK_LBUTTON);
  app_.StartDrag();
  sim::settle();
  sim::clearCalls();
  // The loop is already running, so 40 ms holds ten 4 ms steps, and each step makes one move.
  sim::advance(40);
  EXPECT_EQ(sim::calls("SetWindowPos").size(), 10u);
  sim::releaseButton(os::VK_LBUTTON);
  sim::advance(4);
}

TEST_F(WindowTest, ButtonReleasedBeforeTheFirstTestMovesNothing) {
  HWND reader = adoptReader(500, 200);
  sim::moveCursor(600, 300);
  sim::pressButton(os::VK_LBUTTON);
  sim::moveCursor(900, 700);
  sim::releaseButton(os::VK_LBUTTON);
  app_.StartDrag();
  sim::advance(20);
  // The loop's first look finds the button already up, so no call carries the drag's move flags.
  for (const auto& call : sim::calls("SetWindowPos")) EXPECT_NE(call.args[6], 0x15);
  EXPECT_EQ(rectOf(reader).left, 500);
  EXPECT_EQ(sim::runningThreads(), 0);
}

}  // namespace
}  // namespace vessa::testing
