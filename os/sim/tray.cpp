// The notification area, popup menus, bitmaps and icons of the simulated
// desktop.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "os/sim/sim_internal.h"

namespace os {
using namespace sim::internal;

// --- Notification area and menus --------------------------------------------------

BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW* lpData) {
  State& s = S();
  MutexLock lock(s.mu);
  // A null lpData is still logged, with only the message code, since there are no fields to read.
  if (lpData == nullptr) {
    logCall(s, "Shell_NotifyIconW", {dwMessage});
    return FALSE;
  }
  logCall(s, "Shell_NotifyIconW",
          {dwMessage, H(lpData->hWnd), lpData->uID, lpData->uFlags, lpData->cbSize});
  // cbSize must equal this layer's own NOTIFYICONDATAW size exactly, and the owning window must
  // exist; otherwise nothing is changed.
  if (lpData->cbSize != sizeof(NOTIFYICONDATAW) || findWindow(s, lpData->hWnd) == nullptr) {
    return FALSE;
  }
  // Icons are keyed by the (hwnd, uID) pair. The lookup is done once and shared by every branch of
  // the switch below.
  auto it = std::find_if(s.trayIcons.begin(), s.trayIcons.end(), [&](const TrayIcon& t) {
    return t.hwnd == lpData->hWnd && t.id == lpData->uID;
  });
  // Only fields whose NIF_ flag is set are copied, so NIM_MODIFY leaves the others as they were.
  // On NIM_ADD the unflagged ones keep the zero, null and empty values of the new record.
  auto apply = [&](TrayIcon& t) {
    if (lpData->uFlags & NIF_MESSAGE) t.callbackMessage = lpData->uCallbackMessage;
    if (lpData->uFlags & NIF_ICON) t.icon = lpData->hIcon;
    if (lpData->uFlags & NIF_TIP) {
      const WCHAR* tip = lpData->szTip;
      // The tip is copied up to its first NUL, or the whole fixed array when it has none, so the
      // read never goes past szTip.
      t.tip.assign(tip, std::find(tip, tip + std::size(lpData->szTip), u'\0'));
    }
  };
  switch (dwMessage) {
    case NIM_ADD:
      // Adding a pair that already exists fails rather than replacing it. Modifying or deleting an
      // unknown pair also fails.
      if (it != s.trayIcons.end()) return FALSE;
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
  MutexLock lock(s.mu);
  logCall(s, "CreatePopupMenu", {});
  // When s.menuFail is set, creation returns null and no handle is taken.
  if (s.menuFail) return nullptr;
  HMENU menu = newHandle<HMENU>(s);
  // operator[] creates the empty item list for the new handle.
  s.menus[menu];
  return menu;
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "AppendMenuW", {P(hMenu), uFlags, static_cast<intptr_t>(uIDNewItem)});
  auto it = s.menus.find(hMenu);
  if (it == s.menus.end()) return FALSE;
  // Items are kept in append order. The id is stored as given, with no check for duplicates.
  it->second.push_back(MenuItem{uFlags, uIDNewItem, wideText(lpNewItem)});
  return TRUE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                    const RECT* prcRect) {
  State& s = S();
  MutexLock lock(s.mu);
  gate(s, "TrackPopupMenu");
  logCall(s, "TrackPopupMenu", {P(hMenu), uFlags, x, y, nReserved, H(hWnd), P(prcRect)});
  WindowRec* owner = findWindow(s, hWnd);
  // Only one popup can be tracked at a time. A call made while s.menu.open is set fails at once,
  // as do an unknown menu and an unknown owner.
  if (!s.menus.count(hMenu) || owner == nullptr || s.menu.open) return FALSE;
  // The owner's thread is read before the loop, and owner is not used again once the loop has
  // waited.
  DWORD ownerThread = owner->threadId;
  ThreadRec& rec = currentRec(s);
  // Publishing the open menu and waking every waiter on s.cv makes it visible to other threads.
  // The record starts with closed false and chosen 0.
  s.menu = MenuState{true, hMenu, hWnd, POINT{x, y}, currentThreadLocked(s), false, 0};
  s.cv.notify_all();
  for (;;) {  // the menu's own loop: answers sent messages until it closes
    // Each round first answers messages sent to this thread, so their senders are not held up
    // while the menu is open. It then blocks until woken and running again, and it leaves only
    // once s.menu.closed is set.
    serveIncoming(s, rec);
    if (s.menu.closed) break;
    block(s, rec, ThreadState::WaitingMessage);
    waitUntilRunning(s, rec);
  }
  // chosen is read before s.menu is reset. The reset clears open, which frees the slot for the
  // next TrackPopupMenu.
  UINT_PTR chosen = s.menu.chosen;
  s.menu = MenuState{};
  // With TPM_RETURNCMD the chosen id itself is returned, 0 when nothing was picked, and nothing is
  // posted. Otherwise a pick of id 7 posts WM_COMMAND with wParam 7 to the owner's thread and
  // returns TRUE.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen == 0) return FALSE;
  postLocked(s, ownerThread,
             MSG{hWnd, WM_COMMAND, chosen, 0, static_cast<DWORD>(nowLocked(s)), s.cursor, 0});
  return TRUE;
}

