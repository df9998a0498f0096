// The simulated desktop: the definitions of os/os.h and the test API of
// os/sim/sim.h. One process-wide state guarded by one mutex; callbacks (window
// enumeration, hook procedures) always run with that mutex released.
#include "os/sim/sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/utf8.h"

namespace os {
namespace {

using sim::Call;
using sim::Hotkey;
using sim::Icon;
using sim::MenuItem;
using sim::Monitor;
using sim::TrayIcon;

// The process id of every window made through CreateWindowExW, and the default for test windows
// made with processId 0.
constexpr DWORD kOwnProcessId = 4100;
constexpr ULONGLONG kVirtualStart = 10'000'000;  // a machine that has been up for a while
// settle aborts the process when counted threads are still running after this long.
constexpr auto kSettleLimit = std::chrono::seconds(20);

// One call of a mouse hook, queued on the hook's thread. The waiting thread owns it on its stack;
// the serving thread writes result and done under the lock.
struct HookCall {
  HOOKPROC proc;
  int code;
  WPARAM wParam;
  MSLLHOOKSTRUCT event;
  LRESULT result = 0;
  bool done = false;
};

// A message sent to a window of another thread, waiting for that thread.
struct SentCall {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};

// Only Running counts toward busy, and only for counted threads; each other state is a wait that
// wake ends.
enum class ThreadState { Running, Sleeping, WaitingMessage, WaitingLock, Held };

// One record per thread that has called into the desktop, keyed by its desktop thread id.
struct ThreadRec {
  bool counted = false;  // started with os::startThread
  // Set at thread exit; reset drops the records of ended threads.
  bool ended = false;
  // Set once the thread reads messages, makes a window or posts itself a quit. Until then, posts
  // to the thread fail and sends to its windows run on the sender.
  bool hasQueue = false;
  std::deque<MSG> queue;
  std::deque<HookCall*> hookCalls;
  std::deque<SentCall*> sentCalls;
  ThreadState state = ThreadState::Running;
  // The virtual tick at which a Sleeping thread is woken.
  ULONGLONG wakeAt = 0;
  // How many SRW locks the thread holds; used only to log nested locking.
  int locksHeld = 0;
};

struct WindowRec {
  HWND hwnd;
  std::u16string title;
  // right and bottom are left plus width and top plus height, as SetWindowPos and overlap compute
  // them.
  RECT rect;
  DWORD processId;
  DWORD threadId;
  bool visible;
  bool topmost;
  // exStyle, style and proc are read and replaced through Get/SetWindowLongPtrW; proc is what
  // dispatch and sends call.
  LONG_PTR exStyle = 0;
  LONG_PTR style = 0;
  WNDPROC proc = nullptr;
  std::u16string className;
  HICON classSmallIcon = nullptr;
};

struct ClassRec {
  WNDPROC proc;
  HICON smallIcon;
  // Taken from nextAtom when the class is registered.
  ATOM atom;
};

struct BitmapRec {
  int width;
  int height;
  UINT bitCount;
  // Pixel rows, each padded to an even number of bytes as CreateBitmap computes them.
  std::vector<uint8_t> bits;
};

// The popup menu between TrackPopupMenu's start and its return.
struct MenuState {
  // True from the start of TrackPopupMenu until it returns. closed and chosen are set by
  // chooseMenuItem, and threadId is the thread it wakes.
  bool open = false;
  HMENU menu = nullptr;
  HWND owner = nullptr;
  POINT at{0, 0};
  DWORD threadId = 0;
  bool closed = false;
  // 0 means that no item was chosen.
  UINT_PTR chosen = 0;
};

struct HotkeyRec {
  // A foreign hotkey from registerForeignHotkey has thread 0 and a null window.
  DWORD threadId;
  HWND hwnd;
  int id;
  UINT modifiers;
  UINT vk;
};

struct HookRec {
  HHOOK hook;
  HOOKPROC proc;
  DWORD threadId;
};

struct LockRec {
  // 0 means the lock is free; waiters holds thread ids in arrival order.
  DWORD owner = 0;
  std::deque<DWORD> waiters;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;

  // Off until reset. While off, time follows the real clock, the call log stays empty and Sleep
  // really sleeps.
  bool virtualClock = false;
  ULONGLONG virtualNow = kVirtualStart;
  // True while one thread runs advanceLocked; the others wait rather than advance at the same
  // time.
  bool advancing = false;
  const std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();

  std::map<DWORD, ThreadRec> threads;
  DWORD nextThreadId = 1000;
  int busy = 0;  // counted threads that are not waiting
  // Counted threads started and not yet ended; reset aborts unless this is zero.
  int liveCounted = 0;

  std::vector<Monitor> monitors;
  // Test switches that make MonitorFromWindow and SetWindowsHookExW fail.
  bool monitorFail = false;
  bool hookFail = false;
  std::vector<WindowRec> windows;  // z-order, first is on top
  // One counter for window, hook, menu, bitmap and icon handles, stepping by 0x10.
  uintptr_t nextHandle = 0x10010;
  HWND foreground = nullptr;
  HWND capture = nullptr;
  POINT cursor{0, 0};
  // Virtual key codes currently held down, as fed in by the test input functions.
  std::set<int> down;
  std::vector<HotkeyRec> hotkeys;
  std::vector<HookRec> hooks;  // call order: first is called first
  std::map<SRWLOCK*, LockRec> locks;
  std::vector<Call> log;
  std::string heldCall;  // threads entering this function wait there

  std::map<std::u16string, ClassRec> classes;
  // Atoms handed out by RegisterClassExW count up from here.
  ATOM nextAtom = 0xC000;
  std::vector<TrayIcon> trayIcons;
  // Popup menus by handle, with their items; an entry exists from CreatePopupMenu until
  // DestroyMenu or reset.
  std::map<HMENU, std::vector<MenuItem>> menus;
  // At most one popup menu is open at a time.
  MenuState menu;
  bool menuFail = false;
  std::map<HBITMAP, BitmapRec> bitmaps;
  std::map<HICON, Icon> icons;
  bool bitmapFail = false;
};

State& S() {
  static State* state = new State;  // outlives every thread, never freed
  return *state;
}

using Guard = std::unique_lock<std::mutex>;

struct ThreadTag {
  DWORD id = 0;
  bool counted = false;
  ~ThreadTag();
};
thread_local ThreadTag tTag;

// A new thread takes nextThreadId, which then moves on by 4. The record is created on first use,
// and its counted flag is copied from the tag on every call.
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

// A thread that never touched the desktop has id 0 and is skipped. Otherwise its record is marked
// ended, and waiters blocked on the thread are notified so they can give up.
ThreadTag::~ThreadTag() {
  if (id == 0) return;
  State& s = S();
  std::lock_guard lock(s.mu);
  auto it = s.threads.find(id);
  if (it != s.threads.end()) it->second.ended = true;
  s.cv.notify_all();
}

// The log is kept only once a test has reset the desktop, so that an
// application running on this backend does not grow it without end.
void logCall(State& s, const char* name, std::vector<intptr_t> args) {
  if (!s.virtualClock) return;
  s.log.push_back(Call{name, std::move(args), currentThreadLocked(s)});
}

// Handles and pointers are logged as plain integers.
intptr_t H(HWND h) { return reinterpret_cast<intptr_t>(h); }
intptr_t P(const void* p) { return reinterpret_cast<intptr_t>(p); }

// Each call returns the current counter value and moves it on by 0x10: from 0x10010, two calls
// give 0x10010 and then 0x10020.
template <class Handle>
Handle newHandle(State& s) {
  Handle h = reinterpret_cast<Handle>(s.nextHandle);
  s.nextHandle += 0x10;
  return h;
}

// A null pointer becomes an empty string, so titles and item texts are never null.
std::u16string wideText(LPCWSTR text) { return text == nullptr ? std::u16string() : text; }

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips over
      // the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    vessa::utf8::appendUtf8(out, c);
  }
  return out;
}

