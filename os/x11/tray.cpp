// The tray's services on X11: the layer's own windows (the tray's hidden
// window has nothing to show, so it is no X window), window classes and
// posted messages, the notification icon as GTK's status icon (an XEmbed
// icon, which trays such as trayer, XFCE's, MATE's, LXDE's and KDE's xembed
// proxy embed), popup menus as GTK menus, and bitmaps and icons, an icon
// being a GdkPixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "base/mutex.h"
#include "os/x11/desktop_bus.h"
#include "os/x11/x11_internal.h"

namespace os {
namespace x11 {
namespace {

// Above every X window id (those are 32-bit).
constexpr uintptr_t kLayerWindowBase = uintptr_t{1} << 40;

struct ClassRec {
  WNDPROC proc;
  HICON smallIcon;
};

struct LayerWindow {
  DWORD threadId;
  std::u16string className;
  std::u16string title;
  RECT rect;
  bool visible;
  DWORD exStyle;
  DWORD style;
  WNDPROC proc;
};

// Pure data, used from any thread under one lock; no procedure runs under it.
struct Registry {
  vessa::Mutex mu;
  std::map<std::u16string, ClassRec> classes GUARDED_BY(mu);
  ATOM nextAtom GUARDED_BY(mu) = 0xC000;
  std::map<HWND, LayerWindow> windows GUARDED_BY(mu);
  uintptr_t nextWindow GUARDED_BY(mu) = kLayerWindowBase;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

std::string toUtf8(const std::u16string& text) {
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.c_str()),
                                static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
  std::string out = utf8 != nullptr ? utf8 : "";
  g_free(utf8);
  return out;
}

}  // namespace

bool isLayerWindow(HWND h) { return reinterpret_cast<uintptr_t>(h) >= kLayerWindowBase; }

bool layerWindowInfo(HWND h, LayerWindowInfo* out) {
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return false;
  *out =
      LayerWindowInfo{it->second.threadId, it->second.title, it->second.rect, it->second.visible};
  return true;
}

std::vector<HWND> layerWindows() {
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  std::vector<HWND> out;
  for (const auto& [h, w] : r.windows) out.push_back(h);
  return out;
}

BOOL showLayerWindow(HWND h, int nCmdShow) {
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return FALSE;
  bool was = it->second.visible;
  it->second.visible = nCmdShow != SW_HIDE;
  return was ? TRUE : FALSE;
}

BOOL placeLayerWindow(HWND h, int x, int y, int cx, int cy, UINT flags) {
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return FALSE;
  RECT& rect = it->second.rect;
  if (!(flags & SWP_NOMOVE))
    rect = RECT{x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
  if (!(flags & SWP_NOSIZE)) rect = RECT{rect.left, rect.top, rect.left + cx, rect.top + cy};
  return TRUE;
}

bool layerWindowLong(HWND h, int index, LONG_PTR* value) {
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return false;
  switch (index) {
    case GWL_EXSTYLE:
      *value = it->second.exStyle;
      return true;
    case GWL_STYLE:
      *value = it->second.style | (it->second.visible ? WS_VISIBLE : 0);
      return true;
    case GWLP_WNDPROC:
      *value = reinterpret_cast<LONG_PTR>(it->second.proc);
      return true;
    default:
      return false;
  }
}

bool setLayerWindowLong(HWND h, int index, LONG_PTR value, LONG_PTR* previous) {
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return false;
  switch (index) {
    case GWL_EXSTYLE:
      *previous = it->second.exStyle;
      it->second.exStyle = static_cast<DWORD>(value);
      return true;
    case GWL_STYLE:
      *previous = it->second.style;
      it->second.style = static_cast<DWORD>(value);
      return true;
    case GWLP_WNDPROC:
      if (value == 0) return false;
      *previous = reinterpret_cast<LONG_PTR>(it->second.proc);
      it->second.proc = reinterpret_cast<WNDPROC>(value);
      return true;
    default:
      return false;
  }
}

bool setLayerWindowText(HWND h, std::u16string title) {
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return false;
  it->second.title = std::move(title);
  return true;
}

namespace {

// The thread a message for `h` goes to: a layer window's owner, the GTK
// thread for the reader's own windows; 0 for an invalid window.
DWORD ownerThread(HWND h) {
  if (LayerWindowInfo info; layerWindowInfo(h, &info)) return info.threadId;
  if (isLayerWindow(h)) return 0;
  return onGtk([w = xid(h)] { return ownWindow(w) != nullptr ? gtkThreadId() : DWORD{0}; });
}

// --- Icons and bitmaps ----------------------------------------------------------

struct Bitmap {
  int width;
  int height;
  UINT bits;                  // 1 or 32
  std::vector<uint8_t> data;  // rows padded to 16 bits, top row first
  size_t stride() const { return ((static_cast<size_t>(width) * bits + 15) / 16) * 2; }
};

struct Icon {
  GdkPixbuf* pixbuf;  // owned
};

struct Objects {
  vessa::Mutex mu;
  std::set<Bitmap*> bitmaps GUARDED_BY(mu);
  std::set<Icon*> icons GUARDED_BY(mu);
};
Objects& objects() {
  static auto* o = new Objects;
  return *o;
}

HICON iconFromPixbuf(GdkPixbuf* pixbuf) {  // takes the reference
  auto* icon = new Icon{pixbuf};
  Objects& o = objects();
  vessa::MutexLock lock(o.mu);
  o.icons.insert(icon);
  return reinterpret_cast<HICON>(icon);
}

// A new reference to the icon's picture, or null for an unknown icon.
GdkPixbuf* pixbufOf(HICON h) {
  auto* icon = reinterpret_cast<Icon*>(h);
  Objects& o = objects();
  vessa::MutexLock lock(o.mu);
  if (!o.icons.count(icon)) return nullptr;
  return GDK_PIXBUF(g_object_ref(icon->pixbuf));
}

bool copyBitmap(HBITMAP h, Bitmap* out) {
  auto* b = reinterpret_cast<Bitmap*>(h);
  Objects& o = objects();
  vessa::MutexLock lock(o.mu);
  if (!o.bitmaps.count(b)) return false;
  *out = *b;
  return true;
}

// --- The notification icons (GTK thread) ------------------------------------------
// An icon is a StatusNotifierItem (desktop_bus.h) while the session bus has a
// StatusNotifierWatcher, and GTK's XEmbed status icon otherwise; it moves
// between the two as the watcher comes and goes. GtkStatusIcon is GTK 3's
// XEmbed tray icon; GTK marks it deprecated in favour of desktop-specific
// protocols that the XEmbed trays named above lack.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct TrayIcon {
  GtkStatusIcon* status;  // the XEmbed form, or null
  HWND window;
  UINT id;
  UINT callback;
  sni::Item* item = nullptr;     // the StatusNotifierItem form, or null
  GdkPixbuf* picture = nullptr;  // owned; what either form shows
  std::string tip;
  std::vector<sni::MenuEntry> menu;
};

std::map<std::pair<HWND, UINT>, TrayIcon*>& trayIcons() {
  static auto* icons = new std::map<std::pair<HWND, UINT>, TrayIcon*>;
  return *icons;
}

void notify(TrayIcon* icon, UINT mouseMessage) {
  PostMessageW(icon->window, icon->callback, icon->id, mouseMessage);
}

// The press of the right button on an icon while that button is still down
// (GTK thread only). A menu shown meanwhile is shown for this press, so that
// its release is taken as the end of the click that opened the menu, not as
// a click in the menu.
GdkEvent* heldRightPress = nullptr;

void forgetRightPress() {
  if (heldRightPress != nullptr) gdk_event_free(heldRightPress);
  heldRightPress = nullptr;
}

gboolean onIconPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<TrayIcon*>(data);
  if (event->button == 1) {
    notify(icon, event->type == GDK_2BUTTON_PRESS ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN);
  } else if (event->button == 3 && event->type == GDK_BUTTON_PRESS) {
    forgetRightPress();
    heldRightPress = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    notify(icon, WM_RBUTTONDOWN);
  }
  return TRUE;
}

gboolean onIconRelease(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<TrayIcon*>(data);
  if (event->button == 1) notify(icon, WM_LBUTTONUP);
  if (event->button == 3) {
    forgetRightPress();
    notify(icon, WM_RBUTTONUP);
  }
  return TRUE;
}

// The pointer over the icon. A status icon reports no motion of its own; GTK
// asks for the tooltip as the pointer rests on and moves over it.
gboolean onIconHover(GtkStatusIcon* status, gint, gint, gboolean, GtkTooltip* tooltip,
                     gpointer data) {
  notify(static_cast<TrayIcon*>(data), WM_MOUSEMOVE);
  gchar* text = gtk_status_icon_get_tooltip_text(status);
  if (text == nullptr || *text == '\0') {
    g_free(text);
    return FALSE;
  }
  gtk_tooltip_set_text(tooltip, text);
  g_free(text);
  return TRUE;
}

void setIconFace(TrayIcon* icon, GdkPixbuf* picture, const std::string* tip) {
  if (picture != nullptr) {
    g_object_ref(picture);
    if (icon->picture != nullptr) g_object_unref(icon->picture);
    icon->picture = picture;
  }
  if (tip != nullptr) icon->tip = *tip;
  if (icon->status != nullptr) {
    if (picture != nullptr) gtk_status_icon_set_from_pixbuf(icon->status, picture);
    if (tip != nullptr) {
      gtk_status_icon_set_tooltip_text(icon->status, tip->c_str());
      gtk_status_icon_set_title(icon->status, tip->c_str());
    }
  }
  if (icon->item != nullptr) {
    if (picture != nullptr) sni::setPicture(icon->item, picture);
    if (tip != nullptr) sni::setTip(icon->item, *tip);
  }
}

void showAsStatusIcon(TrayIcon* icon) {
  icon->status = gtk_status_icon_new();
  if (icon->picture != nullptr) gtk_status_icon_set_from_pixbuf(icon->status, icon->picture);
  gtk_status_icon_set_tooltip_text(icon->status, icon->tip.c_str());
  gtk_status_icon_set_title(icon->status, icon->tip.c_str());
  gtk_status_icon_set_has_tooltip(icon->status, TRUE);
  if (icon->callback != 0) {
    g_signal_connect(icon->status, "button-press-event", G_CALLBACK(onIconPress), icon);
    g_signal_connect(icon->status, "button-release-event", G_CALLBACK(onIconRelease), icon);
    g_signal_connect(icon->status, "query-tooltip", G_CALLBACK(onIconHover), icon);
  }
  gtk_status_icon_set_visible(icon->status, TRUE);
}

void hideStatusIcon(TrayIcon* icon) {
  if (icon->status == nullptr) return;
  gtk_status_icon_set_visible(icon->status, FALSE);
  g_signal_handlers_disconnect_by_data(icon->status, icon);
  g_object_unref(icon->status);
  icon->status = nullptr;
}

// The StatusNotifierItem form; false when the item cannot be made.
bool showAsItem(TrayIcon* icon) {
  sni::Handlers handlers;
  if (icon->callback != 0) {
    handlers.click = [icon](UINT message) { notify(icon, message); };
    handlers.command = [window = icon->window](UINT_PTR id) {
      PostMessageW(window, WM_COMMAND, id, 0);
    };
  }
  icon->item = sni::create(std::move(handlers), icon->picture, icon->tip, icon->menu);
  return icon->item != nullptr;
}

// Gives the icon the form the desktop shows now.
void placeIcon(TrayIcon* icon) {
  if (sni::watcherPresent()) {
    if (icon->item == nullptr && showAsItem(icon)) {
      hideStatusIcon(icon);
      backendNote("tray: a StatusNotifierItem (the session bus has a StatusNotifierWatcher)",
                  false);
    }
  } else {
    if (icon->item != nullptr) {
      sni::destroy(icon->item);
      icon->item = nullptr;
    }
  }
  if (icon->item == nullptr && icon->status == nullptr) {
    showAsStatusIcon(icon);
    backendNote("tray: an XEmbed icon (no StatusNotifierWatcher on the session bus)", false);
  }
}

BOOL addIcon(HWND window, UINT id, UINT flags, UINT callback, GdkPixbuf* picture,
             const std::string& tip) {
  auto key = std::make_pair(window, id);
  if (trayIcons().count(key) || gdk_display_get_default() == nullptr) return FALSE;
  auto* icon = new TrayIcon;
  icon->status = nullptr;
  icon->window = window;
  icon->id = id;
  icon->callback = (flags & NIF_MESSAGE) ? callback : 0;
  setIconFace(icon, picture, (flags & NIF_TIP) ? &tip : nullptr);
  static bool watching = [] {
    sni::onWatcherChange([](bool) {
      for (auto& [key, each] : trayIcons()) placeIcon(each);
    });
    return true;
  }();
  (void)watching;
  placeIcon(icon);
  trayIcons()[key] = icon;
  return TRUE;
}

BOOL modifyIcon(HWND window, UINT id, UINT flags, GdkPixbuf* picture, const std::string& tip) {
  auto it = trayIcons().find(std::make_pair(window, id));
  if (it == trayIcons().end()) return FALSE;
  setIconFace(it->second, (flags & NIF_ICON) ? picture : nullptr,
              (flags & NIF_TIP) ? &tip : nullptr);
  return TRUE;
}

BOOL deleteIcon(HWND window, UINT id) {
  auto it = trayIcons().find(std::make_pair(window, id));
  if (it == trayIcons().end()) return FALSE;
  TrayIcon* icon = it->second;
  trayIcons().erase(it);
  hideStatusIcon(icon);
  sni::destroy(icon->item);
  if (icon->picture != nullptr) g_object_unref(icon->picture);
  delete icon;
  return TRUE;
}

BOOL setIconMenu(HWND window, UINT id, std::vector<sni::MenuEntry> menu) {
  auto it = trayIcons().find(std::make_pair(window, id));
  if (it == trayIcons().end()) return FALSE;
  it->second->menu = std::move(menu);
  sni::setMenu(it->second->item, it->second->menu);
  return TRUE;
}

G_GNUC_END_IGNORE_DEPRECATIONS

// --- Menus ------------------------------------------------------------------------

struct MenuItem {
  UINT_PTR id;
  std::string text;
};
struct Menu {
  std::vector<MenuItem> items;
};
struct Menus {
  vessa::Mutex mu;
  std::set<Menu*> live GUARDED_BY(mu);
};
Menus& menus() {
  static auto* m = new Menus;
  return *m;
}

// What a shown menu reports back: the chosen id, once it has closed.
struct MenuRun {
  UINT_PTR chosen = 0;
  bool finished = false;
  std::shared_ptr<std::promise<UINT_PTR>> done;
  GtkWidget* widget = nullptr;
};

gboolean finishMenu(gpointer data) {
  auto* run = static_cast<MenuRun*>(data);
  if (!run->finished) {
    run->finished = true;
    run->done->set_value(run->chosen);
    gtk_widget_destroy(run->widget);
    delete run;
  }
  return G_SOURCE_REMOVE;
}

// GTK thread: shows the menu with its top-left corner at (x, y) on the root
// window; the promise gets the chosen id when it closes.
void showMenu(const std::vector<MenuItem>& items, int x, int y,
              std::shared_ptr<std::promise<UINT_PTR>> done) {
  GdkWindow* root = gdk_display_get_default() != nullptr ? gdk_get_default_root_window() : nullptr;
  if (root == nullptr) {
    done->set_value(0);
    return;
  }
  auto* run = new MenuRun{0, false, std::move(done), gtk_menu_new()};
  for (const MenuItem& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data(G_OBJECT(entry), "vessa-id", reinterpret_cast<gpointer>(item.id));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* e, gpointer data) {
                       static_cast<MenuRun*>(data)->chosen =
                           reinterpret_cast<UINT_PTR>(g_object_get_data(G_OBJECT(e), "vessa-id"));
                     }),
                     run);
    gtk_menu_shell_append(GTK_MENU_SHELL(run->widget), entry);
  }
  gtk_widget_show_all(run->widget);
  // The menu closes before a chosen item is activated: the answer waits for
  // the loop to come round once more.
  g_signal_connect(run->widget, "deactivate",
                   G_CALLBACK(+[](GtkMenuShell*, gpointer data) { g_idle_add(finishMenu, data); }),
                   run);
  int s = std::max(1, gdk_window_get_scale_factor(root));
  GdkRectangle at{x / s, y / s, 1, 1};
  // The menu takes the pointer and keyboard with the device of a click. While
  // the right button that asked for it is still held on an icon, that press
  // is the menu's: with its time, the menu takes the button's release within
  // half a second as the end of that click and stays open, and a release
  // over an item after a drag chooses it. Otherwise the click has long been
  // handled, and the menu gets a press of its own.
  GdkEvent* trigger = heldRightPress;
  heldRightPress = nullptr;
  if (trigger == nullptr) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 3;
    gdk_event_set_device(
        trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  }
  gtk_menu_popup_at_rect(GTK_MENU(run->widget), root, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(run->widget)) finishMenu(run);  // could not be shown
}

}  // namespace
}  // namespace x11

