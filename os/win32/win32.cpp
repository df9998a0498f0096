// The Windows backend: every call of the layer is the Win32 call of the same
// name. os.h copies Windows' names, layouts and values, so the work here is
// only to convert between the layer's types and <windows.h>'s; the checks
// below prove the records agree byte for byte.
//
// os.h comes first: <windows.h> defines many of its constant names as macros,
// which would otherwise rewrite os.h's own declarations.
#include "os/os.h"

// The layer's values of constants <windows.h> also defines, taken before its
// macros hide the layer's names.
namespace os::checked {
constexpr long long kLayerValues[] = {
    os::WM_HOTKEY,
    os::WM_SIZING,
    os::WM_EXITSIZEMOVE,
    os::WM_CONTEXTMENU,
    os::WM_MBUTTONDOWN,
    os::WS_EX_TOOLWINDOW,
    os::WS_EX_APPWINDOW,
    os::WS_POPUP,
    os::WS_VISIBLE,
    os::GWLP_WNDPROC,
    os::GWL_EXSTYLE,
    os::GCLP_HICONSM,
    os::SWP_FRAMECHANGED,
    os::SWP_NOACTIVATE,
    os::MOD_NOREPEAT,
    os::WH_MOUSE_LL,
    os::NIF_TIP,
    os::NIM_DELETE,
    os::TPM_RETURNCMD,
    os::LR_LOADFROMFILE,
    os::RDW_UPDATENOW,
    os::VK_F12,
    os::VK_RWIN,
    os::SW_RESTORE,
    os::MONITOR_DEFAULTTONEAREST,
};
}  // namespace os::checked
// clang-format off
#include "os/win32/windows_headers.h"
// clang-format on

#include <atomic>
#include <cstddef>
#include <iterator>
#include <set>
#include <thread>

#include "base/mutex.h"

