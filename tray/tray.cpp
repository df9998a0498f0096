// The tray thread: its hidden window, the notification icon and its menu, the
// reader window's taskbar style and redraw hook, and the tray's two logs.
#include "tray/tray.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/files.h"
#include "base/utf8.h"
#include "tray/tray_internal.h"

namespace tray {

using namespace os;

namespace {

// The hidden window's class name; the tests expect it.
constexpr WCHAR kTrayClass[] = u"VessaTrayMsgWnd";
// Set-up waits this long after the thread starts, so the shell's window exists and has its title.
constexpr DWORD kStartDelayMs = 500;
// How long after a menu closes right-clicks and context-menu requests are ignored.
constexpr ULONGLONG kMenuCooldownMs = 1000;
// How long the exit waits after asking the host to quit before it ends the process.
constexpr DWORD kExitDelayMs = 2000;

// Handles shared between threads are atomic; each is written by the tray
// thread during set-up only, except `gTrayIcon`, which the disguise writes too.
std::atomic<Host*> gHost{nullptr};
std::atomic<HWND> gMainHwnd{nullptr};
std::atomic<HWND> gTrayHwnd{nullptr};
std::atomic<HICON> gTrayIcon{nullptr};
std::atomic<HICON> gInitialTrayIcon{nullptr};
// The shell window's procedure before subclassing; mainWndProcCallback forwards every message to
// it.
std::atomic<WNDPROC> gOrigWndProc{nullptr};
// Menu requests before this tick count are ignored; touched by the tray
// thread only.
ULONGLONG gMenuCooldownUntil = 0;
// std::_Exit ends the process without running destructors or atexit handlers; setProcessExit swaps
// it for a recorder in tests.
std::atomic<void (*)(int)> gExitProcess{&std::_Exit};

// The host's toggle runs on a thread of its own, so the tray's message loop does not wait for it;
// with no host nothing starts.
void startToggle() {
  Host* host = gHost.load();
  if (host == nullptr) return;
  startThread([host] { host->toggleHide(); });
}

// The exit item: the application's quit in a task of its own, and the end of
// the process two seconds later whatever that did.
void startExit() {
  // quit runs on yet another thread, so a quit that blocks or never returns cannot hold off the
  // process exit two seconds later.
  startThread([] {
    if (Host* host = gHost.load(); host != nullptr) startThread([host] { host->quit(); });
    Sleep(kExitDelayMs);
    gExitProcess.load()(0);
  });
}

void writeCrashLog(const std::string& what) {
  Host* host = gHost.load();
  if (host == nullptr) return;
  // The message comes first and the stack follows it; with no host nothing is written, and a
  // failed write is ignored.
  std::string text = "trayLoop panic: " + what + "\n";
  text += stackTrace();
  (void)vessa::writeWholeFile(vessa::joinPath(host->configDir(), kCrashLogName), text);
}

// Fills the fixed part of the icon's record.
NOTIFYICONDATAW iconRecord(HWND window) {
  // Zero-initialised, so szTip's last unit is zero even when copyUTF16 cuts the text at 127 units.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(NOTIFYICONDATAW);
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

}  // namespace

// Readers of the shared handles for the disguise and the tests; each reads its atomic once.
HWND trayHwnd() { return gTrayHwnd.load(); }
HWND trayMainHwnd() { return gMainHwnd.load(); }
HICON currentTrayIcon() { return gTrayIcon.load(); }
void setCurrentTrayIcon(HICON icon) { gTrayIcon.store(icon); }
HICON initialTrayIcon() { return gInitialTrayIcon.load(); }
Host* trayHost() { return gHost.load(); }

void startTrayLoop(Host& host) {
  // Stored before the thread starts, so trayLoop and the callbacks find the host.
  gHost.store(&host);
  startThread([] {
    // An exception out of the loop is caught here, logged with the stack, and ends the tray
    // thread.
    try {
      trayLoop();
    } catch (const std::exception& e) {
      writeCrashLog(e.what());
    } catch (...) {
      writeCrashLog("unknown exception");
    }
  });
}

void trayLoop() {
  Sleep(kStartDelayMs);  // time for the shell to create and title its window
  Host* host = gHost.load();
  // The lookup may return null; the host is told of the result either way.
  HWND main = host != nullptr ? host->findMainWindow() : nullptr;
  gMainHwnd.store(main);
  if (host != nullptr) host->mainWindowFound(main);
  if (main != nullptr) {
    hideFromTaskbar(main);
    auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(main, GWLP_WNDPROC));
    gOrigWndProc.store(original);
    // Subclassing only happens when there is a previous procedure, since the callback always
    // forwards to it.
    if (original != nullptr) {
      SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&mainWndProcCallback));
    }
  }

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(WNDCLASSEXW);
  cls.lpfnWndProc = &wndProc;
  cls.hInstance = instance;
  cls.lpszClassName = kTrayClass;
  RegisterClassExW(&cls);
  // A zero-size popup that is never shown; it owns the menu and receives the icon's callbacks.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, nullptr, WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, instance, nullptr);
  gTrayHwnd.store(window);

  // The same handle goes into both slots, so a return to no disguise can put the first icon back.
  HICON icon = defaultTrayIcon();
  gTrayIcon.store(icon);
  gInitialTrayIcon.store(icon);
  addTrayIcon(window, icon, kAppTitle);
  // Runs after the icon is added, because applying a disguise modifies an icon that must already
  // exist and needs gTrayHwnd.
  applyPendingDisguise();

  // Ends with WM_QUIT after the hidden window is destroyed; a failing
  // GetMessageW (−1) ends it too rather than spinning.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void hideFromTaskbar(HWND window) {
  LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  // Clearing WS_EX_APPWINDOW and setting WS_EX_TOOLWINDOW takes the window off the taskbar.
  SetWindowLongPtrW(window, GWL_EXSTYLE, (style & ~LONG_PTR{WS_EX_APPWINDOW}) | WS_EX_TOOLWINDOW);
  // SWP_FRAMECHANGED makes the new style take effect; the other flags keep size, position and
  // z-order as they are.
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// On the shell's window thread: a full repaint at every step of a resize.
LRESULT mainWndProcCallback(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
    case WM_SIZING:
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
      RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      break;
    default:
      break;
  }
  // Every message, resize or not, goes on to the original procedure with its arguments unchanged.
  return CallWindowProcW(gOrigWndProc.load(), window, message, wParam, lParam);
}