using namespace x11;

// --- Window classes, procedures and posted messages ----------------------------------

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  static char self;  // any address of the executable's own
  return lpModuleName == nullptr ? reinterpret_cast<HMODULE>(&self) : nullptr;
}

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  if (lpwcx == nullptr || lpwcx->cbSize != sizeof(WNDCLASSEXW) || lpwcx->lpfnWndProc == nullptr ||
      lpwcx->lpszClassName == nullptr || lpwcx->lpszClassName[0] == 0)
    return 0;
  Registry& r = registry();
  vessa::MutexLock lock(r.mu);
  std::u16string name = lpwcx->lpszClassName;
  if (r.classes.count(name)) return 0;
  r.classes[name] = ClassRec{lpwcx->lpfnWndProc, lpwcx->hIconSm};
  return r.nextAtom++;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE,
                     void* lpParam) {
  if (lpClassName == nullptr || hWndParent != nullptr || hMenu != nullptr || lpParam != nullptr)
    return nullptr;
  HWND h;
  {
    Registry& r = registry();
    vessa::MutexLock lock(r.mu);
    auto cls = r.classes.find(lpClassName);
    if (cls == r.classes.end()) return nullptr;
    h = reinterpret_cast<HWND>(r.nextWindow);
    r.nextWindow += 0x10;
    r.windows[h] = LayerWindow{GetCurrentThreadId(),
                               lpClassName,
                               lpWindowName != nullptr ? lpWindowName : u"",
                               RECT{X, Y, X + nWidth, Y + nHeight},
                               (dwStyle & WS_VISIBLE) != 0,
                               dwExStyle,
                               dwStyle & ~WS_VISIBLE,
                               cls->second.proc};
  }
  ensureQueue();
  return h;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc != nullptr ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM, LPARAM lParam) {
  if (Msg != WM_SETICON || isLayerWindow(hWnd)) return 0;
  GdkPixbuf* picture = pixbufOf(reinterpret_cast<HICON>(lParam));
  if (picture == nullptr) return 0;
  // GTK keeps one icon list per window (_NET_WM_ICON), whichever size is asked.
  onGtk([w = xid(hWnd), picture] {
    if (GtkWindow* own = ownWindow(w)) gtk_window_set_icon(own, picture);
    return 0;
  });
  g_object_unref(picture);
  return 0;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  POINT cursor{0, 0};
  MSG msg{hWnd, Msg, wParam, lParam, static_cast<DWORD>(GetTickCount64()), cursor, 0};
  if (hWnd == nullptr) return postToThread(GetCurrentThreadId(), msg) ? TRUE : FALSE;
  DWORD owner = ownerThread(hWnd);
  if (owner == 0) return FALSE;
  if (owner == gtkThreadId()) {
    // The reader's windows are served by GTK's loop: the message goes to
    // their procedure there.
    post([msg] { DispatchMessageW(&msg); });
    return TRUE;
  }
  return postToThread(owner, msg) ? TRUE : FALSE;
}

