// The notification-area icon, its menu, the reader window's place in the
// taskbar, and the disguise of icon, tooltip and window title. The tray
// depends on nothing of the application: what it needs from it comes through
// `Host`, which app/ implements.
//
// Threads: startTrayLoop() starts the tray's own thread, which owns a hidden
// window and its message loop; the icon's clicks and the menu are served
// there, and the Host's methods are called from that thread or, for toggle
// and quit, from short tasks of their own. removeTrayIcon() and
// applyDisguise() may be called from any thread.
#pragma once

#include <string>

#include "os/os.h"

namespace tray {

// What the tray needs from the application; app/ implements it.
class Host {
 public:
  virtual ~Host() = default;
  // The reader window's handle, or null.
  virtual os::HWND findMainWindow() = 0;
  // Stores the handle as the application's main window and applies an
  // always-on-top choice made before it was known.
  virtual void mainWindowFound(os::HWND hwnd) = 0;
  // Hides the window, or shows it when it is hidden.
  virtual void toggleHide() = 0;
  // The exit item: the application flushes and ends with status 0, within
  // kExitBackstopMs.
  virtual void quit() = 0;
  // The config folder, where the tray writes its debug and crash logs and
  // finds the custom disguise icon.
  virtual std::string configDir() = 0;
};

// How long after the exit item the tray ends the process itself, whatever
// the application's quit did: longer than that quit may take (the page's
// saves, then every call the host has received, about 11 s at most), so that
// it never cuts a save short.
inline constexpr os::DWORD kExitBackstopMs = 15000;

// Starts the tray thread and returns at once. `host` outlives the process's
// tray.
void startTrayLoop(Host& host);

// Removes the tray icon, if there is one.
void removeTrayIcon();

// Shows the disguise `mode` ("none", "wechat", "edge", "custom", anything
// else as the plain reader) in the tray icon, its tooltip and the window
// title. One asked for before the tray has the window and its icon takes
// effect as soon as it has them.
void applyDisguise(const std::string& mode, const std::string& name, const std::string& iconPath);

}  // namespace tray
