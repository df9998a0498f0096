// The tray's pieces below its public header, for its own files and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/os.h"
#include "tray/tray.h"

namespace tray {

// The callback message of the notification icon.
inline constexpr os::UINT WM_TRAYICON = os::WM_APP + 1;
inline constexpr os::UINT kTrayIconId = 1;
inline constexpr os::UINT_PTR kMenuOpenWindow = 1001;
inline constexpr os::UINT_PTR kMenuExit = 1002;
inline constexpr char kAppTitle[] = "Vessa阅读器";
inline constexpr char kDebugLogName[] = "tray_debug.log";
inline constexpr char kCrashLogName[] = "tray_crash.log";

// The calling thread's stack, one frame a line, for the crash log.
std::string stackTrace();
// Appends the line to the log file in one write, so that lines of several
// threads or processes never mix; creates the file when missing. Failures
// are dropped: a log must never stop the tray.
void appendLine(const std::string& path, std::string_view line);
inline constexpr char kDisguiseIconName[] = "disguise.ico";

// --- State shared with the disguise (tray.cpp) -----------------------------
os::HWND trayHwnd();
os::HWND trayMainHwnd();  // the reader window as the tray found it, or 0
os::HICON currentTrayIcon();
void setCurrentTrayIcon(os::HICON icon);
os::HICON initialTrayIcon();
Host* trayHost();

// The tray thread's body, under its crash guard.
void trayLoop();
void hideFromTaskbar(os::HWND window);
os::LRESULT mainWndProcCallback(os::HWND window, os::UINT message, os::WPARAM wParam,
                                os::LPARAM lParam);
os::LRESULT wndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam);
void showTrayMenu();
void addTrayIcon(os::HWND window, os::HICON icon, std::string_view tip);
void modifyTrayIcon(os::HICON icon, std::string_view tip);
void deleteTrayIcon();

// UTF-8 to UTF-16; each byte of a broken sequence becomes U+FFFD.
std::u16string utf16(std::string_view text);
// Fills a tooltip field: the text and its NUL, cut after 127 units (inside a
// surrogate pair too); the rest keeps its zeros. A NUL inside the text ends
// the tooltip there.
void copyUTF16(os::WCHAR (&dest)[128], std::string_view text);
// Appends one printf-style line to the debug log in the config folder.
void trayDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Icons (icons.cpp) --------------------------------------------------------
inline constexpr int kIconSize = 32;
inline constexpr size_t kIconBytes = kIconSize * kIconSize * 4;

// A 32 × 32 icon from 4096 bytes of blue, green, red, alpha rows; 0 on failure.
os::HICON buildIcon(const uint8_t* pixels);
os::HICON makeReaderIcon();
os::HICON makeSolidCircleIcon(uint8_t red, uint8_t green, uint8_t blue);
os::HICON makePngIcon(std::string_view png);
// The reader window's class icon, else the built-in reader icon.
os::HICON defaultTrayIcon();
void forgetIconsForTests();

// The built-in images.
std::string_view readerIconBitmap();
std::string_view edgePng();
std::string_view wechatPng();

// --- Disguise (disguise.cpp) --------------------------------------------------
// Applies the disguise asked for before the tray had its window and icon.
void applyPendingDisguise();
void resetDisguiseForTests();

// --- For tests ----------------------------------------------------------------
// How the menu's exit item ends the process (std::_Exit by default).
void setProcessExit(void (*exitProcess)(int));
// Forgets every handle, the host, the cooldown and the pending disguise; the
// tray thread must have ended.
void resetForTests();

}  // namespace tray
