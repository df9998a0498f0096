// The stealth behaviours on a real Win32 window: the frame executable (the
// host, its tray and the reader's frameless window, without the web view)
// started as its own process and driven from this one with SendInput, the
// way a user's keys and buttons reach it.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

#include "windows/tests/desktop.h"

namespace vessa::testing {
namespace {

class Stealth : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // A user name with Chinese characters: every path on the way is wide.
    home_ = std::filesystem::temp_directory_path() /
            (L"vessa-用户-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    reader_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Starts the reader and waits for its window and for the tray to have
  // taken it over (it hides the taskbar entry as its first act).
  HWND start(const std::wstring& arguments = L"") {
    reader_ = std::make_unique<Process>(ownFolder() / L"vessa-reader-frame.exe", arguments, home_);
    EXPECT_TRUE(reader_->started());
    HWND window = nullptr;
    EXPECT_TRUE(waitFor([&] { return (window = reader_->window(kFrameClass)) != nullptr; }))
        << "no reader window";
    if (window == nullptr) return nullptr;
    EXPECT_TRUE(waitFor([&] { return reader_->window(kTrayClass) != nullptr; }))
        << "the tray never started";
    EXPECT_TRUE(waitFor([&] { return ::IsWindowVisible(window); }));
    return window;
  }

  std::filesystem::path home_;
  std::unique_ptr<Process> reader_;
};

TEST_F(Stealth, WindowIsFramelessAndHasNoTaskbarEntry) {
  HWND window = start();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(waitFor([&] {
    return (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  })) << "still on the taskbar";
  LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME)) << "a frame";
  EXPECT_FALSE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  RECT r = rectOf(window);
  EXPECT_EQ(r.right - r.left, 460);
  EXPECT_EQ(r.bottom - r.top, 680);
  wchar_t title[64] = {};
  ::GetWindowTextW(window, title, 64);
  EXPECT_EQ(std::wstring(title), L"Vessa阅读器");
}

TEST_F(Stealth, BossKeyHidesAndRestoresAtTheSameRectangle) {
  HWND window = start(L"--boss-key=Ctrl+Alt+B");
  ASSERT_NE(window, nullptr);
  RECT before = rectOf(window);
  // The reader registers the chord once its window is up; until then this
  // process could register it itself.
  ASSERT_TRUE(waitFor([] { return chordIsTaken(MOD_CONTROL | MOD_ALT, 'B'); }))
      << "the reader never registered the chord";

  sendKeys({VK_CONTROL, VK_MENU, 'B'});
  ASSERT_TRUE(waitFor([&] { return !::IsWindowVisible(window); })) << "the boss key did not hide";
  sendKeys({VK_CONTROL, VK_MENU, 'B'});
  ASSERT_TRUE(waitFor([&] { return ::IsWindowVisible(window) != FALSE; }))
      << "the boss key did not bring it back";
  EXPECT_EQ(rectOf(window), before);
  // Not a keystroke that merely looks like it: Ctrl+B alone does nothing.
  sendKeys({VK_CONTROL, 'B'});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(::IsWindowVisible(window));
}

TEST_F(Stealth, MiddleButtonHidesOverTheWindowAndRestoresInItsPlace) {
  HWND window = start(L"--boss-mouse");
  ASSERT_NE(window, nullptr);
  RECT before = rectOf(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int cx = (before.left + before.right) / 2, cy = (before.top + before.bottom) / 2;

  // Outside the window the middle button is left alone.
  clickAt(before.right + 40, cy, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(::IsWindowVisible(window));

  clickAt(cx, cy, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP);
  ASSERT_TRUE(waitFor([&] { return !::IsWindowVisible(window); }))
      << "the middle button did not hide";
  clickAt(cx, cy, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP);
  ASSERT_TRUE(waitFor([&] { return ::IsWindowVisible(window) != FALSE; }))
      << "the middle button did not bring it back";
  EXPECT_EQ(rectOf(window), before);
}

TEST_F(Stealth, AlwaysOnTopIsTheTopmostBand) {
  HWND window = start(L"--top");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(waitFor([&] { return (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST); }));
}

TEST_F(Stealth, SecondStartBringsTheFirstWindowBackAndEnds) {
  HWND window = start(L"--boss-mouse");
  ASSERT_NE(window, nullptr);
  RECT r = rectOf(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2, MOUSEEVENTF_MIDDLEDOWN,
          MOUSEEVENTF_MIDDLEUP);
  ASSERT_TRUE(waitFor([&] { return !::IsWindowVisible(window); }));

  Process second(ownFolder() / L"vessa-reader-frame.exe", L"", home_);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exitCode(10000), 0) << "the second start did not end by itself";
  EXPECT_TRUE(waitFor([&] { return ::IsWindowVisible(window) != FALSE; }))
      << "the first window stayed hidden";
  EXPECT_TRUE(reader_->running());
}

// The drag, the snap, the collapse and the restore, at each edge in turn: a
// window dragged to rest near an edge snaps flush to it, hides when the
// pointer leaves it, and comes back at the same rectangle when the pointer
// touches that edge.
TEST_F(Stealth, DraggedNearAnEdgeItSnapsCollapsesWhenLeftAndComesBackAtThatEdge) {
  HWND window = start();
  ASSERT_NE(window, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const RECT work = workAreaOf(window);
  // Outside the window wherever it is docked, and in no edge's hover zone.
  const POINT away{work.left + 100, work.bottom - 40};

  struct Case {
    const char* edge;
    bool (*flush)(const RECT& r, const RECT& work);       // snapped to that edge
    POINT (*hover)(const RECT& saved, const RECT& work);  // a point of that edge's hover zone
  };
  const Case cases[] = {
      {"left", [](const RECT& r, const RECT& w) { return r.left == w.left; },
       [](const RECT& r, const RECT& w) {
         return POINT{w.left + 2, (r.top + r.bottom) / 2};
       }},
      {"right", [](const RECT& r, const RECT& w) { return r.right == w.right; },
       [](const RECT& r, const RECT& w) {
         return POINT{w.right - 3, (r.top + r.bottom) / 2};
       }},
      {"top", [](const RECT& r, const RECT& w) { return r.top == w.top; },
       [](const RECT& r, const RECT& w) {
         return POINT{(r.left + r.right) / 2, w.top + 2};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    RECT r = rectOf(window);
    int width = r.right - r.left;
    // Where the drag leaves it: 30 pixels short of the edge, the other way
    // in the middle of the work area.
    RECT target = r;
    std::string edge = c.edge;
    if (edge == "left") {
      target.left = work.left + 30;
      target.top = work.top + 80;
    } else if (edge == "right") {
      target.left = work.right - 30 - width;
      target.top = work.top + 80;
    } else {
      target.left = (work.left + work.right - width) / 2;
      target.top = work.top + 30;
    }
    // Under Wine on a loaded machine a drag is now and then cut short: the
    // reader sees the button up before this test releases it (probably the
    // X server's word, which never saw the injected press) and the window
    // stops short of the target. The drag is then made again from there.
    for (int attempt = 0; attempt < 3; ++attempt) {
      RECT now = rectOf(window);
      POINT from{(now.left + now.right) / 2, now.top + 100};
      POINT to{from.x + target.left - now.left, from.y + target.top - now.top};
      if (dragFromTo(from, to, [&] {
            RECT at = rectOf(window);
            return at.left == target.left && at.top == target.top;
          }))
        break;
      std::cerr << "[ NOTE     ] a drag stopped short at " << rectOf(window) << "; again\n";
    }
    ASSERT_TRUE(waitFor([&] { return c.flush(rectOf(window), work); }))
        << "not snapped; the window is at " << rectOf(window) << ", the work area " << work;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the pointer rests on it
    RECT snapped = rectOf(window);
    ASSERT_TRUE(c.flush(snapped, work)) << "moved off the edge to " << snapped;

    ::SetCursorPos(away.x, away.y);
    ASSERT_TRUE(waitFor([&] { return !::IsWindowVisible(window); }))
        << "did not collapse when the pointer left";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the guard time
    POINT hover = c.hover(snapped, work);
    ::SetCursorPos(hover.x, hover.y);
    ASSERT_TRUE(waitFor([&] { return ::IsWindowVisible(window) != FALSE; }))
        << "did not come back at the edge";
    EXPECT_EQ(rectOf(window), snapped);
    // Keep it: a pointer on the window before it leaves for the next drag.
    ::SetCursorPos((snapped.left + snapped.right) / 2, (snapped.top + snapped.bottom) / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

// The drag runs on a worker thread of the reader, yet the mouse capture is
// the window's thread's to hold: from the press to the release it holds it
// for the window (so the release reaches the window wherever the pointer
// is), and lets it go after.
TEST_F(Stealth, ADragHoldsTheMouseCaptureForTheWindowUntilTheRelease) {
  HWND window = start();
  ASSERT_NE(window, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  auto capture = [&]() -> HWND {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(thread, &info) ? info.hwndCapture : nullptr;
  };
  RECT r = rectOf(window);
  ::SetCursorPos((r.left + r.right) / 2, r.top + 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sendButton(MOUSEEVENTF_LEFTDOWN);
  EXPECT_TRUE(waitFor([&] { return capture() == window; })) << "the window never had the capture";
  sendButton(MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(waitFor([&] { return capture() == nullptr; })) << "the capture outlived the drag";
}

// The icon's clicks as the notification area delivers them: the message the
// tray asked for, naming the mouse message. A left click hides the window and
// the next brings it back; the right click's menu ends the reader with "退出".
TEST_F(Stealth, TrayIconTogglesTheWindowAndItsMenuEndsTheReader) {
  HWND window = start();
  ASSERT_NE(window, nullptr);
  HWND tray = reader_->window(kTrayClass);
  ASSERT_NE(tray, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  RECT before = rectOf(window);
  ::SetCursorPos(5, before.bottom + 20);  // clear of the window and its edges
  constexpr UINT kTrayMessage = WM_APP + 1;

  ::PostMessageW(tray, kTrayMessage, 1, WM_LBUTTONUP);
  ASSERT_TRUE(waitFor([&] { return !::IsWindowVisible(window); })) << "a click did not hide it";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ::PostMessageW(tray, kTrayMessage, 1, WM_LBUTTONUP);
  ASSERT_TRUE(waitFor([&] { return ::IsWindowVisible(window) != FALSE; }))
      << "the next click did not bring it back";
  EXPECT_EQ(rectOf(window), before);

  ::PostMessageW(tray, kTrayMessage, 1, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (menu = reader_->window(L"#32768")) != nullptr && ::IsWindowVisible(menu);
  })) << "no menu";
  // Two items, "打开窗口" and "退出": the second is the lower half.
  RECT m = rectOf(menu);
  clickAt((m.left + m.right) / 2, m.top + (m.bottom - m.top) * 3 / 4, MOUSEEVENTF_LEFTDOWN,
          MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(reader_->exitCode(20000), 0) << "退出 did not end the reader";
}

// The disguise names the window and the tray icon's tooltip as the
// application it poses as.
TEST_F(Stealth, DisguiseRenamesTheWindowAndTheTrayIconsTooltip) {
  const struct {
    const wchar_t* argument;
    const wchar_t* name;
  } cases[] = {
      {L"--disguise=wechat", L"微信 WeChat"},
      {L"--disguise=edge", L"Microsoft Edge"},
      {L"--disguise=custom:记事本", L"记事本"},
  };
  auto hasTooltip = [](const std::wstring& text) {
    for (const std::wstring& tip : trayTooltips())
      if (tip == text) return true;
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    HWND window = start(c.argument);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(waitFor([&] { return titleOf(window) == c.name; }))
        << "the title is still the reader's";
    EXPECT_TRUE(waitFor([&] { return hasTooltip(c.name); }))
        << "no tray icon has the tooltip; there are " << trayTooltips().size() << " icons";
    reader_.reset();
  }
}

}  // namespace
}  // namespace vessa::testing
