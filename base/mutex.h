// The host's one lock type, in the form clang's thread-safety analysis
// checks (-Wthread-safety): every field a lock guards says GUARDED_BY(lock),
// every function that takes a lock itself says EXCLUDES(lock), every function
// called with it held says REQUIRES(lock), and the compiler checks each use.
//
//   vessa::Mutex mu;
//   int count GUARDED_BY(mu) = 0;
//   std::condition_variable_any changed;
//
//   void add() EXCLUDES(mu) {
//     vessa::MutexLock lock(mu);
//     ++count;
//     changed.notify_all();
//   }
//   void waitForSome() EXCLUDES(mu) {
//     vessa::MutexLock lock(mu);
//     while (count == 0) changed.wait(mu);  // lets go of mu while it waits
//   }
//
// A condition wait names the mutex itself (std::condition_variable_any), and
// its condition is a loop in the function that holds the lock rather than a
// lambda, which the analysis would check as a function of its own.
//
// BasicMutex<Raw> is the same type over another exclusive lock: os::Lock
// puts the desktop's lock (SRWLOCK) there, so that the simulated desktop
// sees a thread that waits for one of the host's window locks.
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace vessa {

template <class Raw>
class CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() ACQUIRE() { raw_.lock(); }
  void unlock() RELEASE() { raw_.unlock(); }

 private:
  Raw raw_;
};

using Mutex = BasicMutex<std::mutex>;

// Holds a mutex from its construction to its destruction, or until unlock().
template <class Raw>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(BasicMutex<Raw>& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the mutex before the end of the scope.
  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }

 private:
  BasicMutex<Raw>& mu_;
  bool held_ = true;
};

}  // namespace vessa