void PostQuitMessage(int nExitCode) {
  ensureQueue();
  MSG msg{nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0, static_cast<DWORD>(GetTickCount64()),
          {0, 0},  0};
  postToThread(GetCurrentThreadId(), msg);
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;  // a thread message
  WNDPROC proc = nullptr;
  if (isLayerWindow(lpMsg->hwnd)) {
    LONG_PTR value = 0;
    if (layerWindowLong(lpMsg->hwnd, GWLP_WNDPROC, &value)) proc = reinterpret_cast<WNDPROC>(value);
  } else {
    proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(lpMsg->hwnd, GWLP_WNDPROC));
  }
  return proc != nullptr ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex) {
  if (nIndex != GCLP_HICONSM) return 0;
  if (isLayerWindow(hWnd)) {
    Registry& r = registry();
    vessa::MutexLock lock(r.mu);
    auto it = r.windows.find(hWnd);
    if (it == r.windows.end()) return 0;
    auto cls = r.classes.find(it->second.className);
    return cls == r.classes.end() ? 0 : reinterpret_cast<ULONG_PTR>(cls->second.smallIcon);
  }
  // The reader window's own icon, the one its title and the task list show.
  GdkPixbuf* picture = onGtk([w = xid(hWnd)]() -> GdkPixbuf* {
    GtkWindow* own = ownWindow(w);
    GdkPixbuf* icon = own != nullptr ? gtk_window_get_icon(own) : nullptr;
    return icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr;
  });
  if (picture == nullptr) return 0;
  // One handle per window for as long as the picture stays the same.
  struct Handles {
    vessa::Mutex mu;
    std::map<HWND, HICON> byWindow GUARDED_BY(mu);
  };
  static auto* handles = new Handles;
  vessa::MutexLock lock(handles->mu);
  auto it = handles->byWindow.find(hWnd);
  if (it != handles->byWindow.end()) {
    GdkPixbuf* current = pixbufOf(it->second);
    bool same = current == picture;
    if (current != nullptr) g_object_unref(current);
    if (same) {
      g_object_unref(picture);
      return reinterpret_cast<ULONG_PTR>(it->second);
    }
  }
  HICON icon = iconFromPixbuf(picture);
  handles->byWindow[hWnd] = icon;
  return reinterpret_cast<ULONG_PTR>(icon);
}

