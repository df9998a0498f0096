#include "app/tray_host.h"

#include "app/window_state.h"

namespace vessa {

os::HWND TrayHost::findMainWindow() { return getHwnd(); }

void TrayHost::mainWindowFound(os::HWND hwnd) { adoptMainWindow(hwnd); }

void TrayHost::toggleHide() { app_.ToggleHide(); }

void TrayHost::quit() { app_.Quit(); }

std::string TrayHost::configDir() { return app_.configDir; }

}  // namespace vessa
