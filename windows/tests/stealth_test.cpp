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

// Off under Wine 8.0 for now: with this chord registered by the reader and
// injected from this process, Debian's wineserver 8.0 crashes (every run on
// the test machine), which ends every Wine program on the desktop. The
// keyboard boss key is covered on the simulated desktop
// (app/tests/boss_key_test.cpp) and on X11 (os/x11); run this one by hand with
// --gtest_also_run_disabled_tests on Windows or a later Wine.
TEST_F(Stealth, DISABLED_BossKeyHidesAndRestoresAtTheSameRectangle) {
  HWND window = start(L"--boss-key=Ctrl+Alt+B");
  ASSERT_NE(window, nullptr);
  RECT before = rectOf(window);
  // The hotkey is registered by a thread of the reader once its window is up.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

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

}  // namespace
}  // namespace vessa::testing
