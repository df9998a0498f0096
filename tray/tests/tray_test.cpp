/*
 * Tests for the tray thread against the simulated desktop: set-up after its start delay, the
 * reader window's restyling and repaint hook, the icon's callbacks, the menu and its cooldown,
 * exit, the debug and crash logs, and copyUTF16's cut. Each test moves the simulated clock across
 * the 500 ms start delay, the one-second menu cooldown or the exit backstop, then checks the
 * recorded API calls, the icon record and the lines in the config folder's logs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tray/tests/tray_fixture.h"

namespace tray::testing {
namespace {

using os::HICON;
using os::HWND;
using Lines = std::vector<std::string>;

TEST_F(TrayTest, After500msTheWindowLeavesTheTaskbarAndTheIconAppearsWithTheTitleAsTooltip) {
  HWND reader = createReader();
  host_.window = reader;
  startTrayLoop(host_);
  // One millisecond short of the start delay nothing has changed yet.
  sim::advance(499);
  EXPECT_TRUE(sim::trayIcons().empty());
  EXPECT_EQ(sim::window(reader)->exStyle, os::WS_EX_APPWINDOW);
  // At exactly 500 ms set-up runs: lookup, restyle, hidden window and icon.
  sim::advance(1);

  EXPECT_EQ(host_.found, reader);
  EXPECT_EQ(sim::window(reader)->exStyle, os::WS_EX_TOOLWINDOW);
  auto frame = sim::calls("SetWindowPos");
  ASSERT_EQ(frame.size(), 1u);
  EXPECT_EQ(frame[0].args.back(), 0x27) << "no size, move or z-order change; frame changed";

  HWND hidden = trayHwnd();
  ASSERT_NE(hidden, nullptr);
  auto window = sim::window(hidden);
  EXPECT_EQ(window->className, u"VessaTrayMsgWnd");
  EXPECT_EQ(window->exStyle, os::WS_EX_TOOLWINDOW);
  EXPECT_FALSE(window->visible);
  EXPECT_TRUE(window->title.empty());

  sim::TrayIcon shown = icon();
  EXPECT_EQ(shown.hwnd, hidden);
  EXPECT_EQ(shown.id, 1u);
  // The callback message the tray registers with its icon, WM_TRAYICON.
  EXPECT_EQ(shown.callbackMessage, 0x8001u);
  EXPECT_EQ(shown.tip, u"Vessa阅读器");
  ASSERT_NE(shown.icon, nullptr);
  EXPECT_EQ(sim::icon(shown.icon)->bgra,
            std::vector<uint8_t>(readerIconBitmap().begin(), readerIconBitmap().end()))
      << "no class icon: the built-in reader icon";
  EXPECT_EQ(sim::bitmapCount(), 0) << "the icon's bitmaps are deleted";
}

TEST_F(TrayTest, TheShellsClassIconIsTheTrayIconWhenTheWindowHasOne) {
  std::vector<uint8_t> pixels(kIconBytes, 0x7F);
  // A grey icon filling every byte with 0x7F, set as the reader window's class small icon.
  HICON classIcon = buildIcon(pixels.data());
  startTray(createReader(classIcon));
  EXPECT_EQ(icon().icon, classIcon);
  // The class icon is also recorded as the initial icon that a return to no disguise restores.
  EXPECT_EQ(initialTrayIcon(), classIcon);
}

TEST_F(TrayTest, WithoutTheWindowTheTrayStillServesItsIconAndMenu) {
  startTray(nullptr);
  // The host is told of the lookup even when it found nothing, and the tray neither restyles nor
  // subclasses a missing window.
  EXPECT_EQ(host_.foundCalls, 1);
  EXPECT_EQ(host_.found, nullptr);
  EXPECT_TRUE(sim::calls("SetWindowLongPtrW").empty());
  EXPECT_EQ(icon().tip, u"Vessa阅读器");
  click(os::WM_LBUTTONUP);
  EXPECT_EQ(host_.toggles, 1);
}

TEST_F(TrayTest, TheReaderWindowIsRepaintedAtEveryResizeStepAndGetsEveryMessage) {
  HWND reader = createReader();
  startTray(reader);
  struct Case {
    os::UINT message;
    bool redraw;
  } cases[] = {{os::WM_SIZE, true},         {os::WM_SIZING, true},     {os::WM_ENTERSIZEMOVE, true},
               {os::WM_EXITSIZEMOVE, true}, {os::WM_MOUSEMOVE, false}, {os::WM_NULL, false}};
  for (const auto& c : cases) {
    // Each message is checked alone, against calls recorded since this point.
    sim::clearCalls();
    sim::sendMessage(reader, c.message, 7, 9);
    auto redraws = sim::calls("RedrawWindow");
    auto original = sim::calls("WindowProc");
    ASSERT_EQ(redraws.size(), c.redraw ? 1u : 0u) << c.message;
    if (c.redraw) {
      EXPECT_EQ(redraws[0].args[0], reinterpret_cast<intptr_t>(reader));
      // The flags the resize hook passes to RedrawWindow.
      EXPECT_EQ(redraws[0].args[3], 0x181);
    }
    ASSERT_EQ(original.size(), 1u) << c.message;
    // The original procedure sees every message with its arguments unchanged.
    EXPECT_EQ(original[0].args,
              (std::vector<intptr_t>{reinterpret_cast<intptr_t>(reader), c.message, 7, 9}));
  }
}

TEST_F(TrayTest, LeftClicksToggleOncePerReleaseAndDoubleClickAndEveryNotificationIsLogged) {
  startTray(createReader());
  click(os::WM_MOUSEMOVE);
  click(os::WM_LBUTTONDOWN);
  EXPECT_EQ(host_.toggles, 0);
  click(os::WM_LBUTTONUP);
  EXPECT_EQ(host_.toggles, 1);
  // A double click arrives as down, up, double click, up; the two releases and the double click
  // each toggle, so the four left events here add three toggles.
  click(os::WM_LBUTTONDOWN);  // a double click
  click(os::WM_LBUTTONUP);
  click(os::WM_LBUTTONDBLCLK);
  click(os::WM_LBUTTONUP);
  EXPECT_EQ(host_.toggles, 4);
  // The logged lParam values are the mouse messages in the order sent, from WM_MOUSEMOVE at 0x200
  // to WM_LBUTTONDBLCLK at 0x203.
  EXPECT_EQ(logLines(), (Lines{"tray cb: WM_TRAYICON wParam=1 lParam=0x200",
                               "tray cb: WM_TRAYICON wParam=1 lParam=0x201",
                               "tray cb: WM_TRAYICON wParam=1 lParam=0x202",
                               "tray cb: WM_TRAYICON wParam=1 lParam=0x201",
                               "tray cb: WM_TRAYICON wParam=1 lParam=0x202",
                               "tray cb: WM_TRAYICON wParam=1 lParam=0x203",
                               "tray cb: WM_TRAYICON wParam=1 lParam=0x202"}));
  EXPECT_EQ(sim::calls("DefWindowProcW").size(), 7u) << "every message goes on to the default";
}

TEST_F(TrayTest, RightClickOpensTheMenuAtTheCursorAndTheCooldownHoldsForOneSecond) {
  startTray(createReader());
  sim::moveCursor(1800, 1050);
  click(os::WM_RBUTTONDOWN);
  auto menu = sim::openMenu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->owner, trayHwnd());
  EXPECT_EQ(menu->at.x, 1800);
  EXPECT_EQ(menu->at.y, 1050);
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].text, u"打开窗口");
  EXPECT_EQ(menu->items[0].id, 1001u);
  EXPECT_EQ(menu->items[1].text, u"退出");
  EXPECT_EQ(menu->items[1].id, 1002u);
  EXPECT_EQ(menu->items[1].flags, os::MF_STRING);
  EXPECT_EQ(sim::foreground(), trayHwnd()) << "so that a click elsewhere closes it";

  // Choosing the first item toggles the window and closes the menu, which starts the cooldown.
  sim::chooseMenuItem(1001);
  EXPECT_EQ(host_.toggles, 1);
  EXPECT_EQ(sim::menuCount(), 0) << "destroyed after use";
  click(os::WM_RBUTTONUP);  // the same click's release, within the second
  EXPECT_FALSE(sim::openMenu().has_value());
  // The cooldown counts from the menu's close, so 999 ms later a right press is still ignored.
  sim::advance(999);
  click(os::WM_RBUTTONDOWN);
  EXPECT_FALSE(sim::openMenu().has_value());
  sim::advance(1);
  // At exactly one second WM_CONTEXTMENU (0x7B) opens the menu again.
  click(os::WM_CONTEXTMENU);
  ASSERT_TRUE(sim::openMenu().has_value());
  // Dismissing the menu returns id 0, which does nothing.
  sim::chooseMenuItem(0);  // dismissed
  EXPECT_EQ(host_.toggles, 1);
  EXPECT_EQ(
      logLines(),
      (Lines{
          "tray cb: WM_TRAYICON wParam=1 lParam=0x204", "showTrayMenu: open",
          "showTrayMenu: closed id=1001", "tray cb: WM_TRAYICON wParam=1 lParam=0x205",
          "showTrayMenu: suppressed within cooldown", "tray cb: WM_TRAYICON wParam=1 lParam=0x204",
          "showTrayMenu: suppressed within cooldown", "tray cb: WM_TRAYICON wParam=1 lParam=0x7B",
          "showTrayMenu: open", "showTrayMenu: closed id=0"}));
}

TEST_F(TrayTest, ExitAsksTheHostToQuitAndEndsTheProcessWithStatus0AfterItsBackstop) {
  startTray(createReader());
  click(os::WM_RBUTTONDOWN);
  sim::chooseMenuItem(1002);
  EXPECT_EQ(host_.quits, 1);
  // The exit waits its backstop whatever quit does; gExitStatus keeps its −1 until then.
  sim::advance(kExitBackstopMs - 1);
  EXPECT_EQ(gExitStatus, -1);
  sim::advance(1);
  EXPECT_EQ(gExitStatus, 0);
}

// Desktops that show the icon's menu themselves (StatusNotifierItem hosts)
// get the same two items, and a choice there does what it does in our menu.
TEST_F(TrayTest, TheMenuTheDesktopShowsHasTheSameItemsAndTheirChoicesDoTheSame) {
  startTray(createReader());
  // The item list the icon record carries for desktops that draw the menu themselves.
  std::vector<sim::MenuItem> items = icon().desktopMenu;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 1001u);
  EXPECT_EQ(items[0].text, u"打开窗口");
  EXPECT_EQ(items[1].id, 1002u);
  EXPECT_EQ(items[1].text, u"退出");
  EXPECT_EQ(sim::menuCount(), 0) << "the tray's copy is destroyed";

  // Such a desktop reports a choice as WM_COMMAND with the item id in wParam.
  os::PostMessageW(trayHwnd(), os::WM_COMMAND, 1001, 0);
  sim::settle();
  EXPECT_EQ(host_.toggles, 1);
  os::PostMessageW(trayHwnd(), os::WM_COMMAND, 1002, 0);
  sim::settle();
  EXPECT_EQ(host_.quits, 1);
  sim::advance(kExitBackstopMs);
  EXPECT_EQ(gExitStatus, 0);
  EXPECT_EQ(logLines(), (Lines{"tray cb: WM_COMMAND id=1001", "tray cb: WM_COMMAND id=1002"}));
}

TEST_F(TrayTest, TheBackendsNotesGoToTheDebugLog) {
  startTray(createReader());
  // A note from the backend is appended to the debug log word for word.
  sim::backendNote("boss key: bound through the desktop's GlobalShortcuts portal");
  EXPECT_EQ(logLines(), (Lines{"boss key: bound through the desktop's GlobalShortcuts portal"}));
}

TEST_F(TrayTest, AFailedMenuIsLoggedAndSetsNoCooldown) {
  startTray(createReader());
  // CreatePopupMenu fails from here on; the early return sets no cooldown, so the release tries to
  // open the menu again.
  sim::failMenus(true);
  click(os::WM_RBUTTONDOWN);
  click(os::WM_RBUTTONUP);
  EXPECT_EQ(logLines(), (Lines{"tray cb: WM_TRAYICON wParam=1 lParam=0x204", "showTrayMenu: open",
                               "showTrayMenu: CreatePopupMenu failed",
                               "tray cb: WM_TRAYICON wParam=1 lParam=0x205", "showTrayMenu: open",
                               "showTrayMenu: CreatePopupMenu failed"}));
}

TEST_F(TrayTest, AFailureOfTheTrayThreadIsWrittenToTheCrashLogWithItsStack) {
  // findMainWindow throws; the exception is caught on the tray thread and written to the crash log
  // with the stack, and the thread ends before creating the icon.
  host_.failLookup = true;
  startTray(createReader());
  EXPECT_EQ(sim::runningThreads(), 0) << "the tray thread ended";
  EXPECT_TRUE(sim::trayIcons().empty());
  std::ifstream in(file(kCrashLogName));
  std::stringstream text;
  text << in.rdbuf();
  const std::string head = "trayLoop panic: window lookup failed\n";
  EXPECT_EQ(text.str().substr(0, head.size()), head);
  EXPECT_GT(text.str().size(), head.size() + 10) << "a stack trace follows";
#ifndef _WIN32  // Windows keeps no Unix modes
  struct stat st {};
  ASSERT_EQ(stat(file(kCrashLogName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

TEST_F(TrayTest, TheLogsAreDroppedSilentlyWhenTheConfigFolderIsMissing) {
  // A folder that does not exist: opening each log line fails and the line is dropped.
  host_.dir += "/missing";
  startTray(createReader());
  click(os::WM_MOUSEMOVE);
  click(os::WM_LBUTTONUP);
  // The click is still handled even though nothing can be logged.
  EXPECT_EQ(host_.toggles, 1);
  EXPECT_FALSE(std::filesystem::exists(file(kDebugLogName)));
}

TEST_F(TrayTest, RemovingTheIconNeedsTheTrayWindow) {
  // Before set-up there is no tray window, so nothing reaches the shell.
  removeTrayIcon();  // before set-up: nothing to remove
  EXPECT_TRUE(sim::calls("Shell_NotifyIconW").empty());
  startTray(createReader());
  removeTrayIcon();
  EXPECT_TRUE(sim::trayIcons().empty());
}

TEST(CopyUTF16, CutsAfter127UnitsAndKeepsTheRestZero) {
  const std::string emoji = "\xF0\x9F\x93\x96";  // U+1F4D6, a surrogate pair
  struct Case {
    const char* label;
    std::string text;
    std::u16string want;  // the units before the first zero
  } cases[] = {
      {"ascii", "Vessa", u"Vessa"},
      {"chinese", "微信 WeChat", u"微信 WeChat"},
      {"empty", "", u""},
      {"200 units", std::string(200, 'a'), std::u16string(127, u'a')},
      {"pair cut in two", std::string(126, 'a') + emoji, std::u16string(126, u'a') + u'\xD83D'},
      {"pair whole", std::string(125, 'a') + emoji, std::u16string(125, u'a') + u"\U0001F4D6"},
      {"NUL inside", std::string("ab\0cd", 5), u"ab"},
      {"broken UTF-8", "a\xE4\xB8z", u"a\xFFFD\xFFFDz"},
  };
  for (const auto& c : cases) {
    // Zeroed first: copyUTF16 never writes index 127, and past 127 units it writes no terminator
    // either.
    os::WCHAR tip[128] = {};
    copyUTF16(tip, c.text);
    std::u16string got(tip);
    EXPECT_EQ(got, c.want) << c.label;
    EXPECT_EQ(tip[127], 0) << c.label;
    if (c.text.find('\0') != std::string::npos) continue;
    for (size_t i = c.want.size(); i < 128; ++i) EXPECT_EQ(tip[i], 0) << c.label << " at " << i;
  }
}

}  // namespace
}  // namespace tray::testing
