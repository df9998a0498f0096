#include "app/tray_host.h"

#include "app/window_state.h"

namespace vessa {

os::HWND TrayHost::findMainWindow() { return getHwnd(); }

void TrayHost::mainWindowFound(os::HWND hwnd) { adoptMainWindow(hwnd); }

void TrayHost::toggleHide() { app_.ToggleHide(); }

// The page saves what it holds first, as for its own close button.
void TrayHost::quit() { app_.quitAfterPageSaves(); }

std::string TrayHost::configDir() { return app_.configDir; }

}  // namespace vessa
