// The real reader executable on a real X desktop (Xvfb, openbox and the
// trayer notification area, started by this program), driven from outside
// with xdotool and read with xprop and xwininfo, each test with a home of
// its own.
#include <filesystem>
#include <string>

#include "os/x11/tests/reader_process.h"
#include "os/x11/tests/x_desktop.h"

namespace {

using namespace os::x11::testing;
using vessa::testing::TempHome;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool unmapped(const std::string& id) {
  return waitFor([&] { return !geometryOf(id).mapped; });
}

TEST(ReaderOnX11, TheBossKeyHidesTheWindowAndBringsItBackWhereItWas) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.ready();
  ASSERT_FALSE(id.empty()) << reader.report();
  Geometry before = geometryOf(id);
  ASSERT_TRUE(before.mapped);

  output("xdotool key Escape");
  EXPECT_TRUE(unmapped(id));
  output("xdotool key Escape");
  Geometry after;
  EXPECT_TRUE(waitFor([&] { return (after = geometryOf(id)) == before; }))
      << after << " instead of " << before;

  // Moved by the window manager (Alt + drag), then hidden and shown: where
  // it was moved to, not where it was before.
  output("xdotool mousemove " + std::to_string(before.x + 200) + " " +
         std::to_string(before.y + 300) + " keydown alt mousedown 1");
  for (int step = 1; step <= 4; ++step) {
    output("xdotool mousemove " + std::to_string(before.x + 200 - step * 30) + " " +
           std::to_string(before.y + 300 + step * 5));
    std::this_thread::sleep_for(60ms);
  }
  output("xdotool mouseup 1 keyup alt");
  Geometry moved = before;
  moved.x -= 120;  // and a little down: the screen's top edge stays clear
  moved.y += 20;
  ASSERT_TRUE(waitFor([&] { return (after = geometryOf(id)) == moved; })) << after;
  output("xdotool key Escape");
  EXPECT_TRUE(unmapped(id));
  output("xdotool key Escape");
  EXPECT_TRUE(waitFor([&] { return (after = geometryOf(id)) == moved; }))
      << after << " instead of " << moved;
}

TEST(ReaderOnX11, AChordFromTheSettingsIsTheBossKeyAndTheDefaultOneIsNot) {
  TempHome home;
  Reader reader(home, R"({"bossKeyCombo": "Ctrl+Alt+B"})");
  std::string id = reader.ready("b", ControlMask | Mod1Mask);
  ASSERT_FALSE(id.empty()) << reader.report();
  output("xdotool key Escape");
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(geometryOf(id).mapped);
  output("xdotool key ctrl+alt+b");
  EXPECT_TRUE(unmapped(id));
  output("xdotool key ctrl+alt+b");
  EXPECT_TRUE(waitFor([&] { return geometryOf(id).mapped; }));
}

// Middle-clicks where the pointer is until `done` holds. A press the reader's
// hook has not answered within the backend's limit is passed on, as on
// Windows: on a loaded machine one can miss, and the next one counts. A
// click that did count shows within the wait, so no click undoes another.
template <class F>
bool middleClickUntil(F done) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    output("xdotool click 2");
    if (waitFor(done, 20s)) return true;
  }
  return false;
}

TEST(ReaderOnX11, TheWindowHasNoTaskbarEntryAndTheIconSitsInTheTray) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.ready();
  ASSERT_FALSE(id.empty()) << reader.report();
  std::string states;
  EXPECT_TRUE(waitFor([&] {
    states = xprop(id, "_NET_WM_STATE");
    return states.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
           states.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
  })) << states;
  std::string icon;
  EXPECT_TRUE(waitFor([&] { return !(icon = trayIcon("Vessa阅读器")).empty(); }));
}

TEST(ReaderOnX11, TheMiddleButtonHidesTheWindowAndBringsItBackAndLeavesOtherWindowsAlone) {
  TempHome home;
  ForeignWindow other("别的程序", 4242, 20, 20);
  Reader reader(home, R"({"useMouseMiddle": true})");
  std::string id = reader.ready();
  ASSERT_FALSE(id.empty()) << reader.report();
  ASSERT_TRUE(waitFor([] { return grabbedByOther(true); }, 60s, kGrabProbeStep));
  Geometry shown = geometryOf(id);

  output("xdotool mousemove " + at(60, 60) + " click 2");
  EXPECT_TRUE(waitFor([&] { return other.middlePresses() == 1; })) << "passed on";
  EXPECT_TRUE(geometryOf(id).mapped);

  output("xdotool mousemove " + at(shown.x + 200, shown.y + 300));
  EXPECT_TRUE(middleClickUntil([&] { return !geometryOf(id).mapped; }));
  // Inside the hidden window's rectangle.
  Geometry back;
  EXPECT_TRUE(middleClickUntil([&] { return (back = geometryOf(id)) == shown; })) << back;
  EXPECT_EQ(other.middlePresses(), 0);
}

