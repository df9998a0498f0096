// The real reader on an X desktop with a session bus of its own, as Linux
// desktops are: the tray icon as a StatusNotifierItem under XFCE's panel (its
// status tray plugin is the StatusNotifierWatcher and host), read and driven
// over D-Bus with gdbus; and the boss key through KDE's global-shortcuts
// portal (xdg-desktop-portal, its KDE backend and kglobalaccel, started by the
// bus on demand) on a session that says it is Wayland, pressed with xdotool.
// Each test has its own bus and home; the X server, openbox and trayer are
// shared.
// GoogleTest before Xlib, whose None and Bool macros break its headers.
// clang-format off
#include <gtest/gtest.h>
#include "os/x11/tests/x_desktop.h"
// clang-format on

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/tests/temp_home.h"
#include "os/x11/tests/session_bus.h"

namespace {

using namespace os::x11::testing;
using vessa::testing::slurp;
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

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool mapped(const std::string& id) {
  return output("xwininfo -id " + id).find("IsViewable") != std::string::npos;
}

int widthOf(const std::string& id) {
  std::string info = output("xwininfo -id " + id);
  size_t at = info.find("Width:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The reader window: the large window with the title.
std::string readerWindow(const std::string& title) {
  for (const std::string& id : lines(output("xdotool search --name '^" + title + "$'")))
    if (widthOf(id) >= 80) return id;
  return "";
}

// An XEmbed icon with this tooltip inside trayer's panel.
bool inTrayer(const std::string& tooltip) {
  std::string panel = output("xdotool search --classname '^panel$'");
  panel = panel.substr(0, panel.find('\n'));
  if (panel.empty()) return false;
  std::string tree = output("xwininfo -tree -id " + panel);
  for (const std::string& id : lines(output("xdotool search --name '^" + tooltip + "$'"))) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx ", std::stoul(id));
    if (widthOf(id) < 80 && tree.find(hex) != std::string::npos) return true;
  }
  return false;
}

// The real reader with its own home, settings and environment.
class Reader {
 public:
  Reader(TempHome& home, const std::string& settings,
         const std::map<std::string, std::string>& env = {})
      : home_(home) {
    std::filesystem::create_directories(home.file(".vessa-reader"));
    if (!settings.empty()) std::ofstream(home.file(".vessa-reader/settings.json")) << settings;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("HOME", home.path().c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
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
    kill(-pid_, SIGKILL);
    std::this_thread::sleep_for(100ms);
  }

  std::string window(const std::string& title = "Vessa阅读器") {
    std::string id;
    waitFor([&] { return !(id = readerWindow(title)).empty(); }, 30s);
    return id;
  }

  int wait(std::chrono::milliseconds limit) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }
  std::string trayLog() const { return slurp(home_.file(".vessa-reader/tray_debug.log")); }
  bool logged(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    return waitFor([&] { return trayLog().find(text) != std::string::npos; }, limit);
  }
  std::string standardError() const { return slurp(home_.file("stderr")); }

 private:
  TempHome& home_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// --- The tray as a StatusNotifierItem -------------------------------------------------

// XFCE's panel with nothing but its status tray plugin, which owns
// org.kde.StatusNotifierWatcher and shows the items.
class XfcePanel {
 public:
  bool start(const std::string& home) {
    std::string dir = home + "/.config/xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
    pid_ = spawn({"xfce4-panel", "--disable-wm-check"});
    return waitFor([] { return SessionBus::nameOwned("org.kde.StatusNotifierWatcher"); }, 30s);
  }
  ~XfcePanel() { end(pid_); }

 private:
  pid_t pid_ = -1;
};

std::string itemName(const Reader& reader) {
  return "org.kde.StatusNotifierItem-" + std::to_string(reader.pid()) + "-1";
}

bool registered(const Reader& reader) {
  return SessionBus::call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                          "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems")
             .find(itemName(reader)) != std::string::npos;
}

std::string itemProperty(const Reader& reader, const std::string& name) {
  return SessionBus::call(itemName(reader), "/StatusNotifierItem",
                          "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierItem " + name);
}

class ReaderTray : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus_.start(busHome_.path())); }
  TempHome busHome_;
  SessionBus bus_;
};

TEST_F(ReaderTray, WithoutAWatcherTheIconIsAnXEmbedIconAndMovesToTheWatcherWhenOneComes) {
  TempHome home;
  Reader reader(home, "");
  ASSERT_FALSE(reader.window().empty()) << reader.standardError();
  EXPECT_TRUE(waitFor([] { return inTrayer("Vessa阅读器"); }, 30s));
  EXPECT_TRUE(reader.logged("tray: an XEmbed icon (no StatusNotifierWatcher on the session bus)"));

  XfcePanel panel;
  ASSERT_TRUE(panel.start(busHome_.path()));
  EXPECT_TRUE(waitFor([&] { return registered(reader); }, 20s));
  EXPECT_TRUE(reader.logged("tray: a StatusNotifierItem"));
  EXPECT_FALSE(inTrayer("Vessa阅读器")) << "the XEmbed icon has gone";
}

