// Pieces the simulated desktop's files share: its one process-wide state,
// the mutex that guards it, the thread accounting and the helpers every part
// of the desktop uses. Callbacks (window enumeration, window and hook
// procedures) always run with the mutex released.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "os/sim/sim.h"

namespace os::sim::internal {

using vessa::MutexLock;

using sim::Call;
using sim::Hotkey;
using sim::Icon;
using sim::MenuItem;
using sim::Monitor;
using sim::TrayIcon;

constexpr DWORD kOwnProcessId = 4100;
constexpr ULONGLONG kVirtualStart = 10'000'000;  // a machine that has been up for a while
constexpr auto kSettleLimit = std::chrono::seconds(20);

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

enum class ThreadState { Running, Sleeping, WaitingMessage, WaitingLock, Held };

struct ThreadRec {
  bool counted = false;  // started with os::startThread
  bool ended = false;
  bool hasQueue = false;
  std::deque<MSG> queue;
  std::deque<HookCall*> hookCalls;
  std::deque<SentCall*> sentCalls;
  ThreadState state = ThreadState::Running;
  ULONGLONG wakeAt = 0;
  int locksHeld = 0;
};

struct WindowRec {
  HWND hwnd;
  std::u16string title;
  RECT rect;
  DWORD processId;
  DWORD threadId;
  bool visible;
  bool topmost;
  LONG_PTR exStyle = 0;
  LONG_PTR style = 0;
  WNDPROC proc = nullptr;
  std::u16string className;
  HICON classSmallIcon = nullptr;
};

struct ClassRec {
  WNDPROC proc;
  HICON smallIcon;
  ATOM atom;
};

struct BitmapRec {
  int width;
  int height;
  UINT bitCount;
  std::vector<uint8_t> bits;
};

// The popup menu between TrackPopupMenu's start and its return.
struct MenuState {
  bool open = false;
  HMENU menu = nullptr;
  HWND owner = nullptr;
  POINT at{0, 0};
  DWORD threadId = 0;
  bool closed = false;
  UINT_PTR chosen = 0;
};

struct HotkeyRec {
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
  DWORD owner = 0;
  std::deque<DWORD> waiters;
};

struct State {
  vessa::Mutex mu;  // the desktop's one lock; guards every field below but realStart
  std::condition_variable_any cv;

  bool virtualClock GUARDED_BY(mu) = false;
  ULONGLONG virtualNow GUARDED_BY(mu) = kVirtualStart;
  bool advancing GUARDED_BY(mu) = false;
  const std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();

  std::map<DWORD, ThreadRec> threads GUARDED_BY(mu);
  DWORD nextThreadId GUARDED_BY(mu) = 1000;
  int busy GUARDED_BY(mu) = 0;  // counted threads that are not waiting
  int liveCounted GUARDED_BY(mu) = 0;

  std::vector<Monitor> monitors GUARDED_BY(mu);
  bool monitorFail GUARDED_BY(mu) = false;
  bool hookFail GUARDED_BY(mu) = false;
  std::vector<WindowRec> windows GUARDED_BY(mu);  // z-order, first is on top
  uintptr_t nextHandle GUARDED_BY(mu) = 0x10010;
  HWND foreground GUARDED_BY(mu) = nullptr;
  HWND capture GUARDED_BY(mu) = nullptr;
  POINT cursor GUARDED_BY(mu){0, 0};
  std::set<int> down GUARDED_BY(mu);
  std::vector<HotkeyRec> hotkeys GUARDED_BY(mu);
  std::vector<HookRec> hooks GUARDED_BY(mu);  // call order: first is called first
  std::map<SRWLOCK*, LockRec> locks GUARDED_BY(mu);
  std::vector<Call> log GUARDED_BY(mu);
  std::string heldCall GUARDED_BY(mu);  // threads entering this function wait there

