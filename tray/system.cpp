// The tray's system services on Linux: the stack for the crash log, and the
// appending log writes.
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "tray/tray_internal.h"

namespace tray {

std::string stackTrace() {
  std::string text;
  void* frames[64];
  int count = backtrace(frames, 64);
  if (char** symbols = backtrace_symbols(frames, count); symbols != nullptr) {
    for (int i = 0; i < count; ++i) text += std::string(symbols[i]) + "\n";
    std::free(symbols);
  }
  return text;
}

void appendLine(const std::string& path, std::string_view line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace tray
