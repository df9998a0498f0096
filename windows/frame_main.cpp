// The reader's window on Windows without its web view: the host, its tray and
// its stealth behaviours on a real Win32 window. The stealth tests start it
// and drive it from outside. Options (the page sets these in the full reader):
//   --boss-key=CHORD   the keyboard boss key, e.g. --boss-key=Ctrl+Alt+B
//   --boss-mouse       the middle-button boss key
//   --top              always on top
//   --disguise=MODE    the disguise: edge, wechat, none, or custom:NAME
#include <string>
#include <thread>

#include "app/app.h"
#include "windows/frame_window.h"
// clang-format off
#include "base/windows_text.h"
#include <shellapi.h>
// clang-format on

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string bossKey;
  std::string disguise, disguiseName;
  bool bossMouse = false;
  vessa::windows::FrameOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = vessa::utf8Of(argv[i]);
    if (arg.rfind("--boss-key=", 0) == 0) {
      bossKey = arg.substr(11);
    } else if (arg == "--boss-mouse") {
      bossMouse = true;
    } else if (arg.rfind("--disguise=", 0) == 0) {
      disguise = arg.substr(11);
      if (size_t colon = disguise.find(':'); colon != std::string::npos) {
        disguiseName = disguise.substr(colon + 1);
        disguise.resize(colon);
      }
    } else if (arg == "--top") {
      options.topMost = true;
    } else {
      return 2;
    }
  }
  ::LocalFree(argv);

  vessa::App* app = vessa::NewApp();
  std::thread settings([&] {
    // As the page does once it has loaded: after the window exists.
    app->waitForContext();
    if (!bossKey.empty()) (void)app->SetBossKey(true, bossKey);
    if (bossMouse) (void)app->SetBossKeyMouse(true);
    if (options.topMost) app->SetAlwaysOnTop(true);
    if (!disguise.empty()) app->ApplyDisguise(disguise, disguiseName, "");
  });
  settings.detach();
  return vessa::windows::runFrame(*app, options);
}