// The procedure of the windows a test makes, standing for the desktop
// shell's own.
LRESULT shellWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The thread stops running: it waits for the clock, a message or a lock.
void block(State& s, ThreadRec& rec, ThreadState state) {
  if (rec.counted && rec.state == ThreadState::Running) --s.busy;
  rec.state = state;
  s.cv.notify_all();
}

// Lets a waiting thread run again; it counts as running from this moment on,
// before it has been scheduled, so that settle() waits for it.
void wake(State& s, ThreadRec& rec) {
  if (rec.state == ThreadState::Running) return;
  rec.state = ThreadState::Running;
  if (rec.counted) ++s.busy;
  s.cv.notify_all();
}

// Returns with the lock held once another thread has set the record back to Running.
void waitUntilRunning(State& s, Guard& lock, ThreadRec& rec) {
  s.cv.wait(lock, [&] { return rec.state == ThreadState::Running; });
}

// Holds the calling thread at the entry of a function a test has held.
void gate(State& s, Guard& lock, std::string_view name) {
  // Any other name passes straight through; the held thread stays parked until releaseCalls wakes
  // it.
  if (s.heldCall != name) return;
  ThreadRec& rec = currentRec(s);
  block(s, rec, ThreadState::Held);
  waitUntilRunning(s, lock, rec);
}

// The predicate is rechecked on every wakeup, and wait_for returns false only when busy is still
// nonzero at the limit. The process then aborts with a message.
void settleLocked(State& s, Guard& lock) {
  if (!s.cv.wait_for(lock, kSettleLimit, [&] { return s.busy == 0; })) {
    std::fprintf(stderr, "os/sim: %d thread(s) still running after %lld s; stuck?\n", s.busy,
                 static_cast<long long>(kSettleLimit.count()));
    std::abort();
  }
}

