// The reader's window on Windows: a frameless top-level Win32 window holding
// the page in the system's web view (WebView2), serving the host as its shell
// exactly as the Linux window does (bound methods with JSON arguments and
// results, the host's events, size, position, the open-file dialog, quit).
//
// Threads: the window, the web view and every web view call live on the
// thread that runs runWebViewWindow; page calls run on worker threads of
// their own, whose answers go back to that thread. The host's operations may
// be called from any thread.
#pragma once

#include "base/status.h"
#include "shell/shell.h"
#include "windows/webview/runtime.h"

namespace vessa::webview {

// Opens the window with the page, using the runtime client `runtime`, and
// runs until the application ends. Fails when the window or the web view
// cannot start (the runtime refusing to make its environment, for example);
// the window is gone then, and the host's startup hook may have run.
Status runWebViewWindow(const shell::WindowOptions& options, const LoadedRuntime& runtime);

// The window's class: how a second start finds the first one's window,
// whatever title a disguise has given it.
inline constexpr wchar_t kWindowClass[] = L"VessaReaderWindow";
// The registered message that asks the window to come forward.
inline constexpr wchar_t kComeForwardMessage[] = L"VessaReader.ComeForward";

}  // namespace vessa::webview
