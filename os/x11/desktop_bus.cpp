// The session bus connection the desktop services share, and the backend's
// notes.
#include "os/x11/desktop_bus.h"

#include <atomic>
#include <set>

#include "base/mutex.h"

namespace os {
namespace x11 {

namespace {

struct Notes {
  vessa::Mutex mu;
  void (*sink)(const char*) GUARDED_BY(mu) = nullptr;
  std::vector<std::string> waiting GUARDED_BY(mu);  // said before there was a sink
  std::set<std::string> said GUARDED_BY(mu);        // the lines said once
};

Notes& notes() {
  static auto* n = new Notes;
  return *n;
}

}  // namespace

GDBusConnection* sessionBus() {
  static GDBusConnection* bus = [] {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return c;
  }();
  return bus;
}

void backendNote(const std::string& line, bool once) {
  void (*sink)(const char*);
  {
    Notes& n = notes();
    vessa::MutexLock lock(n.mu);
    if (once && !n.said.insert(line).second) return;
    sink = n.sink;
    if (sink == nullptr) {
      n.waiting.push_back(line);
      return;
    }
  }
  sink(line.c_str());  // outside the lock: the sink writes a file
}

}  // namespace x11

void SetBackendNoteSink(void (*sink)(const char* line)) {
  std::vector<std::string> waiting;
  {
    x11::Notes& n = x11::notes();
    vessa::MutexLock lock(n.mu);
    n.sink = sink;
    if (sink != nullptr) waiting.swap(n.waiting);
  }
  for (const std::string& line : waiting) sink(line.c_str());
}

}  // namespace os