TEST(ReaderOnX11, AWindowDraggedNearTheLeftEdgeDocksCollapsesAndComesBack) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.ready();
  ASSERT_FALSE(id.empty()) << reader.report();
  Geometry g = geometryOf(id);

  // Pressed on the title bar's empty part, held, moved to 30 px from the
  // edge in steps, released.
  // The press reaches the host through the page, which then reads where the
  // pointer is: it must not have moved on by then.
  output("xdotool mousemove " + at(g.x + 150, g.y + 18) + " mousedown 1");
  std::this_thread::sleep_for(1500ms);
  for (int step = 1; step <= 5; ++step) {
    output("xdotool mousemove " + at(g.x + 150 - step * (g.x - 30) / 5, g.y + 28));
    std::this_thread::sleep_for(60ms);
  }
  std::this_thread::sleep_for(200ms);
  output("xdotool mouseup 1");
  Geometry docked;
  EXPECT_TRUE(waitFor([&] {
    docked = geometryOf(id);
    return docked.x == 0;
  })) << docked;
  EXPECT_EQ(docked.y, g.y + 10);
  output("import -window root " + home.file("docked.png"));
  if (const char* keep = std::getenv("VESSA_SCREENSHOTS"))
    std::filesystem::copy_file(home.file("docked.png"), std::string(keep) + "/docked.png",
                               std::filesystem::copy_options::overwrite_existing);

  // Hovered, then left: it collapses. The edge watcher looks at the pointer
  // every 80 ms; on a loaded machine a hover can pass unseen, so it is
  // repeated until the window goes.
  bool collapsed = false;
  for (int attempt = 0; attempt < 3 && !collapsed; ++attempt) {
    output("xdotool mousemove " + at(200, g.y + 300));
    std::this_thread::sleep_for(1200ms);
    output("xdotool mousemove " + at(900, 500));
    collapsed = waitFor([&] { return !geometryOf(id).mapped; }, 20s);
  }
  EXPECT_TRUE(collapsed);
  output("import -window root " + home.file("collapsed.png"));
  if (const char* keep = std::getenv("VESSA_SCREENSHOTS"))
    std::filesystem::copy_file(home.file("collapsed.png"), std::string(keep) + "/collapsed.png",
                               std::filesystem::copy_options::overwrite_existing);

  // The pointer touches the left edge beside it: it comes back where it was.
  output("xdotool mousemove " + at(0, g.y + 300));
  Geometry back;
  EXPECT_TRUE(waitFor([&] { return (back = geometryOf(id)) == docked; })) << back;
}

TEST(ReaderOnX11, TheTrayIconTogglesTheWindowAndItsMenuEndsTheReader) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.ready();
  ASSERT_FALSE(id.empty()) << reader.report();
  std::string icon;
  ASSERT_TRUE(waitFor([&] { return !(icon = trayIcon("Vessa阅读器")).empty(); }));

  output("xdotool mousemove --window " + icon + " 5 5 click 1");
  EXPECT_TRUE(unmapped(id));
  std::this_thread::sleep_for(500ms);
  output("xdotool mousemove --window " + icon + " 5 5 click 1");
  EXPECT_TRUE(waitFor([&] { return geometryOf(id).mapped; }));

  // The menu: "打开窗口" above "退出".
  std::this_thread::sleep_for(1200ms);  // past the menu's cooldown
  output("xdotool mousemove --window " + icon + " 5 5 click 3");
  ASSERT_TRUE(waitFor(menuShown)) << "the menu did not open";
  output("import -window root " + home.file("menu.png"));
  if (const char* keep = std::getenv("VESSA_SCREENSHOTS"))
    std::filesystem::copy_file(home.file("menu.png"), std::string(keep) + "/menu.png",
                               std::filesystem::copy_options::overwrite_existing);
  output("xdotool key Down Down Return");
  EXPECT_EQ(reader.wait(), 0) << reader.report();
}

// The window starts centred; on this screen that is within 60 px of the top.
// Clicks on it (each release asks the host to snap) must not dock it: it
// stays where it is and stays shown when the pointer leaves it.
TEST(ReaderOnX11, ClicksDoNotDockAWindowThatWasNotMoved) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.ready();
  ASSERT_FALSE(id.empty()) << reader.report();
  Geometry start = geometryOf(id);
  ASSERT_LE(start.y, 60) << "the screen is meant to start the window near the top";

  for (int click = 0; click < 2; ++click) {
    output("xdotool mousemove " + at(start.x + 150, start.y + 18));  // the title bar
    std::this_thread::sleep_for(300ms);
    personsClick(1);
    output("xdotool mousemove " + at(start.x + 200, start.y + 300));  // the shelf
    std::this_thread::sleep_for(300ms);
    personsClick(1);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(geometryOf(id), start);
  output("xdotool mousemove " + at(1100, 700));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(geometryOf(id), start) << "collapsed after the pointer left";
}

