/*
 * Exercises the simulated desktop through the same os/os.h calls an application makes. SimTest
 * resets the desktop before each test and checks afterwards that no thread started with
 * startThread is left. Each test starts workers with startThread and drives them with the os::sim
 * calls: advance, settle, input events and inspection. Because those calls settle first, every
 * assertion sees each worker already waiting. Workers that run a message loop are ended by WM_QUIT
 * or by destroying their window before the test returns.
 */
#include "os/sim/sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

namespace os {
namespace {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  // A worker left running would make the next SetUp's reset abort, so the failure is reported
  // here, in the test that left it.
  void TearDown() override { EXPECT_EQ(sim::runningThreads(), 0); }
};

TEST_F(SimTest, SleepersWakeInDeadlineOrderOnTheVirtualClock) {
  std::vector<int> order;
  Lock orderLock;
  // order and orderLock are captured by reference. Every sleeper has woken by the test's final
  // Sleep, before they go out of scope.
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
  // advance(150) stops at the 100 ms deadline so sleeper 1 can finish, then moves on to 150 while
  // sleepers 2 and 3 still sleep.
  sim::advance(150);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(GetTickCount64(), start + 150);
  // The test's thread is not counted, so its Sleep moves the clock to 200, waking sleeper 2, then
  // to 300, which wakes sleeper 3 and is also its own deadline (150 + 150).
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
    // PM_NOREMOVE takes nothing but gives the thread its queue; before this call, posts to the
    // thread fail.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // now it has one
    Sleep(10);
    while (GetMessageW(&msg, nullptr, 0, 0)) first = msg.message;
    quit = true;
  });
  // The worker now sleeps without a queue, so the WM_USER post fails and is not kept.
  sim::settle();
  EXPECT_FALSE(PostThreadMessageW(thread, WM_USER, 0, 0));
  sim::advance(10);
  EXPECT_TRUE(PostThreadMessageW(thread, WM_QUIT, 0, 0));
  // The worker made its queue and slept again before WM_QUIT was posted. This advance wakes it,
  // and GetMessageW takes the quit and returns false.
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
    // The test's later MOD_CONTROL registration collides with this chord, so MOD_NOREPEAT plays no
    // part in the match.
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
  // 'K' alone has modifiers 0, matches no chord, and reaches the applications.
  EXPECT_TRUE(sim::pressKey('K')) << "no modifier: not the chord";
  sim::releaseKey('K');
  // VK_CONTROL stays down, so the next 'K' is the chord: it is swallowed and posted as WM_HOTKEY
  // with wParam 1 to the worker.
  sim::pressKey(VK_CONTROL);
  EXPECT_FALSE(sim::pressKey('K'));
  EXPECT_EQ(hotkeys, 1);
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  sim::settle();
  // The quit ended the loop and the worker's UnregisterHotKey emptied the table, as the settled
  // hotkeys() shows.
  EXPECT_TRUE(sim::hotkeys().empty());
}

// Swallows middle-button presses left of x = 100 by returning 1, and hands every other event on
// through CallNextHookEx.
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
  // hookCount settles first, so the worker has installed its hook by now.
  EXPECT_EQ(sim::hookCount(), 1);
  sim::moveCursor(50, 50);
  // At (50, 50) the press is swallowed. The release passes, since only WM_MBUTTONDOWN is
  // swallowed.
  EXPECT_FALSE(sim::pressButton(VK_MBUTTON));
  EXPECT_EQ(GetAsyncKeyState(VK_MBUTTON), 0) << "a swallowed press changes no state";
  EXPECT_TRUE(sim::releaseButton(VK_MBUTTON));
  sim::moveCursor(150, 50);
  EXPECT_TRUE(sim::pressButton(VK_MBUTTON));
  EXPECT_NE(GetAsyncKeyState(VK_MBUTTON) & 0x8000, 0);
  // Each CallNextHookEx was logged on the worker's thread, where the hook runs.
  for (const auto& call : sim::calls("CallNextHookEx")) EXPECT_EQ(call.threadId, thread);
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  // The settle inside hookCount lets the worker leave its loop and unhook before the count is
  // read.
  EXPECT_EQ(sim::hookCount(), 0);
}