BOOL DestroyMenu(HMENU hMenu) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "DestroyMenu", {P(hMenu)});
  // erase returns the number removed, so an unknown or already destroyed menu gives FALSE.
  return s.menus.erase(hMenu) > 0 ? TRUE : FALSE;
}

BOOL SetNotifyIconMenu(HWND hWnd, UINT uID, HMENU hMenu) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "SetNotifyIconMenu", {H(hWnd), uID, P(hMenu)});
  auto menu = s.menus.find(hMenu);
  auto icon = std::find_if(s.trayIcons.begin(), s.trayIcons.end(),
                           [&](const TrayIcon& t) { return t.hwnd == hWnd && t.id == uID; });
  // The icon is found by the same (hwnd, uID) pair that Shell_NotifyIconW uses, and both it and
  // the menu must exist.
  if (menu == s.menus.end() || icon == s.trayIcons.end()) return FALSE;
  icon->desktopMenu = menu->second;
  return TRUE;
}

// The sink is atomic, so SetBackendNoteSink can replace it without taking the state mutex. It
// starts null.
std::atomic<void (*)(const char*)> sim::internal::gNoteSink{nullptr};

void SetBackendNoteSink(void (*sink)(const char* line)) { gNoteSink.store(sink); }

// --- Bitmaps and icons -------------------------------------------------------------

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "CreateBitmap", {nWidth, nHeight, nPlanes, nBitCount, P(lpBits)});
  // The accepted bitmaps have one plane, 1 or 32 bits per pixel, and sides from 1 to 4096.
  // s.bitmapFail forces a null result.
  if (s.bitmapFail || nWidth <= 0 || nHeight <= 0 || nWidth > 4096 || nHeight > 4096 ||
      nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
    return nullptr;
  }
  // Rows are padded to a multiple of 16 bits. Width 10 at 1 bit gives (10+15)/16*2 = 2 bytes per
  // row, and at 32 bits (320+15)/16*2 = 40 bytes.
  size_t stride = (static_cast<size_t>(nWidth) * nBitCount + 15) / 16 * 2;
  std::vector<uint8_t> bits(stride * nHeight, 0);
  // exactly stride*height bytes are read from lpBits, so the caller's buffer must use that padded
  // stride. Without lpBits the bitmap starts zeroed.
  if (lpBits != nullptr) {
    const auto* from = static_cast<const uint8_t*>(lpBits);
    std::copy(from, from + bits.size(), bits.begin());
  }
  HBITMAP h = newHandle<HBITMAP>(s);
  s.bitmaps[h] = BitmapRec{nWidth, nHeight, nBitCount, std::move(bits)};
  return h;
}

HICON CreateIconIndirect(ICONINFO* piconinfo) {
  State& s = S();
  MutexLock lock(s.mu);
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
  // The mask and colour bitmaps must have the same width and height.
  if (mask->second.width != c.width || mask->second.height != c.height) return nullptr;
  HICON h = newHandle<HICON>(s);
  // Pixels are kept only from a 32-bit colour bitmap, so a 1-bit colour bitmap gives an icon with
  // no pixels. The mask's bits are not stored and the path is left empty.
  s.icons[h] = Icon{c.width, c.height, c.bitCount == 32 ? c.bits : std::vector<uint8_t>{}, {}};
  return h;
}

