// The notification-area icon, its menu and the disguise. The tray depends on
// nothing of the application: what it needs from it comes through `Host`,
// which app/ implements.
//
// Threads: startTrayLoop() starts the tray's own thread; the Host's methods
// are called from that thread. removeTrayIcon() and applyDisguise() may be
// called from any thread.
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
  // The exit item: the application flushes and ends with status 0.
  virtual void quit() = 0;
};

// Starts the tray thread and returns at once. `host` outlives the process's
// tray.
void startTrayLoop(Host& host);

// Removes the tray icon, if there is one.
void removeTrayIcon();

// Shows the icon and tooltip of the disguise `mode` with the given name and
// icon file.
void applyDisguise(const std::string& mode, const std::string& name, const std::string& iconPath);

}  // namespace tray
