// RegisterHotKey on a session that says it is Wayland, against KDE's real
// global-shortcuts portal (xdg-desktop-portal, its KDE backend and
// kglobalaccel, started on demand by a session bus of the test's own on an
// X desktop it starts itself), pressed with xdotool.
#include <functional>
#include <mutex>
#include <thread>

#include "app/tests/temp_home.h"
#include "os/os.h"
#include "os/x11/desktop_bus.h"
#include "os/x11/tests/beside_gtk.h"
#include "os/x11/tests/session_bus.h"
#include "os/x11/tests/x_desktop.h"

namespace {

using namespace os;
using namespace os::x11::testing;

std::mutex notesMu;
std::vector<std::string> notes;

TEST(PortalHotkey, TheTriggerIsThePortalsFormOfTheChord) {
  using os::x11::portal::triggerOf;
  EXPECT_EQ(triggerOf(MOD_CONTROL | MOD_ALT, 'B'), "CTRL+ALT+b");
  EXPECT_EQ(triggerOf(MOD_SHIFT | MOD_WIN, VK_F1 + 4), "SHIFT+LOGO+F5");
  EXPECT_EQ(triggerOf(0, VK_ESCAPE), "Escape");
  EXPECT_EQ(triggerOf(MOD_ALT, '7'), "ALT+7");
  EXPECT_EQ(triggerOf(MOD_CONTROL, VK_SPACE), "CTRL+space");
}

// The chords carry no modifier: kglobalaccel 5.103 on Xvfb turns no key
// press with modifiers into a shortcut ("KKeyServer::xcbKeyPressEventToQt
// failed"), so the presses use plain function keys; the portal's form of
// modified chords is checked above.
TEST(PortalHotkey, AChordIsBoundThroughThePortalAndAChangedChordIsBoundAnew) {
  besideGtk([&] {
    ASSERT_TRUE(RegisterHotKey(nullptr, 1, 0, VK_F1 + 8));
    {
      std::lock_guard lock(notesMu);
      EXPECT_EQ(notes, std::vector<std::string>{
                           "boss key: bound through the desktop's GlobalShortcuts portal"});
    }
    output("xdotool key F9");
    MSG msg = nextMessage();
    EXPECT_EQ(msg.message, WM_HOTKEY);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>((VK_F1 + 8) << 16));
    EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_SHIFT, 'J')) << "the id is taken";

    // SetBossKey stops and starts its loop for an unchanged chord too; the
    // chord stays bound (KDE would not give a new session the key of a closed
    // one).
    std::thread next([] {
      EXPECT_TRUE(RegisterHotKey(nullptr, 1, 0, VK_F1 + 8)) << "waits for the first to let go";
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(UnregisterHotKey(nullptr, 1));
    next.join();  // its registration goes with it
    EXPECT_TRUE(waitFor([] { return RegisterHotKey(nullptr, 1, 0, VK_F1 + 8) != FALSE; }));
    output("xdotool key F9");
    EXPECT_EQ(nextMessage().message, WM_HOTKEY);

    // The settings change the chord: the old one is let go, the new one bound.
    ASSERT_TRUE(UnregisterHotKey(nullptr, 1));
    EXPECT_FALSE(UnregisterHotKey(nullptr, 1));
    ASSERT_TRUE(RegisterHotKey(nullptr, 1, 0, VK_F10));
    output("xdotool key F10");
    EXPECT_EQ(nextMessage().message, WM_HOTKEY);
    output("xdotool key F9");
    EXPECT_EQ(nextMessage(1s).message, WM_NULL) << "the old chord is no longer bound";
    ASSERT_TRUE(UnregisterHotKey(nullptr, 1));
    output("xdotool key F10");
    EXPECT_EQ(nextMessage(1s).message, WM_NULL);
  });
}

}  // namespace

int main(int argc, char** argv) {
  vessa::testing::TempHome busHome;
  SessionBus bus;
  auto prepare = [&](const XDesktop& desktop) {
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);  // the portal picks its KDE backend
    if (!bus.start(busHome.path())) {
      std::fprintf(stderr, "no session bus\n");
      return false;
    }
    setenv("XDG_SESSION_TYPE", "wayland", 1);  // what a Wayland session says
    SetBackendNoteSink([](const char* line) {
      std::lock_guard lock(notesMu);
      notes.push_back(line);
    });
    return startGtk(desktop);
  };
  return runTestsOnDesktop(argc, argv, {.withTray = false}, prepare, [&] { bus.stop(); });
}
