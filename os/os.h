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
// in GetMessageW or PeekMessageW. A window belongs to the thread that created
// it: messages posted to it are dispatched there, and a message sent to it
// from another thread runs its procedure on the owning thread while that
// thread waits in GetMessageW, PeekMessageW or TrackPopupMenu.
//
// Failures are reported the Windows way: FALSE or a null handle. Nothing here
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/mutex.h"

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
using HMODULE = HINSTANCE;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HRGN__;
using HRGN = HRGN__*;
using HANDLE = void*;
using HGDIOBJ = void*;  // any GDI object: a bitmap, a brush, a region
using ATOM = uint16_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LPCWSTR = const WCHAR*;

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
using WNDPROC = LRESULT (*)(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

// A window class; the 64-bit layout (80 bytes).
struct WNDCLASSEXW {
  UINT cbSize;  // must be 80
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
static_assert(sizeof(WNDCLASSEXW) == 80);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// A notification-area icon; the full current layout (976 bytes on 64-bit).
struct NOTIFYICONDATAW {
  DWORD cbSize;  // must be 976
  HWND hWnd;
  UINT uID;
  UINT uFlags;  // NIF_*: which of the fields below count
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];  // NUL-terminated
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
static_assert(sizeof(NOTIFYICONDATAW) == 976);

struct ICONINFO {
  BOOL fIcon;  // TRUE: an icon, FALSE: a cursor
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};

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

inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GCLP_HICONSM = -34;

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x0001;
inline constexpr UINT NIF_ICON = 0x0002;
inline constexpr UINT NIF_TIP = 0x0004;

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;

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
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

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

// Sets the title; FALSE for an invalid window.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
// GWL_EXSTYLE, GWL_STYLE or GWLP_WNDPROC; 0 for an invalid window or index.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
// Returns the previous value; 0 (and nothing set) for an invalid window or
// index. A style change takes effect on screen with SetWindowPos and
// SWP_FRAMECHANGED.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
// GCLP_HICONSM: the small icon of the window's class, 0 when it has none.
ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex);
// Flags are RDW_*; the update region and rectangle may be null (the whole
// window).
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);

// --- Window classes, window procedures and posted messages ----------------------
// The executable's own module for a null name; 0 for any other name.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// Registers a class by name. 0 when cbSize is not 80, the name or the
// procedure is missing, or the name is registered already.
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
// A top-level window of a registered class, owned by the calling thread (whose
// message queue exists from then on); shown only with WS_VISIBLE. 0 when the
// class is not registered. Parent, menu and creation parameter are not
// supported and must be null.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, void* lpParam);
// The default handling of a message; answers 0 to everything the host sends.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Calls a window procedure (typically one replaced through GWLP_WNDPROC).
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Sends the message and waits for its answer. Only WM_SETICON is served
// (the icon a top-level window shows in window lists and pagers, which the
// window manager takes from its big and small icons alike; answers 0); the
// other messages answer 0 unhandled.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window's thread (for the calling thread when
// hWnd is null); DispatchMessageW hands it to the window's procedure. FALSE
// for an invalid window.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Makes the calling thread's GetMessageW return 0 once the messages before it
// are taken.
void PostQuitMessage(int nExitCode);

// --- Notification area and menus --------------------------------------------------
// NIM_ADD, NIM_MODIFY or NIM_DELETE of the icon (hWnd, uID). The icon's
// notifications are posted to hWnd as uCallbackMessage with wParam = uID and
// lParam = the mouse message (WM_MOUSEMOVE, WM_LBUTTONUP, …). FALSE when
// cbSize is not 976, the window is invalid, the icon exists already (add) or
// does not exist (modify, delete).
BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW* lpData);
HMENU CreatePopupMenu();
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
// Shows the menu with its top-left corner at (x, y) and returns when it
// closes; in the meantime the calling thread still answers messages sent to
// its windows. With TPM_RETURNCMD the result is the chosen item's id, 0 when
// the menu was dismissed; without it the choice is posted to hWnd as
// WM_COMMAND and the result tells whether there was one.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                    const RECT* prcRect);
BOOL DestroyMenu(HMENU hMenu);
// Not a Windows service: the menu a desktop shows by itself for the icon
// (hWnd, uID) when it is right-clicked, without asking the application (a
// StatusNotifierItem's exported menu on Linux desktops). The items are copied;
// a chosen one is posted to hWnd as WM_COMMAND with wParam = its id. Where the
// desktop leaves the menu to the application (Windows, XEmbed trays), the
// clicks are posted as usual and the copy is only kept. FALSE for an unknown
// icon or menu.
BOOL SetNotifyIconMenu(HWND hWnd, UINT uID, HMENU hMenu);

// --- Bitmaps and icons -------------------------------------------------------------
// A bitmap of nBitCount bits per pixel (1 or 32) on one plane; rows are padded
// to whole 16-bit words; lpBits may be null (all zeros). 0 on failure.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
// An icon from copies of the two bitmaps (the caller keeps and may delete
// them); 0 on failure.
HICON CreateIconIndirect(ICONINFO* piconinfo);
BOOL DeleteObject(HGDIOBJ ho);
// With IMAGE_ICON and LR_LOADFROMFILE + LR_DEFAULTSIZE and a zero size: the
// .ico file at the path, at the system's default icon size (32 × 32). 0 when
// the file is missing or is not an icon file.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);

// --- Input and focus --------------------------------------------------------------
BOOL GetCursorPos(POINT* lpPoint);
// Bit 0x8000 is set while the key or button is down.
SHORT GetAsyncKeyState(int vKey);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hWnd);
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach);
// Mouse capture for a window of this process, asked for from any thread. On
// the window's own thread these are Windows' calls. From another thread
// (where Windows itself would do nothing, capture being part of a thread's
// input) the request is carried to the window's thread, which makes it when
// it next takes its messages; SetCapture then returns 0, and ReleaseCapture
// releases the capture last asked for that way.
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
// Hands a message for a window to that window's procedure and returns its
// result; 0 for a thread message.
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

// The desktop's lock as a C++ lock, with the UI-thread rule checked in
// debug and test builds.
class SrwLock {
 public:
  void lock() {
#if !defined(NDEBUG) || defined(VESSA_CHECK_LOCK_RULE)
    if (detail::uiThread) detail::lockTakenOnUiThread();
#endif
    AcquireSRWLockExclusive(&lock_);
  }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// A lock of the host's window control: the host's one lock type
// (base/mutex.h) over the desktop's lock, so that the simulated desktop sees
// a thread that waits for it. Hold it through vessa::MutexLock.
using Lock = vessa::BasicMutex<SrwLock>;

// --- Backend notes ------------------------------------------------------------------
// Not a Windows service: where a backend chooses between ways of serving a
// service (the desktop's shortcut service or a key grab, one kind of tray or
// another), it says which in a line of text, once per choice. The lines go to
// `sink` (any thread may call it); those said before a sink is set are kept
// for it.
void SetBackendNoteSink(void (*sink)(const char* line));

// --- Threads --------------------------------------------------------------------
// Runs the function on a new thread of its own and returns at once; the thread
// ends when the function returns. Background tasks of the host start here so
// that a backend can account for them.
void startThread(std::function<void()> body);

}  // namespace os
