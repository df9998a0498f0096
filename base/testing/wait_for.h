// Polling for the tests that watch a real process or a real X server.
#pragma once

#include <chrono>
#include <thread>

namespace vessa::testing {

// Polls `probe` every `step` until it is true or `limit` has passed. The
// default limit is a ceiling for a machine loaded by other work, far above
// what the awaited thing takes; a test that waits it out has failed anyway.
template <class F>
bool waitFor(F probe, std::chrono::milliseconds limit = std::chrono::seconds(60),
             std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace vessa::testing