LRESULT wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
  } else if (message == WM_TRAYICON) {
    trayDebug("tray cb: WM_TRAYICON wParam=%d lParam=0x%X", static_cast<int>(wParam),
              static_cast<unsigned>(lParam));
    switch (static_cast<UINT>(lParam)) {
      case WM_CONTEXTMENU:
      // A right press and its release both ask for the menu; the cooldown set when the first menu
      // closes suppresses the second.
      case WM_RBUTTONDOWN:
      case WM_RBUTTONUP:
        showTrayMenu();
        break;
      // A left press does nothing; each release and each double click toggles, so a double click's
      // up, double click, up toggles three times.
      case WM_LBUTTONUP:
      case WM_LBUTTONDBLCLK:
        startToggle();
        break;
      default:
        break;
    }
  }
  // Every message, handled above or not, also goes to the default procedure.
  return DefWindowProcW(window, message, wParam, lParam);
}

void showTrayMenu() {
  // GetTickCount64 counts milliseconds, so a menu closed at tick 5000 blocks requests until tick
  // 6000.
  if (GetTickCount64() < gMenuCooldownUntil) {
    trayDebug("showTrayMenu: suppressed within cooldown");
    return;
  }
  trayDebug("showTrayMenu: open");
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) {
    trayDebug("showTrayMenu: CreatePopupMenu failed");
    return;
  }
  AppendMenuW(menu, MF_STRING, kMenuOpenWindow, u"打开窗口");
  AppendMenuW(menu, MF_STRING, kMenuExit, u"退出");
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  HWND window = gTrayHwnd.load();
  SetForegroundWindow(window);  // so that a click elsewhere closes the menu
  // TPM_RETURNCMD makes the call return the chosen id, 0 on dismissal, instead of posting
  // WM_COMMAND; the id is acted on below.
  auto id = static_cast<UINT_PTR>(
      TrackPopupMenu(menu, TPM_RETURNCMD, cursor.x, cursor.y, 0, window, nullptr));
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // The cooldown starts when the menu closes, not when it opened.
  gMenuCooldownUntil = GetTickCount64() + kMenuCooldownMs;
  trayDebug("showTrayMenu: closed id=%d", static_cast<int>(id));
  if (id == kMenuOpenWindow) {
    startToggle();
  } else if (id == kMenuExit) {
    startExit();
  }
}

