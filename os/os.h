// The platform layer: the Windows user-interface and kernel services the host
// uses to work on its window directly, declared with their Windows names,
// argument orders, record layouts and constant values. The host's window code
// is written once against this header; a backend chosen at link time supplies
// the definitions (os/sim: a simulated desktop for tests and for machines
// without a window system of their own).
//
// Beside the Windows services, the layer owns the three facilities whose
// timing the window code depends on, so that a backend can control them:
// the monotonic tick count and Sleep, the lock used for shared window state,
// and the start of background threads.
//
// Threads: every function may be called from any thread. Functions that
// Windows ties to the calling thread (GetMessageW, PeekMessageW,
// RegisterHotKey with no window, SetWindowsHookExW's procedure calls,
// GetCurrentThreadId) behave per thread exactly as Windows does: a thread's
// message queue exists from its first GetMessageW or PeekMessageW call on;
// a message posted to a thread without a queue is lost; a low-level hook
// procedure runs on the installing thread, and only while that thread waits
// in GetMessageW or PeekMessageW.
//
// Failures are reported the Windows way: FALSE or a null handle. Nothing here
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/thread_annotations.h"

namespace os {

// --- Basic types --------------------------------------------------------------
using BOOL = int32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using SHORT = int16_t;
using ULONGLONG = uint64_t;
using ULONG_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WCHAR = char16_t;  // UTF-16 code unit, as on Windows
using LPWSTR = WCHAR*;

// Toolkit headers may define these as macros of the same values already.
#ifndef TRUE
inline constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOL FALSE = 0;
#endif

// Opaque handles; 0 (nullptr) is "no handle".
struct HWND__;
using HWND = HWND__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HHOOK__;
using HHOOK = HHOOK__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// --- Records --------------------------------------------------------------------
struct POINT {
  LONG x;
  LONG y;
};

// Right and Bottom are exclusive.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MONITORINFO {
  DWORD cbSize;  // must be 40
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
static_assert(sizeof(MONITORINFO) == 40);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;
};

// What lParam points to in a WH_MOUSE_LL procedure.
struct MSLLHOOKSTRUCT {
  POINT pt;  // screen position of the event, physical pixels
  DWORD mouseData;
  DWORD flags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

// --- Constants ------------------------------------------------------------------
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_RESTORE = 9;

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t{-1});
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(intptr_t{-2});

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;

inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;  // Alt
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_F11 = 0x7A;
inline constexpr int VK_F12 = 0x7B;

inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;
inline constexpr UINT MOD_NOREPEAT = 0x4000;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr int WH_MOUSE_LL = 14;
inline constexpr int HC_ACTION = 0;

// --- Windows and monitors -------------------------------------------------------
// Calls the procedure for every top-level window, topmost first, until it
// returns FALSE. The procedure runs on the calling thread.
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
// The thread that created the window; its process id into *lpdwProcessId when
// that is not null. 0 for an invalid window.
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId);
// Copies at most nMaxCount − 1 units of the title and a NUL; returns the units
// copied (0 for an invalid window or an empty title).
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
// Returns whether the window was visible before the call.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL GetWindowRect(HWND hWnd, RECT* lpRect);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
// Fails unless lpmi->cbSize is 40.
BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi);
int GetSystemMetrics(int nIndex);

// --- Input and focus --------------------------------------------------------------
BOOL GetCursorPos(POINT* lpPoint);
// Bit 0x8000 is set while the key or button is down.
SHORT GetAsyncKeyState(int vKey);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hWnd);
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach);
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();

// --- Processes and threads --------------------------------------------------------
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// --- Hotkeys, hooks and message queues ----------------------------------------------
// With hWnd null, WM_HOTKEY goes to the registering thread's queue. Fails when
// the chord is registered already (by anyone) or the id is taken.
BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk);
BOOL UnregisterHotKey(HWND hWnd, int id);
// Waits for a message; returns 0 for WM_QUIT, −1 on error, non-zero otherwise.
BOOL GetMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// Looks at the queue without waiting (and creates it when missing).
BOOL PeekMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);
// Fails (and the message is lost) when the thread has no queue.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
BOOL UnhookWindowsHookEx(HHOOK hhk);
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);

// --- Time -----------------------------------------------------------------------
// Milliseconds on a monotonic clock that never goes back.
ULONGLONG GetTickCount64();
// Suspends the calling thread for at least dwMilliseconds on that clock.
void Sleep(DWORD dwMilliseconds);

// --- Locks --------------------------------------------------------------------------
// A plain exclusive lock (not recursive). SRWLOCK_INIT is the unlocked state.
struct SRWLOCK {
  void* Ptr;
};
inline constexpr SRWLOCK SRWLOCK_INIT{nullptr};
void AcquireSRWLockExclusive(SRWLOCK* SRWLock);
void ReleaseSRWLockExclusive(SRWLOCK* SRWLock);

// The UI thread of the desktop shell never waits for one of the host's
// locks: the host holds the window-state lock while it asks the shell for the
// window's size and position, and the shell answers on its UI thread, so a
// UI thread waiting for that lock would never be answered. A shell marks its
// UI thread with markUiThread(); in debug and test builds taking a Lock on
// that thread ends the process with a message instead of risking the
// deadlock.
namespace detail {
inline thread_local bool uiThread = false;
[[noreturn]] inline void lockTakenOnUiThread() {
  std::fputs("os::Lock taken on the UI thread, which must never wait for a host lock\n", stderr);
  std::abort();
}
}  // namespace detail
inline void markUiThread() { detail::uiThread = true; }

// The lock in C++ dress. Hold it through LockGuard (which the thread-safety
// analysis understands) or std::lock_guard.
class CAPABILITY("mutex") Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock() ACQUIRE() {
#if !defined(NDEBUG) || defined(VESSA_CHECK_LOCK_RULE)
    if (detail::uiThread) detail::lockTakenOnUiThread();
#endif
    AcquireSRWLockExclusive(&lock_);
  }
  void unlock() RELEASE() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// Holds a Lock for its own lifetime.
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() RELEASE() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

// --- Threads --------------------------------------------------------------------
// Runs the function on a new thread of its own and returns at once; the thread
// ends when the function returns. Background tasks of the host start here so
// that a backend can account for them.
void startThread(std::function<void()> body);

}  // namespace os
