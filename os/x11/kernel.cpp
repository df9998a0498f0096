// Threads, message queues, time and locks of the X11 backend, and the
// hand-over of work to the GTK thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "base/mutex.h"
#include "os/x11/x11_internal.h"

namespace os {
namespace x11 {
namespace {

struct Queue {
  vessa::Mutex mu;
  std::condition_variable_any cv;
  std::deque<MSG> messages GUARDED_BY(mu);
  std::deque<std::shared_ptr<HookCall>> hookCalls GUARDED_BY(mu);
};

struct Queues {
  vessa::Mutex mu;
  std::map<DWORD, std::shared_ptr<Queue>> byThread GUARDED_BY(mu);
};

Queues& queues() {
  static Queues* q = new Queues;  // outlives every thread, never freed
  return *q;
}

std::shared_ptr<Queue> findQueue(DWORD thread) {
  Queues& q = queues();
  vessa::MutexLock lock(q.mu);
  auto it = q.byThread.find(thread);
  return it == q.byThread.end() ? nullptr : it->second;
}

// A thread's queue goes when the thread ends: later posts to it fail, and its
// hotkeys and hooks are released, as when a Windows thread ends.
struct ThreadExit {
  DWORD id = 0;
  ~ThreadExit() {
    if (id == 0) return;
    std::shared_ptr<Queue> queue;
    {
      Queues& q = queues();
      vessa::MutexLock lock(q.mu);
      auto it = q.byThread.find(id);
      if (it != q.byThread.end()) {
        queue = std::move(it->second);
        q.byThread.erase(it);
      }
    }
    if (queue) {
      // Presses still waiting for this thread's hook are passed on.
      vessa::MutexLock qlock(queue->mu);
      for (auto& call : queue->hookCalls) call->answer(0);
      queue->hookCalls.clear();
    }
    DWORD ended = id;
    post([ended] { forgetThreadGrabs(ended); });
  }
};
thread_local ThreadExit tExit;

std::shared_ptr<Queue> ownQueue() {
  DWORD self = GetCurrentThreadId();
  Queues& q = queues();
  vessa::MutexLock lock(q.mu);
  auto& slot = q.byThread[self];
  if (!slot) {
    slot = std::make_shared<Queue>();
    tExit.id = self;
  }
  return slot;
}

// Runs the hook calls waiting in `queue`, each with the queue unlocked.
void serveHookCalls(Queue& queue) REQUIRES(queue.mu) {
  while (!queue.hookCalls.empty()) {
    std::shared_ptr<HookCall> call = queue.hookCalls.front();
    queue.hookCalls.pop_front();
    queue.mu.unlock();
    LRESULT result = call->proc(HC_ACTION, call->message, reinterpret_cast<LPARAM>(&call->event));
    call->answer(result);
    queue.mu.lock();
  }
}

MSG makeMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{nullptr, message, wParam, lParam, static_cast<DWORD>(GetTickCount64()), {0, 0}, 0};
  return msg;
}

}  // namespace

bool onGtkThread() { return GetCurrentThreadId() == gtkThreadId(); }

// The reader window runs on the process's main thread, whose thread id is the
// process id.
DWORD gtkThreadId() { return static_cast<DWORD>(getpid()); }

void post(std::function<void()> fn) {
  // Queued, never run on the calling thread: g_main_context_invoke would run
  // it right here whenever the GTK thread is not inside its loop. The flag
  // hands the job over visibly to ThreadSanitizer, which cannot see into
  // GLib's own locking.
  struct Job {
    std::function<void()> fn;
    std::atomic<bool> handedOver{false};
  };
  auto* job = new Job{std::move(fn)};
  job->handedOver.store(true, std::memory_order_release);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        if (j->handedOver.load(std::memory_order_acquire)) j->fn();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
}

bool postHookCall(DWORD threadId, std::shared_ptr<HookCall> call) {
  std::shared_ptr<Queue> queue = findQueue(threadId);
  if (!queue) return false;
  vessa::MutexLock lock(queue->mu);
  queue->hookCalls.push_back(std::move(call));
  queue->cv.notify_all();
  return true;
}

bool postToThread(DWORD threadId, const MSG& msg) {
  std::shared_ptr<Queue> queue = findQueue(threadId);
  if (!queue) return false;
  vessa::MutexLock lock(queue->mu);
  queue->messages.push_back(msg);
  queue->cv.notify_all();
  return true;
}

void ensureQueue() { ownQueue(); }

}  // namespace x11

using namespace x11;

// --- Message queues -------------------------------------------------------------

BOOL GetMessageW(MSG* lpMsg, HWND, UINT, UINT) {
  if (lpMsg == nullptr) return -1;
  std::shared_ptr<Queue> queue = ownQueue();
  vessa::MutexLock lock(queue->mu);
  for (;;) {
    serveHookCalls(*queue);
    if (!queue->messages.empty()) {
      *lpMsg = queue->messages.front();
      queue->messages.pop_front();
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    queue->cv.wait(queue->mu);
  }
}

BOOL PeekMessageW(MSG* lpMsg, HWND, UINT, UINT, UINT wRemoveMsg) {
  std::shared_ptr<Queue> queue = ownQueue();
  vessa::MutexLock lock(queue->mu);
  serveHookCalls(*queue);
  if (queue->messages.empty()) return FALSE;
  if (lpMsg != nullptr) *lpMsg = queue->messages.front();
  if (wRemoveMsg & PM_REMOVE) queue->messages.pop_front();
  return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no key messages reach a queue

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return postToThread(idThread, makeMessage(Msg, wParam, lParam)) ? TRUE : FALSE;
}

// --- Processes and threads ----------------------------------------------------------

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void startThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// --- Time -----------------------------------------------------------------------

ULONGLONG GetTickCount64() {
  using namespace std::chrono;
  return static_cast<ULONGLONG>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(DWORD dwMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// --- Locks --------------------------------------------------------------------------
// The lock word: null when free, kHeld when held, kContended when held with
// threads (possibly) waiting.

namespace {
void* const kHeld = reinterpret_cast<void*>(uintptr_t{1});
void* const kContended = reinterpret_cast<void*>(uintptr_t{2});
}  // namespace

void AcquireSRWLockExclusive(SRWLOCK* SRWLock) {
  std::atomic_ref<void*> word(SRWLock->Ptr);
  void* expected = nullptr;
  if (word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) return;
  while (word.exchange(kContended, std::memory_order_acquire) != nullptr) {
    word.wait(kContended, std::memory_order_relaxed);
  }
}

void ReleaseSRWLockExclusive(SRWLOCK* SRWLock) {
  std::atomic_ref<void*> word(SRWLock->Ptr);
  if (word.exchange(nullptr, std::memory_order_release) == kContended) word.notify_one();
}

}  // namespace os
