// Threads, message queues, time and locks of the simulated desktop: the
// accounting of which thread runs and which waits, and the virtual clock.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/utf8.h"
#include "os/sim/sim_internal.h"

namespace os {
using namespace sim::internal;

namespace sim::internal {

// The state is created on first use and deliberately leaked, so thread-local destructors that run
// at thread exit still find it.
State& S() {
  static State* state = new State;  // outlives every thread, never freed
  return *state;
}

// Each OS thread gets its own tag. Its id is assigned on the first locked call into the desktop,
// and its destructor marks the thread ended.
thread_local ThreadTag tTag;

// A new thread takes nextThreadId, which then moves on by 4: three new threads get, for example,
// 1000, 1004 and 1008. The record is made on first use, and its counted flag is refreshed from the
// tag on every call.
DWORD currentThreadLocked(State& s) {
  if (tTag.id == 0) {
    tTag.id = s.nextThreadId;
    s.nextThreadId += 4;
  }
  ThreadRec& rec = s.threads[tTag.id];
  rec.counted = tTag.counted;
  return tTag.id;
}

ThreadRec& currentRec(State& s) { return s.threads[currentThreadLocked(s)]; }

// Runs at thread exit. A thread that never called into the desktop still has id 0 and is skipped.
// Setting ended and notifying releases any sender or hook caller waiting on this thread.
ThreadTag::~ThreadTag() {
  if (id == 0) return;
  State& s = S();
  MutexLock lock(s.mu);
  auto it = s.threads.find(id);
  if (it != s.threads.end()) it->second.ended = true;
  s.cv.notify_all();
}

// Calls are logged only while the virtual clock is on. Each entry carries the calling thread's id,
// which may assign that id here.
void logCall(State& s, const char* name, std::vector<intptr_t> args) {
  if (!s.virtualClock) return;
  s.log.push_back(Call{name, std::move(args), currentThreadLocked(s)});
}

// busy is lowered only for a counted thread that was running. Blocking an uncounted thread, or one
// already waiting, leaves the count alone. settle waits for busy to reach zero.
void block(State& s, ThreadRec& rec, ThreadState state) {
  if (rec.counted && rec.state == ThreadState::Running) --s.busy;
  rec.state = state;
  s.cv.notify_all();
}

// Waking a running thread does nothing, so busy rises at most once per wait. A counted thread
// counts as busy from this point on, before it has actually been scheduled.
void wake(State& s, ThreadRec& rec) {
  if (rec.state == ThreadState::Running) return;
  rec.state = ThreadState::Running;
  if (rec.counted) ++s.busy;
  s.cv.notify_all();
}

// Returns with the lock held, once another thread has set this record back to Running.
void waitUntilRunning(State& s, ThreadRec& rec) {
  s.cv.wait(s.mu, [&] { return rec.state == ThreadState::Running; });
}

// Parks the caller in the Held state when name is the held call, until releaseCalls wakes it; any
// other name passes straight through.
void gate(State& s, std::string_view name) {
  if (s.heldCall != name) return;
  ThreadRec& rec = currentRec(s);
  block(s, rec, ThreadState::Held);
  waitUntilRunning(s, rec);
}

// Waits until every counted thread is blocked or ended, all against one deadline. A wait_until
// timeout ends the loop, and if busy is still nonzero the process aborts with a message.
void settleLocked(State& s) {
  auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  while (s.busy != 0 && s.cv.wait_until(s.mu, deadline) == std::cv_status::no_timeout) {
  }
  if (s.busy != 0) {
    std::fprintf(stderr, "os/sim: %d thread(s) still running after %lld s; stuck?\n", s.busy,
                 static_cast<long long>(kSettleLimit.count()));
    std::abort();
  }
}

// With the virtual clock off, time is kVirtualStart plus the real milliseconds elapsed since the
// state was made, so both clocks start from the same value.
ULONGLONG nowLocked(State& s) {
  if (s.virtualClock) return s.virtualNow;
  auto elapsed = std::chrono::steady_clock::now() - s.realStart;
  return kVirtualStart + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Steps the clock from deadline to deadline. With sleepers due at now+5 and now+20 and a target of
// now+30, it moves to +5, wakes and settles, then +20, then +30. The advancing flag makes other
// threads wait instead of advancing too.
void advanceLocked(State& s, ULONGLONG target) {
  s.advancing = true;
  for (;;) {
    settleLocked(s);
    ULONGLONG next = target;
    for (auto& [id, rec] : s.threads) {
      if (rec.state == ThreadState::Sleeping && rec.wakeAt < next) next = rec.wakeAt;
    }
    // The clock never moves backwards; a sleeper whose wakeAt has already passed is woken without
    // changing virtualNow.
    if (next > s.virtualNow) s.virtualNow = next;
    for (auto& [id, rec] : s.threads) {
      if (rec.state == ThreadState::Sleeping && rec.wakeAt <= s.virtualNow) wake(s, rec);
    }
    if (s.virtualNow >= target) break;
  }
  settleLocked(s);
  s.advancing = false;
  s.cv.notify_all();
}

bool postLocked(State& s, DWORD threadId, const MSG& msg) {
  auto it = s.threads.find(threadId);
  // Posting fails for an unknown or ended thread, and for one whose queue was never opened by
  // reading messages.
  if (it == s.threads.end() || it->second.ended || !it->second.hasQueue) return false;
  it->second.queue.push_back(msg);
  // A thread blocked in GetMessageW is woken; one blocked in any other state keeps the message
  // until it next reads its queue.
  if (it->second.state == ThreadState::WaitingMessage) wake(s, it->second);
  return true;
}

// Serves the hook calls waiting for this thread; the caller holds the lock.
void serveHookCalls(State& s, ThreadRec& rec) REQUIRES(s.mu) {
  // The lock is dropped around the hook procedure so that it can call back into the desktop.
  // result and done are written only after relocking, and then all waiters are notified.
  while (!rec.hookCalls.empty()) {
    HookCall* call = rec.hookCalls.front();
    rec.hookCalls.pop_front();
    s.mu.unlock();
    LRESULT result = call->proc(call->code, call->wParam, reinterpret_cast<LPARAM>(&call->event));
    s.mu.lock();
    call->result = result;
    call->done = true;
    s.cv.notify_all();
  }
}

// Runs the messages other threads sent to this thread's windows; the caller
// holds the lock.
void serveSentCalls(State& s, ThreadRec& rec) REQUIRES(s.mu) {
  while (!rec.sentCalls.empty()) {
    SentCall* call = rec.sentCalls.front();
    rec.sentCalls.pop_front();
    // The window is looked up when the call is served, not when it was sent, so a window destroyed
    // in between yields 0 without any call.
    WindowRec* w = findWindow(s, call->hwnd);
    WNDPROC proc = w != nullptr ? w->proc : nullptr;
    s.mu.unlock();
    LRESULT result =
        proc != nullptr ? proc(call->hwnd, call->message, call->wParam, call->lParam) : 0;
    s.mu.lock();
    call->result = result;
    call->done = true;
    s.cv.notify_all();
  }
}

void serveIncoming(State& s, ThreadRec& rec) {
  serveHookCalls(s, rec);
  serveSentCalls(s, rec);
}

// Runs the window procedure directly when the target belongs to this thread, or when its owner is
// not a live counted thread with a queue. Otherwise the call is queued on the owner and this
// thread waits.
LRESULT sendLocked(State& s, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRec* w = findWindow(s, hwnd);
  if (w == nullptr || w->proc == nullptr) return 0;
  DWORD self = currentThreadLocked(s);
  auto it = s.threads.find(w->threadId);
  if (w->threadId == self || it == s.threads.end() || !it->second.counted || it->second.ended ||
      !it->second.hasQueue) {
    WNDPROC proc = w->proc;
    s.mu.unlock();
    LRESULT result = proc(hwnd, message, wParam, lParam);
    s.mu.lock();
    return result;
  }
  ThreadRec& rec = it->second;
  SentCall call{hwnd, message, wParam, lParam};
  rec.sentCalls.push_back(&call);
  if (rec.state == ThreadState::WaitingMessage) wake(s, rec);
  // The wait also ends if the owner thread ends. The unserved call is then removed from its queue
  // and the result stays 0.
  s.cv.wait(s.mu, [&] { return call.done || rec.ended; });
  if (!call.done) std::erase(rec.sentCalls, &call);
  return call.result;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For the pair 0xD83D 0xDE00, c becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i
      // skips over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    vessa::utf8::appendUtf8(out, c);
  }
  return out;
}

}  // namespace sim::internal

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "SendMessageW", {H(hWnd), Msg, static_cast<intptr_t>(wParam), lParam});
  // Unlike the test API's sendMessage, this does not settle, so other counted threads may still be
  // running.
  return sendLocked(s, hWnd, Msg, wParam, lParam);
}

