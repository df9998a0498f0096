// The real reader executable on a real X desktop (Xvfb, openbox and the
// trayer notification area, started by this program), driven from outside
// with xdotool and read with xprop and xwininfo, each test with a home of
// its own.
// GoogleTest before Xlib, whose None and Bool macros break its headers.
// clang-format off
#include <gtest/gtest.h>
#include "os/x11/tests/x_desktop.h"
// clang-format on

#include <X11/Xutil.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/tests/temp_home.h"

namespace {

using namespace os::x11::testing;
using vessa::testing::TempHome;

std::string readerExecutable() {
  if (const char* path = std::getenv("VESSA_READER")) return path;
  return (std::filesystem::read_symlink("/proc/self/exe")
              .parent_path()
              .parent_path()
              .parent_path() /
          "shell" / "vessa-reader")
      .string();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool mapped = false;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y
             << (g.mapped ? " mapped" : " unmapped");
}

Geometry geometryOf(const std::string& id) {
  std::string info = output("xwininfo -id " + id);
  Geometry g;
  auto number = [&](const char* label) {
    size_t at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(label));
  };
  g.x = number("Absolute upper-left X:");
  g.y = number("Absolute upper-left Y:");
  g.width = number("Width:");
  g.height = number("Height:");
  g.mapped = info.find("IsViewable") != std::string::npos;
  return g;
}

// Whether the window sits inside trayer's panel.
bool embedded(const std::string& id) {
  std::string panel = output("xdotool search --classname '^panel$'");
  panel = panel.substr(0, panel.find('\n'));
  if (panel.empty()) return false;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx ", std::stoul(id));
  return output("xwininfo -tree -id " + panel).find(hex) != std::string::npos;
}

