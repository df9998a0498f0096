// The simulated desktop behind os/os.h, and the handle tests hold it by.
//
// The desktop has monitors with work areas, top-level windows (owner process
// and thread, UTF-16 title, rectangle, visibility, topmost band, styles,
// class and window procedure), a foreground window, the cursor and the key
// and button state, per-thread message queues, a global hotkey table,
// low-level mouse hooks, window classes, a notification area, popup menus,
// bitmaps and icons, and a log of every call made through os/os.h.
//
// Windows made by a test (createWindow) stand for the desktop shell's: their
// thread is not a real one, so messages sent to them (sendMessage) run on the
// test's thread, and their own procedure logs each message as "WindowProc"
// with the arguments (hwnd, message, wParam, lParam) and answers 0.
//
// Time. After reset() the desktop runs on a virtual clock: GetTickCount64
// stands still and Sleep waits until the clock has been moved past the
// sleeper's deadline. The clock moves only when a test calls advance() or when
// a thread that was not started with os::startThread (a test's own thread,
// typically) calls Sleep: that thread then moves the clock itself, deadline by
// deadline, and lets every woken thread run until it waits again. Threads
// started with os::startThread are accounted for: the desktop knows when each
// of them runs and when it waits (in Sleep, GetMessageW or for a lock), so
// settle() can wait until all of them wait. Every test call below settles
// first, so what a test observes does not depend on thread scheduling.
// Before reset() is first called the desktop is empty and runs on the real
// clock.
//
// Locks. The SRWLOCK functions are the desktop's own so that a thread waiting
// for a lock counts as waiting. A thread that takes a second lock while it
// holds one, or takes a lock it holds already, is recorded in the call log as
// "LockNested" (the host never holds two of its locks at once).
//
// Use from tests only: the test API is for one driving thread, which must
// not itself wait for a lock that a sleeping thread holds (nothing would move
// the clock). The call log
// is kept from the first reset() on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

namespace os::sim {

struct Monitor {
  RECT rcMonitor;
  RECT rcWork;
};

struct WindowSpec {
  std::u16string title;
  RECT rect{0, 0, 0, 0};
  DWORD processId = 0;  // 0: the host's own process
  DWORD threadId = 0;   // 0: a new thread id of that process (no real thread)
  bool visible = true;
  bool topmost = false;
  LONG_PTR exStyle = 0;
  HICON classSmallIcon = nullptr;  // what GetClassLongPtrW(GCLP_HICONSM) gives
};

struct WindowInfo {
  HWND hwnd;
  std::u16string title;
  RECT rect;
  DWORD processId;
  DWORD threadId;
  bool visible;
  bool topmost;
  LONG_PTR exStyle;
  std::u16string className;  // empty for a window made by a test
};

// A notification-area icon.
struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::u16string text;
};

struct TrayIcon {
  HWND hwnd;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::u16string tip;  // up to the first NUL of szTip
  // The menu handed over with SetNotifyIconMenu, which the simulated desktop
  // (a tray that asks the application) only keeps.
  std::vector<MenuItem> desktopMenu = {};
};

// The popup menu on screen.
struct OpenMenu {
  HWND owner;
  POINT at;  // top-left corner
  std::vector<MenuItem> items;
};

// An icon: its size, and its colour pixels as blue, green, red, alpha rows
// from the top when it was made from a 32-bit bitmap (empty when it was
// loaded from a file, whose path is then `file`).
struct Icon {
  int width;
  int height;
  std::vector<uint8_t> bgra;
  std::string file;
};

// One call through os/os.h: its name, its arguments as integers (handles and
// pointers by value), and the calling thread.
struct Call {
  std::string name;
  std::vector<intptr_t> args;
  DWORD threadId;
};

struct Hotkey {
  DWORD threadId;  // 0: registered by another program
  int id;
  UINT modifiers;
  UINT vk;
};

// Empties the desktop: one 1920×1080 primary monitor with the work area
// (0, 0, 1920, 1040), no windows, cursor at (0, 0), nothing pressed, no
// hotkeys or hooks, an empty log, and the virtual clock. Aborts when a thread
// started with os::startThread still runs.
void reset();

// --- Desktop set-up ----------------------------------------------------------
void setMonitors(const std::vector<Monitor>& monitors);  // the first is primary
// Makes MonitorFromWindow fail (return 0) until switched back.
void failMonitorLookup(bool fail);
// Makes SetWindowsHookExW fail until switched back.
void failHooks(bool fail);
// Makes CreatePopupMenu fail until switched back.
void failMenus(bool fail);
// Makes CreateBitmap fail until switched back.
void failBitmaps(bool fail);
DWORD ownProcessId();
HWND createWindow(const WindowSpec& spec);  // on top of the z-order
// Sends WM_DESTROY to the window's procedure (on its thread) and removes it.
void destroyWindow(HWND hwnd);
// Calls the window's procedure with the message on the window's thread and
// returns its result, as SendMessageW does; 0 for an invalid window.
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void setForeground(HWND hwnd);
// Holds every thread that enters the named function (RegisterHotKey,
// PeekMessageW, GetMessageW or SetWindowsHookExW) at its entry, waiting,
// until releaseCalls(); lets a test stop a thread at a chosen step.
void holdCalls(std::string_view name);
void releaseCalls();
// A chord held by another program.
void registerForeignHotkey(UINT modifiers, UINT vk);

// --- Input: each returns whether the event reached the applications, that
// is, no hook swallowed it (a registered hotkey chord never does) ------------
bool moveCursor(int x, int y);
bool pressButton(int vk);  // VK_LBUTTON, VK_RBUTTON or VK_MBUTTON
bool releaseButton(int vk);
bool pressKey(int vk);
bool releaseKey(int vk);
// A mouse event over the notification icon (owner, id): posts its callback
// message with wParam = id and lParam = the mouse message; false when there
// is no such icon.
bool trayIconEvent(HWND owner, UINT id, UINT mouseMessage);
// Closes the open menu with the item's id chosen, or with 0: dismissed.
// Aborts when no menu is open.
void chooseMenuItem(UINT_PTR id);
// A backend note (SetBackendNoteSink), as the real backends make them.
void backendNote(const char* line);

// --- Inspection -----------------------------------------------------------------
std::optional<WindowInfo> window(HWND hwnd);
HWND foreground();
std::vector<Hotkey> hotkeys();
int hookCount();
std::vector<TrayIcon> trayIcons();
std::optional<OpenMenu> openMenu();
int menuCount();    // menus created and not destroyed
int bitmapCount();  // bitmaps created and not deleted
std::optional<Icon> icon(HICON icon);
std::vector<Call> calls();
std::vector<Call> calls(std::string_view name);
void clearCalls();

// --- Time and threads ---------------------------------------------------------------
ULONGLONG now();
// Moves the virtual clock forward by ms, waking sleepers in deadline order and
// letting each woken thread run until it waits again.
void advance(DWORD ms);
// Waits until every thread started with os::startThread waits or has ended.
void settle();
// Threads started with os::startThread that have not ended.
int runningThreads();

}  // namespace os::sim
