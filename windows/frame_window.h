// The reader's window on Windows, below the web view: a frameless top-level
// Win32 window that serves the host as its shell (size, position, quit,
// events), with the one-instance rule. The web view goes inside it.
#pragma once

#include <string>
#include <vector>

#include "app/shell.h"
#include "base/status.h"

namespace vessa {
class App;
}

namespace vessa::windows {

struct FrameOptions {
  int width = 460;
  int height = 680;
  bool topMost = false;
};

// Opens the window for `app` (whose startup hook then runs) and runs its
// message loop until the application ends; returns the exit status. Call on
// the main thread. When another instance holds the config folder, brings
// that instance's window forward instead and returns 0 at once.
int runFrame(vessa::App& app, const FrameOptions& options);

// The window's class name: how a second start finds the first one's window,
// whatever title a disguise has given it.
inline constexpr wchar_t kFrameClass[] = L"VessaReaderFrame";
// The registered message that asks the window to come forward.
inline constexpr wchar_t kComeForwardMessage[] = L"VessaReader.ComeForward";

}  // namespace vessa::windows