TEST_F(SimTest, AThreadWaitingForALockCountsAsWaiting) {
  Lock lock;
  std::atomic<int> stage{0};
  startThread([&] {
    lock.lock();
    // The second worker wakes after 1 ms and blocks in lock.lock(). Blocking there counts as
    // waiting, so advance and settle do not stall on it.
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
  // At 30 ms the first worker still sleeps. At 60 ms it sets stage 1 and unlocks, then the second
  // worker sets 2, or -1 had it entered first.
  sim::advance(30);
  EXPECT_EQ(stage, 0);
  sim::advance(30);
  EXPECT_EQ(stage, 2);
  // Each worker held one lock at a time, so nothing is logged as LockNested.
  EXPECT_TRUE(sim::calls("LockNested").empty());
}

TEST_F(SimTest, WindowsKeepTheTopmostBandAboveTheOthers) {
  HWND a = sim::createWindow({.title = u"a", .rect = {0, 0, 10, 10}});
  HWND b = sim::createWindow({.title = u"b", .rect = {0, 0, 10, 10}});
  // b was made last and was on top; moving a into the topmost band puts it first in EnumWindows'
  // order.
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
  // The two-character buffer takes the one character of "b" and the NUL, and the call returns 1.
  EXPECT_EQ(GetWindowTextW(b, title, 2), 1);
  EXPECT_EQ(title[1], 0);
  MONITORINFO info{};
  // GetMonitorInfoW is expected to fail with this cbSize.
  info.cbSize = 39;
  EXPECT_FALSE(GetMonitorInfoW(MonitorFromWindow(a, MONITOR_DEFAULTTONEAREST), &info));
}

// A window thread like the tray's: a class, a hidden window, a message loop.
std::atomic<DWORD> gProcThread{0};
std::vector<UINT> gProcMessages;  // written on the window's thread only

// Answers WM_USER with 42 and ends its thread's loop on WM_DESTROY. gProcMessages is written only
// on a window thread, and the test reads it after settling.
LRESULT recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  gProcThread = GetCurrentThreadId();
  gProcMessages.push_back(message);
  if (message == WM_DESTROY) PostQuitMessage(0);
  return message == WM_USER ? 42 : DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(SimTest, AWindowsMessagesRunItsProcedureOnItsThreadAndDestroyEndsTheLoop) {
  gProcMessages.clear();
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> ended{false};
  startThread([&] {
    thread = GetCurrentThreadId();
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = recordingProc;
    cls.lpszClassName = u"TestWnd";
    RegisterClassExW(&cls);
    // Registering the same class name again returns 0.
    EXPECT_EQ(RegisterClassExW(&cls), 0) << "registered already";
    hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, u"TestWnd", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    ended = true;
  });
  sim::settle();
  ASSERT_NE(hwnd.load(), nullptr);
  // Without WS_VISIBLE the window stays hidden. The class name is recorded, which windows made by
  // a test do not have.
  EXPECT_FALSE(sim::window(hwnd)->visible);
  EXPECT_EQ(sim::window(hwnd)->className, u"TestWnd");
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);

  // The posted message reaches recordingProc through the worker's DispatchMessageW, on the
  // worker's thread.
  EXPECT_TRUE(PostMessageW(hwnd, WM_APP + 1, 1, 0x200));
  sim::settle();
  EXPECT_EQ(gProcThread, thread);
  // sendMessage waits for the worker to run the procedure and returns its 42.
  EXPECT_EQ(sim::sendMessage(hwnd, WM_USER, 0, 0), 42) << "sent across threads, answered";
  EXPECT_EQ(gProcThread, thread);
  // WM_DESTROY's PostQuitMessage ends the loop, and destroyWindow settles afterwards, so ended is
  // already true.
  sim::destroyWindow(hwnd);
  EXPECT_TRUE(ended);
  EXPECT_EQ(gProcMessages, (std::vector<UINT>{WM_APP + 1, WM_USER, WM_DESTROY}));
}

TEST_F(SimTest, APopupMenuHoldsItsThreadUntilTheTestChoosesAndStillAnswersSentMessages) {
  gProcMessages.clear();
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<UINT_PTR> chosen{99};
  startThread([&] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = recordingProc;
    cls.lpszClassName = u"MenuOwner";
    RegisterClassExW(&cls);
    hwnd = CreateWindowExW(0, u"MenuOwner", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           nullptr, nullptr);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 7, u"seven");
    AppendMenuW(menu, MF_STRING, 8, u"eight");
    // With TPM_RETURNCMD, this blocks the worker until the test chooses and then returns the
    // chosen id.
    chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 30, 40, 0, hwnd, nullptr);
    DestroyMenu(menu);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  });
  // openMenu settles first, so the worker is already waiting inside TrackPopupMenu.
  auto menu = sim::openMenu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->owner, hwnd.load());
  EXPECT_EQ(menu->at.x, 30);
  EXPECT_EQ(menu->at.y, 40);
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[1].id, 8u);
  EXPECT_EQ(menu->items[1].text, u"eight");
  // While the menu is open, the worker still serves the sent WM_USER, and TrackPopupMenu has not
  // returned.
  EXPECT_EQ(sim::sendMessage(hwnd, WM_USER, 0, 0), 42);
  EXPECT_EQ(chosen, 99u) << "still open";
  sim::chooseMenuItem(8);
  // After chooseMenuItem settles, the worker has returned with 8 and destroyed the menu.
  EXPECT_EQ(chosen, 8u);
  EXPECT_FALSE(sim::openMenu().has_value());
  EXPECT_EQ(sim::menuCount(), 0);

  // With menus failing, CreatePopupMenu returns null. destroyWindow then ends the worker's loop.
  sim::failMenus(true);
  EXPECT_EQ(CreatePopupMenu(), nullptr);
  sim::destroyWindow(hwnd);
}