// A right click held like a person's opens the menu and leaves it open; a
// press dragged onto "退出" and released there ends the reader.
TEST(ReaderOnX11, TheTrayMenuTakesAPersonsRightClickAndAPressDraggedOntoAnItem) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.ready();
  ASSERT_FALSE(id.empty()) << reader.report();
  std::string icon;
  ASSERT_TRUE(waitFor([&] { return !(icon = trayIcon("Vessa阅读器")).empty(); }));

  output("xdotool mousemove --window " + icon + " 5 5");
  std::this_thread::sleep_for(300ms);
  personsClick(3);
  ASSERT_TRUE(waitFor(menuShown)) << "the menu did not open\n" << reader.report();
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(menuShown()) << "the release closed the menu";
  output("xdotool mousemove " + at(100, 100) + " click 1");  // elsewhere: it closes
  EXPECT_TRUE(waitFor([] { return !menuShown(); }));

  // The menu's cooldown runs from when the host has seen it close.
  ASSERT_TRUE(reader.logged("showTrayMenu: closed")) << reader.report();
  std::this_thread::sleep_for(1200ms);
  output("xdotool mousemove --window " + icon + " 5 5");
  std::this_thread::sleep_for(300ms);
  output("xdotool mousedown 3");
  MenuRect menu;
  ASSERT_TRUE(waitFor([&] { return shownMenu(&menu); })) << "the menu did not open\n"
                                                         << reader.report();
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(shownMenu(&menu));  // placed for good
  // "退出", the second of two items.
  int x = menu.x + menu.width / 2, y = menu.y + menu.height * 3 / 4;
  for (int step = 1; step <= 5; ++step) {
    std::this_thread::sleep_for(100ms);
    output("xdotool mousemove " + at(x, y + (5 - step) * 4));
  }
  std::this_thread::sleep_for(200ms);
  output("xdotool mouseup 3");
  EXPECT_EQ(reader.wait(), 0) << reader.report();
}

// The import button opens WebKit's file chooser; once it is closed, the keys
// must reach the reader again without a click.
TEST(ReaderOnX11, TheWindowHasTheFocusAgainWhenTheFileChooserCloses) {
  TempHome home;
  // Escape, the default boss key, must reach the chooser.
  Reader reader(home, R"({"bossKeyCombo": "Ctrl+Alt+B"})");
  std::string id = reader.ready("b", ControlMask | Mod1Mask);
  ASSERT_FALSE(id.empty()) << reader.report();
  Geometry g = geometryOf(id);
  output("xdotool mousemove " + at(g.x + 433, g.y + 58));  // the shelf's "+"
  std::this_thread::sleep_for(300ms);
  personsClick(1);
  std::string chooser;
  ASSERT_TRUE(waitFor([&] {
    std::vector<std::string> found = windowsNamed("Select File");
    chooser = found.empty() ? "" : found.front();
    return !chooser.empty();
  })) << reader.report();
  // The key goes to the window that has the focus: the chooser, once it has it.
  std::string active;
  ASSERT_TRUE(waitFor([&] {
    return (active = trimmed(output("xdotool getactivewindow"))) == chooser;
  })) << "the focus is with "
      << active << ", not the chooser " << chooser;
  output("xdotool key Escape");
  EXPECT_TRUE(waitFor([&] { return windowsNamed("Select File").empty(); }));
  EXPECT_TRUE(waitFor([&] { return (active = trimmed(output("xdotool getactivewindow"))) == id; }))
      << "the focus is with " << active << ", not the reader " << id;
}

TEST(ReaderOnX11, DisguiseAndAlwaysOnTopReachTheWindowAndTheIcon) {
  TempHome home;
  Reader reader(home, R"({"disguiseMode": "edge", "alwaysOnTop": true})");
  std::string id = reader.window("Microsoft Edge");
  ASSERT_FALSE(id.empty()) << reader.report();
  EXPECT_NE(xprop(id, "_NET_WM_NAME").find("\"Microsoft Edge\""), std::string::npos);
  EXPECT_TRUE(waitFor([&] { return !trayIcon("Microsoft Edge").empty(); })) << "the tooltip";
  // The window's own icon, which window lists show: the Edge picture, 32 × 32
  // (the reader's own is 16 × 16).
  std::string icons;
  EXPECT_TRUE(waitFor([&] {
    icons = xprop(id, "_NET_WM_ICON");
    return icons.find("(32 x 32)") != std::string::npos &&
           icons.find("(16 x 16)") == std::string::npos;
  })) << icons.substr(0, 200);
  EXPECT_TRUE(waitFor(
      [&] { return xprop(id, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
}

}  // namespace

int main(int argc, char** argv) {
  // The screen of a small laptop, where the centred window starts within the
  // snapping distance of the top.
  return runTestsOnDesktop(argc, argv, {.withTray = true, .width = 1280, .height = 800});
}