void addTrayIcon(HWND window, HICON icon, std::string_view tip) {
  NOTIFYICONDATAW data = iconRecord(window);
  // Only adding sets NIF_MESSAGE and the callback message; later modifications keep them.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAYICON;
  data.hIcon = icon;
  copyUTF16(data.szTip, tip);
  Shell_NotifyIconW(NIM_ADD, &data);
}

// Before set-up there is no tray window and nothing is sent.
void modifyTrayIcon(HICON icon, std::string_view tip) {
  HWND window = gTrayHwnd.load();
  if (window == nullptr) return;
  NOTIFYICONDATAW data = iconRecord(window);
  data.uFlags = NIF_ICON | NIF_TIP;
  data.hIcon = icon;
  copyUTF16(data.szTip, tip);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void deleteTrayIcon() {
  HWND window = gTrayHwnd.load();
  if (window == nullptr) return;
  NOTIFYICONDATAW data = iconRecord(window);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

void removeTrayIcon() { deleteTrayIcon(); }

// Code points from U+10000 up become surrogate pairs: U+1F4D6 less 0x10000 is 0xF4D6, whose top
// bits 0x3D give 0xD83D and low ten bits 0xD6 give 0xDCD6.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = vessa::utf8::nextChar(text, i);
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The terminator is appended before the cut, so short text ends in zero, while text of 127 units
// or more is copied without one and relies on dest[127] already being zero, since index 127 is
// never written.
void copyUTF16(WCHAR (&dest)[128], std::string_view text) {
  std::u16string units = utf16(text);
  units += u'\0';
  size_t count = std::min<size_t>(units.size(), std::size(dest) - 1);
  std::copy_n(units.begin(), count, dest);
}

void trayDebug(const char* format, ...) {
  Host* host = gHost.load();
  if (host == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  // The buffer size passed leaves one byte spare; the return value is the full formatted length
  // even when the text was cut.
  int length = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (length < 0) return;
  // Clamping to 510 puts the newline at index 510 at most: a 600-character message keeps 510
  // characters and the newline replaces the terminator, giving 511 bytes.
  length = std::min<int>(length, sizeof line - 2);
  line[length++] = '\n';
  std::string path = vessa::joinPath(host->configDir(), kDebugLogName);
  // Each line opens the log, appends and closes it again; a failed open drops the line silently.
  appendLine(path, std::string_view(line, size_t(length)));
}

void setProcessExit(void (*exitProcess)(int)) { gExitProcess.store(exitProcess); }

// Clears the tray's and the disguise's shared state and restores the real process exit, so each
// test starts as a fresh process would.
void resetForTests() {
  gHost.store(nullptr);
  gMainHwnd.store(nullptr);
  gTrayHwnd.store(nullptr);
  gTrayIcon.store(nullptr);
  gInitialTrayIcon.store(nullptr);
  gOrigWndProc.store(nullptr);
  gMenuCooldownUntil = 0;
  gExitProcess.store(&std::_Exit);
  resetDisguiseForTests();
}

}  // namespace tray