  std::map<std::u16string, ClassRec> classes GUARDED_BY(mu);
  ATOM nextAtom GUARDED_BY(mu) = 0xC000;
  std::vector<TrayIcon> trayIcons GUARDED_BY(mu);
  std::map<HMENU, std::vector<MenuItem>> menus GUARDED_BY(mu);
  MenuState menu GUARDED_BY(mu);
  bool menuFail GUARDED_BY(mu) = false;
  std::map<HBITMAP, BitmapRec> bitmaps GUARDED_BY(mu);
  std::map<HICON, Icon> icons GUARDED_BY(mu);
  bool bitmapFail GUARDED_BY(mu) = false;
};

// The one state of the process, never freed: it outlives every thread.
State& S();

struct ThreadTag {
  DWORD id = 0;
  bool counted = false;
  ~ThreadTag();
};
extern thread_local ThreadTag tTag;

// --- Threads and the clock (kernel.cpp) ----------------------------------------------
DWORD currentThreadLocked(State& s) REQUIRES(s.mu);
ThreadRec& currentRec(State& s) REQUIRES(s.mu);
// The log is kept only once a test has reset the desktop, so that an
// application running on this backend does not grow it without end.
void logCall(State& s, const char* name, std::vector<intptr_t> args) REQUIRES(s.mu);
// The thread stops running: it waits for the clock, a message or a lock.
void block(State& s, ThreadRec& rec, ThreadState state) REQUIRES(s.mu);
// Lets a waiting thread run again; it counts as running from this moment on,
// before it has been scheduled, so that settle() waits for it.
void wake(State& s, ThreadRec& rec) REQUIRES(s.mu);
void waitUntilRunning(State& s, ThreadRec& rec) REQUIRES(s.mu);
// Holds the calling thread at the entry of a function a test has held.
void gate(State& s, std::string_view name) REQUIRES(s.mu);
void settleLocked(State& s) REQUIRES(s.mu);
ULONGLONG nowLocked(State& s) REQUIRES(s.mu);
// Moves the virtual clock to target, stopping at every sleeper's deadline on
// the way and letting the woken threads run until they wait again.
void advanceLocked(State& s, ULONGLONG target) REQUIRES(s.mu);
bool postLocked(State& s, DWORD threadId, const MSG& msg) REQUIRES(s.mu);
// Serves the hook calls and the sent messages waiting for this thread; the
// caller holds the lock.
void serveIncoming(State& s, ThreadRec& rec) REQUIRES(s.mu);
// SendMessageW: on the owning thread when that is a live thread of the
// desktop's accounting with a queue, otherwise on the calling thread.
LRESULT sendLocked(State& s, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) REQUIRES(s.mu);

// --- Windows (windows.cpp) ---------------------------------------------------------
WindowRec* findWindow(State& s, HWND h) REQUIRES(s.mu);
// Keeps the topmost band above the other windows, each band in its order.
void restack(State& s) REQUIRES(s.mu);
// The procedure of the windows a test makes, standing for the desktop
// shell's own.
LRESULT shellWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Input (input.cpp) -----------------------------------------------------------
UINT currentModifiers(State& s) REQUIRES(s.mu);
// Runs the mouse hooks for one event, each on its own thread, and tells
// whether the event passes on to the applications.
bool runMouseHooks(State& s, UINT message, DWORD mouseData) REQUIRES(s.mu);
// A press or release of a mouse button, through the hooks.
bool mouseInput(int vk, bool press);

// --- Notification area (tray.cpp) ------------------------------------------------
extern std::atomic<void (*)(const char*)> gNoteSink;

// --- Handles and texts ------------------------------------------------------------
inline intptr_t H(HWND h) { return reinterpret_cast<intptr_t>(h); }
inline intptr_t P(const void* p) { return reinterpret_cast<intptr_t>(p); }

template <class Handle>
Handle newHandle(State& s) REQUIRES(s.mu) {
  Handle h = reinterpret_cast<Handle>(s.nextHandle);
  s.nextHandle += 0x10;
  return h;
}

inline std::u16string wideText(LPCWSTR text) { return text == nullptr ? std::u16string() : text; }
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view text);

}  // namespace os::sim::internal