namespace os {
namespace {

using checked::kLayerValues;

template <typename To, typename From>
To as(From from) {
  return reinterpret_cast<To>(from);
}

::HWND w(HWND h) { return as<::HWND>(h); }
HWND h(::HWND w) { return as<HWND>(w); }
::LPCWSTR w(LPCWSTR s) { return as<::LPCWSTR>(s); }

// The records the layer shares with Windows, checked field by field.
#define SAME_RECORD(os_type, win_type) \
  static_assert(sizeof(os::os_type) == sizeof(::win_type), #os_type " differs in size")
#define SAME_FIELD(os_type, win_type, field)                                   \
  static_assert(offsetof(os::os_type, field) == offsetof(::win_type, field) && \
                    sizeof(os::os_type::field) == sizeof(::win_type::field),   \
                #os_type "::" #field " differs")
SAME_RECORD(POINT, POINT);
SAME_RECORD(RECT, RECT);
SAME_FIELD(RECT, RECT, bottom);
SAME_RECORD(MONITORINFO, MONITORINFO);
SAME_FIELD(MONITORINFO, MONITORINFO, rcWork);
SAME_FIELD(MONITORINFO, MONITORINFO, dwFlags);
// Windows' MSG ends at pt; the layer's lPrivate lies in what is padding there
// and Windows never writes it.
SAME_FIELD(MSG, MSG, hwnd);
SAME_FIELD(MSG, MSG, message);
SAME_FIELD(MSG, MSG, wParam);
SAME_FIELD(MSG, MSG, lParam);
SAME_FIELD(MSG, MSG, time);
SAME_FIELD(MSG, MSG, pt);
static_assert(sizeof(os::MSG) >= sizeof(::MSG));
SAME_RECORD(MSLLHOOKSTRUCT, MSLLHOOKSTRUCT);
SAME_FIELD(MSLLHOOKSTRUCT, MSLLHOOKSTRUCT, mouseData);
SAME_FIELD(MSLLHOOKSTRUCT, MSLLHOOKSTRUCT, dwExtraInfo);
SAME_RECORD(WNDCLASSEXW, WNDCLASSEXW);
SAME_FIELD(WNDCLASSEXW, WNDCLASSEXW, lpfnWndProc);
SAME_FIELD(WNDCLASSEXW, WNDCLASSEXW, lpszClassName);
SAME_FIELD(WNDCLASSEXW, WNDCLASSEXW, hIconSm);
SAME_RECORD(NOTIFYICONDATAW, NOTIFYICONDATAW);
SAME_FIELD(NOTIFYICONDATAW, NOTIFYICONDATAW, uCallbackMessage);
SAME_FIELD(NOTIFYICONDATAW, NOTIFYICONDATAW, szTip);
SAME_FIELD(NOTIFYICONDATAW, NOTIFYICONDATAW, szInfo);
SAME_FIELD(NOTIFYICONDATAW, NOTIFYICONDATAW, guidItem);
SAME_FIELD(NOTIFYICONDATAW, NOTIFYICONDATAW, hBalloonIcon);
SAME_RECORD(ICONINFO, ICONINFO);
SAME_FIELD(ICONINFO, ICONINFO, hbmColor);
SAME_RECORD(SRWLOCK, SRWLOCK);
static_assert(sizeof(os::WCHAR) == sizeof(::WCHAR));
#undef SAME_FIELD
#undef SAME_RECORD

// The constants whose values the layer states itself, against Windows' own.
constexpr long long kWindowsValues[] = {
    WM_HOTKEY,        WM_SIZING,       WM_EXITSIZEMOVE,  WM_CONTEXTMENU, WM_MBUTTONDOWN,
    WS_EX_TOOLWINDOW, WS_EX_APPWINDOW, WS_POPUP,         WS_VISIBLE,     GWLP_WNDPROC,
    GWL_EXSTYLE,      GCLP_HICONSM,    SWP_FRAMECHANGED, SWP_NOACTIVATE, MOD_NOREPEAT,
    WH_MOUSE_LL,      NIF_TIP,         NIM_DELETE,       TPM_RETURNCMD,  LR_LOADFROMFILE,
    RDW_UPDATENOW,    VK_F12,          VK_RWIN,          SW_RESTORE,     MONITOR_DEFAULTTONEAREST,
};
static_assert(std::size(kWindowsValues) == std::size(kLayerValues));
constexpr bool sameValues() {
  for (size_t i = 0; i < std::size(kLayerValues); ++i)
    if (kLayerValues[i] != kWindowsValues[i]) return false;
  return true;
}
static_assert(sameValues(), "a constant of os.h differs from <windows.h>'s");

}  // namespace

// --- Windows and monitors -------------------------------------------------------
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  return ::EnumWindows(as<::WNDENUMPROC>(lpEnumFunc), lParam);
}
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  return ::GetWindowThreadProcessId(w(hWnd), as<LPDWORD>(lpdwProcessId));
}
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  return ::GetWindowTextW(w(hWnd), as<::LPWSTR>(lpString), nMaxCount);
}
BOOL ShowWindow(HWND hWnd, int nCmdShow) { return ::ShowWindow(w(hWnd), nCmdShow); }
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  return ::SetWindowPos(w(hWnd), w(hWndInsertAfter), X, Y, cx, cy, uFlags);
}
BOOL GetWindowRect(HWND hWnd, RECT* lpRect) {
  return ::GetWindowRect(w(hWnd), as<::RECT*>(lpRect));
}
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  return as<HMONITOR>(::MonitorFromWindow(w(hwnd), dwFlags));
}
BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi) {
  return ::GetMonitorInfoW(as<::HMONITOR>(hMonitor), as<::MONITORINFO*>(lpmi));
}
int GetSystemMetrics(int nIndex) { return ::GetSystemMetrics(nIndex); }
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) { return ::SetWindowTextW(w(hWnd), w(lpString)); }
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) { return ::GetWindowLongPtrW(w(hWnd), nIndex); }
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  return ::SetWindowLongPtrW(w(hWnd), nIndex, dwNewLong);
}
ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex) { return ::GetClassLongPtrW(w(hWnd), nIndex); }
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
  return ::RedrawWindow(w(hWnd), as<const ::RECT*>(lprcUpdate), as<::HRGN>(hrgnUpdate), flags);
}

