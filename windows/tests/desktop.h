// The reader's window seen from another process on a Win32 desktop: start
// the frame executable, find its window, press keys and buttons with
// SendInput, and wait for what should follow.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// clang-format off
#include <commctrl.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vessa::testing {

inline constexpr wchar_t kFrameClass[] = L"VessaReaderFrame";
inline constexpr wchar_t kTrayClass[] = L"VessaTrayMsgWnd";

// Polls until `done` holds or `ms` milliseconds have passed.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The folder this test program was started from; the frame executable is
// built beside it.
inline std::filesystem::path ownFolder() {
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

// A started process, ended (if it still runs) when this goes.
class Process {
 public:
  // Runs `exe` with `arguments`, with USERPROFILE set to `home`.
  Process(const std::filesystem::path& exe, const std::wstring& arguments,
          const std::filesystem::path& home) {
    std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
    std::wstring oldHome = env(L"USERPROFILE");
    ::SetEnvironmentVariableW(L"USERPROFILE", home.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ok_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info_);
    ::SetEnvironmentVariableW(L"USERPROFILE", oldHome.c_str());
    if (ok_) ::CloseHandle(info_.hThread);
  }
  ~Process() {
    if (!ok_) return;
    if (running()) ::TerminateProcess(info_.hProcess, 9);
    ::WaitForSingleObject(info_.hProcess, 5000);
    ::CloseHandle(info_.hProcess);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return ok_; }
  DWORD id() const { return info_.dwProcessId; }
  bool running() const { return ok_ && ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code once it has ended within `ms`, else -1.
  long exitCode(int ms) const {
    if (!ok_ || ::WaitForSingleObject(info_.hProcess, DWORD(ms)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return long(code);
  }

  // The process's top-level window of the given class, or null.
  HWND window(const wchar_t* className) const {
    struct Search {
      DWORD pid;
      const wchar_t* className;
      HWND found;
    } search{id(), className, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(hwnd, &pid);
          wchar_t name[64] = {};
          ::GetClassNameW(hwnd, name, 64);
          if (pid == s->pid && std::wstring(name) == s->className) {
            s->found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

 private:
  static std::wstring env(const wchar_t* name) {
    wchar_t value[32768];
    DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
    return std::wstring(value, n);
  }
  bool ok_ = false;
  PROCESS_INFORMATION info_{};
};

inline void sendKeys(const std::vector<WORD>& down) {
  std::vector<INPUT> inputs;
  for (WORD vk : down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = WORD(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    inputs.push_back(in);
  }
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *it;
    in.ki.wScan = WORD(::MapVirtualKeyW(*it, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  ::SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Whether another program holds the hotkey: registering it here is refused.
// When it is free this takes it for a moment only. The calling thread gets a
// message queue first, as a thread's hotkey needs.
inline bool chordIsTaken(UINT modifiers, UINT vk) {
  MSG queue;
  ::PeekMessageW(&queue, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  if (::RegisterHotKey(nullptr, 0xB055, modifiers | MOD_NOREPEAT, vk)) {
    ::UnregisterHotKey(nullptr, 0xB055);
    return false;
  }
  return ::GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED;
}

// Moves the pointer to (x, y) and sends the given button's press and release.
inline void clickAt(int x, int y, DWORD downFlag, DWORD upFlag) {
  ::SetCursorPos(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = downFlag;
  in[1].mi.dwFlags = upFlag;
  ::SendInput(2, in, sizeof(INPUT));
}

// Sends one button event (e.g. MOUSEEVENTF_LEFTDOWN) where the pointer is.
inline void sendButton(DWORD flag) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flag;
  ::SendInput(1, &in, sizeof(INPUT));
}

// Presses the left button at `from`, moves the pointer to `to` in steps (as
// a hand does, so the drag sees it move) and releases it there once
// `arrived` (the window has followed) has held for 400 ms, or after 4 s;
// returns whether it arrived.
inline bool dragFromTo(POINT from, POINT to, const std::function<bool()>& arrived) {
  // Moves with the button held go through SendInput too, as a mouse's do.
  auto moveTo = [](int x, int y) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = LONG((x * 65535LL + ::GetSystemMetrics(SM_CXSCREEN) / 2) /
                    (::GetSystemMetrics(SM_CXSCREEN) - 1));
    in.mi.dy = LONG((y * 65535LL + ::GetSystemMetrics(SM_CYSCREEN) / 2) /
                    (::GetSystemMetrics(SM_CYSCREEN) - 1));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &in, sizeof(INPUT));
  };
  ::SetCursorPos(from.x, from.y);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sendButton(MOUSEEVENTF_LEFTDOWN);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  constexpr int kSteps = 20;
  for (int i = 1; i <= kSteps; ++i) {
    moveTo(from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Under Wine the window's last moves may still be on their way through
  // the X window manager, whose late word on an earlier position Wine would
  // then take over whatever came after it (the snap included): the release
  // waits until the window has stayed there a while.
  auto since = std::chrono::steady_clock::now();
  bool there = waitFor(
      [&] {
        auto now = std::chrono::steady_clock::now();
        if (!arrived()) since = now;
        return now - since >= std::chrono::milliseconds(400);
      },
      4000);
  sendButton(MOUSEEVENTF_LEFTUP);
  return there;
}

// The work area of the monitor the window is on.
inline RECT workAreaOf(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

inline std::wstring titleOf(HWND hwnd) {
  wchar_t title[256] = {};
  ::GetWindowTextW(hwnd, title, 256);
  return title;
}

// The tooltip texts of the icons in the notification area, read as another
// program can read them under Wine: its desktop process keeps each docked
// icon in a top-level window of the class below, with a tooltip control
// owned by that window whose one tool is the icon window itself. A tooltip
// message's pointers are not carried between processes, so the record and
// the text buffer it asks with are placed in the desktop process's memory.
inline constexpr wchar_t kWineTrayIconClass[] = L"__winex11_tray_icon";

inline std::vector<std::wstring> trayTooltips() {
  struct Found {
    std::vector<std::pair<HWND, HWND>> tips;  // tooltip, icon window
  } found;
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(hwnd, name, 64);
        HWND owner = ::GetWindow(hwnd, GW_OWNER);
        wchar_t ownerName[64] = {};
        if (owner != nullptr) ::GetClassNameW(owner, ownerName, 64);
        if (std::wstring(name) == TOOLTIPS_CLASSW && std::wstring(ownerName) == kWineTrayIconClass)
          reinterpret_cast<Found*>(param)->tips.emplace_back(hwnd, owner);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  std::vector<std::wstring> texts;
  for (auto [tooltip, icon] : found.tips) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(tooltip, &pid);
    HANDLE process =
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) continue;
    struct Request {
      TTTOOLINFOW tool;
      wchar_t text[1024];  // the most a tooltip copies out
    };
    auto* remote = static_cast<Request*>(::VirtualAllocEx(
        process, nullptr, sizeof(Request), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (remote != nullptr) {
      auto local = std::make_unique<Request>();
      local->tool.cbSize = sizeof(TTTOOLINFOW);
      local->tool.hwnd = icon;
      local->tool.uId = reinterpret_cast<UINT_PTR>(icon);
      local->tool.lpszText = remote->text;
      DWORD_PTR result = 0;
      if (::WriteProcessMemory(process, remote, local.get(), sizeof(Request), nullptr) &&
          ::SendMessageTimeoutW(tooltip, TTM_GETTEXTW, std::size(local->text),
                                reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 5000,
                                &result) &&
          ::ReadProcessMemory(process, remote, local.get(), sizeof(Request), nullptr)) {
        local->text[std::size(local->text) - 1] = 0;
        texts.emplace_back(local->text);
      }
      ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    ::CloseHandle(process);
  }
  return texts;
}

inline RECT rectOf(HWND hwnd) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  return r;
}

}  // namespace vessa::testing

// Beside RECT itself, where GoogleTest's comparisons look for them.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
  return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
