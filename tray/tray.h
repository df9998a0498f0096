// The notification-area icon and its menu.
#pragma once

namespace vessa {
class App;
}

namespace tray {

// Starts the tray loop as a background task and returns at once.
void startTrayLoop(vessa::App& app);

// Removes the tray icon, if there is one.
void removeTrayIcon();

}  // namespace tray