// With the virtual clock off, the value is kVirtualStart plus the real milliseconds since the
// state was created.
ULONGLONG nowLocked(State& s) {
  if (s.virtualClock) return s.virtualNow;
  auto elapsed = std::chrono::steady_clock::now() - s.realStart;
  return kVirtualStart + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Moves the virtual clock to target, stopping at every sleeper's deadline on
// the way and letting the woken threads run until they wait again.
void advanceLocked(State& s, Guard& lock, ULONGLONG target) {
  s.advancing = true;
  for (;;) {
    settleLocked(s, lock);
    ULONGLONG next = target;
    for (auto& [id, rec] : s.threads) {
      if (rec.state == ThreadState::Sleeping && rec.wakeAt < next) next = rec.wakeAt;
    }
    // The clock never goes backwards; sleepers already overdue are woken without moving it.
    if (next > s.virtualNow) s.virtualNow = next;
    for (auto& [id, rec] : s.threads) {
      if (rec.state == ThreadState::Sleeping && rec.wakeAt <= s.virtualNow) wake(s, rec);
    }
    // Each pass settles first, so threads woken at one deadline run until they wait again before
    // the next deadline is reached.
    if (s.virtualNow >= target) break;
  }
  settleLocked(s, lock);
  s.advancing = false;
  s.cv.notify_all();
}

// A linear search in z-order; a null handle or an unknown one gives nullptr.
WindowRec* findWindow(State& s, HWND h) {
  if (h == nullptr) return nullptr;
  for (auto& w : s.windows) {
    if (w.hwnd == h) return &w;
  }
  return nullptr;
}

// Keeps the topmost band above the other windows, each band in its order.
void restack(State& s) {
  std::stable_partition(s.windows.begin(), s.windows.end(),
                        [](const WindowRec& w) { return w.topmost; });
}

const Monitor& primary(State& s) {
  // With no monitors a zero rectangle is used, so GetSystemMetrics then reports 0 by 0.
  static const Monitor none{{0, 0, 0, 0}, {0, 0, 0, 0}};
  return s.monitors.empty() ? none : s.monitors.front();
}

// The area of the intersection, or 0 when the rectangles only touch or lie apart: {0,0,100,100}
// and {50,50,200,200} overlap in 50 by 50, which gives 2500.
long long overlap(const RECT& a, const RECT& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

// The squared gap between two rectangles, 0 when they touch or overlap: {0,0,10,10} and
// {13,14,20,20} give dx 3 and dy 4, so the result is 25.
long long distance(const RECT& a, const RECT& b) {
  long long dx = std::max<long long>({0, b.left - a.right, a.left - b.right});
  long long dy = std::max<long long>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

// Either Windows key sets MOD_WIN; the result has the same form RegisterHotKey stores, so pressKey
// can compare the two directly.
UINT currentModifiers(State& s) {
  UINT mods = 0;
  if (s.down.count(VK_MENU)) mods |= MOD_ALT;
  if (s.down.count(VK_CONTROL)) mods |= MOD_CONTROL;
  if (s.down.count(VK_SHIFT)) mods |= MOD_SHIFT;
  if (s.down.count(VK_LWIN) || s.down.count(VK_RWIN)) mods |= MOD_WIN;
  return mods;
}

bool postLocked(State& s, DWORD threadId, const MSG& msg) {
  auto it = s.threads.find(threadId);
  // Fails for an unknown or ended thread, and for one that never opened its queue.
  if (it == s.threads.end() || it->second.ended || !it->second.hasQueue) return false;
  it->second.queue.push_back(msg);
  if (it->second.state == ThreadState::WaitingMessage) wake(s, it->second);
  return true;
}

// Runs the mouse hooks for one event, each on its own thread, and tells
// whether the event passes on to the applications.
bool runMouseHooks(State& s, Guard& lock, UINT message, DWORD mouseData) {
  // The chain is copied because each wait releases the lock, and hooks may be added or removed
  // meanwhile.
  std::vector<HookRec> chain = s.hooks;
  for (const HookRec& hook : chain) {
    auto it = s.threads.find(hook.threadId);
    // The hook is skipped without being called.
    if (it == s.threads.end() || it->second.ended) continue;  // like a hook that timed out
    ThreadRec& rec = it->second;
    HookCall call{hook.proc, HC_ACTION, message,
                  MSLLHOOKSTRUCT{s.cursor, mouseData, 0, static_cast<DWORD>(nowLocked(s)), 0}};
    rec.hookCalls.push_back(&call);
    // A thread blocked in GetMessageW is woken to serve the call; a running thread serves it at
    // its next message call.
    if (rec.state == ThreadState::WaitingMessage) wake(s, rec);
    s.cv.wait(lock, [&] { return call.done || rec.ended; });
    // An unserved call is removed from the owner's queue before it leaves scope, so no pointer to
    // it remains.
    if (!call.done) {
      std::erase(rec.hookCalls, &call);
      continue;
    }
    // A nonzero result swallows the event, and later hooks are not called.
    if (call.result != 0) return false;
  }
  return true;
}

// Serves the hook calls waiting for this thread; the caller holds the lock.
void serveHookCalls(State& s, Guard& lock, ThreadRec& rec) {
  while (!rec.hookCalls.empty()) {
    HookCall* call = rec.hookCalls.front();
    rec.hookCalls.pop_front();
    // The lock is dropped around the hook procedure so that it can call back into the desktop;
    // result and done are written only after relocking.
    lock.unlock();
    LRESULT result = call->proc(call->code, call->wParam, reinterpret_cast<LPARAM>(&call->event));
    lock.lock();
    call->result = result;
    call->done = true;
    s.cv.notify_all();
  }
}

// Runs the messages other threads sent to this thread's windows; the caller
// holds the lock.
void serveSentCalls(State& s, Guard& lock, ThreadRec& rec) {
  while (!rec.sentCalls.empty()) {
    SentCall* call = rec.sentCalls.front();
    rec.sentCalls.pop_front();
    // The window is looked up when the call is served, so one destroyed in the meantime yields 0
    // without a call.
    WindowRec* w = findWindow(s, call->hwnd);
    WNDPROC proc = w != nullptr ? w->proc : nullptr;
    lock.unlock();
    LRESULT result =
        proc != nullptr ? proc(call->hwnd, call->message, call->wParam, call->lParam) : 0;
    lock.lock();
    call->result = result;
    call->done = true;
    s.cv.notify_all();
  }
}

// Hook calls are served before sent messages on each pass.
void serveIncoming(State& s, Guard& lock, ThreadRec& rec) {
  serveHookCalls(s, lock, rec);
  serveSentCalls(s, lock, rec);
}

// SendMessageW: on the owning thread when that is a live thread of the
// desktop's accounting with a queue, otherwise on the calling thread.
LRESULT sendLocked(State& s, Guard& lock, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRec* w = findWindow(s, hwnd);
  if (w == nullptr || w->proc == nullptr) return 0;
  DWORD self = currentThreadLocked(s);
  auto it = s.threads.find(w->threadId);
  // Windows whose owner is unknown to the thread table, such as test windows made with a new
  // thread id, always run on the sender.
  if (w->threadId == self || it == s.threads.end() || !it->second.counted || it->second.ended ||
      !it->second.hasQueue) {
    WNDPROC proc = w->proc;
    lock.unlock();
    LRESULT result = proc(hwnd, message, wParam, lParam);
    lock.lock();
    return result;
  }
  ThreadRec& rec = it->second;
  SentCall call{hwnd, message, wParam, lParam};
  rec.sentCalls.push_back(&call);
  if (rec.state == ThreadState::WaitingMessage) wake(s, rec);
  // If the owner thread ends first, the unserved call is removed and the result stays 0.
  s.cv.wait(lock, [&] { return call.done || rec.ended; });
  if (!call.done) std::erase(rec.sentCalls, &call);
  return call.result;
}

}  // namespace

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  Guard lock(s.mu);
  logCall(s, "SendMessageW", {H(hWnd), Msg, static_cast<intptr_t>(wParam), lParam});
  // Does not settle, unlike the test API's sendMessage.
  return sendLocked(s, lock, hWnd, Msg, wParam, lParam);
}

namespace {

bool mouseInput(int vk, bool press) {
  State& s = S();
  Guard lock(s.mu);
  // Settling first means the hooks run against a quiet desktop; settling again before returning
  // lets every reaction to the event finish.
  settleLocked(s, lock);
  UINT message = 0;
  switch (vk) {
    case VK_LBUTTON:
      message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      break;
    case VK_RBUTTON:
      message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      break;
    case VK_MBUTTON:
      message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      break;
    default:
      // Any key other than the three mouse buttons aborts the process.
      std::abort();
  }
  bool delivered = runMouseHooks(s, lock, message, 0);
  // A swallowed event leaves s.down unchanged, so GetAsyncKeyState does not see a press that a
  // hook blocked.
  if (delivered) {
    if (press) {
      s.down.insert(vk);
    } else {
      s.down.erase(vk);
    }
  }
  logCall(s, "Input", {static_cast<intptr_t>(message), s.cursor.x, s.cursor.y, delivered});
  settleLocked(s, lock);
  return delivered;
}

}  // namespace

// --- Windows and monitors -------------------------------------------------------

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  std::vector<HWND> handles;
  {
    State& s = S();
    std::lock_guard lock(s.mu);
    logCall(s, "EnumWindows", {lParam});
    // Handles are copied under the lock, in z-order with the top window first; the callback then
    // runs without the lock.
    for (const auto& w : s.windows) handles.push_back(w.hwnd);
  }
  for (HWND h : handles) {
    // A FALSE from the callback stops the enumeration, and the call returns FALSE.
    if (!lpEnumFunc(h, lParam)) return FALSE;
  }
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetWindowThreadProcessId", {H(hWnd)});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return 0;
  // The thread id is returned, and the process id is written only when a pointer is given; an
  // unknown window returns 0 and leaves the pointer alone.
  if (lpdwProcessId != nullptr) *lpdwProcessId = w->processId;
  return w->threadId;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetWindowTextW", {H(hWnd), nMaxCount});
  // With no buffer or no room nothing is written, not even the terminator.
  if (lpString == nullptr || nMaxCount <= 0) return 0;
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) {
    lpString[0] = 0;
    return 0;
  }
  // At most nMaxCount - 1 units are copied, then terminated: title "Hello" with nMaxCount 4 gives
  // "Hel" and returns 3.
  size_t n = std::min(w->title.size(), static_cast<size_t>(nMaxCount - 1));
  std::copy_n(w->title.begin(), n, lpString);
  lpString[n] = 0;
  return static_cast<int>(n);
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "ShowWindow", {H(hWnd), nCmdShow});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  // Returns the visibility before the call. Every command other than SW_HIDE shows the window.
  BOOL was = w->visible;
  if (nCmdShow == SW_HIDE) {
    w->visible = false;
    // Hiding the foreground window leaves no foreground window.
    if (s.foreground == hWnd) s.foreground = nullptr;
  } else {
    w->visible = true;
  }
  return was;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "SetWindowPos", {H(hWnd), H(hWndInsertAfter), X, Y, cx, cy, uFlags});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  RECT& r = w->rect;
  // Size is applied before the move, so the move keeps the new size: {10,10,110,60} with X 0, Y 0,
  // cx 200, cy 100 becomes {10,10,210,110} and then {0,0,200,100}.
  if (!(uFlags & SWP_NOSIZE)) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  if (!(uFlags & SWP_NOMOVE)) {
    LONG width = r.right - r.left, height = r.bottom - r.top;
    r = RECT{X, Y, X + width, Y + height};
  }
  if (!(uFlags & SWP_NOZORDER)) {
    // Only HWND_TOPMOST and HWND_NOTOPMOST change the band; any other insert-after handle only
    // restacks, with the window keeping its place within its band.
    if (hWndInsertAfter == HWND_TOPMOST) w->topmost = true;
    if (hWndInsertAfter == HWND_NOTOPMOST) w->topmost = false;
    restack(s);
  }
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, RECT* lpRect) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetWindowRect", {H(hWnd)});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr || lpRect == nullptr) return FALSE;
  *lpRect = w->rect;
  return TRUE;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "MonitorFromWindow", {H(hwnd), dwFlags});
  WindowRec* w = findWindow(s, hwnd);
  // With monitorFail set, an unknown window or no monitors, the result is null whatever the flags.
  if (s.monitorFail || w == nullptr || s.monitors.empty()) return nullptr;
  size_t best = 0;
  long long bestOverlap = 0;
  for (size_t i = 0; i < s.monitors.size(); ++i) {
    long long o = overlap(w->rect, s.monitors[i].rcMonitor);
    // Only a strictly larger overlap replaces the current best, so the first monitor wins a tie.
    if (o > bestOverlap) best = i, bestOverlap = o;
  }
  // With no overlap: MONITOR_DEFAULTTONULL gives null, MONITOR_DEFAULTTONEAREST gives the monitor
  // at the smallest distance, and any other flag keeps monitor 0.
  if (bestOverlap == 0) {
    if (dwFlags == MONITOR_DEFAULTTONULL) return nullptr;
    if (dwFlags == MONITOR_DEFAULTTONEAREST) {
      // Starts at 1 because best is still 0 at this point.
      for (size_t i = 1; i < s.monitors.size(); ++i) {
        if (distance(w->rect, s.monitors[i].rcMonitor) <
            distance(w->rect, s.monitors[best].rcMonitor)) {
          best = i;
        }
      }
    }
  }
  // Monitor handles are index plus one, so the first monitor is handle 1 and no valid handle is
  // null.
  return reinterpret_cast<HMONITOR>(best + 1);
}

BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetMonitorInfoW", {reinterpret_cast<intptr_t>(hMonitor)});
  // The handle is turned back into the 1-based index that MonitorFromWindow produced.
  size_t index = reinterpret_cast<uintptr_t>(hMonitor);
  // cbSize must equal sizeof(MONITORINFO); a handle of 0 or beyond the monitor count fails.
  if (lpmi == nullptr || lpmi->cbSize != sizeof(MONITORINFO) || index == 0 ||
      index > s.monitors.size()) {
    return FALSE;
  }
  const Monitor& m = s.monitors[index - 1];
  lpmi->rcMonitor = m.rcMonitor;
  lpmi->rcWork = m.rcWork;
  // The first monitor in the list is the primary one.
  lpmi->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

int GetSystemMetrics(int nIndex) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetSystemMetrics", {nIndex});
  const RECT& r = primary(s).rcMonitor;
  // Only the primary monitor's size is reported; every other index returns 0.
  if (nIndex == SM_CXSCREEN) return r.right - r.left;
  if (nIndex == SM_CYSCREEN) return r.bottom - r.top;
  return 0;
}

// --- Input and focus --------------------------------------------------------------

BOOL GetCursorPos(POINT* lpPoint) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetCursorPos", {});
  if (lpPoint == nullptr) return FALSE;
  *lpPoint = s.cursor;
  return TRUE;
}

SHORT GetAsyncKeyState(int vKey) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetAsyncKeyState", {vKey});
  return s.down.count(vKey) ? static_cast<SHORT>(0x8000) : 0;
}

HWND GetForegroundWindow() {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetForegroundWindow", {});
  return s.foreground;
}

BOOL SetForegroundWindow(HWND hWnd) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "SetForegroundWindow", {H(hWnd)});
  if (findWindow(s, hWnd) == nullptr) return FALSE;
  s.foreground = hWnd;
  return TRUE;
}

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "AttachThreadInput", {idAttach, idAttachTo, fAttach});
  return idAttach != idAttachTo ? TRUE : FALSE;
}

HWND SetCapture(HWND hWnd) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "SetCapture", {H(hWnd)});
  HWND previous = s.capture;
  s.capture = hWnd;
  return previous;
}

BOOL ReleaseCapture() {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "ReleaseCapture", {});
  s.capture = nullptr;
  return TRUE;
}

// --- Processes and threads --------------------------------------------------------

DWORD GetCurrentThreadId() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return currentThreadLocked(s);
}

DWORD GetCurrentProcessId() { return kOwnProcessId; }

// --- Hotkeys, hooks and message queues ----------------------------------------------

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  State& s = S();
  Guard lock(s.mu);
  // A held RegisterHotKey parks the thread here before anything is logged or checked.
  gate(s, lock, "RegisterHotKey");
  DWORD self = currentThreadLocked(s);
  logCall(s, "RegisterHotKey", {H(hWnd), id, fsModifiers, vk});
  // MOD_NOREPEAT is stripped, so chords that differ only in that flag collide.
  UINT mods = fsModifiers & ~MOD_NOREPEAT;
  for (const auto& k : s.hotkeys) {
    // A chord taken by any thread fails, including a foreign one; so does a second registration of
    // the same window and id by this thread.
    if (k.modifiers == mods && k.vk == vk) return FALSE;
    if (k.threadId == self && k.hwnd == hWnd && k.id == id) return FALSE;
  }
  s.hotkeys.push_back(HotkeyRec{self, hWnd, id, mods, vk});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hWnd, int id) {
  State& s = S();
  std::lock_guard lock(s.mu);
  DWORD self = currentThreadLocked(s);
  logCall(s, "UnregisterHotKey", {H(hWnd), id});
  // Removes only this thread's entry for the given window and id.
  auto removed = std::erase_if(s.hotkeys, [&](const HotkeyRec& k) {
    return k.threadId == self && k.hwnd == hWnd && k.id == id;
  });
  return removed > 0 ? TRUE : FALSE;
}

// The window and the filter range are ignored; every message of the thread comes back in posting
// order.
BOOL GetMessageW(MSG* lpMsg, HWND, UINT, UINT) {
  State& s = S();
  Guard lock(s.mu);
  gate(s, lock, "GetMessageW");
  logCall(s, "GetMessageW", {});
  ThreadRec& rec = currentRec(s);
  // The thread counts as having a queue from here on, so posts to it succeed.
  rec.hasQueue = true;
  for (;;) {
    // Pending hook calls and sent messages are served before the queue is read and again after
    // each wake.
    serveIncoming(s, lock, rec);
    if (!rec.queue.empty()) {
      *lpMsg = rec.queue.front();
      rec.queue.pop_front();
      // WM_QUIT is taken off the queue and reported as FALSE, ending the caller's loop.
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    }
    block(s, rec, ThreadState::WaitingMessage);
    waitUntilRunning(s, lock, rec);
  }
}

BOOL PeekMessageW(MSG* lpMsg, HWND, UINT, UINT, UINT wRemoveMsg) {
  State& s = S();
  Guard lock(s.mu);
  gate(s, lock, "PeekMessageW");
  logCall(s, "PeekMessageW", {wRemoveMsg});
  ThreadRec& rec = currentRec(s);
  rec.hasQueue = true;
  // A thread that only peeks still answers hook calls and sent messages here.
  serveIncoming(s, lock, rec);
  if (rec.queue.empty()) return FALSE;
  // lpMsg may be null, to ask only whether a message is waiting; PM_REMOVE decides whether the
  // message stays.
  if (lpMsg != nullptr) *lpMsg = rec.queue.front();
  if (wRemoveMsg & PM_REMOVE) rec.queue.pop_front();
  return TRUE;
}

BOOL TranslateMessage(const MSG* lpMsg) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "TranslateMessage", {lpMsg ? static_cast<intptr_t>(lpMsg->message) : 0});
  return FALSE;  // no key messages to translate on this desktop
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  State& s = S();
  Guard lock(s.mu);
  logCall(s, "DispatchMessageW", {lpMsg ? static_cast<intptr_t>(lpMsg->message) : 0});
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;  // a thread message
  WindowRec* w = findWindow(s, lpMsg->hwnd);
  if (w == nullptr || w->proc == nullptr) return 0;
  WNDPROC proc = w->proc;
  // The lock is released before the window procedure runs, so the procedure may call back in.
  lock.unlock();
  return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "PostThreadMessageW",
          {static_cast<intptr_t>(idThread), Msg, static_cast<intptr_t>(wParam), lParam});
  // A thread message has no window and carries the current tick and cursor.
  MSG msg{nullptr, Msg, wParam, lParam, static_cast<DWORD>(nowLocked(s)), s.cursor, 0};
  return postLocked(s, idThread, msg) ? TRUE : FALSE;
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId) {
  State& s = S();
  Guard lock(s.mu);
  gate(s, lock, "SetWindowsHookExW");
  DWORD self = currentThreadLocked(s);
  logCall(s, "SetWindowsHookExW",
          {idHook, reinterpret_cast<intptr_t>(hmod), static_cast<intptr_t>(dwThreadId)});
  // Only global WH_MOUSE_LL hooks with a procedure are accepted; failHooks forces this path.
  if (s.hookFail || idHook != WH_MOUSE_LL || lpfn == nullptr || dwThreadId != 0) return nullptr;
  HHOOK hook = reinterpret_cast<HHOOK>(s.nextHandle);
  s.nextHandle += 0x10;
  s.hooks.insert(s.hooks.begin(), HookRec{hook, lpfn, self});  // the newest is called first
  return hook;
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "UnhookWindowsHookEx", {reinterpret_cast<intptr_t>(hhk)});
  // The hook is removed at once, even when a copy of the chain is being run; such a copy still
  // calls it.
  auto removed = std::erase_if(s.hooks, [&](const HookRec& h) { return h.hook == hhk; });
  return removed > 0 ? TRUE : FALSE;
}

LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "CallNextHookEx",
          {reinterpret_cast<intptr_t>(hhk), nCode, static_cast<intptr_t>(wParam)});
  return 0;  // the desktop calls the rest of the chain itself
}

