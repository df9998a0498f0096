/*
 * Tests for the mouse boss key: a mouse hook on a thread of its own that swallows a middle-button
 * press over the reader window to hide it, and one over a hidden window's former rectangle to
 * bring it back, while every other press passes on. The WindowTest fixture drives the simulated
 * system through sim::. Some tests hold a system call so that switching off or on lands at a
 * chosen point of the hook thread's start or wind-down.
 */
#include <gtest/gtest.h>

#include "app/tests/window_fixture.h"

namespace vessa::testing {
namespace {

using os::HWND;
using os::VK_MBUTTON;

using Events = std::vector<std::string>;

// Returns whether the middle-button press passed on to other programs; false means the hook
// swallowed it, which is what hides or restores the window.
bool middleClick(int x, int y) {
  sim::moveCursor(x, y);
  bool down = sim::pressButton(VK_MBUTTON);
  EXPECT_TRUE(sim::releaseButton(VK_MBUTTON)) << "the button-up always passes on";
  return down;
}

TEST_F(WindowTest, MouseBossKeyOffInstallsNoHook) {
  HWND reader = adoptReader(100, 100);
  ASSERT_TRUE(app_.SetBossKeyMouse(false).ok());
  EXPECT_EQ(sim::hookCount(), 0);
  EXPECT_TRUE(middleClick(200, 200));
  EXPECT_TRUE(visible(reader));
}

TEST_F(WindowTest, MiddlePressOverTheWindowHidesItAndOnlyThatPressIsSwallowed) {
  HWND reader = adoptReader(100, 100);  // (100, 100, 560, 780)
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
  EXPECT_EQ(sim::hookCount(), 1);

  // Each point lies just outside the window: the rectangle's right and bottom edges are exclusive,
  // so x 560 and y 780 are not part of it.
  struct Case {
    const char* name;
    int x, y;
  } outside[] = {{"right border column", 560, 300},
                 {"bottom border row", 300, 780},
                 {"left of it", 99, 300},
                 {"far away", 1500, 900}};
  for (const auto& c : outside) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(middleClick(c.x, c.y));
    EXPECT_TRUE(visible(reader));
  }
  EXPECT_TRUE(sim::pressButton(os::VK_LBUTTON)) << "other buttons pass on";
  sim::releaseButton(os::VK_LBUTTON);
  EXPECT_TRUE(events().empty());

  // (559, 779) is the last pixel inside the rectangle, so this is the only press in the test that
  // the hook swallows.
  EXPECT_FALSE(middleClick(559, 779));
  EXPECT_FALSE(visible(reader));
  EXPECT_EQ(events(), Events{"window:hidden"});
}

TEST_F(WindowTest, MiddlePressInsideTheFormerRectangleRestoresAfterAnyHideKind) {
  HWND reader = adoptReader(100, 100);
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
  for (auto hide : {+[](App& a) { a.CollapseToEdge(""); }, +[](App& a) { a.MinimiseWindow(); },
                    +[](App& a) { bossHide(a); }}) {
    hide(app_);
    ASSERT_FALSE(visible(reader));
    // Once the window is hidden, the hook tests presses against the rectangle the window had
    // before it was hidden.
    EXPECT_TRUE(middleClick(560, 300)) << "outside the former rectangle";
    EXPECT_FALSE(visible(reader));
    EXPECT_FALSE(middleClick(100, 100));
    EXPECT_TRUE(visible(reader));
  }
}

TEST_F(WindowTest, MiddlePressesPassOnBeforeTheHandleIsKnownAndAfterSwitchingOff) {
  // createReader does not adopt the window, so the hook sees no handle until mainHwnd is stored by
  // hand.
  HWND reader = createReader(100, 100);
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
  EXPECT_TRUE(middleClick(200, 200)) << "mainHwnd still 0";
  mainHwnd.store(reader);
  ASSERT_TRUE(app_.SetBossKeyMouse(false).ok());
  EXPECT_TRUE(middleClick(200, 200));
  EXPECT_TRUE(visible(reader));
  EXPECT_EQ(sim::hookCount(), 0);
  EXPECT_EQ(sim::runningThreads(), 0);
}

TEST_F(WindowTest, QuickOffAndOnKeepsExactlyOneWorkingHook) {
  HWND reader = adoptReader(100, 100);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
    ASSERT_TRUE(app_.SetBossKeyMouse(false).ok());
    ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
    ASSERT_EQ(sim::hookCount(), 1);
    // The first press hides the window and the second restores it, so it ends visible; both being
    // swallowed shows that one working hook remains.
    ASSERT_FALSE(middleClick(300, 300));
    ASSERT_FALSE(middleClick(300, 300));
    ASSERT_TRUE(visible(reader));
    ASSERT_TRUE(app_.SetBossKeyMouse(false).ok());
    ASSERT_EQ(sim::hookCount(), 0);
  }
}

TEST_F(WindowTest, SwitchingOffBeforeTheHookThreadGotGoingLeavesNoHook) {
  HWND reader = adoptReader(100, 100);
  // Holding PeekMessageW stops the new hook thread before it has started, so the switch-off has to
  // reach a loop that has not yet begun.
  sim::holdCalls("PeekMessageW");
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
  ASSERT_TRUE(app_.SetBossKeyMouse(false).ok());  // no thread id to post to yet
  sim::releaseCalls();
  EXPECT_EQ(sim::hookCount(), 0);
  EXPECT_EQ(sim::runningThreads(), 0);
  EXPECT_TRUE(middleClick(300, 300));
  EXPECT_TRUE(visible(reader));
}

TEST_F(WindowTest, SwitchingOnWhileTheStoppedLoopWindsDownKeepsTheHook) {
  HWND reader = adoptReader(100, 100);
  sim::holdCalls("GetMessageW");
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
  ASSERT_EQ(sim::hookCount(), 1);
  ASSERT_TRUE(app_.SetBossKeyMouse(false).ok());  // WM_QUIT waits in its queue
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());   // the loop still runs: none started
  // After release only one loop runs, and it still holds the hook: the next press is swallowed and
  // hides the window.
  sim::releaseCalls();
  EXPECT_EQ(sim::hookCount(), 1);
  EXPECT_EQ(sim::runningThreads(), 1);
  EXPECT_FALSE(middleClick(300, 300));
  EXPECT_FALSE(visible(reader));
}

TEST_F(WindowTest, FailedHookEndsTheLoopAndTheNextSwitchOnTriesAgain) {
  HWND reader = adoptReader(100, 100);
  // The hook cannot be installed, so the loop ends at once with no thread left. The switch-on
  // still reports success, and presses pass on.
  sim::failHooks(true);
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
  EXPECT_EQ(sim::runningThreads(), 0);
  EXPECT_TRUE(middleClick(300, 300));
  sim::failHooks(false);
  ASSERT_TRUE(app_.SetBossKeyMouse(true).ok());
  EXPECT_EQ(sim::hookCount(), 1);
  EXPECT_FALSE(middleClick(300, 300));
  EXPECT_FALSE(visible(reader));
}

}  // namespace
}  // namespace vessa::testing
