// Background tasks of the window-control code that the start-up hook starts.
#pragma once

namespace vessa {
class App;

// Starts the edge watcher as a background task and returns at once.
void startEdgeWatcher(App& app);

}  // namespace vessa