std::vector<std::string> windowsNamed(const std::string& name) {
  std::string ids = output("xdotool search --name '^" + name + "$'");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < ids.size()) {
    size_t end = ids.find('\n', start);
    if (end == std::string::npos) end = ids.size();
    if (end > start) out.push_back(ids.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The reader window (the tray icon carries the same name), or "".
std::string readerWindow(const std::string& name = "Vessa阅读器") {
  for (const std::string& id : windowsNamed(name))
    if (geometryOf(id).width >= 80) return id;
  return "";
}

// The tray icon embedded in the notification area, found by its tooltip.
std::string trayIcon(const std::string& tooltip) {
  for (const std::string& id : windowsNamed(tooltip))
    if (geometryOf(id).width < 80 && embedded(id)) return id;
  return "";
}

// Whether another client holds a passive grab on the root: a grab of our own
// then fails with BadAccess. The reader's boss key and middle button show up
// this way once the page has pushed its settings.
int grabError = 0;
int noteGrabError(Display*, XErrorEvent* e) {
  grabError = e->error_code;
  return 0;
}
bool grabbedByOther(bool button, const char* key = "Escape", unsigned int mask = 0) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  grabError = 0;
  XErrorHandler old = XSetErrorHandler(noteGrabError);
  ::Window root = DefaultRootWindow(d);
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
  if (button) {
    XGrabButton(d, Button2, AnyModifier, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                None, None);
  } else {
    XGrabKey(d, code, mask, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(d, False);
  bool held = grabError == BadAccess;
  XSetErrorHandler(old);
  XCloseDisplay(d);  // lets go of a grab that succeeded
  return held;
}

std::string xprop(const std::string& id, const std::string& what) {
  return output("xprop -id " + id + " " + what);
}

// The real reader, started with its own home and settings; ended at the end
// of the test.
class Reader {
 public:
  explicit Reader(TempHome& home, const std::string& settings = "") : home_(home) {
    if (!settings.empty()) {
      std::filesystem::create_directories(home.file(".vessa-reader"));
      std::ofstream(home.file(".vessa-reader/settings.json")) << settings;
    }
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // with its web processes, ended as one at the end
      setenv("HOME", home.path().c_str(), 1);
      FILE* err = std::fopen(home.file("stderr").c_str(), "w");
      if (err) dup2(fileno(err), 2);
      std::string exe = readerExecutable();
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Reader() {
    if (pid_ <= 0) return;
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Its web processes go too, before the home they write in is removed.
    kill(-pid_, SIGKILL);
    std::this_thread::sleep_for(100ms);
  }

  // The reader window's id once it shows, the page has pushed its settings
  // (the boss key is grabbed) and the host has found the window (its tray
  // icon is in the tray); "" when that does not happen.
  // All three share one deadline: on a busy machine the web process's start
  // can take most of it, and the stages after it then need little. A stage
  // that does not come says which it was.
  std::string window(const char* key = "Escape", unsigned int mask = 0) {
    auto deadline = std::chrono::steady_clock::now() + 180s;
    auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
    };
    std::string id;
    const char* missing = nullptr;
    if (!waitFor([&] { return !(id = readerWindow()).empty(); }, left()))
      missing = "no reader window";
    else if (!waitFor([&] { return grabbedByOther(false, key, mask); }, left()))
      missing = "the window showed, but the boss key was never grabbed (settings not pushed)";
    else if (!waitFor([&] { return !trayIcon("Vessa阅读器").empty(); }, left()))
      missing = "the window showed and the boss key is grabbed, but no tray icon";
    if (missing == nullptr) return id;
    std::fprintf(stderr, "reader start: %s\n", missing);
    return "";
  }

  // The exit status, or -1 when it did not end in time or died by a signal.
  int wait(std::chrono::milliseconds limit = 60s) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string standardError() const { return vessa::testing::slurp(home_.file("stderr")); }

 private:
  TempHome& home_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

bool unmapped(const std::string& id) {
  return waitFor([&] { return !geometryOf(id).mapped; });
}

TEST(ReaderOnX11, TheBossKeyHidesTheWindowAndBringsItBackWhereItWas) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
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
  std::string id = reader.window("b", ControlMask | Mod1Mask);
  ASSERT_FALSE(id.empty()) << reader.standardError();
  output("xdotool key Escape");
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(geometryOf(id).mapped);
  output("xdotool key ctrl+alt+b");
  EXPECT_TRUE(unmapped(id));
  output("xdotool key ctrl+alt+b");
  EXPECT_TRUE(waitFor([&] { return geometryOf(id).mapped; }));
}

// Another program's window that counts the middle-button presses it gets.
class OtherWindow {
 public:
  OtherWindow(int x, int y) {
    conn_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(conn_, DefaultRootWindow(conn_), x, y, 200, 150, 0, 0, 0xffffff);
    XSelectInput(conn_, window_, ButtonPressMask);
    XStoreName(conn_, window_, "other");
    XSizeHints hints{};
    hints.flags = USPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(conn_, window_, &hints);
    XMapWindow(conn_, window_);
    XSync(conn_, False);
    waitFor([&] { return geometryOf(std::to_string(window_)).mapped; });
  }
  ~OtherWindow() { XCloseDisplay(conn_); }
  int middlePresses() {
    int n = 0;
    XSync(conn_, False);
    XEvent e;
    while (XCheckWindowEvent(conn_, window_, ButtonPressMask, &e))
      if (e.xbutton.button == Button2) ++n;
    return n;
  }

 private:
  Display* conn_;
  ::Window window_;
};

std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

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
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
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
  OtherWindow other(20, 20);
  Reader reader(home, R"({"useMouseMiddle": true})");
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
  ASSERT_TRUE(waitFor([] { return grabbedByOther(true); }));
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
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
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
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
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
  EXPECT_EQ(reader.wait(), 0) << reader.standardError();
}

// Pressed, held like a person's click, released.
void personsClick(int button, std::chrono::milliseconds held = 150ms) {
  output("xdotool mousedown " + std::to_string(button));
  std::this_thread::sleep_for(held);
  output("xdotool mouseup " + std::to_string(button));
}

// The window starts centred; on this screen that is within 60 px of the top.
// Clicks on it (each release asks the host to snap) must not dock it: it
// stays where it is and stays shown when the pointer leaves it.
TEST(ReaderOnX11, ClicksDoNotDockAWindowThatWasNotMoved) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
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
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
  std::string icon;
  ASSERT_TRUE(waitFor([&] { return !(icon = trayIcon("Vessa阅读器")).empty(); }));

  output("xdotool mousemove --window " + icon + " 5 5");
  std::this_thread::sleep_for(300ms);
  personsClick(3);
  ASSERT_TRUE(waitFor(menuShown)) << "the menu did not open";
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(menuShown()) << "the release closed the menu";
  output("xdotool mousemove " + at(100, 100) + " click 1");  // elsewhere: it closes
  EXPECT_TRUE(waitFor([] { return !menuShown(); }, 5s));

  std::this_thread::sleep_for(1200ms);  // past the menu's cooldown
  output("xdotool mousemove --window " + icon + " 5 5");
  std::this_thread::sleep_for(300ms);
  output("xdotool mousedown 3");
  MenuRect menu;
  ASSERT_TRUE(waitFor([&] { return shownMenu(&menu); })) << "the menu did not open";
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
  EXPECT_EQ(reader.wait(5s), 0) << reader.standardError();
}

// The import button opens WebKit's file chooser; once it is closed, the keys
// must reach the reader again without a click.
TEST(ReaderOnX11, TheWindowHasTheFocusAgainWhenTheFileChooserCloses) {
  TempHome home;
  // Escape, the default boss key, must reach the chooser.
  Reader reader(home, R"({"bossKeyCombo": "Ctrl+Alt+B"})");
  std::string id = reader.window("b", ControlMask | Mod1Mask);
  ASSERT_FALSE(id.empty()) << reader.standardError();
  Geometry g = geometryOf(id);
  output("xdotool mousemove " + at(g.x + 433, g.y + 58));  // the shelf's "+"
  std::this_thread::sleep_for(300ms);
  personsClick(1);
  std::string chooser;
  ASSERT_TRUE(waitFor(
      [&] { return !(chooser = trimmed(output("xdotool search --name '^Select File$'"))).empty(); },
      30s));
  std::this_thread::sleep_for(500ms);
  output("xdotool key Escape");
  EXPECT_TRUE(
      waitFor([&] { return output("xdotool search --name '^Select File$'").empty(); }, 10s));
  std::string active;
  EXPECT_TRUE(
      waitFor([&] { return (active = trimmed(output("xdotool getactivewindow"))) == id; }, 5s))
      << "the focus is with " << active << ", not the reader " << id;
}

TEST(ReaderOnX11, DisguiseAndAlwaysOnTopReachTheWindowAndTheIcon) {
  TempHome home;
  Reader reader(home, R"({"disguiseMode": "edge", "alwaysOnTop": true})");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = readerWindow("Microsoft Edge")).empty(); }))
      << reader.standardError();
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
  ::testing::InitGoogleTest(&argc, argv);
  XDesktop desktop;
  // The screen of a small laptop, where the centred window starts within the
  // snapping distance of the top.
  if (!desktop.start(/*withTray=*/true, 1280, 800)) {
    std::fprintf(stderr, "no X desktop: %s\n", desktop.failure.c_str());
    return 1;
  }
  int result = RUN_ALL_TESTS();
  desktop.stop();
  return result;
}
