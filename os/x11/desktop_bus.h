// The desktop services the X11 backend reaches over the session bus: the
// StatusNotifierItem form of the notification icon (status_notifier.cpp) and
// the global-shortcuts portal for hotkeys on Wayland sessions
// (shortcuts_portal.cpp). Everything here runs on the GTK thread, whose main
// loop delivers the bus's calls and signals; nothing waits for the bus there
// except the one short look-up in watcherPresent().
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "os/os.h"

namespace os::x11 {

// The session bus, connected on first use; null when there is none.
GDBusConnection* sessionBus();

// Hands a line to the backend-note sink (any thread). With `once`, a line
// said before is not said again.
void backendNote(const std::string& line, bool once);

namespace sni {

struct MenuEntry {
  UINT_PTR id;
  std::string label;
};

// What an item reports: a click (the mouse message the tray expects) and a
// chosen menu item.
struct Handlers {
  std::function<void(UINT mouseMessage)> click;
  std::function<void(UINT_PTR id)> command;
};

class Item;

// Whether org.kde.StatusNotifierWatcher is on the session bus. The first call
// asks the bus and starts watching the name; `changed` (set once, before)
// hears of every appearance and disappearance from then on.
bool watcherPresent();
void onWatcherChange(std::function<void(bool present)> changed);

// A new item registered with the watcher; null when there is no bus or the
// item's name or object cannot be had. `picture` may be null.
Item* create(Handlers handlers, GdkPixbuf* picture, const std::string& tip,
             const std::vector<MenuEntry>& menu);
void setPicture(Item* item, GdkPixbuf* picture);
// The tooltip's text, which is the item's title too.
void setTip(Item* item, const std::string& tip);
void setMenu(Item* item, const std::vector<MenuEntry>& menu);
void destroy(Item* item);

}  // namespace sni

namespace portal {

// Whether hotkeys go through the desktop's GlobalShortcuts portal: on a
// Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"), where
// an X grab only sees keys aimed at X windows.
bool wanted();

enum class Bound {
  kBound,        // the portal holds the chord
  kTaken,        // this process has bound the id or the chord already
  kUnavailable,  // no portal, no GlobalShortcuts interface, or it refused
};

// Any thread but the GTK thread. Binds the chord through the portal for
// (thread, hWnd, id); an activation posts WM_HOTKEY to the thread. Waits for
// the portal's answer. When it is unavailable the caller grabs the key
// itself.
Bound bind(DWORD threadId, HWND hWnd, int id, UINT modifiers, UINT vk);
// Closes the binding of (thread, hWnd, id); false when there is none.
bool unbind(DWORD threadId, HWND hWnd, int id);
// GTK thread: closes every binding of a thread that has ended.
void forgetThread(DWORD threadId);

// The portal's form of a chord: "CTRL+ALT+b", "SHIFT+F5", "LOGO+space".
std::string triggerOf(UINT modifiers, UINT vk);

}  // namespace portal

}  // namespace os::x11