// --- Window styles, classes and procedures ------------------------------------------

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "SetWindowTextW", {H(hWnd)});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  // A null text clears the title.
  w->title = wideText(lpString);
  return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetWindowLongPtrW", {H(hWnd), nIndex});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return 0;
  // Only the extended style, the style and the procedure are stored; any other index reads 0.
  switch (nIndex) {
    case GWL_EXSTYLE:
      return w->exStyle;
    case GWL_STYLE:
      return w->style;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    default:
      return 0;
  }
}

// Replacing GWLP_WNDPROC changes what DispatchMessageW and sends call. The previous value is
// returned so that it can be chained through CallWindowProcW.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "SetWindowLongPtrW", {H(hWnd), nIndex, dwNewLong});
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return 0;
  LONG_PTR previous = 0;
  switch (nIndex) {
    case GWL_EXSTYLE:
      previous = w->exStyle;
      w->exStyle = dwNewLong;
      break;
    case GWL_STYLE:
      previous = w->style;
      w->style = dwNewLong;
      break;
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
      break;
    default:
      // An unsupported index changes nothing and returns 0.
      break;
  }
  return previous;
}

ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetClassLongPtrW", {H(hWnd), nIndex});
  WindowRec* w = findWindow(s, hWnd);
  // Only GCLP_HICONSM is stored; it was copied from the class when the window was made.
  if (w == nullptr || nIndex != GCLP_HICONSM) return 0;
  return reinterpret_cast<ULONG_PTR>(w->classSmallIcon);
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "RedrawWindow", {H(hWnd), P(lprcUpdate), P(hrgnUpdate), flags});
  // Nothing is drawn; the call reports only whether the window exists.
  return findWindow(s, hWnd) != nullptr ? TRUE : FALSE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "GetModuleHandleW", {P(lpModuleName)});
  // Only a null name, meaning the calling module, gives a handle; every named module gives null.
  return lpModuleName == nullptr ? reinterpret_cast<HMODULE>(0x400000) : nullptr;
}

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "RegisterClassExW",
          {lpwcx ? static_cast<intptr_t>(lpwcx->cbSize) : 0, lpwcx ? P(lpwcx->hInstance) : 0});
  // Fails for a wrong cbSize, a missing procedure or name, and below for an empty name or one
  // already taken.
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
      lpwcx->lpszClassName == nullptr) {
    return 0;
  }
  std::u16string name = lpwcx->lpszClassName;
  if (name.empty() || s.classes.count(name)) return 0;
  // Atoms count up from 0xC000 in registration order and are not reused.
  ATOM atom = s.nextAtom++;
  s.classes[name] = ClassRec{lpwcx->lpfnWndProc, lpwcx->hIconSm, atom};
  return atom;
}

// Only top-level windows without a menu or creation parameter are made. Each belongs to the
// calling thread and this process, and gets its procedure and small icon from the class.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, void* lpParam) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "CreateWindowExW",
          {dwExStyle, dwStyle, X, Y, nWidth, nHeight, H(hWndParent), P(hMenu), P(hInstance),
           P(lpParam)});
  if (lpClassName == nullptr || hWndParent != nullptr || hMenu != nullptr || lpParam != nullptr) {
    return nullptr;
  }
  auto cls = s.classes.find(lpClassName);
  if (cls == s.classes.end()) return nullptr;
  HWND h = newHandle<HWND>(s);
  ThreadRec& rec = currentRec(s);
  // Making a window opens the thread's queue, so posts to its windows succeed before the thread
  // first reads messages.
  rec.hasQueue = true;
  WindowRec w{};
  w.hwnd = h;
  w.title = wideText(lpWindowName);
  w.rect = RECT{X, Y, X + nWidth, Y + nHeight};
  w.processId = kOwnProcessId;
  w.threadId = currentThreadLocked(s);
  w.visible = (dwStyle & WS_VISIBLE) != 0;
  w.topmost = false;
  w.exStyle = dwExStyle;
  w.style = dwStyle;
  w.proc = cls->second.proc;
  w.className = cls->first;
  w.classSmallIcon = cls->second.smallIcon;
  // A new window goes on top and is then restacked, so it ends up at the top of its band.
  s.windows.insert(s.windows.begin(), std::move(w));
  restack(s);
  return h;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "DefWindowProcW", {H(hWnd), Msg, static_cast<intptr_t>(wParam), lParam});
  // Does no default handling; it only logs and returns 0.
  return 0;
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  {
    State& s = S();
    std::lock_guard lock(s.mu);
    // The call is logged under the lock, and the procedure is then called without it.
    logCall(s, "CallWindowProcW",
            {reinterpret_cast<intptr_t>(lpPrevWndFunc), H(hWnd), Msg, static_cast<intptr_t>(wParam),
             lParam});
  }
  if (lpPrevWndFunc == nullptr) return 0;
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "PostMessageW", {H(hWnd), Msg, static_cast<intptr_t>(wParam), lParam});
  MSG msg{hWnd, Msg, wParam, lParam, static_cast<DWORD>(nowLocked(s)), s.cursor, 0};
  // A null window posts a thread message to the calling thread.
  if (hWnd == nullptr) return postLocked(s, currentThreadLocked(s), msg) ? TRUE : FALSE;
  WindowRec* w = findWindow(s, hWnd);
  if (w == nullptr) return FALSE;
  // Otherwise the message goes to the owning thread's queue; it fails for an unknown window or one
  // whose thread has no queue.
  return postLocked(s, w->threadId, msg) ? TRUE : FALSE;
}

void PostQuitMessage(int nExitCode) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "PostQuitMessage", {nExitCode});
  ThreadRec& rec = currentRec(s);
  rec.hasQueue = true;
  // Pushed directly onto the calling thread's own queue, so no wake is needed.
  rec.queue.push_back(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0,
                          static_cast<DWORD>(nowLocked(s)), s.cursor, 0});
}

// --- Notification area and menus --------------------------------------------------

BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW* lpData) {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (lpData == nullptr) {
    logCall(s, "Shell_NotifyIconW", {dwMessage});
    return FALSE;
  }
  logCall(s, "Shell_NotifyIconW",
          {dwMessage, H(lpData->hWnd), lpData->uID, lpData->uFlags, lpData->cbSize});
  // cbSize must equal sizeof(NOTIFYICONDATAW), and the owner window must exist.
  if (lpData->cbSize != sizeof(NOTIFYICONDATAW) || findWindow(s, lpData->hWnd) == nullptr) {
    return FALSE;
  }
  // An icon is identified by its owner window and id together.
  auto it = std::find_if(s.trayIcons.begin(), s.trayIcons.end(), [&](const TrayIcon& t) {
    return t.hwnd == lpData->hWnd && t.id == lpData->uID;
  });
  // Only the fields flagged in uFlags change. The tip is copied up to its first null, or the whole
  // buffer when there is none.
  auto apply = [&](TrayIcon& t) {
    if (lpData->uFlags & NIF_MESSAGE) t.callbackMessage = lpData->uCallbackMessage;
    if (lpData->uFlags & NIF_ICON) t.icon = lpData->hIcon;
    if (lpData->uFlags & NIF_TIP) {
      const WCHAR* tip = lpData->szTip;
      t.tip.assign(tip, std::find(tip, tip + std::size(lpData->szTip), u'\0'));
    }
  };
  switch (dwMessage) {
    case NIM_ADD:
      if (it != s.trayIcons.end()) return FALSE;
      // The new icon starts with no callback message, icon or tip before the flagged fields are
      // applied.
      s.trayIcons.push_back(TrayIcon{lpData->hWnd, lpData->uID, 0, nullptr, {}});
      apply(s.trayIcons.back());
      return TRUE;
    case NIM_MODIFY:
      if (it == s.trayIcons.end()) return FALSE;
      apply(*it);
      return TRUE;
    case NIM_DELETE:
      if (it == s.trayIcons.end()) return FALSE;
      s.trayIcons.erase(it);
      return TRUE;
    default:
      return FALSE;
  }
}