// --- Processes and threads --------------------------------------------------------

DWORD GetCurrentThreadId() {
  State& s = S();
  MutexLock lock(s.mu);
  return currentThreadLocked(s);
}

DWORD GetCurrentProcessId() { return kOwnProcessId; }
// --- Message queues ----------------------------------------------------------------

BOOL GetMessageW(MSG* lpMsg, HWND, UINT, UINT) {
  State& s = S();
  MutexLock lock(s.mu);
  gate(s, "GetMessageW");
  logCall(s, "GetMessageW", {});
  // From here on the thread counts as having a queue, so posts to it succeed.
  ThreadRec& rec = currentRec(s);
  rec.hasQueue = true;
  for (;;) {
    // Hook calls and sent messages are served before the queue is read and again after every wake,
    // so a thread waiting here still answers them.
    serveIncoming(s, rec);
    if (!rec.queue.empty()) {
      *lpMsg = rec.queue.front();
      rec.queue.pop_front();
      // WM_QUIT is removed from the queue and reported as FALSE, which ends the caller's message
      // loop.
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    block(s, rec, ThreadState::WaitingMessage);
    waitUntilRunning(s, rec);
  }
}

BOOL PeekMessageW(MSG* lpMsg, HWND, UINT, UINT, UINT wRemoveMsg) {
  State& s = S();
  MutexLock lock(s.mu);
  gate(s, "PeekMessageW");
  logCall(s, "PeekMessageW", {wRemoveMsg});
  ThreadRec& rec = currentRec(s);
  rec.hasQueue = true;
  // A thread that only peeks still serves pending hook calls and sent messages here.
  serveIncoming(s, rec);
  if (rec.queue.empty()) return FALSE;
  // lpMsg may be null, to test only whether a message is waiting.
  if (lpMsg != nullptr) *lpMsg = rec.queue.front();
  if (wRemoveMsg & PM_REMOVE) rec.queue.pop_front();
  return TRUE;
}

BOOL TranslateMessage(const MSG* lpMsg) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "TranslateMessage", {lpMsg ? static_cast<intptr_t>(lpMsg->message) : 0});
  return FALSE;  // no key messages to translate on this desktop
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "DispatchMessageW", {lpMsg ? static_cast<intptr_t>(lpMsg->message) : 0});
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;  // a thread message
  WindowRec* w = findWindow(s, lpMsg->hwnd);
  if (w == nullptr || w->proc == nullptr) return 0;
  WNDPROC proc = w->proc;
  // The lock is released before the window procedure runs, so the procedure may call back into the
  // desktop.
  lock.unlock();
  return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "PostThreadMessageW",
          {static_cast<intptr_t>(idThread), Msg, static_cast<intptr_t>(wParam), lParam});
  // A thread message has no window and carries the current tick and cursor position.
  MSG msg{nullptr, Msg, wParam, lParam, static_cast<DWORD>(nowLocked(s)), s.cursor, 0};
  return postLocked(s, idThread, msg) ? TRUE : FALSE;
}

