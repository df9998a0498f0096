// The tray is not built yet: no icon is shown and a disguise changes nothing,
// as before the tray has found the window.
#include "app/app.h"
#include "tray/tray.h"

namespace tray {
void startTrayLoop(vessa::App&) {}
void removeTrayIcon() {}
}  // namespace tray

namespace vessa {
void App::ApplyDisguise(const std::string&, const std::string&, const std::string&) {}
}  // namespace vessa