HMENU CreatePopupMenu() {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "CreatePopupMenu", {});
  if (s.menuFail) return nullptr;
  HMENU menu = newHandle<HMENU>(s);
  // Creates an empty item list for the new handle.
  s.menus[menu];
  return menu;
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "AppendMenuW", {P(hMenu), uFlags, static_cast<intptr_t>(uIDNewItem)});
  auto it = s.menus.find(hMenu);
  if (it == s.menus.end()) return FALSE;
  // Items are kept in append order with their flags, id and text; a null text becomes empty.
  it->second.push_back(MenuItem{uFlags, uIDNewItem, wideText(lpNewItem)});
  return TRUE;
}

// Blocks in its own loop, still serving sent messages and hook calls, until chooseMenuItem closes
// the menu.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                    const RECT* prcRect) {
  State& s = S();
  Guard lock(s.mu);
  gate(s, lock, "TrackPopupMenu");
  logCall(s, "TrackPopupMenu", {P(hMenu), uFlags, x, y, nReserved, H(hWnd), P(prcRect)});
  WindowRec* owner = findWindow(s, hWnd);
  // Fails for an unknown menu or owner, and while another menu is open.
  if (!s.menus.count(hMenu) || owner == nullptr || s.menu.open) return FALSE;
  // The owner's thread is saved before the loop, because the window may be destroyed while the
  // menu is open.
  DWORD ownerThread = owner->threadId;
  ThreadRec& rec = currentRec(s);
  s.menu = MenuState{true, hMenu, hWnd, POINT{x, y}, currentThreadLocked(s), false, 0};
  // Wakes waiters so that a test can see the menu through openMenu once this thread blocks.
  s.cv.notify_all();
  for (;;) {  // the menu's own loop: answers sent messages until it closes
    serveIncoming(s, lock, rec);
    if (s.menu.closed) break;
    block(s, rec, ThreadState::WaitingMessage);
    waitUntilRunning(s, lock, rec);
  }
  UINT_PTR chosen = s.menu.chosen;
  // Clearing the state lets the next menu open.
  s.menu = MenuState{};
  // With TPM_RETURNCMD the chosen id is the result, and 0 when nothing was chosen.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen == 0) return FALSE;
  // Otherwise WM_COMMAND with the id in wParam is posted to the owner's thread: chooseMenuItem(7)
  // posts wParam 7, and the call returns TRUE.
  postLocked(s, ownerThread,
             MSG{hWnd, WM_COMMAND, chosen, 0, static_cast<DWORD>(nowLocked(s)), s.cursor, 0});
  return TRUE;
}

BOOL DestroyMenu(HMENU hMenu) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "DestroyMenu", {P(hMenu)});
  // Any icon that took this menu keeps its own copy of the items.
  return s.menus.erase(hMenu) > 0 ? TRUE : FALSE;
}

BOOL SetNotifyIconMenu(HWND hWnd, UINT uID, HMENU hMenu) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "SetNotifyIconMenu", {H(hWnd), uID, P(hMenu)});
  auto menu = s.menus.find(hMenu);
  auto icon = std::find_if(s.trayIcons.begin(), s.trayIcons.end(),
                           [&](const TrayIcon& t) { return t.hwnd == hWnd && t.id == uID; });
  if (menu == s.menus.end() || icon == s.trayIcons.end()) return FALSE;
  // The items are copied as they are now; later AppendMenuW calls do not reach the icon.
  icon->desktopMenu = menu->second;
  return TRUE;
}

namespace {
// Atomic so that backendNote can read it without the desktop mutex.
std::atomic<void (*)(const char*)> gNoteSink{nullptr};
}  // namespace

void SetBackendNoteSink(void (*sink)(const char* line)) { gNoteSink.store(sink); }

// --- Bitmaps and icons -------------------------------------------------------------

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "CreateBitmap", {nWidth, nHeight, nPlanes, nBitCount, P(lpBits)});
  // Only one plane, 1 or 32 bits per pixel and sizes from 1 to 4096 are accepted; bitmapFail
  // forces failure.
  if (s.bitmapFail || nWidth <= 0 || nHeight <= 0 || nWidth > 4096 || nHeight > 4096 ||
      nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
    return nullptr;
  }
  // Rows are padded to 16 bits: width 3 at 1 bit gives (3 + 15) / 16 * 2 = 2 bytes, and width 10
  // at 32 bits gives (320 + 15) / 16 * 2 = 40.
  size_t stride = (static_cast<size_t>(nWidth) * nBitCount + 15) / 16 * 2;
  std::vector<uint8_t> bits(stride * nHeight, 0);
  if (lpBits != nullptr) {
    const auto* from = static_cast<const uint8_t*>(lpBits);
    // Exactly stride * height bytes are copied from lpBits; without lpBits the pixels stay zero.
    std::copy(from, from + bits.size(), bits.begin());
  }
  HBITMAP h = newHandle<HBITMAP>(s);
  s.bitmaps[h] = BitmapRec{nWidth, nHeight, nBitCount, std::move(bits)};
  return h;
}

HICON CreateIconIndirect(ICONINFO* piconinfo) {
  State& s = S();
  std::lock_guard lock(s.mu);
  if (piconinfo == nullptr) {
    logCall(s, "CreateIconIndirect", {});
    return nullptr;
  }
  logCall(s, "CreateIconIndirect",
          {piconinfo->fIcon, piconinfo->xHotspot, piconinfo->yHotspot, P(piconinfo->hbmMask),
           P(piconinfo->hbmColor)});
  auto mask = s.bitmaps.find(piconinfo->hbmMask);
  auto color = s.bitmaps.find(piconinfo->hbmColor);
  // Colour icons only: a monochrome icon (no colour bitmap) is not supported.
  if (mask == s.bitmaps.end() || color == s.bitmaps.end()) return nullptr;
  const BitmapRec& c = color->second;
  // Mask and colour bitmaps must have the same size.
  if (mask->second.width != c.width || mask->second.height != c.height) return nullptr;
  HICON h = newHandle<HICON>(s);
  // Pixels are kept only from a 32-bit colour bitmap; the mask's bits are not stored, and the icon
  // has no path. The bitmaps stay owned by the caller.
  s.icons[h] = Icon{c.width, c.height, c.bitCount == 32 ? c.bits : std::vector<uint8_t>{}, {}};
  return h;
}

BOOL DeleteObject(HGDIOBJ ho) {
  State& s = S();
  std::lock_guard lock(s.mu);
  logCall(s, "DeleteObject", {P(ho)});
  // Only bitmaps are deleted; icons and other handles return FALSE.
  return s.bitmaps.erase(static_cast<HBITMAP>(ho)) > 0 ? TRUE : FALSE;
}

