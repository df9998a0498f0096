#include "os/sim/sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace os {
namespace {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { EXPECT_EQ(sim::runningThreads(), 0); }
};

TEST_F(SimTest, SleepersWakeInDeadlineOrderOnTheVirtualClock) {
  std::vector<int> order;
  Lock orderLock;
  auto sleeper = [&](int id, DWORD ms) {
    startThread([&, id, ms] {
      Sleep(ms);
      std::lock_guard lock(orderLock);
      order.push_back(id);
    });
  };
  ULONGLONG start = GetTickCount64();
  sleeper(3, 300);
  sleeper(1, 100);
  sleeper(2, 200);
  sim::advance(150);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(GetTickCount64(), start + 150);
  Sleep(150);  // this thread moves the clock itself
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(GetTickCount64(), start + 300);
}

TEST_F(SimTest, AMessagePostedBeforeTheQueueExistsIsLostAndQuitEndsGetMessage) {
  std::atomic<DWORD> thread{0};
  std::atomic<bool> quit{false};
  std::atomic<UINT> first{0};
  startThread([&] {
    thread = GetCurrentThreadId();
    Sleep(10);  // no queue yet
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // now it has one
    Sleep(10);
    while (GetMessageW(&msg, nullptr, 0, 0)) first = msg.message;
    quit = true;
  });
  sim::settle();
  EXPECT_FALSE(PostThreadMessageW(thread, WM_USER, 0, 0));
  sim::advance(10);
  EXPECT_TRUE(PostThreadMessageW(thread, WM_QUIT, 0, 0));
  sim::advance(10);
  EXPECT_TRUE(quit);
  EXPECT_EQ(first, 0u) << "only the quit arrived";
  EXPECT_FALSE(PostThreadMessageW(thread, WM_QUIT, 0, 0)) << "the thread has ended";
}

TEST_F(SimTest, HotkeysAreExclusiveAndReachOnlyTheRegisteringThread) {
  std::atomic<int> hotkeys{0};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> registered{false};
  startThread([&] {
    registered = RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_NOREPEAT, 'K');
    thread = GetCurrentThreadId();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      if (msg.message == WM_HOTKEY && msg.wParam == 1) ++hotkeys;
    }
    UnregisterHotKey(nullptr, 1);
  });
  sim::settle();
  ASSERT_TRUE(registered);
  EXPECT_FALSE(RegisterHotKey(nullptr, 2, MOD_CONTROL, 'K')) << "taken";
  EXPECT_TRUE(sim::pressKey('K')) << "no modifier: not the chord";
  sim::releaseKey('K');
  sim::pressKey(VK_CONTROL);
  EXPECT_FALSE(sim::pressKey('K'));
  EXPECT_EQ(hotkeys, 1);
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  sim::settle();
  EXPECT_TRUE(sim::hotkeys().empty());
}

LRESULT swallowMiddleDown(int code, WPARAM message, LPARAM event) {
  auto* e = reinterpret_cast<const MSLLHOOKSTRUCT*>(event);
  if (code == HC_ACTION && message == WM_MBUTTONDOWN && e->pt.x < 100) return 1;
  return CallNextHookEx(nullptr, code, message, event);
}

TEST_F(SimTest, MouseHooksRunOnTheirThreadAndDecideWhetherAnEventPassesOn) {
  std::atomic<DWORD> thread{0};
  startThread([&] {
    thread = GetCurrentThreadId();
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, swallowMiddleDown, nullptr, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
    }
    UnhookWindowsHookEx(hook);
  });
  EXPECT_EQ(sim::hookCount(), 1);
  sim::moveCursor(50, 50);
  EXPECT_FALSE(sim::pressButton(VK_MBUTTON));
  EXPECT_EQ(GetAsyncKeyState(VK_MBUTTON), 0) << "a swallowed press changes no state";
  EXPECT_TRUE(sim::releaseButton(VK_MBUTTON));
  sim::moveCursor(150, 50);
  EXPECT_TRUE(sim::pressButton(VK_MBUTTON));
  EXPECT_NE(GetAsyncKeyState(VK_MBUTTON) & 0x8000, 0);
  for (const auto& call : sim::calls("CallNextHookEx")) EXPECT_EQ(call.threadId, thread);
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  EXPECT_EQ(sim::hookCount(), 0);
}

TEST_F(SimTest, AThreadWaitingForALockCountsAsWaiting) {
  Lock lock;
  std::atomic<int> stage{0};
  startThread([&] {
    lock.lock();
    Sleep(60);  // holds the lock while the clock moves
    stage = 1;
    lock.unlock();
  });
  startThread([&] {
    Sleep(1);
    lock.lock();
    stage = stage == 1 ? 2 : -1;
    lock.unlock();
  });
  sim::advance(30);
  EXPECT_EQ(stage, 0);
  sim::advance(30);
  EXPECT_EQ(stage, 2);
  EXPECT_TRUE(sim::calls("LockNested").empty());
}

TEST_F(SimTest, WindowsKeepTheTopmostBandAboveTheOthers) {
  HWND a = sim::createWindow({.title = u"a", .rect = {0, 0, 10, 10}});
  HWND b = sim::createWindow({.title = u"b", .rect = {0, 0, 10, 10}});
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  std::vector<HWND> order;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&order));
  EXPECT_EQ(order, (std::vector<HWND>{a, b}));
  EXPECT_TRUE(sim::window(a)->topmost);

  WCHAR title[2];
  EXPECT_EQ(GetWindowTextW(b, title, 2), 1);
  EXPECT_EQ(title[1], 0);
  MONITORINFO info{};
  info.cbSize = 39;
  EXPECT_FALSE(GetMonitorInfoW(MonitorFromWindow(a, MONITOR_DEFAULTTONEAREST), &info));
}

}  // namespace
}  // namespace os
