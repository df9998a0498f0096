// The desktop shell as the host sees it: one window showing the embedded
// page, and the operations the host asks of it. The host declares what it
// needs here; each shell (shell/gtk, shell/http, the Windows frame in
// windows/, the tests' fake) implements it and hands it to App::startup().
//
// Threads: every operation below may be called from any thread (page-call
// workers, the edge watcher, the hotkey and mouse-hook threads, the tray
// thread); a shell hands the work to its UI thread itself and waits for the
// answer where there is one.
//
// The lock rule: the host calls windowSize() and windowPosition() while it
// holds its window-state lock, so a shell's UI thread must never wait for a
// host lock (nothing it runs may take an os::Lock, directly or through a
// call into the host). A shell with a UI thread calls os::markUiThread() on
// it; debug and test builds then stop the process at the first os::Lock taken
// there.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace vessa {

class Shell {
 public:
  // Positions and sizes are in the shell's own units; the host only ever
  // gives them back to the shell and never mixes them with physical pixels.
  struct Size {
    int width = 0;
    int height = 0;
  };
  struct Position {
    int x = 0;
    int y = 0;
  };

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
  virtual Result<std::string> openFileDialog(const OpenFileOptions& options) = 0;

  // Asks the application to end; returns at once.
  virtual void quit() = 0;
};

}  // namespace vessa
