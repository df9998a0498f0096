// A desktop shell without a window, for tests: records what the host asks of
// it and answers the file dialog with a path chosen by the test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace vessa::testing {

class FakeShell : public vessa::Shell {
 public:
  void emitEvent(const std::string& name) override {
    std::lock_guard lock(mu);
    events.push_back(name);
  }
  Size windowSize() override {
    std::lock_guard lock(mu);
    return size;
  }
  Position windowPosition() override {
    std::lock_guard lock(mu);
    return position;
  }
  void setWindowSize(Size s) override {
    std::lock_guard lock(mu);
    size = s;
  }
  void setWindowPosition(Position p) override {
    std::lock_guard lock(mu);
    position = p;
  }
  vessa::Result<std::string> openFileDialog(const OpenFileOptions& options) override {
    std::lock_guard lock(mu);
    lastDialog = options;
    return dialogAnswer;
  }
  void quit() override {
    std::lock_guard lock(mu);
    quitRequested = true;
  }

  std::mutex mu;
  std::vector<std::string> events;
  Size size{460, 680};
  Position position{100, 100};
  OpenFileOptions lastDialog;
  vessa::Result<std::string> dialogAnswer;
  bool quitRequested = false;
};

}  // namespace vessa::testing