// --- Notification area and menus --------------------------------------------------

BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW* lpData) {
  if (lpData == nullptr || lpData->cbSize != sizeof(NOTIFYICONDATAW)) return FALSE;
  HWND window = lpData->hWnd;
  if (ownerThread(window) == 0) return FALSE;
  UINT id = lpData->uID, flags = lpData->uFlags, callback = lpData->uCallbackMessage;
  // The tooltip up to its first NUL, at most the field's 128 units.
  const WCHAR* tipBegin = lpData->szTip;
  const WCHAR* tipEnd = std::find(tipBegin, tipBegin + 128, u'\0');
  std::string tip = toUtf8(std::u16string(tipBegin, tipEnd));
  GdkPixbuf* picture = (flags & NIF_ICON) ? pixbufOf(lpData->hIcon) : nullptr;
  BOOL ok = onGtk([=]() -> BOOL {
    switch (dwMessage) {
      case NIM_ADD:
        return addIcon(window, id, flags, callback, picture, tip);
      case NIM_MODIFY:
        return modifyIcon(window, id, flags, picture, tip);
      case NIM_DELETE:
        return deleteIcon(window, id);
      default:
        return FALSE;
    }
  });
  if (picture != nullptr) g_object_unref(picture);
  return ok;
}

HMENU CreatePopupMenu() {
  auto* menu = new Menu;
  Menus& m = menus();
  vessa::MutexLock lock(m.mu);
  m.live.insert(menu);
  return reinterpret_cast<HMENU>(menu);
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  if (uFlags != MF_STRING || lpNewItem == nullptr) return FALSE;  // text items only
  auto* menu = reinterpret_cast<Menu*>(hMenu);
  Menus& m = menus();
  vessa::MutexLock lock(m.mu);
  if (!m.live.count(menu)) return FALSE;
  menu->items.push_back(MenuItem{uIDNewItem, toUtf8(lpNewItem)});
  return TRUE;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  std::vector<MenuItem> items;
  {
    auto* menu = reinterpret_cast<Menu*>(hMenu);
    Menus& m = menus();
    vessa::MutexLock lock(m.mu);
    if (!m.live.count(menu)) return FALSE;
    items = menu->items;
  }
  auto done = std::make_shared<std::promise<UINT_PTR>>();
  std::future<UINT_PTR> chosen = done->get_future();
  if (onGtkThread()) {
    // GTK's own thread waits in a loop of its own until the menu closes.
    showMenu(items, x, y, done);
    while (chosen.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, TRUE);
  } else {
    post([items, x, y, done] { showMenu(items, x, y, done); });
  }
  UINT_PTR id = chosen.get();
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(id);
  if (id != 0) PostMessageW(hWnd, WM_COMMAND, id, 0);
  return id != 0 ? TRUE : FALSE;
}

