#include "app/tray_host.h"

#include "app/window_state.h"

namespace vessa {

os::HWND TrayHost::findMainWindow() { return getHwnd(); }

void TrayHost::mainWindowFound(os::HWND hwnd) { adoptMainWindow(hwnd); }

void TrayHost::toggleHide() {
  if (App* app = app_.load()) app->ToggleHide();
}

// The page saves what it holds first, as for its own close button.
void TrayHost::quit() {
  if (App* app = app_.load()) app->quitAfterPageSaves();
}

std::string TrayHost::configDir() { return configDir_; }

}  // namespace vessa
