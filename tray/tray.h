// The notification-area icon, its menu, the reader window's place in the
// taskbar, and the disguise of icon, tooltip and window title.
//
// Threads: startTrayLoop() starts the tray thread, which owns a hidden window
// and its message loop; the icon's clicks and the menu are served there, and
// what they ask of the application (toggle, quit) runs in short tasks of its
// own. applyDisguise() and removeTrayIcon() may be called from any thread.
#pragma once

#include <string>

#include "os/os.h"

namespace tray {

// What the tray needs from the application; app/ implements it.
class Host {
 public:
  virtual ~Host() = default;
  virtual os::HWND findMainWindow() = 0;  // the reader window's handle, or null
  virtual void mainWindowFound(
      os::HWND hwnd) = 0;               // stores mainHwnd; applies a pending always-on-top
  virtual void toggleHide() = 0;        // what App::ToggleHide does
  virtual void quit() = 0;              // the exit item: the app flushes and ends with status 0
  virtual std::string configDir() = 0;  // where the tray's two log files go
};

void startTrayLoop(Host& host);  // starts the tray thread, returns at once
void removeTrayIcon();
// The disguise: App::ApplyDisguise (defined in app/) forwards here.
void applyDisguise(const std::string& mode, const std::string& name, const std::string& iconPath);

}  // namespace tray
