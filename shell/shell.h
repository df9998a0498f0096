// Starting a desktop shell: the window's options and the entry that opens
// it. What a shell does for the host once it runs is the host's interface,
// vessa::Shell (app/shell.h), which each shell implements.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace vessa {
class App;
}

namespace shell {

// What the window looks like and what it shows; everything not listed keeps
// the shell's default (shown at start, centred, not topmost, no menu, a
// request to close it ends the application).
struct WindowOptions {
  std::string title;
  int width = 0;  // at start
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  bool resizable = true;
  bool frameless = false;
  // Painted by the window and used as the web view's background until the
  // page paints. Alpha 0 is transparent; every other alpha counts as opaque.
  struct {
    uint8_t r = 255, g = 255, b = 255, a = 255;
  } background;
  // The bound object: its methods are the page's bound methods, its startup
  // hook runs once the window exists, its shutdown hook when the window ends
  // other than through Quit.
  vessa::App* app = nullptr;
};

// Opens the window with the embedded page and runs until the application
// ends. Fails, without showing anything, when the window or its web view
// cannot start (no display, for example). Call on the process's main thread.
vessa::Status run(const WindowOptions& options);

}  // namespace shell
