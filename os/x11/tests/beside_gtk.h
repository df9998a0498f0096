// For the tests that call the X11 backend in this process: a script run
// beside GTK's main loop, as the reader runs its threads, and the messages
// that reach the script's thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <thread>

#include "os/os.h"
#include "os/x11/tests/x_desktop.h"

namespace os::x11::testing {

// Runs `script` on a thread of its own while this (the main, GTK) thread runs
// the GTK main loop, as in the reader.
inline void besideGtk(const std::function<void()>& script) {
  std::thread worker([&] {
    script();
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  worker.join();
}

// Waits for a message in the calling thread's queue; WM_NULL when none came
// within `limit` (a short one where none is meant to come).
inline MSG nextMessage(std::chrono::milliseconds limit = 60s) {
  MSG msg{};
  if (!waitFor([&] { return PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE; }, limit, 10ms))
    msg.message = WM_NULL;
  return msg;
}

// GTK on the test desktop for this process; false (having said why) when it
// cannot open the display.
inline bool startGtk(const XDesktop& desktop) {
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(nullptr, nullptr)) return true;
  std::fprintf(stderr, "GTK cannot open %s\n", desktop.display.c_str());
  return false;
}

}  // namespace os::x11::testing