// --- Window classes, window procedures and posted messages ----------------------
HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  return as<HMODULE>(::GetModuleHandleW(w(lpModuleName)));
}
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  return ::RegisterClassExW(as<const ::WNDCLASSEXW*>(lpwcx));
}
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, void* lpParam) {
  return h(::CreateWindowExW(dwExStyle, w(lpClassName), w(lpWindowName), dwStyle, X, Y, nWidth,
                             nHeight, w(hWndParent), as<::HMENU>(hMenu), as<::HINSTANCE>(hInstance),
                             lpParam));
}
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(w(hWnd), Msg, wParam, lParam);
}
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return ::CallWindowProcW(as<::WNDPROC>(lpPrevWndFunc), w(hWnd), Msg, wParam, lParam);
}
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(w(hWnd), Msg, wParam, lParam);
}
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(w(hWnd), Msg, wParam, lParam);
}
void PostQuitMessage(int nExitCode) { ::PostQuitMessage(nExitCode); }

// --- Notification area and menus --------------------------------------------------
BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW* lpData) {
  return ::Shell_NotifyIconW(dwMessage, as<::NOTIFYICONDATAW*>(lpData));
}
HMENU CreatePopupMenu() { return as<HMENU>(::CreatePopupMenu()); }
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  return ::AppendMenuW(as<::HMENU>(hMenu), uFlags, uIDNewItem, w(lpNewItem));
}
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                    const RECT* prcRect) {
  return ::TrackPopupMenu(as<::HMENU>(hMenu), uFlags, x, y, nReserved, w(hWnd),
                          as<const ::RECT*>(prcRect));
}
BOOL DestroyMenu(HMENU hMenu) { return ::DestroyMenu(as<::HMENU>(hMenu)); }
// Windows leaves the icon's menu to the application: the right click comes as
// a notification and the tray shows its own menu, so there is nothing to hand
// over.
BOOL SetNotifyIconMenu(HWND, UINT, HMENU hMenu) {
  return ::IsMenu(as<::HMENU>(hMenu)) ? TRUE : FALSE;
}

// --- Bitmaps and icons -------------------------------------------------------------
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  return as<HBITMAP>(::CreateBitmap(nWidth, nHeight, nPlanes, nBitCount, lpBits));
}
HICON CreateIconIndirect(ICONINFO* piconinfo) {
  return as<HICON>(::CreateIconIndirect(as<::ICONINFO*>(piconinfo)));
}
BOOL DeleteObject(HGDIOBJ ho) { return ::DeleteObject(ho); }
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  return ::LoadImageW(as<::HINSTANCE>(hInst), w(name), type, cx, cy, fuLoad);
}

// --- Input and focus --------------------------------------------------------------
BOOL GetCursorPos(POINT* lpPoint) { return ::GetCursorPos(as<::POINT*>(lpPoint)); }
SHORT GetAsyncKeyState(int vKey) { return ::GetAsyncKeyState(vKey); }
HWND GetForegroundWindow() { return h(::GetForegroundWindow()); }
BOOL SetForegroundWindow(HWND hWnd) { return ::SetForegroundWindow(w(hWnd)); }
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach) {
  return ::AttachThreadInput(idAttach, idAttachTo, fAttach);
}

namespace {

// Capture requests carried to the window's thread: a message posted to the
// window that a message hook of that thread turns into the call before the
// window procedure would see it (it sees WM_NULL), whichever procedure the
// window has. wParam 1 sets the capture, 0 releases it.
UINT captureRequest() {
  static const UINT message = ::RegisterWindowMessageW(L"VessaReader.CaptureRequest");
  return message;
}

LRESULT CALLBACK captureHook(int code, WPARAM removed, LPARAM lParam) {
  auto* message = as<::MSG*>(lParam);
  if (code == HC_ACTION && removed == PM_REMOVE && message->message == captureRequest()) {
    if (message->wParam != 0) {
      ::SetCapture(message->hwnd);
    } else if (::GetCapture() == message->hwnd) {
      ::ReleaseCapture();
    }
    message->message = WM_NULL;
  }
  return ::CallNextHookEx(nullptr, code, removed, lParam);
}

// The threads that have the hook: it is installed on a thread's first
// request and lives as long as the thread.
struct HookedThreads {
  vessa::Mutex mu;
  std::set<DWORD> threads GUARDED_BY(mu);
};

bool hookThread(DWORD thread) {
  static HookedThreads hooked;
  vessa::MutexLock lock(hooked.mu);
  if (hooked.threads.count(thread) != 0) return true;
  // A thread of another process cannot be hooked without a DLL: its windows
  // are not this process's to capture for anyway.
  if (::SetWindowsHookExW(WH_GETMESSAGE, captureHook, nullptr, thread) == nullptr) return false;
  hooked.threads.insert(thread);
  return true;
}

// The window whose capture was last asked for from another thread.
std::atomic<::HWND> gCarriedCapture{nullptr};

}  // namespace