// --- Time, locks, threads ---------------------------------------------------------

ULONGLONG GetTickCount64() {
  State& s = S();
  MutexLock lock(s.mu);
  return nowLocked(s);
}

void Sleep(DWORD dwMilliseconds) {
  State& s = S();
  MutexLock lock(s.mu);
  if (!s.virtualClock) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    return;
  }
  ThreadRec& rec = currentRec(s);
  // The deadline is in virtual time. A counted thread blocks as Sleeping until advanceLocked
  // reaches its wakeAt and wakes it.
  ULONGLONG deadline = s.virtualNow + dwMilliseconds;
  rec.wakeAt = deadline;
  block(s, rec, ThreadState::Sleeping);
  if (rec.counted) {
    waitUntilRunning(s, rec);
    return;
  }
  // A thread outside the accounting moves the clock itself.
  while (s.virtualNow < deadline) {
    // If another thread is already advancing, this one waits for it and then checks the clock
    // again.
    if (!s.advancing) {
      advanceLocked(s, deadline);
    } else {
      s.cv.wait(s.mu);
    }
  }
  // The uncounted thread sets itself back to Running directly, since it never lowered busy.
  rec.state = ThreadState::Running;
}

void AcquireSRWLockExclusive(SRWLOCK* SRWLock) {
  State& s = S();
  MutexLock lock(s.mu);
  DWORD self = currentThreadLocked(s);
  ThreadRec& rec = s.threads[self];
  LockRec& l = s.locks[SRWLock];
  // Taking a lock while holding any other one, or taking the same lock again, is logged as
  // LockNested; the call still goes on.
  if (rec.locksHeld > 0 || l.owner == self) {
    logCall(s, "LockNested", {reinterpret_cast<intptr_t>(SRWLock)});
  }
  if (l.owner == 0) {
    l.owner = self;
  } else {
    l.waiters.push_back(self);
    block(s, rec, ThreadState::WaitingLock);
    waitUntilRunning(s, rec);  // the releasing thread made this one the owner
  }
  ++rec.locksHeld;
}