namespace {

// Reads bytes little-endian: the bytes 0x01 0x02 read as two bytes give 0x0201.
uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Checks an .ico file's header and directory and picks the image nearest to
// the wanted size; its (width, height), or (0, 0) when the file is no icon.
std::pair<int, int> pickIconImage(const std::string& file, int want) {
  // The first word must be 0 and the second 1, followed by an image count.
  if (file.size() < 6 || le(file, 0, 2) != 0 || le(file, 2, 2) != 1) return {0, 0};
  size_t count = le(file, 4, 2);
  // Every directory entry takes 16 bytes after the 6-byte header, so three images need at least 54
  // bytes.
  if (count == 0 || file.size() < 6 + 16 * count) return {0, 0};
  std::pair<int, int> best{0, 0};
  int bestDistance = 1 << 30;
  for (size_t i = 0; i < count; ++i) {
    size_t e = 6 + 16 * i;
    // A size byte of 0 stands for 256.
    int width = static_cast<uint8_t>(file[e]) == 0 ? 256 : static_cast<uint8_t>(file[e]);
    int height = static_cast<uint8_t>(file[e + 1]) == 0 ? 256 : static_cast<uint8_t>(file[e + 1]);
    uint64_t size = le(file, e + 8, 4), offset = le(file, e + 12, 4);
    // A single bad entry rejects the whole file rather than being skipped.
    if (size < 8 || offset + size > file.size()) return {0, 0};
    // The image data must begin with the PNG signature or with a 40-byte header size.
    bool png = file.compare(offset, 8, "\x89PNG\r\n\x1a\n") == 0;
    bool dib = le(file, offset, 4) == 40;  // BITMAPINFOHEADER
    if (!png && !dib) return {0, 0};
    int distance = std::abs(width - want) + std::abs(height - want);
    // Distance is |width - want| + |height - want|, and the first entry wins a tie: for want 32,
    // entries of 16 and 48 both score 32, so 16 is kept.
    if (distance < bestDistance) best = {width, height}, bestDistance = distance;
  }
  return best;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  constexpr int kDefaultIconSize = 32;
  // The path is converted before the lock is taken, and the file is read without the lock.
  std::string path = name != nullptr ? utf8(name) : std::string();
  {
    State& s = S();
    std::lock_guard lock(s.mu);
    logCall(s, "LoadImageW", {P(hInst), type, cx, cy, fuLoad});
  }
  // Only icons loaded from a file are supported.
  if (name == nullptr || type != IMAGE_ICON || !(fuLoad & LR_LOADFROMFILE)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The wanted size is cx, or 32 when cx is 0.
  auto [width, height] = pickIconImage(file, cx != 0 ? cx : kDefaultIconSize);
  if (width == 0) return nullptr;
  // An explicit cx or cy replaces the picked size; with neither, LR_DEFAULTSIZE gives 32 by 32. A
  // file with 16 and 48 images and no sizes or flags gives 16 by 16.
  if (cx != 0 || cy != 0) {
    width = cx, height = cy;
  } else if (fuLoad & LR_DEFAULTSIZE) {
    width = height = kDefaultIconSize;
  }
  State& s = S();
  std::lock_guard lock(s.mu);
  HICON h = newHandle<HICON>(s);
  // The icon records its size and path but no pixels.
  s.icons[h] = Icon{width, height, {}, path};
  return h;
}

namespace {
LRESULT shellWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  std::lock_guard lock(s.mu);
  // Logs each message as WindowProc and returns 0.
  logCall(s, "WindowProc", {H(hwnd), message, static_cast<intptr_t>(wParam), lParam});
  return 0;
}
}  // namespace

// --- Time, locks, threads ---------------------------------------------------------

ULONGLONG GetTickCount64() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return nowLocked(s);
}

void Sleep(DWORD dwMilliseconds) {
  State& s = S();
  Guard lock(s.mu);
  if (!s.virtualClock) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    return;
  }
  ThreadRec& rec = currentRec(s);
  // The deadline is in virtual time; a counted thread waits as Sleeping until advanceLocked wakes
  // it.
  ULONGLONG deadline = s.virtualNow + dwMilliseconds;
  rec.wakeAt = deadline;
  block(s, rec, ThreadState::Sleeping);
  if (rec.counted) {
    waitUntilRunning(s, lock, rec);
    return;
  }
  // A thread outside the accounting moves the clock itself.
  while (s.virtualNow < deadline) {
    // If another thread is already advancing, this one waits for it and then checks the clock
    // again.
    if (!s.advancing) {
      advanceLocked(s, lock, deadline);
    } else {
      s.cv.wait(lock);
    }
  }
  // The uncounted thread sets itself Running directly, since it never lowered busy.
  rec.state = ThreadState::Running;
}

void AcquireSRWLockExclusive(SRWLOCK* SRWLock) {
  State& s = S();
  Guard lock(s.mu);
  DWORD self = currentThreadLocked(s);
  ThreadRec& rec = s.threads[self];
  LockRec& l = s.locks[SRWLock];
  // Taking a lock while holding any lock, or the same one again, is logged as LockNested and still
  // goes on.
  if (rec.locksHeld > 0 || l.owner == self) {
    logCall(s, "LockNested", {reinterpret_cast<intptr_t>(SRWLock)});
  }
  if (l.owner == 0) {
    l.owner = self;
  } else {
    // A waiting thread counts as blocked, so settle does not wait for it.
    l.waiters.push_back(self);
    block(s, rec, ThreadState::WaitingLock);
    waitUntilRunning(s, lock, rec);  // the releasing thread made this one the owner
  }
  ++rec.locksHeld;
}

void ReleaseSRWLockExclusive(SRWLOCK* SRWLock) {
  State& s = S();
  std::lock_guard lock(s.mu);
  DWORD self = currentThreadLocked(s);
  // Ownership passes to the first waiter; with none, erasing the entry frees the lock.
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

void startThread(std::function<void()> body) {
  State& s = S();
  {
    std::lock_guard lock(s.mu);
    // Raised before the thread starts, so a settle right after this call waits for the new thread.
    ++s.busy;
    ++s.liveCounted;
  }
  std::thread([body = std::move(body)] {
    State& s = S();
    {
      std::lock_guard lock(s.mu);
      // The tag is marked counted before the id is assigned, so the record is created counted.
      tTag.counted = true;
      currentThreadLocked(s);
    }
    body();
    std::lock_guard lock(s.mu);
    ThreadRec& rec = currentRec(s);
    // Marking the thread ended and lowering both counts lets settle and reset go on.
    rec.ended = true;
    --s.busy;
    --s.liveCounted;
    s.cv.notify_all();
  }).detach();
}

// --- Test API -------------------------------------------------------------------

namespace sim {

void reset() {
  State& s = S();
  Guard lock(s.mu);
  // Aborts while any counted thread is still alive.
  if (s.liveCounted != 0) {
    std::fprintf(stderr, "os/sim: reset with %d thread(s) still running\n", s.liveCounted);
    std::abort();
  }
  // Records of live uncounted threads stay, but their queues are emptied and closed.
  std::erase_if(s.threads, [](const auto& entry) { return entry.second.ended; });
  for (auto& [id, rec] : s.threads) {
    rec.hasQueue = false;
    rec.queue.clear();
  }
  s.virtualClock = true;
  s.virtualNow = kVirtualStart;
  // One 1920 by 1080 monitor whose work area stops 40 pixels short at the bottom.
  s.monitors = {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  s.monitorFail = false;
  s.hookFail = false;
  s.windows.clear();
  s.foreground = nullptr;
  s.capture = nullptr;
  s.cursor = POINT{0, 0};
  s.down.clear();
  s.hotkeys.clear();
  s.hooks.clear();
  s.locks.clear();
  s.log.clear();
  s.heldCall.clear();
  s.classes.clear();
  s.trayIcons.clear();
  s.menus.clear();
  s.menu = MenuState{};
  s.menuFail = false;
  s.bitmaps.clear();
  s.icons.clear();
  s.bitmapFail = false;
}

void setMonitors(const std::vector<Monitor>& monitors) {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.monitors = monitors;
}

void failMonitorLookup(bool fail) {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.monitorFail = fail;
}

void failHooks(bool fail) {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.hookFail = fail;
}

void failMenus(bool fail) {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.menuFail = fail;
}

void failBitmaps(bool fail) {
  State& s = S();
  std::lock_guard lock(s.mu);
  s.bitmapFail = fail;
}

DWORD ownProcessId() { return kOwnProcessId; }

// Makes a window for a test with the shell's procedure. A thread id of 0 gets a fresh id with no
// thread record, so posts to that window fail and sends run on the sender.
HWND createWindow(const WindowSpec& spec) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  HWND h = reinterpret_cast<HWND>(s.nextHandle);
  s.nextHandle += 0x10;
  DWORD thread = spec.threadId;
  if (thread == 0) {
    thread = s.nextThreadId;
    s.nextThreadId += 4;
  }
  WindowRec w{};
  w.hwnd = h;
  w.title = spec.title;
  w.rect = spec.rect;
  // processId 0 means this process.
  w.processId = spec.processId == 0 ? kOwnProcessId : spec.processId;
  w.threadId = thread;
  w.visible = spec.visible;
  w.topmost = spec.topmost;
  w.exStyle = spec.exStyle;
  w.proc = shellWindowProc;
  w.classSmallIcon = spec.classSmallIcon;
  s.windows.insert(s.windows.begin(), std::move(w));
  restack(s);
  return h;
}

void destroyWindow(HWND hwnd) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // WM_DESTROY is sent while the window still exists, so its procedure can still look it up.
  sendLocked(s, lock, hwnd, WM_DESTROY, 0, 0);
  std::erase_if(s.windows, [&](const WindowRec& w) { return w.hwnd == hwnd; });
  // Destroying the foreground window leaves no foreground window.
  if (s.foreground == hwnd) s.foreground = nullptr;
  settleLocked(s, lock);
}

LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // Settles before and after, so the test sees every reaction to the message.
  LRESULT result = sendLocked(s, lock, hwnd, message, wParam, lParam);
  settleLocked(s, lock);
  return result;
}

