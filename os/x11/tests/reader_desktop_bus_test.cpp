// The real reader on an X desktop with a session bus of its own, as Linux
// desktops are: the tray icon as a StatusNotifierItem under XFCE's panel (its
// status tray plugin is the StatusNotifierWatcher and host), read and driven
// over D-Bus with gdbus; and the boss key through KDE's global-shortcuts
// portal (xdg-desktop-portal, its KDE backend and kglobalaccel, started by the
// bus on demand) on a session that says it is Wayland, pressed with xdotool.
// Each test has its own bus and home; the X server, openbox and trayer are
// shared.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "os/x11/tests/reader_process.h"
#include "os/x11/tests/session_bus.h"
#include "os/x11/tests/x_desktop.h"

namespace {

using namespace os::x11::testing;
using vessa::testing::TempHome;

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
    return waitFor([] { return SessionBus::nameOwned("org.kde.StatusNotifierWatcher"); });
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
  Reader reader(home);
  ASSERT_FALSE(reader.window().empty()) << reader.report();
  EXPECT_TRUE(waitFor([] { return !trayIcon(kReaderTitle).empty(); }));
  EXPECT_TRUE(reader.logged("tray: an XEmbed icon (no StatusNotifierWatcher on the session bus)"));

  XfcePanel panel;
  ASSERT_TRUE(panel.start(busHome_.path()));
  EXPECT_TRUE(waitFor([&] { return registered(reader); }));
  EXPECT_TRUE(reader.logged("tray: a StatusNotifierItem"));
  EXPECT_TRUE(trayIcon(kReaderTitle).empty()) << "the XEmbed icon has gone";
}

TEST_F(ReaderTray, TheItemIsTheTrayOverDBus) {
  XfcePanel panel;
  ASSERT_TRUE(panel.start(busHome_.path()));
  TempHome home;
  Reader reader(home, R"({"disguiseMode": "wechat"})");
  std::string id = reader.window("微信 WeChat");
  ASSERT_FALSE(id.empty()) << reader.report();
  ASSERT_TRUE(waitFor([&] { return registered(reader); })) << reader.report();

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
  EXPECT_TRUE(waitFor([&] { return !mapped(id); }));
  SessionBus::call(itemName(reader), "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                   "0 0");
  EXPECT_TRUE(waitFor([&] { return mapped(id); }));

  // "退出" chosen in the menu the panel shows.
  SessionBus::call(itemName(reader), "/MenuBar", "com.canonical.dbusmenu.Event",
                   "1002 clicked '<int32 0>' 0");
  EXPECT_EQ(reader.wait(), 0) << reader.report();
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
  ASSERT_FALSE(id.empty()) << reader.report();
  ASSERT_TRUE(reader.logged("boss key: bound through the desktop's GlobalShortcuts portal"))
      << reader.trayLog();

  output("xdotool key F9");
  EXPECT_TRUE(waitFor([&] { return !mapped(id); }));
  std::this_thread::sleep_for(300ms);
  output("xdotool key F9");
  EXPECT_TRUE(waitFor([&] { return mapped(id); }));
  EXPECT_EQ(reader.trayLog().find("X key grab"), std::string::npos) << reader.trayLog();
}

TEST_F(ReaderPortal, WithoutAPortalTheXGrabIsTheBossKeyAndTheLogSaysSoOnce) {
  start(false);
  TempHome home;
  Reader reader(home, R"({"bossKeyCombo": "Ctrl+Alt+B"})", kWaylandSession);
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.report();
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

int main(int argc, char** argv) { return runTestsOnDesktop(argc, argv, {.withTray = true}); }
