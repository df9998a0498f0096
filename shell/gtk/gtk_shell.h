// The reader window on GTK 3 and WebKitGTK 4.1.
//
// The page is served from the executable under app://app/ and may load
// nothing else; page calls arrive as script messages and each runs on a
// worker thread of its own, its answer going back through the GLib main
// context; host events reach the page through the injected bridge script
// (bridge.js).
//
// Threads: runWindow runs on the main thread, which becomes the UI thread.
// The Shell operations it hands to the App may be called from any thread;
// they run on the UI thread and the caller waits where there is an answer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "app/shell.h"
#include "shell/shell.h"

namespace shell::gtk {

// For the window tests: a way in to the running window.
struct TestHooks {
  // Called on the UI thread each time the page has finished loading.
  std::function<void(GtkWindow* window, WebKitWebView* view, vessa::Shell& shell)> pageLoaded;
};

vessa::Status runWindow(const WindowOptions& options, const TestHooks* hooks);

}  // namespace shell::gtk
