#include "app/tray_host.h"

#include <gtest/gtest.h>

#include "app/tests/window_fixture.h"
#include "tray/tray_internal.h"

namespace vessa::testing {
namespace {

using os::HWND;
using Events = std::vector<std::string>;

// The tray started on the App, as start-up does, with the shell's window in
// mid-screen.
class TrayHostTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    tray::resetForTests();
    reader_ = createReader(700, 200);  // (700, 200, 1160, 880), never snapped
  }
  void TearDown() override {
    sim::advance(500);
    if (tray::trayHwnd() != nullptr) sim::destroyWindow(tray::trayHwnd());
    tray::resetForTests();
    WindowTest::TearDown();
  }
  void startTray() {
    tray::startTrayLoop(host_);
    sim::advance(500);
  }
  void trayEvent(os::UINT mouseMessage) {
    ASSERT_TRUE(sim::trayIconEvent(tray::trayHwnd(), tray::kTrayIconId, mouseMessage));
  }

  TrayHost host_{app_};
  HWND reader_ = nullptr;
};

TEST_F(TrayHostTest, AlwaysOnTopChosenBeforeTheWindowWasFoundIsAppliedWhenItIs) {
  app_.SetAlwaysOnTop(true);  // the page pushes its settings within the first 500 ms
  EXPECT_FALSE(sim::window(reader_)->topmost);
  startTray();
  EXPECT_EQ(mainHwnd.load(), reader_);
  EXPECT_TRUE(sim::window(reader_)->topmost);
}

TEST_F(TrayHostTest, TrayClicksCollapseAWindowInMidScreenToTheRightAndRestoreIt) {
  startTray();
  trayEvent(os::WM_LBUTTONUP);
  EXPECT_FALSE(visible(reader_));
  {
    std::lock_guard lock(winState.mu);
    EXPECT_EQ(winState.collapsedEdge, "right");
  }
  EXPECT_EQ(events(), Events{"window:hidden"});
  trayEvent(os::WM_LBUTTONUP);
  EXPECT_TRUE(visible(reader_));
  EXPECT_EQ(rectOf(reader_), (os::RECT{700, 200, 1160, 880}));
  EXPECT_EQ(events(), (Events{"window:hidden", "window:shown"}));

  // The menu's first item on a shown window hides it.
  trayEvent(os::WM_RBUTTONDOWN);
  sim::chooseMenuItem(tray::kMenuOpenWindow);
  EXPECT_FALSE(visible(reader_));
}

}  // namespace
}  // namespace vessa::testing