BOOL SetNotifyIconMenu(HWND hWnd, UINT uID, HMENU hMenu) {
  std::vector<sni::MenuEntry> entries;
  {
    auto* menu = reinterpret_cast<Menu*>(hMenu);
    Menus& m = menus();
    vessa::MutexLock lock(m.mu);
    if (!m.live.count(menu)) return FALSE;
    for (const MenuItem& item : menu->items) entries.push_back({item.id, item.text});
  }
  if (ownerThread(hWnd) == 0) return FALSE;
  return onGtk([=]() -> BOOL { return setIconMenu(hWnd, uID, entries); });
}

BOOL DestroyMenu(HMENU hMenu) {
  auto* menu = reinterpret_cast<Menu*>(hMenu);
  Menus& m = menus();
  vessa::MutexLock lock(m.mu);
  if (m.live.erase(menu) == 0) return FALSE;
  delete menu;
  return TRUE;
}

// --- Bitmaps and icons -------------------------------------------------------------

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  if (nWidth <= 0 || nHeight <= 0 || nPlanes != 1 || (nBitCount != 1 && nBitCount != 32) ||
      nWidth > 4096 || nHeight > 4096)
    return nullptr;
  auto* b = new Bitmap{nWidth, nHeight, nBitCount, {}};
  b->data.assign(b->stride() * static_cast<size_t>(nHeight), 0);
  if (lpBits != nullptr) std::memcpy(b->data.data(), lpBits, b->data.size());
  Objects& o = objects();
  vessa::MutexLock lock(o.mu);
  o.bitmaps.insert(b);
  return reinterpret_cast<HBITMAP>(b);
}