TEST_F(SimTest, NotificationIconsAreKeyedByWindowAndIdAndPostTheirCallback) {
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<int> clicks{0};
  startThread([&] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = recordingProc;
    cls.lpszClassName = u"IconOwner";
    RegisterClassExW(&cls);
    hwnd = CreateWindowExW(0, u"IconOwner", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           nullptr, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      // The callback carries the icon id in wParam and the mouse message in lParam.
      if (msg.message == WM_APP + 1 && msg.wParam == 1 && msg.lParam == WM_LBUTTONUP) ++clicks;
      DispatchMessageW(&msg);
    }
  });
  sim::settle();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = WM_APP + 1;
  std::copy_n(u"tip", 4, data.szTip);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "exists already";
  data.uFlags = NIF_TIP;
  data.uCallbackMessage = 0;
  // With only NIF_TIP set, NIM_MODIFY changes the tip, cut at its first NUL, and keeps the
  // callback message although uCallbackMessage is now 0.
  std::copy_n(u"new\0tail", 8, data.szTip);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  ASSERT_EQ(sim::trayIcons().size(), 1u);
  EXPECT_EQ(sim::trayIcons()[0].tip, u"new");
  EXPECT_EQ(sim::trayIcons()[0].callbackMessage, WM_APP + 1) << "kept: not flagged";

  EXPECT_TRUE(sim::trayIconEvent(hwnd, 1, WM_LBUTTONUP));
  // Id 2 has no icon, so nothing is posted and clicks stays at one.
  EXPECT_FALSE(sim::trayIconEvent(hwnd, 2, WM_LBUTTONUP));
  EXPECT_EQ(clicks, 1);
  data.cbSize = 956;
  // A cbSize short of the record makes NIM_DELETE fail, and the icon stays.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data)) << "a short record";
  data.cbSize = sizeof data;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  // Deleting again fails because the icon is gone.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
  sim::destroyWindow(hwnd);
}

TEST_F(SimTest, IconsCopyTheirBitmapsAndIconFilesAreCheckedBeforeTheyLoad) {
  std::vector<uint8_t> pixels(4 * 4 * 4, 0);
  pixels[3] = 255;
  HBITMAP color = CreateBitmap(4, 4, 1, 32, pixels.data());
  HBITMAP mask = CreateBitmap(4, 4, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  // The icon keeps its own copy of the colour pixels, so it outlives both bitmaps. A second
  // DeleteObject of the same bitmap fails.
  HICON made = CreateIconIndirect(&info);
  EXPECT_TRUE(DeleteObject(color));
  EXPECT_TRUE(DeleteObject(mask));
  EXPECT_FALSE(DeleteObject(mask));
  EXPECT_EQ(sim::bitmapCount(), 0);
  ASSERT_TRUE(sim::icon(made).has_value());
  EXPECT_EQ(sim::icon(made)->bgra, pixels);
  // CreateBitmap refuses depth 24.
  EXPECT_EQ(CreateBitmap(4, 4, 1, 24, nullptr), nullptr) << "unsupported depth";

  std::string dir = ::testing::TempDir();
  // One 16 × 16 and one 48 × 48 PNG image; only the directory and the
  // signatures are looked at.
  std::string ico("\0\0\1\0\2\0", 6);
  auto entry = [&](char size, uint32_t offset) {
    ico += std::string{size, size, 0, 0, 1, 0, 32, 0, 8, 0, 0, 0};
    for (int i = 0; i < 4; ++i) ico += static_cast<char>((offset >> (8 * i)) & 0xFF);
  };
  entry(16, 38);
  entry(48, 46);
  ico += "\x89PNG\r\n\x1a\n\x89PNG\r\n\x1a\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"good.ico", ico, true},
      {"cut.ico", ico.substr(0, 45), false},
      {"text.ico", "not an icon", false},
      {"cursor.ico", std::string("\0\0\2\0", 4) + ico.substr(4), false},
  };
  // Each case is written to the temporary directory and loaded; only good.ico is expected to load.
  for (const auto& c : cases) {
    std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::u16string wide(path.begin(), path.end());
    HANDLE loaded =
        LoadImageW(nullptr, wide.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
    EXPECT_EQ(loaded != nullptr, c.loads) << c.name;
    if (loaded != nullptr) {
      // With LR_DEFAULTSIZE and size 0, the loaded icon is 32 × 32.
      EXPECT_EQ(sim::icon(static_cast<HICON>(loaded))->width, 32) << c.name;
    }
  }
  // A path with no file loads nothing.
  EXPECT_EQ(LoadImageW(nullptr, u"/nonexistent.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
}

}  // namespace
}  // namespace os
