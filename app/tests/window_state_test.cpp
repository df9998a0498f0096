/*
 * Checks the helpers under the App's window control: finding the reader window, work areas, window
 * rectangles, bringing a window to the front, showing and hiding, and applying always-on-top both
 * before and after the handle is known. The last test checks that taking a host lock on the UI
 * thread stops the process.
 */
#include <gtest/gtest.h>

#include "app/tests/window_fixture.h"

namespace vessa::testing {
namespace {

using os::HWND;
using os::RECT;

TEST_F(WindowTest, AlwaysOnTopBeforeTheHandleIsKnownIsAppliedAtTheNextSnap) {
  HWND reader = createReader(700, 200);
  app_.SetAlwaysOnTop(true);
  // Without an adopted handle SetAlwaysOnTop makes no call, even though a reader window exists.
  EXPECT_TRUE(sim::calls("SetWindowPos").empty());
  EXPECT_FALSE(sim::window(reader)->topmost);

  mainHwnd.store(reader);  // the tray found the window
  app_.SnapNow();          // mid-screen: no snap, but topmost is re-applied
  EXPECT_TRUE(sim::window(reader)->topmost);
}

TEST_F(WindowTest, AlwaysOnTopOffIssuesNoTopmostEvenForANeverTopmostWindow) {
  HWND reader = adoptReader(700, 200);
  app_.SetAlwaysOnTop(false);
  auto calls = sim::calls("SetWindowPos");
  ASSERT_EQ(calls.size(), 1u);
  // There is one call even for a window that was never topmost; it passes −2 where the topmost
  // calls pass −1.
  std::vector<intptr_t> expected = {reinterpret_cast<intptr_t>(reader), -2, 0, 0, 0, 0, 0x13};
  EXPECT_EQ(calls[0].args, expected);
}

TEST_F(WindowTest, OnlyTheOwnProcessWindowWithTheExactTitleIsFound) {
  EXPECT_EQ(getHwnd(), nullptr);
  sim::createWindow({.title = kWindowTitle, .rect = {0, 0, 10, 10}, .processId = 77});
  sim::createWindow({.title = u"Vessa阅读器 - 设置", .rect = {0, 0, 10, 10}});
  sim::createWindow({.title = u"", .rect = {0, 0, 10, 10}});
  // No window is found for the exact title in another process, for a longer title, or for an empty
  // title.
  EXPECT_EQ(getHwnd(), nullptr);

  HWND reader = createReader(0, 0);
  sim::createWindow({.title = u"其他窗口", .rect = {0, 0, 10, 10}});
  EXPECT_EQ(getHwnd(), reader);
  // Every title read passes a buffer of 256.
  for (const auto& call : sim::calls("GetWindowTextW")) EXPECT_EQ(call.args[1], 256);
}

TEST_F(WindowTest, WorkAreaComesFromTheNearestMonitorOrFallsBackToThePrimaryScreen) {
  sim::setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
                    {{1920, -200, 3200, 824}, {1920, -200, 3200, 784}}});
  HWND onSecond = createReader(2000, 0);
  HWND offScreen = createReader(4000, 100);  // nearest: the second monitor
  EXPECT_EQ(getWorkArea(onSecond), (RECT{1920, -200, 3200, 784}));
  EXPECT_EQ(getWorkArea(offScreen), (RECT{1920, -200, 3200, 784}));
  // A null window gets the primary screen's full rectangle, and any window gets the same when the
  // monitor lookup fails.
  EXPECT_EQ(getWorkArea(nullptr), (RECT{0, 0, 1920, 1080}));

  sim::failMonitorLookup(true);
  EXPECT_EQ(getWorkArea(onSecond), (RECT{0, 0, 1920, 1080}));
}

TEST_F(WindowTest, WindowRectangleOfAMissingWindowIsNotOk) {
  HWND reader = createReader(10, 20);
  PhysRect r = getWindowPhysRect(reader);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.right, 470);
  sim::destroyWindow(reader);
  r = getWindowPhysRect(reader);
  EXPECT_FALSE(r.ok);
  // A missing window gives ok false with all four sides zero, and a null handle gives ok false
  // too.
  EXPECT_EQ(r.left + r.top + r.right + r.bottom, 0);
  EXPECT_FALSE(getWindowPhysRect(nullptr).ok);
}

TEST_F(WindowTest, BringingToFrontAttachesOnlyWhenAnotherWindowIsInFront) {
  HWND reader = adoptReader(100, 100);
  sim::setForeground(reader);
  forceForeground(reader);
  EXPECT_EQ(sim::calls("SetForegroundWindow").size(), 1u);
  // When the reader is already in front there is a single SetForegroundWindow call and no
  // attaching.
  EXPECT_TRUE(sim::calls("AttachThreadInput").empty());

  HWND other = sim::createWindow({.title = u"编辑器", .rect = {0, 0, 800, 600}, .processId = 9});
  sim::setForeground(other);
  sim::clearCalls();
  forceForeground(reader);
  auto attach = sim::calls("AttachThreadInput");
  ASSERT_EQ(attach.size(), 2u);
  intptr_t otherThread = sim::window(other)->threadId;
  intptr_t own = os::GetCurrentThreadId();
  // When another window is in front, its thread is attached to this one and later detached, and
  // the reader ends up in front.
  EXPECT_EQ(attach[0].args, (std::vector<intptr_t>{otherThread, own, 1}));
  EXPECT_EQ(attach[1].args, (std::vector<intptr_t>{otherThread, own, 0}));
  EXPECT_EQ(sim::foreground(), reader);
}

TEST_F(WindowTest, ShowAndHideDoNothingWithoutAWindow) {
  showWindowOS();
  hideWindowOS();
  EXPECT_TRUE(sim::calls("ShowWindow").empty());

  HWND reader = createReader(100, 100);  // found by lookup before the tray ran
  // Hide and show find the window by lookup when no handle was adopted.
  hideWindowOS();
  EXPECT_FALSE(visible(reader));
  showWindowOS();
  EXPECT_TRUE(visible(reader));
  EXPECT_EQ(sim::calls("ShowWindow").back().args[1], 9);
}

// The shell answers size and position queries on its UI thread while the
// host holds the window-state lock, so that thread must never wait for a host
// lock; test builds stop at the first attempt instead of deadlocking.
TEST(LockRule, AHostLockTakenOnTheUiThreadStopsTheProcess) {
  // The threadsafe style re-runs the test binary for the death statement, because the process may
  // already have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        os::markUiThread();
        MutexLock lock(winState.mu);
      },
      "taken on the UI thread");
}

}  // namespace
}  // namespace vessa::testing