// The colour bitmap's BGRA pixels become the picture; where the colour
// bitmap carries no alpha at all, the mask decides (a set bit is
// transparent), as for icons from before alpha channels.
HICON CreateIconIndirect(ICONINFO* piconinfo) {
  if (piconinfo == nullptr || piconinfo->hbmColor == nullptr) return nullptr;
  Bitmap colour, mask;
  if (!copyBitmap(piconinfo->hbmColor, &colour) || colour.bits != 32) return nullptr;
  bool haveMask = piconinfo->hbmMask != nullptr && copyBitmap(piconinfo->hbmMask, &mask) &&
                  mask.bits == 1 && mask.width == colour.width && mask.height >= colour.height;
  bool anyAlpha = false;
  for (size_t i = 3; i < colour.data.size(); i += 4) anyAlpha = anyAlpha || colour.data[i] != 0;
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, colour.width, colour.height);
  if (picture == nullptr) return nullptr;
  guchar* out = gdk_pixbuf_get_pixels(picture);
  int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < colour.height; ++y) {
    const uint8_t* row = colour.data.data() + y * colour.stride();
    for (int x = 0; x < colour.width; ++x) {
      const uint8_t* px = row + x * 4;
      guchar* o = out + y * stride + x * 4;
      o[0] = px[2];
      o[1] = px[1];
      o[2] = px[0];
      if (anyAlpha) {
        o[3] = px[3];
      } else if (haveMask) {
        bool transparent = (mask.data[y * mask.stride() + x / 8] >> (7 - x % 8)) & 1;
        o[3] = transparent ? 0 : 255;
      } else {
        o[3] = 255;
      }
    }
  }
  return iconFromPixbuf(picture);
}

BOOL DeleteObject(HGDIOBJ ho) {
  auto* b = static_cast<Bitmap*>(ho);
  Objects& o = objects();
  vessa::MutexLock lock(o.mu);
  if (o.bitmaps.erase(b) == 0) return FALSE;
  delete b;
  return TRUE;
}

HANDLE LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (name == nullptr || type != IMAGE_ICON || !(fuLoad & LR_LOADFROMFILE)) return nullptr;
  std::string path = toUtf8(name);
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
  if (format == nullptr) return nullptr;
  gchar* formatName = gdk_pixbuf_format_get_name(format);
  bool ico = formatName != nullptr && std::string(formatName) == "ico";
  g_free(formatName);
  if (!ico) return nullptr;
  int width = cx > 0 ? cx : 32, height = cy > 0 ? cy : 32;  // the default icon size
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (loaded == nullptr) return nullptr;
  GdkPixbuf* sized = loaded;
  if (gdk_pixbuf_get_width(loaded) != width || gdk_pixbuf_get_height(loaded) != height) {
    sized = gdk_pixbuf_scale_simple(loaded, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(loaded);
    if (sized == nullptr) return nullptr;
  }
  return iconFromPixbuf(sized);
}

}  // namespace os
