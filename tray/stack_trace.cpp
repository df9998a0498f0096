/*
 * Returns the calling thread's stack, at most 64 frames, as backtrace_symbols lines joined by
 * newlines; empty if symbolizing fails.
 */
#include <execinfo.h>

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

}  // namespace tray
