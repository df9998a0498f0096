// No tray yet: no icon is shown and a disguise changes nothing.
#include "tray/tray.h"

namespace tray {

void startTrayLoop(Host&) {}
void removeTrayIcon() {}
void applyDisguise(const std::string&, const std::string&, const std::string&) {}

}  // namespace tray