TEST_F(ReaderTray, TheItemIsTheTrayOverDBus) {
  XfcePanel panel;
  ASSERT_TRUE(panel.start(busHome_.path()));
  TempHome home;
  Reader reader(home, R"({"disguiseMode": "wechat"})");
  std::string id = reader.window("微信 WeChat");
  ASSERT_FALSE(id.empty()) << reader.standardError();
  ASSERT_TRUE(waitFor([&] { return registered(reader); }, 20s)) << reader.trayLog();

  EXPECT_EQ(itemProperty(reader, "Id"), "(<'vessa-reader'>,)\n");
  EXPECT_EQ(itemProperty(reader, "Status"), "(<'Active'>,)\n");
  EXPECT_EQ(itemProperty(reader, "Menu"), "(<objectpath '/MenuBar'>,)\n");
  EXPECT_EQ(itemProperty(reader, "ItemIsMenu"), "(<false>,)\n") << "a left click activates";
  std::string title;
  EXPECT_TRUE(waitFor([&] {
    return (title = itemProperty(reader, "Title")) == "(<'微信 WeChat'>,)\n";
  })) << title
      << " instead of the disguise's title";
  EXPECT_NE(itemProperty(reader, "ToolTip").find("'微信 WeChat'"), std::string::npos);
  EXPECT_EQ(itemProperty(reader, "IconPixmap").rfind("(<[(32, 32, [byte ", 0), 0u)
      << "a 32 × 32 picture of our own";

  if (const char* keep = std::getenv("VESSA_SCREENSHOTS"))
    output("import -window root " + std::string(keep) + "/status-tray.png");

  std::string layout = SessionBus::call(itemName(reader), "/MenuBar",
                                        "com.canonical.dbusmenu.GetLayout", "0 -- -1 '[]'");
  size_t open = layout.find("'label': <'打开窗口'>"), exit = layout.find("'label': <'退出'>");
  EXPECT_NE(open, std::string::npos) << layout;
  EXPECT_NE(exit, std::string::npos) << layout;
  EXPECT_LT(open, exit) << "打开窗口 above 退出";

  // A left click on the item: the window hides, and the next one brings it back.
  SessionBus::call(itemName(reader), "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                   "0 0");
  EXPECT_TRUE(waitFor([&] { return !mapped(id); }, 5s));
  SessionBus::call(itemName(reader), "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                   "0 0");
  EXPECT_TRUE(waitFor([&] { return mapped(id); }, 5s));

  // "退出" chosen in the menu the panel shows.
  SessionBus::call(itemName(reader), "/MenuBar", "com.canonical.dbusmenu.Event",
                   "1002 clicked '<int32 0>' 0");
  EXPECT_EQ(reader.wait(5s), 0) << reader.standardError();
}

// --- The boss key through the global-shortcuts portal ----------------------------------

class ReaderPortal : public ::testing::Test {
 protected:
  void start(bool services) {
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);  // the portal picks its KDE backend
    ASSERT_TRUE(bus_.start(busHome_.path(), services));
  }
  TempHome busHome_;
  SessionBus bus_;
};

// What a user's Wayland session tells its programs.
const std::map<std::string, std::string> kWaylandSession = {{"XDG_SESSION_TYPE", "wayland"}};

// A chord without modifiers: kglobalaccel on Xvfb turns no modified key press
// into a shortcut (see shortcuts_portal_test.cpp).
TEST_F(ReaderPortal, OnAWaylandSessionThePortalsShortcutHidesAndRestoresTheWindow) {
  start(true);
  TempHome home;
  Reader reader(home, R"({"bossKeyCombo": "F9"})", kWaylandSession);
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
  ASSERT_TRUE(reader.logged("boss key: bound through the desktop's GlobalShortcuts portal"))
      << reader.trayLog();

  output("xdotool key F9");
  EXPECT_TRUE(waitFor([&] { return !mapped(id); }, 5s));
  std::this_thread::sleep_for(300ms);
  output("xdotool key F9");
  EXPECT_TRUE(waitFor([&] { return mapped(id); }, 5s));
  EXPECT_EQ(reader.trayLog().find("X key grab"), std::string::npos) << reader.trayLog();
}

TEST_F(ReaderPortal, WithoutAPortalTheXGrabIsTheBossKeyAndTheLogSaysSoOnce) {
  start(false);
  TempHome home;
  Reader reader(home, R"({"bossKeyCombo": "Ctrl+Alt+B"})", kWaylandSession);
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
  std::string line = "boss key: no desktop portal on the session bus; using the X key grab";
  ASSERT_TRUE(reader.logged(line)) << reader.trayLog();

  // The page sets the boss key twice at start, and each setting asks the
  // session bus for a portal before it grabs: a press between the two can
  // find no grab, so the first hide may take another press.
  bool hidden = false;
  for (int press = 0; press < 3 && !hidden; ++press) {
    output("xdotool key ctrl+alt+b");
    hidden = waitFor([&] { return !mapped(id); }, 20s);
  }
  EXPECT_TRUE(hidden);
  std::this_thread::sleep_for(300ms);
  output("xdotool key ctrl+alt+b");
  EXPECT_TRUE(waitFor([&] { return mapped(id); }));
  std::string log = reader.trayLog();
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  XDesktop desktop;
  if (!desktop.start(/*withTray=*/true)) {
    std::fprintf(stderr, "no X desktop: %s\n", desktop.failure.c_str());
    return 1;
  }
  int result = RUN_ALL_TESTS();
  desktop.stop();
  return result;
}