// Ownership passes straight to the first waiter, in arrival order. With no waiter the entry is
// erased, which leaves the lock free.
void ReleaseSRWLockExclusive(SRWLOCK* SRWLock) {
  State& s = S();
  MutexLock lock(s.mu);
  DWORD self = currentThreadLocked(s);
  --s.threads[self].locksHeld;
  LockRec& l = s.locks[SRWLock];
  if (l.waiters.empty()) {
    s.locks.erase(SRWLock);
    return;
  }
  l.owner = l.waiters.front();
  l.waiters.pop_front();
  wake(s, s.threads[l.owner]);
}

// busy and liveCounted are raised before the thread starts, so a settle right after this call
// already waits for the new thread.
void startThread(std::function<void()> body) {
  State& s = S();
  {
    MutexLock lock(s.mu);
    ++s.busy;
    ++s.liveCounted;
  }
  std::thread([body = std::move(body)] {
    State& s = S();
    {
      MutexLock lock(s.mu);
      // The tag is marked counted before the id is assigned, so the thread record is created as
      // counted.
      tTag.counted = true;
      currentThreadLocked(s);
    }
    body();
    MutexLock lock(s.mu);
    ThreadRec& rec = currentRec(s);
    // Marking the thread ended, lowering both counts and notifying lets settle and reset go on,
    // and lets senders waiting on this thread give up.
    rec.ended = true;
    --s.busy;
    --s.liveCounted;
    s.cv.notify_all();
  }).detach();
}

}  // namespace os
