// The desktop shell as the host sees it: one window showing the embedded
// page, and the operations the host asks of it.
//
// Threads: every operation below may be called from any thread (page-call
// workers, the edge watcher, the hotkey and mouse-hook threads, the tray
// thread); a backend hands the work to its UI thread itself and waits for the
// answer where there is one.
//
// The lock rule: the host calls windowSize() and windowPosition() while it
// holds its window-state lock, so a backend's UI thread must never wait for
// a host lock (nothing it runs may take an os::Lock, directly or through a
// call into the host). A backend with a UI thread calls os::markUiThread() on
// it; debug and test builds then stop the process at the first os::Lock taken
// there.
// Positions and sizes are in the shell's own units; the host only ever gives
// them back to the shell and never mixes them with physical pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace vessa {
class App;
}

namespace shell {

struct FileFilter {
  std::string displayName;  // e.g. "EPUB 文件"
  std::string pattern;      // e.g. "*.epub;*.txt"
};

struct OpenFileOptions {
  std::string title;
  std::string defaultDirectory;  // empty: the shell's choice
  std::string defaultFilename;   // empty: none
  std::vector<FileFilter> filters;
  bool showHiddenFiles = false;
};

struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};

// The shell's context, handed to the host's start-up hook.
class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers the named event (without data) to the page's subscribers.
  virtual void emitEvent(const std::string& name) = 0;

  virtual Size windowSize() = 0;
  virtual Position windowPosition() = 0;
  virtual void setWindowSize(Size size) = 0;
  virtual void setWindowPosition(Position pos) = 0;

  // Shows a modal open-file dialog and waits for it. Returns the chosen
  // path, or the empty text when the user cancels; a dialog that cannot be
  // shown fails with its error.
  virtual vessa::Result<std::string> openFileDialog(const OpenFileOptions& options) = 0;

  // Asks the application to end; returns at once.
  virtual void quit() = 0;
};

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