void holdCalls(std::string_view name) {
  State& s = S();
  Guard lock(s.mu);
  // Settling first means every counted thread is waiting when the name takes effect; threads
  // reaching that function later are parked.
  settleLocked(s, lock);
  s.heldCall = name;
}

void releaseCalls() {
  State& s = S();
  Guard lock(s.mu);
  s.heldCall.clear();
  for (auto& [id, rec] : s.threads) {
    // Every held thread is woken, and the threads are settled before returning.
    if (rec.state == ThreadState::Held) wake(s, rec);
  }
  settleLocked(s, lock);
}

void setForeground(HWND hwnd) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // Sets the foreground without checking that the window exists.
  s.foreground = hwnd;
}

void registerForeignHotkey(UINT modifiers, UINT vk) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // A foreign hotkey has thread 0 and a null window, so its chord blocks RegisterHotKey, and
  // pressKey posts nothing for it.
  s.hotkeys.push_back(HotkeyRec{0, nullptr, 0, modifiers & ~MOD_NOREPEAT, vk});
}

bool moveCursor(int x, int y) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // The cursor moves before the hooks run, and stays moved even when a hook swallows the event.
  s.cursor = POINT{x, y};
  bool delivered = runMouseHooks(s, lock, WM_MOUSEMOVE, 0);
  settleLocked(s, lock);
  return delivered;
}

bool pressButton(int vk) { return mouseInput(vk, true); }
bool releaseButton(int vk) { return mouseInput(vk, false); }

// The first hotkey whose modifiers equal exactly the held modifiers, with the same key, swallows
// the press and posts WM_HOTKEY to its thread.
bool pressKey(int vk) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  UINT mods = currentModifiers(s);
  bool delivered = true;
  for (const auto& k : s.hotkeys) {
    if (k.modifiers == mods && k.vk == static_cast<UINT>(vk)) {
      delivered = false;
      // Key in the high word, modifiers in the low word: key 0x4B with MOD_CONTROL (0x0002) gives
      // 0x004B0002.
      LPARAM chord = static_cast<LPARAM>((static_cast<UINT>(vk) << 16) | mods);
      MSG msg{
          k.hwnd,   WM_HOTKEY, static_cast<WPARAM>(k.id), chord, static_cast<DWORD>(nowLocked(s)),
          s.cursor, 0};
      // The post result is ignored; a foreign hotkey still swallows the press though nothing is
      // posted.
      postLocked(s, k.threadId, msg);
      break;
    }
  }
  // The key is recorded as held whether or not it was swallowed.
  s.down.insert(vk);
  logCall(s, "Input", {static_cast<intptr_t>(0x0100), vk, delivered});
  settleLocked(s, lock);
  return delivered;
}

bool releaseKey(int vk) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // Releases run no hooks and are not logged.
  s.down.erase(vk);
  return true;
}

std::optional<WindowInfo> window(HWND hwnd) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  WindowRec* w = findWindow(s, hwnd);
  if (w == nullptr) return std::nullopt;
  // A snapshot taken after settling; it holds no style or procedure.
  return WindowInfo{w->hwnd,    w->title,   w->rect,    w->processId, w->threadId,
                    w->visible, w->topmost, w->exStyle, w->className};
}

HWND foreground() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  return s.foreground;
}

std::vector<Hotkey> hotkeys() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  std::vector<Hotkey> out;
  for (const auto& k : s.hotkeys) out.push_back(Hotkey{k.threadId, k.id, k.modifiers, k.vk});
  return out;
}

int hookCount() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  return static_cast<int>(s.hooks.size());
}

bool trayIconEvent(HWND owner, UINT id, UINT mouseMessage) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  auto it = std::find_if(s.trayIcons.begin(), s.trayIcons.end(),
                         [&](const TrayIcon& t) { return t.hwnd == owner && t.id == id; });
  WindowRec* w = findWindow(s, owner);
  if (it == s.trayIcons.end() || w == nullptr) return false;
  // The tray callback message goes to the owner's thread, with the icon id in wParam and the mouse
  // message in lParam.
  MSG msg{owner,
          it->callbackMessage,
          id,
          static_cast<LPARAM>(mouseMessage),
          static_cast<DWORD>(nowLocked(s)),
          s.cursor,
          0};
  bool posted = postLocked(s, w->threadId, msg);
  settleLocked(s, lock);
  return posted;
}

void backendNote(const char* line) {
  // Without a sink the line is dropped.
  if (auto sink = gNoteSink.load()) sink(line);
}

void chooseMenuItem(UINT_PTR id) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // Aborts when no menu is open, or when one has already been closed.
  if (!s.menu.open || s.menu.closed) {
    std::fprintf(stderr, "os/sim: chooseMenuItem with no menu open\n");
    std::abort();
  }
  s.menu.closed = true;
  // An id of 0 closes the menu without a choice.
  s.menu.chosen = id;
  // Wakes the thread blocked in TrackPopupMenu, then settles so that the test sees the outcome.
  wake(s, s.threads[s.menu.threadId]);
  settleLocked(s, lock);
}

std::vector<TrayIcon> trayIcons() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  return s.trayIcons;
}

std::optional<OpenMenu> openMenu() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  if (!s.menu.open || s.menu.closed) return std::nullopt;
  auto it = s.menus.find(s.menu.menu);
  // Returns a copy of the items at this moment, empty if the menu has since been destroyed.
  return OpenMenu{s.menu.owner, s.menu.at,
                  it != s.menus.end() ? it->second : std::vector<MenuItem>{}};
}

int menuCount() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  return static_cast<int>(s.menus.size());
}

int bitmapCount() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  return static_cast<int>(s.bitmaps.size());
}

std::optional<Icon> icon(HICON icon) {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  auto it = s.icons.find(icon);
  if (it == s.icons.end()) return std::nullopt;
  return it->second;
}

std::vector<Call> calls() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  return s.log;
}

std::vector<Call> calls(std::string_view name) {
  std::vector<Call> out;
  // The log is copied once after settling and then filtered by name.
  for (auto& c : calls()) {
    if (c.name == name) out.push_back(std::move(c));
  }
  return out;
}

void clearCalls() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  s.log.clear();
}

ULONGLONG now() {
  State& s = S();
  // Does not settle.
  std::lock_guard lock(s.mu);
  return nowLocked(s);
}

void advance(DWORD ms) {
  State& s = S();
  Guard lock(s.mu);
  // The target is fixed from the clock now: advance(100) at 10,000,000 targets 10,000,100.
  ULONGLONG target = s.virtualNow + ms;
  // The loop also waits out another thread's advance, even one that has already passed the target.
  while (s.virtualNow < target || s.advancing) {
    if (!s.advancing) {
      advanceLocked(s, lock, target);
    } else {
      s.cv.wait(lock);
    }
  }
  settleLocked(s, lock);
}

void settle() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
}

int runningThreads() {
  State& s = S();
  Guard lock(s.mu);
  settleLocked(s, lock);
  // Counted threads started and not yet ended, after settling.
  return s.liveCounted;
}

}  // namespace sim
}  // namespace os