HWND SetCapture(HWND hWnd) {
  ::HWND window = w(hWnd);
  DWORD owner = ::GetWindowThreadProcessId(window, nullptr);
  if (owner == 0 || owner == ::GetCurrentThreadId()) return h(::SetCapture(window));
  if (!hookThread(owner)) return nullptr;
  gCarriedCapture = window;
  ::PostMessageW(window, captureRequest(), 1, 0);
  return nullptr;
}
BOOL ReleaseCapture() {
  ::HWND window = gCarriedCapture.exchange(nullptr);
  if (window == nullptr || ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId())
    return ::ReleaseCapture();
  return ::PostMessageW(window, captureRequest(), 0, 0);
}

// --- Processes and threads --------------------------------------------------------
DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }
DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }

// --- Hotkeys, hooks and message queues ----------------------------------------------
BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  // A hotkey without a window is posted to the registering thread's message
  // queue, so that thread needs one. Wine 8's server records the queue the
  // thread has at registration, none if it has none yet, and dereferences it
  // when the chord is pressed: the whole server crashes. Making the queue
  // first (a peek that removes nothing) avoids that; on Windows it changes
  // nothing. Can go once Wine 8 is no longer a target.
  if (hWnd == nullptr) {
    ::MSG queue;
    ::PeekMessageW(&queue, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  }
  return ::RegisterHotKey(w(hWnd), id, fsModifiers, vk);
}
BOOL UnregisterHotKey(HWND hWnd, int id) { return ::UnregisterHotKey(w(hWnd), id); }
BOOL GetMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  return ::GetMessageW(as<::MSG*>(lpMsg), w(hWnd), wMsgFilterMin, wMsgFilterMax);
}
BOOL PeekMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  return ::PeekMessageW(as<::MSG*>(lpMsg), w(hWnd), wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}
BOOL TranslateMessage(const MSG* lpMsg) { return ::TranslateMessage(as<const ::MSG*>(lpMsg)); }
LRESULT DispatchMessageW(const MSG* lpMsg) { return ::DispatchMessageW(as<const ::MSG*>(lpMsg)); }
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return ::PostThreadMessageW(idThread, Msg, wParam, lParam);
}
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId) {
  return as<HHOOK>(
      ::SetWindowsHookExW(idHook, as<::HOOKPROC>(lpfn), as<::HINSTANCE>(hmod), dwThreadId));
}
BOOL UnhookWindowsHookEx(HHOOK hhk) { return ::UnhookWindowsHookEx(as<::HHOOK>(hhk)); }
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
  return ::CallNextHookEx(as<::HHOOK>(hhk), nCode, wParam, lParam);
}

// --- Time -----------------------------------------------------------------------
ULONGLONG GetTickCount64() { return ::GetTickCount64(); }
void Sleep(DWORD dwMilliseconds) { ::Sleep(dwMilliseconds); }

// --- Locks --------------------------------------------------------------------------
void AcquireSRWLockExclusive(SRWLOCK* SRWLock) {
  ::AcquireSRWLockExclusive(as<::PSRWLOCK>(SRWLock));
}
void ReleaseSRWLockExclusive(SRWLOCK* SRWLock) {
  ::ReleaseSRWLockExclusive(as<::PSRWLOCK>(SRWLock));
}

// --- Threads --------------------------------------------------------------------
void startThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

// This backend serves every service one way: it has nothing to note.
void SetBackendNoteSink(void (*)(const char*)) {}

}  // namespace os

namespace os {
namespace {

// Sharp text at every scale: per-monitor awareness v2 (Windows 10 1703 on),
// else the system's scale (Vista on). The manifest asks for the same; this
// covers a start without it. Runs before main in every program that uses the
// backend.
const bool kDpiAware = [] {
  using SetContext = ::BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (::HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    auto set =
        as<SetContext>(as<void (*)()>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set != nullptr && set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
    if (::GetLastError() == ERROR_ACCESS_DENIED) return true;  // set already, by the manifest
  }
  return ::SetProcessDPIAware() != FALSE;
}();

}  // namespace
}  // namespace os