BOOL DeleteObject(HGDIOBJ ho) {
  State& s = S();
  MutexLock lock(s.mu);
  logCall(s, "DeleteObject", {P(ho)});
  // Only bitmaps are looked up here, so any other handle, or a bitmap already deleted, returns
  // FALSE.
  return s.bitmaps.erase(static_cast<HBITMAP>(ho)) > 0 ? TRUE : FALSE;
}

namespace {

// Reads an unsigned little-endian value of 1 to 4 bytes: the bytes 01 02 read with bytes=2 give
// 0x0201. The range is not checked, so callers must make sure that at+bytes fits.
uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Checks an .ico file's header and directory and picks the image nearest to
// the wanted size; its (width, height), or (0, 0) when the file is no icon.
std::pair<int, int> pickIconImage(const std::string& file, int want) {
  // The header is 6 bytes (reserved 0, type 1, image count), and 16-byte directory entries follow
  // it.
  if (file.size() < 6 || le(file, 0, 2) != 0 || le(file, 2, 2) != 1) return {0, 0};
  size_t count = le(file, 4, 2);
  // For 3 images the file needs at least 6 + 48 = 54 bytes to hold the directory.
  if (count == 0 || file.size() < 6 + 16 * count) return {0, 0};
  std::pair<int, int> best{0, 0};
  int bestDistance = 1 << 30;
  for (size_t i = 0; i < count; ++i) {
    size_t e = 6 + 16 * i;
    // A stored width or height byte of 0 stands for 256.
    int width = static_cast<uint8_t>(file[e]) == 0 ? 256 : static_cast<uint8_t>(file[e]);
    int height = static_cast<uint8_t>(file[e + 1]) == 0 ? 256 : static_cast<uint8_t>(file[e + 1]);
    uint64_t size = le(file, e + 8, 4), offset = le(file, e + 12, 4);
    // Image data must lie inside the file and be at least 8 bytes long, which covers both checks
    // below. The 64-bit sum of two 32-bit values cannot wrap.
    if (size < 8 || offset + size > file.size()) return {0, 0};
    bool png = file.compare(offset, 8, "\x89PNG\r\n\x1a\n") == 0;
    bool dib = le(file, offset, 4) == 40;  // BITMAPINFOHEADER
    // One entry that is neither PNG nor a DIB rejects the whole file, not just that image.
    if (!png && !dib) return {0, 0};
    // The distance is summed over both sides. With want 32, both 48x48 and 16x16 score 32, and the
    // earlier entry wins because only a strictly smaller distance replaces best.
    int distance = std::abs(width - want) + std::abs(height - want);
    if (distance < bestDistance) best = {width, height}, bestDistance = distance;
  }
  return best;
}

}  // namespace

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  constexpr int kDefaultIconSize = 32;
  // The path is converted and the call logged first. The mutex is not held during the file read.
  std::string path = name != nullptr ? utf8(name) : std::string();
  {
    State& s = S();
    MutexLock lock(s.mu);
    logCall(s, "LoadImageW", {P(hInst), type, cx, cy, fuLoad});
  }
  // Only icons loaded from a file are supported. Resource loads, other image types and a null name
  // return null.
  if (name == nullptr || type != IMAGE_ICON || !(fuLoad & LR_LOADFROMFILE)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is only validated here and its nearest size picked, 32 when cx is 0. No pixels are
  // kept, because the icon records the path.
  auto [width, height] = pickIconImage(file, cx != 0 ? cx : kDefaultIconSize);
  if (width == 0) return nullptr;
  // A nonzero cx or cy replaces the picked size outright, so cx 48 with cy 0 gives 48x0. With both
  // 0, LR_DEFAULTSIZE forces 32x32; otherwise the picked image's size stays.
  if (cx != 0 || cy != 0) {
    width = cx, height = cy;
  } else if (fuLoad & LR_DEFAULTSIZE) {
    width = height = kDefaultIconSize;
  }
  State& s = S();
  MutexLock lock(s.mu);
  HICON h = newHandle<HICON>(s);
  s.icons[h] = Icon{width, height, {}, path};
  return h;
}

}  // namespace os
