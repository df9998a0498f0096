// Window control is not built yet: every window and stealth method behaves as
// it does before the window handle is known, that is, it does nothing.
#include "app/app.h"
#include "app/stealth.h"

namespace vessa {

void startEdgeWatcher(App&) {}

void App::CollapseToEdge(const std::string&) {}
void App::MinimiseWindow() {}
void App::RestoreFromEdge() {}
void App::SetAlwaysOnTop(bool) {}
Status App::SetBossKey(bool, const std::string&) { return Status::Ok(); }
Status App::SetBossKeyMouse(bool) { return Status::Ok(); }
void App::SetUiOverlayOpen(bool) {}
void App::SnapNow() {}
void App::StartDrag() {}
void App::ToggleHide() {}

}  // namespace vessa
