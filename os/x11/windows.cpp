// Windows, monitors, input state and focus on X11. A window handle is the X
// window id of a top-level client window. The reader's own windows are worked
// on through GTK, so that GTK's idea of them stays true; other windows through
// Xlib and the window manager's EWMH protocol.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "os/x11/x11_internal.h"

namespace os {
namespace x11 {

// Yields null when GDK has no default display or its display is not X11, so every Xlib caller here
// checks for null before touching the server.
Display* display() {
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(d);
}

::Window rootWindow() {
  // Root window of the default screen; 0 when there is no X display, which callers must not pass
  // on to Xlib.
  Display* d = display();
  return d != nullptr ? DefaultRootWindow(d) : 0;
}

// A linear search of GTK's top-level list, matching each realized X11 GdkWindow's XID against `w`.
// Only the list is freed, not its elements. Returns null for 0 or without a display, without
// walking the list.
GtkWindow* ownWindow(::Window w) {
  if (w == 0 || display() == nullptr) return nullptr;
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk) && GDK_WINDOW_XID(gdk) == w) {
      found = GTK_WINDOW(it->data);
      break;
    }
  }
  g_list_free(all);
  return found;
}

namespace {

// --- Small Xlib helpers (GTK thread) -------------------------------------------

Atom atom(const char* name) {
  // Atoms are interned through GDK, which caches them per display, so repeated lookups by name
  // cost no round trip after the first.
  return gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), name);
}

// Runs `fn` with X errors trapped; returns the X error code (0: none).
template <class F>
int trapped(F fn) {
  // The trap pop syncs with the server, so an asynchronous error raised by `fn` (BadWindow for a
  // vanished window, say) is caught and reported here instead of reaching the default X error
  // handler.
  GdkDisplay* d = gdk_display_get_default();
  gdk_x11_display_error_trap_push(d);
  fn();
  return gdk_x11_display_error_trap_pop(d);
}

// A property of 32-bit items (longs in Xlib's representation).
std::vector<long> longsProperty(::Window w, const char* name, Atom type) {
  // Only format-32 data is accepted. Xlib hands such items back as C longs even where a long is 64
  // bits, hence the cast to long. Any failure, a missing property or a type mismatch yields an
  // empty vector.
  std::vector<long> out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int error = trapped([&] {
    // Offset 0 and a length of 4096 32-bit units; anything past that is not read (`after` would
    // count it).
    XGetWindowProperty(display(), w, atom(name), 0, 4096, False, type, &actual, &format, &count,
                       &after, &data);
  });
  if (error == 0 && data != nullptr && format == 32) {
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  // Freed whether or not the format check passed, since Xlib may have allocated data of another
  // format.
  if (data != nullptr) XFree(data);
  return out;
}

// Reads up to 65536 32-bit units of UTF8_STRING data as raw bytes. On any error or other format
// the result is empty, so callers cannot tell an empty value from a missing one.
std::string utf8Property(::Window w, const char* name) {
  std::string out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int error = trapped([&] {
    XGetWindowProperty(display(), w, atom(name), 0, 65536, False, atom("UTF8_STRING"), &actual,
                       &format, &count, &after, &data);
  });
  if (error == 0 && data != nullptr && format == 8)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

// Existence is a successful XGetWindowAttributes under an error trap; a destroyed id gives
// BadWindow and so false. A zero id or a missing display returns false without asking the server.
bool windowExists(::Window w) {
  if (w == 0 || display() == nullptr) return false;
  XWindowAttributes attrs;
  Status ok = 0;
  int error = trapped([&] { ok = XGetWindowAttributes(display(), w, &attrs); });
  return error == 0 && ok != 0;
}

// Sends an EWMH client message about `w` to the root window.
void sendToRoot(::Window w, const char* type, long a0, long a1 = 0, long a2 = 0, long a3 = 0) {
  // `e{}` zeroes the fifth data long, which EWMH leaves unused. The message names `w` but goes to
  // the root with both substructure masks, as EWMH requires, so the window manager receives it;
  // any X error is trapped and dropped.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  e.xclient.data.l[2] = a2;
  e.xclient.data.l[3] = a3;
  trapped([&] {
    XSendEvent(display(), rootWindow(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
  });
}

// GDK's scale factor, never below 1 and 1 for a null or unrealized window. It converts the layer's
// physical pixels to GTK's logical ones: with scale 2, x 300 becomes gtk_window_move(…, 150, …).
int scaleOf(GtkWindow* own) {
  GdkWindow* gdk = own != nullptr ? gtk_widget_get_window(GTK_WIDGET(own)) : nullptr;
  return gdk != nullptr ? std::max(1, gdk_window_get_scale_factor(gdk)) : 1;
}

// What the layer remembers of the reader's own windows: where each was when
// last hidden or last placed while hidden, so that showing it again puts it
// there (the window manager forgets an unmapped window's place).
// The same for the topmost band: the window manager drops a window's states
// when it is unmapped.
// Beside that, the Windows face of each: its extended style and the window
// procedure the host may put in front of the layer's own.
struct OwnPlace {
  // The frame rectangle in root coordinates and physical pixels, as frameRect reports it;
  // meaningful only once `known` is set.
  RECT rect{0, 0, 0, 0};
  bool known = false;
  // Whether the window was last asked to be topmost; showOwn applies it again, true or false, on
  // each show.
  bool above = false;
  // Kept only so that GetWindowLongPtrW can return what SetWindowLongPtrW stored.
  LONG_PTR exStyle = 0;
  WNDPROC proc = nullptr;  // null: the layer's own procedure
  // Zero until SetWindowLongPtrW(GWLP_WNDPROC) connects onConfigure; the check on it keeps that
  // handler from being connected twice.
  gulong configureHandler = 0;
  int width = 0, height = 0;  // the last size the procedure was told
  bool sizing = false;        // inside an interactive resize
};
// Allocated once and never deleted, so no destructor runs at process exit. Keyed by X window id.
std::map<::Window, OwnPlace>& ownPlaces() {
  static auto* places = new std::map<::Window, OwnPlace>;  // GTK thread only
  return *places;
}

// The record of an own window, made on first use and dropped with the window
// (X reuses window ids).
OwnPlace& placeOf(::Window w) {
  // try_emplace adds a default record only when none exists, and `made` tells whether to hook
  // "destroy". The id travels as the signal's data through uintptr_t, and the handler erases that
  // id. A destroy hook is connected only when `w` is one of this process's windows.
  auto [it, made] = ownPlaces().try_emplace(w);
  if (made) {
    if (GtkWindow* own = ownWindow(w)) {
      g_signal_connect(
          own, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            ownPlaces().erase(static_cast<::Window>(reinterpret_cast<uintptr_t>(data)));
          }),
          reinterpret_cast<gpointer>(static_cast<uintptr_t>(w)));
    }
  }
  // The reference stays valid until the record is erased, since std::map does not move its
  // elements on insert.
  return it->second;
}

// The frame rectangle of a mapped window in root coordinates, physical pixels.
bool frameRect(::Window w, RECT* out) {
  // Translates the client origin to root coordinates, then widens the rectangle by
  // _NET_FRAME_EXTENTS (left, right, top, bottom). Example: client at (100,50), 800×600, extents
  // 1,1,30,1 gives {99,20,901,651}. Without exactly four extents the client rectangle is returned.
  Display* d = display();
  XWindowAttributes attrs;
  Status ok = 0;
  int x = 0, y = 0;
  ::Window child = 0;
  int error = trapped([&] {
    ok = XGetWindowAttributes(d, w, &attrs);
    // Translation runs only after the attributes were read, and both calls share one trap, so a
    // single error code covers the pair.
    if (ok) XTranslateCoordinates(d, w, rootWindow(), 0, 0, &x, &y, &child);
  });
  if (error != 0 || ok == 0) return false;
  std::vector<long> extents = longsProperty(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  long left = 0, right = 0, top = 0, bottom = 0;
  if (extents.size() == 4) {
    left = extents[0];
    right = extents[1];
    top = extents[2];
    bottom = extents[3];
  }
  *out = RECT{static_cast<LONG>(x - left), static_cast<LONG>(y - top),
              static_cast<LONG>(x + attrs.width + right),
              static_cast<LONG>(y + attrs.height + bottom)};
  return true;
}

// For this process's windows GTK's visibility flag counts, even before the server has mapped them.
// Other windows must be IsViewable, which is false also when an ancestor is unmapped.
bool isVisible(::Window w) {
  if (GtkWindow* own = ownWindow(w)) return gtk_widget_get_visible(GTK_WIDGET(own));
  XWindowAttributes attrs;
  Status ok = 0;
  int error = trapped([&] { ok = XGetWindowAttributes(display(), w, &attrs); });
  return error == 0 && ok != 0 && attrs.map_state == IsViewable;
}

// Only a hidden own window with a remembered place avoids the server; a visible one, a hidden one
// never placed, and any foreign window get the live frame rectangle.
bool windowRect(::Window w, RECT* out) {
  if (GtkWindow* own = ownWindow(w); own != nullptr && !gtk_widget_get_visible(GTK_WIDGET(own))) {
    // Hidden: where it will be shown again; the server's position is stale.
    auto it = ownPlaces().find(w);
    if (it != ownPlaces().end() && it->second.known) {
      *out = it->second.rect;
      return true;
    }
  }
  return frameRect(w, out);
}

// Every top-level client window, bottom first.
std::vector<::Window> clientWindows() {
  // Prefers the window manager's stacking list, which EWMH orders bottom to top.
  std::vector<::Window> out;
  std::vector<long> stacking = longsProperty(rootWindow(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (!stacking.empty()) {
    for (long w : stacking) out.push_back(static_cast<::Window>(w));
  } else {
    // No window manager: the mapped children of the root, bottom first.
    ::Window rootRet = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    trapped([&] { XQueryTree(display(), rootWindow(), &rootRet, &parent, &children, &count); });
    // Each child is queried under its own trap because it may be destroyed between XQueryTree and
    // this call. Override-redirect windows such as menus and tooltips are skipped.
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attrs;
      Status ok = 0;
      int error = trapped([&] { ok = XGetWindowAttributes(display(), children[i], &attrs); });
      if (error == 0 && ok && attrs.map_state == IsViewable && !attrs.override_redirect)
        out.push_back(children[i]);
    }
    // XQueryTree allocates the child array only on success, so the null check covers a failed
    // query.
    if (children != nullptr) XFree(children);
  }
  // The reader's own windows are top-level windows also while hidden (the
  // window manager lists only mapped ones).
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    GtkWidget* widget = GTK_WIDGET(it->data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk) ||
        gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL)
      continue;
    ::Window w = GDK_WINDOW_XID(gdk);
    // Own top-level windows that are not already listed (hidden ones, or every one when there is
    // no window manager) go in at the front, that is at the bottom of the stack. GTK popups are
    // left out by the type check above.
    if (std::find(out.begin(), out.end(), w) == out.end()) out.insert(out.begin(), w);
  }
  g_list_free(all);
  return out;
}

// Length -1 makes GLib stop at the first NUL; invalid UTF-8 makes it return null and so an empty
// result. `n` counts UTF-16 units, not characters.
std::u16string toUtf16(const std::string& utf8) {
  glong n = 0;
  gunichar2* units = g_utf8_to_utf16(utf8.c_str(), -1, nullptr, &n, nullptr);
  if (units == nullptr) return {};
  std::u16string out(reinterpret_cast<char16_t*>(units), static_cast<size_t>(n));
  g_free(units);
  return out;
}

// Own windows report GTK's title. For others _NET_WM_NAME comes first, then WM_NAME converted by
// Xlib from whatever encoding it carries; only the first list element is kept. A result at or
// above Success also accepts a positive count of unconvertible characters.
std::string windowTitle(::Window w) {
  if (GtkWindow* own = ownWindow(w)) {
    const char* t = gtk_window_get_title(own);
    return t != nullptr ? t : "";
  }
  std::string title = utf8Property(w, "_NET_WM_NAME");
  if (!title.empty()) return title;
  XTextProperty prop{};
  int error = trapped([&] { XGetWMName(display(), w, &prop); });
  if (error == 0 && prop.value != nullptr) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display(), &prop, &list, &count) >= Success && count > 0 &&
        list != nullptr)
      title = list[0];
    if (list != nullptr) XFreeStringList(list);
  }
  // The text property's value is separate from the converted list and is freed on its own.
  if (prop.value != nullptr) XFree(prop.value);
  return title;
}

// --- Monitors ----------------------------------------------------------------------

struct MonitorRects {
  // Both rectangles are in physical pixels, each monitor scaled by its own factor.
  RECT monitor;
  RECT work;
  bool primary;
};

// Re-read from GDK on every call; a monitor's handle is its index here plus one. Each rectangle is
// multiplied by its monitor's scale: geometry at (1920,0), 1280×720 with scale 2 gives
// {3840,0,6400,1440}. When GDK names no primary monitor, monitor 0 is marked primary.
std::vector<MonitorRects> monitors() {
  std::vector<MonitorRects> out;
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr) return out;
  int n = gdk_display_get_n_monitors(d);
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  if (primary == nullptr && n > 0) primary = gdk_display_get_monitor(d, 0);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    out.push_back(MonitorRects{RECT{g.x * s, g.y * s, (g.x + g.width) * s, (g.y + g.height) * s},
                               RECT{w.x * s, w.y * s, (w.x + w.width) * s, (w.y + w.height) * s},
                               m == primary});
  }
  return out;
}

// Falls back to index 0 when no entry is marked, and returns -1 only for an empty list.
int primaryIndex(const std::vector<MonitorRects>& all) {
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].primary) return static_cast<int>(i);
  return all.empty() ? -1 : 0;
}

// Intersection area, 0 when the rectangles merely touch or are apart. {0,0,100,100} and
// {50,50,200,200} give 50×50 = 2500.
long long overlap(const RECT& a, const RECT& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared length of the gap between the rectangles, 0 when they overlap or touch. A monitor whose
// left edge is 30 pixels right of the window's right edge, and which overlaps it vertically,
// scores 900. long long keeps the squares from overflowing.
long long distance(const RECT& a, const RECT& b) {
  long long dx = std::max<long long>({0, b.left - a.right, a.left - b.right});
  long long dy = std::max<long long>({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

// Index 0 becomes handle 1, so that no valid monitor has a null handle; GetMonitorInfoW subtracts
// the 1 again.
HMONITOR monitorHandle(int index) {
  return index < 0 ? nullptr : reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index + 1));
}

// --- Placing the reader's own windows -----------------------------------------

void placeOwn(GtkWindow* own, ::Window w, int x, int y, int cx, int cy, UINT flags) {
  // The remembered rectangle is refreshed from the server when the window is visible or on first
  // use; a hidden window keeps its remembered place, so moving it while hidden changes only the
  // record and GTK's pending position. `known` is set even when frameRect fails, with the
  // rectangle left as it was.
  int s = scaleOf(own);
  OwnPlace& place = placeOf(w);
  RECT now{};
  bool visible = gtk_widget_get_visible(GTK_WIDGET(own));
  if (!place.known || visible) {
    if (frameRect(w, &now)) place.rect = now;
    place.known = true;
  }
  if (!(flags & SWP_NOMOVE)) {
    // With scale 2, X = 400 becomes a GTK move to 200; the record keeps the physical 400.
    gtk_window_move(own, x / s, y / s);
    LONG width = place.rect.right - place.rect.left, height = place.rect.bottom - place.rect.top;
    // A move keeps the remembered size and shifts the rectangle to start at (x, y).
    place.rect = RECT{x, y, x + width, y + height};
  }
  if (!(flags & SWP_NOSIZE) && cx > 0 && cy > 0) {
    // A zero or negative cx or cy, or SWP_NOSIZE, leaves the size alone; the logical size is at
    // least 1.
    gtk_window_resize(own, std::max(1, cx / s), std::max(1, cy / s));
    place.rect.right = place.rect.left + cx;
    place.rect.bottom = place.rect.top + cy;
  }
}

// One-shot: it disconnects itself by function pointer, so it runs once per connect. Returning
// FALSE lets other map-event handlers run.
gboolean keepAboveWhenMapped(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(keepAboveWhenMapped),
                                       nullptr);
  return FALSE;
}

}  // namespace

// Before a hidden window is shown, it is moved to its remembered place and its topmost state is
// restored, because the window manager kept neither. The deiconify also runs for a visible window,
// so a minimized one comes back. Returns the visibility before the call, as ShowWindow reports it.
bool showOwn(GtkWindow* own, ::Window w) {
  bool was = gtk_widget_get_visible(GTK_WIDGET(own));
  if (!was) {
    auto it = ownPlaces().find(w);
    if (it != ownPlaces().end()) {
      if (it->second.known) {
        int s = scaleOf(own);
        gtk_window_move(own, it->second.rect.left / s, it->second.rect.top / s);
      }
      gtk_window_set_keep_above(own, it->second.above);
      // Once more when mapped: the window manager's clearing of the states
      // of the unmapped window may reach GTK after the line above.
      if (it->second.above)
        g_signal_connect(own, "map-event", G_CALLBACK(keepAboveWhenMapped), nullptr);
    }
    gtk_widget_show(GTK_WIDGET(own));
  }
  gtk_window_deiconify(own);
  return was;
}

}  // namespace x11

using namespace x11;

// --- Windows and monitors -------------------------------------------------------

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  // The window list is snapshotted on the GTK thread and the callback runs on the caller's thread
  // afterwards, so the callback may itself call into this layer. X windows come topmost first,
  // then the layer's own windows. TRUE is returned even when the callback stops early.
  if (lpEnumFunc == nullptr) return FALSE;
  std::vector<::Window> windows = onGtk([] {
    if (display() == nullptr) return std::vector<::Window>{};
    std::vector<::Window> all = clientWindows();
    std::reverse(all.begin(), all.end());  // topmost first
    return all;
  });
  for (::Window w : windows) {
    // A callback returning FALSE ends the enumeration at once; the layer windows are then not
    // visited.
    if (!lpEnumFunc(hwnd(w), lParam)) return TRUE;
  }
  for (HWND h : layerWindows()) {
    if (!lpEnumFunc(h, lParam)) return TRUE;
  }
  return TRUE;
}

// Layer windows report the current process and the thread recorded for them. A layer handle
// without a record returns 0 and leaves *lpdwProcessId as it was. This process's X windows report
// the GTK thread. A missing window reports zeros.
DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  if (LayerWindowInfo info; layerWindowInfo(hWnd, &info)) {
    if (lpdwProcessId != nullptr) *lpdwProcessId = GetCurrentProcessId();
    return info.threadId;
  }
  if (isLayerWindow(hWnd)) return 0;
  struct Owner {
    DWORD thread = 0;
    DWORD process = 0;
  };
  Owner owner = onGtk([w = xid(hWnd)] {
    Owner o;
    if (!windowExists(w)) return o;
    if (ownWindow(w) != nullptr) return Owner{gtkThreadId(), GetCurrentProcessId()};
    std::vector<long> pid = longsProperty(w, "_NET_WM_PID", XA_CARDINAL);
    o.process = pid.empty() ? 0 : static_cast<DWORD>(pid[0]);
    // A process's main thread has the process's id; another program's window
    // counts as its main thread's. Without a known process, the id is made up
    // from the window, never 0.
    o.thread = o.process != 0 ? o.process : static_cast<DWORD>(w);
    return o;
  });
  if (lpdwProcessId != nullptr) *lpdwProcessId = owner.process;
  return owner.thread;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  // Copies at most nMaxCount − 1 UTF-16 units and always writes a terminating 0; the return value
  // excludes the terminator. With nMaxCount 4 and the title "Hello" the buffer holds "Hel" and 3
  // is returned. An unknown window yields "" and 0.
  if (lpString == nullptr || nMaxCount <= 0) return 0;
  std::u16string title;
  if (LayerWindowInfo info; layerWindowInfo(hWnd, &info)) {
    title = info.title;
  } else if (!isLayerWindow(hWnd)) {
    title = onGtk(
        [w = xid(hWnd)] { return windowExists(w) ? toUtf16(windowTitle(w)) : std::u16string(); });
  }
  size_t n = std::min(title.size(), static_cast<size_t>(nMaxCount - 1));
  std::copy_n(title.data(), n, lpString);
  lpString[n] = 0;
  return static_cast<int>(n);
}

// Returns the visibility before the call. For this process's windows every command other than
// SW_HIDE shows and restores; minimize and maximize commands are not told apart.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  if (isLayerWindow(hWnd)) return showLayerWindow(hWnd, nCmdShow);
  return onGtk([w = xid(hWnd), nCmdShow]() -> BOOL {
    if (!windowExists(w)) return FALSE;
    GtkWindow* own = ownWindow(w);
    if (own != nullptr) {
      bool was = gtk_widget_get_visible(GTK_WIDGET(own));
      if (nCmdShow == SW_HIDE) {
        if (was) {
          RECT r{};
          OwnPlace& place = placeOf(w);
          // The frame is recorded before hiding because the window manager forgets an unmapped
          // window's place; showOwn puts the window back there.
          if (frameRect(w, &r)) {
            place.rect = r;
            place.known = true;
          }
          gtk_widget_hide(GTK_WIDGET(own));
        }
        return was;
      }
      return showOwn(own, w);
    }
    bool was = isVisible(w);
    trapped([&] {
      if (nCmdShow == SW_HIDE) {
        // XWithdrawWindow unmaps and also sends the root the synthetic UnmapNotify ICCCM asks for,
        // so the window manager withdraws the window instead of treating it as minimized.
        XWithdrawWindow(display(), w, DefaultScreen(display()));
      } else {
        XMapWindow(display(), w);
      }
    });
    // The prior visibility is returned whether or not the map or withdraw raised an X error.
    return was;
  });
}

// This process's windows are placed through GTK and placeOwn; others through Xlib requests, which
// the window manager may adjust. Of the z-order targets only HWND_TOPMOST, HWND_NOTOPMOST and
// HWND_TOP have an effect; HWND_BOTTOM and window handles are ignored.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  if (isLayerWindow(hWnd)) return placeLayerWindow(hWnd, X, Y, cx, cy, uFlags);
  return onGtk([w = xid(hWnd), hWndInsertAfter, X, Y, cx, cy, uFlags]() -> BOOL {
    if (!windowExists(w)) return FALSE;
    bool zorder = !(uFlags & SWP_NOZORDER);
    GtkWindow* own = ownWindow(w);
    if (own != nullptr) {
      placeOwn(own, w, X, Y, cx, cy, uFlags);
      if (zorder) {
        if (hWndInsertAfter == HWND_TOPMOST || hWndInsertAfter == HWND_NOTOPMOST) {
          // Kept in the record as well, so a later show after a hide restores the topmost state.
          placeOf(w).above = hWndInsertAfter == HWND_TOPMOST;
          gtk_window_set_keep_above(own, hWndInsertAfter == HWND_TOPMOST);
        } else if (hWndInsertAfter == HWND_TOP) {
          if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(own))) gdk_window_raise(gdk);
        }
      }
      // A hidden window is not presented, because presenting would also show it.
      if (!(uFlags & SWP_NOACTIVATE) && gtk_widget_get_visible(GTK_WIDGET(own)))
        gtk_window_present(own);
      return TRUE;
    }
    int error = trapped([&] {
      Display* d = display();
      RECT frame{};
      frameRect(w, &frame);
      XWindowAttributes attrs;
      XGetWindowAttributes(d, w, &attrs);
      // The frame's place and size are asked for; the client's size follows
      // from the frame extents.
      if (!(uFlags & SWP_NOMOVE)) XMoveWindow(d, w, X, Y);
      if (!(uFlags & SWP_NOSIZE) && cx > 0 && cy > 0) {
        // The border totals are frame size minus client size: a frame 802 wide around an 800-wide
        // client gives fw 2, so a requested cx of 1000 resizes the client to 998.
        int fw = (frame.right - frame.left) - attrs.width;
        int fh = (frame.bottom - frame.top) - attrs.height;
        XResizeWindow(d, w, std::max(1, cx - fw), std::max(1, cy - fh));
      }
    });
    if (zorder) {
      if (hWndInsertAfter == HWND_TOPMOST || hWndInsertAfter == HWND_NOTOPMOST) {
        // _NET_WM_STATE data: action 1 adds and 0 removes, the first property, no second, and
        // source indication 2.
        sendToRoot(w, "_NET_WM_STATE", hWndInsertAfter == HWND_TOPMOST ? 1 : 0,
                   static_cast<long>(atom("_NET_WM_STATE_ABOVE")), 0, 2);
      } else if (hWndInsertAfter == HWND_TOP) {
        trapped([&] { XRaiseWindow(display(), w); });
      }
    }
    // Source indication 2 with CurrentTime as the timestamp.
    if (!(uFlags & SWP_NOACTIVATE)) sendToRoot(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    // Only errors from the move and resize requests count; the z-order and activation messages do
    // not affect the result.
    return error == 0 ? TRUE : FALSE;
  });
}

// Layer windows answer from their record, X windows through windowRect on the GTK thread; *lpRect
// is left untouched on failure.
BOOL GetWindowRect(HWND hWnd, RECT* lpRect) {
  if (lpRect == nullptr) return FALSE;
  if (isLayerWindow(hWnd)) {
    LayerWindowInfo info;
    if (!layerWindowInfo(hWnd, &info)) return FALSE;
    *lpRect = info.rect;
    return TRUE;
  }
  struct Answer {
    RECT rect{};
    bool ok = false;
  };
  Answer a = onGtk([w = xid(hWnd)] {
    Answer out;
    if (display() != nullptr && windowExists(w)) out.ok = windowRect(w, &out.rect);
    return out;
  });
  if (a.ok) *lpRect = a.rect;
  return a.ok ? TRUE : FALSE;
}

// The monitor with the largest overlap wins, ties going to the lower index. An unknown window
// gives null whatever the flags. Without any overlap, MONITOR_DEFAULTTOPRIMARY picks the primary,
// MONITOR_DEFAULTTONEAREST the smallest squared gap, and any other flag null.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  return onGtk([w = xid(hwnd), dwFlags]() -> HMONITOR {
    if (display() == nullptr) return nullptr;
    std::vector<MonitorRects> all = monitors();
    RECT r{};
    if (!windowExists(w) || !windowRect(w, &r)) return nullptr;
    int best = -1;
    long long bestArea = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      long long area = overlap(r, all[i].monitor);
      if (area > bestArea) {
        bestArea = area;
        best = static_cast<int>(i);
      }
    }
    if (best >= 0) return monitorHandle(best);
    if (dwFlags == MONITOR_DEFAULTTOPRIMARY) return monitorHandle(primaryIndex(all));
    if (dwFlags != MONITOR_DEFAULTTONEAREST) return nullptr;
    long long bestDistance = LLONG_MAX;
    for (size_t i = 0; i < all.size(); ++i) {
      long long dist = distance(r, all[i].monitor);
      if (dist < bestDistance) {
        bestDistance = dist;
        best = static_cast<int>(i);
      }
    }
    return monitorHandle(best);
  });
}

// cbSize must equal sizeof(MONITORINFO) exactly, so larger structures are refused. A null handle
// gives index −1 and is refused along with any index past the current monitor count.
BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi) {
  if (lpmi == nullptr || lpmi->cbSize != sizeof(MONITORINFO)) return FALSE;
  auto index = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(hMonitor)) - 1;
  struct Answer {
    MonitorRects rects{};
    bool ok = false;
  };
  Answer a = onGtk([index] {
    std::vector<MonitorRects> all = monitors();
    if (index < 0 || index >= static_cast<intptr_t>(all.size())) return Answer{};
    return Answer{all[static_cast<size_t>(index)], true};
  });
  if (!a.ok) return FALSE;
  lpmi->rcMonitor = a.rects.monitor;
  lpmi->rcWork = a.rects.work;
  lpmi->dwFlags = a.rects.primary ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

// Only SM_CXSCREEN and SM_CYSCREEN are answered, as the primary monitor's size in physical pixels;
// every other index, and any index when there is no monitor, gives 0.
int GetSystemMetrics(int nIndex) {
  return onGtk([nIndex] {
    std::vector<MonitorRects> all = monitors();
    int i = primaryIndex(all);
    if (i < 0) return 0;
    const RECT& m = all[static_cast<size_t>(i)].monitor;
    if (nIndex == SM_CXSCREEN) return static_cast<int>(m.right - m.left);
    if (nIndex == SM_CYSCREEN) return static_cast<int>(m.bottom - m.top);
    return 0;
  });
}

namespace x11 {
namespace {

// The layer's own procedure of the reader's windows: nothing to add to what
// GTK does.
LRESULT ownWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // The value GetWindowLongPtrW reports when nothing is chained. Setting this pointer back through
  // SetWindowLongPtrW clears the chain.
  return DefWindowProcW(hWnd, Msg, wParam, lParam);
}

// Calls only a chained procedure; nothing happens without a record or a chain, and the procedure's
// result is discarded.
void callProc(::Window w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto it = ownPlaces().find(w);
  if (it == ownPlaces().end() || it->second.proc == nullptr) return;
  it->second.proc(hwnd(w), message, wParam, lParam);
}

// Width in the low word and height in the high word, each cut to 16 bits: 1920×1080 gives
// 0x04380780.
LPARAM sizeParam(int width, int height) {
  return static_cast<LPARAM>((static_cast<uint32_t>(height & 0xFFFF) << 16) |
                             static_cast<uint32_t>(width & 0xFFFF));
}

// Whether a pointer button is down: a size change then comes from the user
// (a border drag, or the window manager's resize binding).
bool buttonDown() {
  // Runs on the GTK thread, where onGtk runs GetAsyncKeyState inline instead of posting to itself.
  return ((GetAsyncKeyState(VK_LBUTTON) | GetAsyncKeyState(VK_RBUTTON) |
           GetAsyncKeyState(VK_MBUTTON)) &
          0x8000) != 0;
}

// An interactive resize ends when the button that drives it is released.
gboolean watchSizeEnd(gpointer data) {
  ::Window w = static_cast<::Window>(reinterpret_cast<uintptr_t>(data));
  // The timer removes itself once the record is gone or the resize has already ended; otherwise it
  // polls every 50 ms while any button is held.
  auto it = ownPlaces().find(w);
  if (it == ownPlaces().end() || !it->second.sizing) return G_SOURCE_REMOVE;
  if (buttonDown()) return G_SOURCE_CONTINUE;
  it->second.sizing = false;
  callProc(w, WM_EXITSIZEMOVE, 0, 0);
  return G_SOURCE_REMOVE;
}

// A configure event of a window with a chained procedure: a size change
// becomes WM_SIZE, inside WM_ENTERSIZEMOVE … WM_EXITSIZEMOVE with WM_SIZING
// when the user drives it with the pointer.
gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  // Sizes are compared in physical pixels, so a move without a size change sends nothing.
  // Returning FALSE leaves GTK's own configure handling untouched.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return FALSE;
  ::Window w = GDK_WINDOW_XID(gdk);
  OwnPlace& place = placeOf(w);
  int s = std::max(1, gdk_window_get_scale_factor(gdk));
  int width = event->width * s, height = event->height * s;
  if (width == place.width && height == place.height) return FALSE;
  place.width = width;
  place.height = height;
  // The sizing flag guards entry, so WM_ENTERSIZEMOVE and its polling timer start once per drag.
  if (!place.sizing && buttonDown()) {
    place.sizing = true;
    callProc(w, WM_ENTERSIZEMOVE, 0, 0);
    g_timeout_add(50, watchSizeEnd, reinterpret_cast<gpointer>(static_cast<uintptr_t>(w)));
  }
  if (place.sizing) {
    RECT r{};
    frameRect(w, &r);
    // The rectangle lives on this stack frame and is valid only during the call; wParam 0 names no
    // edge.
    callProc(w, WM_SIZING, 0, reinterpret_cast<LPARAM>(&r));
  }
  callProc(w, WM_SIZE, 0, sizeParam(width, height));
  return FALSE;
}

// The taskbar and pager hints of a tool window.
void applyExStyle(::Window w, LONG_PTR exStyle) {
  // A window counts as a tool window only with WS_EX_TOOLWINDOW and without WS_EX_APPWINDOW.
  bool tool = (exStyle & WS_EX_TOOLWINDOW) != 0 && (exStyle & WS_EX_APPWINDOW) == 0;
  if (GtkWindow* own = ownWindow(w)) {
    // GTK keeps the hints across unmaps and sends them to the window manager
    // now or at the next map.
    gtk_window_set_skip_taskbar_hint(own, tool);
    gtk_window_set_skip_pager_hint(own, tool);
    return;
  }
  // One _NET_WM_STATE message per state, add or remove, with source indication 2.
  for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    sendToRoot(w, "_NET_WM_STATE", tool ? 1 : 0, static_cast<long>(atom(state)), 0, 2);
}

}  // namespace
}  // namespace x11

// The UTF-16 to UTF-8 conversion runs on the caller's thread; a null string sets an empty title.
// Other programs' windows get only _NET_WM_NAME, which windowTitle reads before WM_NAME, so
// GetWindowTextW sees the new text.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  std::u16string text = lpString != nullptr ? std::u16string(lpString) : std::u16string();
  if (isLayerWindow(hWnd)) return setLayerWindowText(hWnd, text) ? TRUE : FALSE;
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.c_str()),
                                static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
  // Broken UTF-16 (a lone surrogate) is not a title.
  std::string title = utf8 != nullptr ? utf8 : "";
  g_free(utf8);
  return onGtk([w = xid(hWnd), title]() -> BOOL {
    if (!windowExists(w)) return FALSE;
    if (GtkWindow* own = ownWindow(w)) {
      gtk_window_set_title(own, title.c_str());
      return TRUE;
    }
    int error = trapped([&] {
      // Replaces the whole property with 8-bit items; the count is the byte length of the UTF-8
      // text.
      XChangeProperty(display(), w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
    });
    return error == 0 ? TRUE : FALSE;
  });
}

// For foreign windows GWL_EXSTYLE is derived: the skip-taskbar state reads as WS_EX_TOOLWINDOW.
// GWL_STYLE is always WS_POPUP, plus WS_VISIBLE when visible. Any other index gives 0.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  if (isLayerWindow(hWnd)) {
    LONG_PTR value = 0;
    return layerWindowLong(hWnd, nIndex, &value) ? value : 0;
  }
  return onGtk([w = xid(hWnd), nIndex]() -> LONG_PTR {
    if (!windowExists(w)) return 0;
    GtkWindow* own = ownWindow(w);
    switch (nIndex) {
      case GWL_EXSTYLE: {
        if (own != nullptr) return placeOf(w).exStyle;
        std::vector<long> states = longsProperty(w, "_NET_WM_STATE", XA_ATOM);
        bool skip =
            std::find(states.begin(), states.end(),
                      static_cast<long>(atom("_NET_WM_STATE_SKIP_TASKBAR"))) != states.end();
        return skip ? WS_EX_TOOLWINDOW : 0;
      }
      case GWL_STYLE:
        return static_cast<LONG_PTR>(WS_POPUP | (isVisible(w) ? WS_VISIBLE : 0));
      case GWLP_WNDPROC:
        // Only the reader's own windows have a procedure in this process.
        if (own == nullptr) return 0;
        if (WNDPROC p = placeOf(w).proc) return reinterpret_cast<LONG_PTR>(p);
        return reinterpret_cast<LONG_PTR>(&ownWindowProc);
      default:
        return 0;
    }
  });
}

// For foreign windows GWL_EXSTYLE is applied through EWMH but not stored, so it returns 0 as the
// previous value. GWLP_WNDPROC is accepted only for this process's windows; every other case
// returns 0 and changes nothing.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  if (isLayerWindow(hWnd)) {
    LONG_PTR previous = 0;
    return setLayerWindowLong(hWnd, nIndex, dwNewLong, &previous) ? previous : 0;
  }
  return onGtk([w = xid(hWnd), nIndex, dwNewLong]() -> LONG_PTR {
    if (!windowExists(w)) return 0;
    GtkWindow* own = ownWindow(w);
    if (nIndex == GWL_EXSTYLE) {
      LONG_PTR previous = own != nullptr ? placeOf(w).exStyle : 0;
      if (own != nullptr) placeOf(w).exStyle = dwNewLong;
      applyExStyle(w, dwNewLong);
      return previous;
    }
    if (nIndex == GWLP_WNDPROC && own != nullptr) {
      OwnPlace& place = placeOf(w);
      // With nothing chained the previous value is ownWindowProc, so a host that calls the
      // procedure it replaced reaches DefWindowProcW.
      LONG_PTR previous = place.proc != nullptr ? reinterpret_cast<LONG_PTR>(place.proc)
                                                : reinterpret_cast<LONG_PTR>(&ownWindowProc);
      auto proc = reinterpret_cast<WNDPROC>(dwNewLong);
      place.proc = proc == &ownWindowProc ? nullptr : proc;
      // The configure handler is connected once and stays even when the chain is cleared again;
      // the remembered size is seeded from the current frame, and onConfigure sends WM_SIZE only
      // when a size differs from it.
      if (place.configureHandler == 0) {
        place.configureHandler =
            g_signal_connect(own, "configure-event", G_CALLBACK(onConfigure), nullptr);
        RECT r{};
        if (frameRect(w, &r)) {
          place.width = r.right - r.left;
          place.height = r.bottom - r.top;
        }
      }
      return previous;
    }
    return 0;
  });
}

// The rectangle and region are ignored, so the whole window is queued for drawing. RDW_UPDATENOW
// paints pending updates at once, including children when RDW_ALLCHILDREN is set.
BOOL RedrawWindow(HWND hWnd, const RECT*, HRGN, UINT flags) {
  if (isLayerWindow(hWnd)) return TRUE;  // nothing on screen
  return onGtk([w = xid(hWnd), flags]() -> BOOL {
    if (!windowExists(w)) return FALSE;
    GtkWindow* own = ownWindow(w);
    if (own == nullptr) return TRUE;  // another program paints its own windows
    if (flags & RDW_INVALIDATE) gtk_widget_queue_draw(GTK_WIDGET(own));
    if (flags & RDW_UPDATENOW) {
      if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(own))) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(gdk, (flags & RDW_ALLCHILDREN) != 0);
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
    }
    return TRUE;
  });
}

// --- Input and focus --------------------------------------------------------------

BOOL GetCursorPos(POINT* lpPoint) {
  // Root coordinates from XQueryPointer, which returns False when the pointer is on another
  // screen; *lpPoint is then left untouched.
  if (lpPoint == nullptr) return FALSE;
  struct Answer {
    POINT p{};
    bool ok = false;
  };
  Answer a = onGtk([] {
    Answer out;
    Display* d = display();
    if (d == nullptr) return out;
    ::Window rootRet = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    out.ok = XQueryPointer(d, rootWindow(), &rootRet, &child, &rx, &ry, &wx, &wy, &mask) != 0;
    out.p = POINT{rx, ry};
    return out;
  });
  if (a.ok) *lpPoint = a.p;
  return a.ok ? TRUE : FALSE;
}

// One server round trip per call. Only the three pointer buttons and Shift, Control and VK_MENU
// (Mod1) are read from the pointer mask; every other key reads as up, and the low "pressed since"
// bit is never set.
SHORT GetAsyncKeyState(int vKey) {
  bool down = onGtk([vKey] {
    Display* d = display();
    if (d == nullptr) return false;
    ::Window rootRet = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, rootWindow(), &rootRet, &child, &rx, &ry, &wx, &wy, &mask);
    switch (vKey) {
      case VK_LBUTTON:
        return (mask & Button1Mask) != 0;
      case VK_MBUTTON:
        return (mask & Button2Mask) != 0;
      case VK_RBUTTON:
        return (mask & Button3Mask) != 0;
      case VK_SHIFT:
        return (mask & ShiftMask) != 0;
      case VK_CONTROL:
        return (mask & ControlMask) != 0;
      case VK_MENU:
        return (mask & Mod1Mask) != 0;
      default:
        return false;
    }
  });
  return down ? static_cast<SHORT>(0x8000) : 0;
}

// _NET_ACTIVE_WINDOW comes first, and a value of 0 there maps to a null handle. Without that
// property the X input focus is used, where None and PointerRoot give null.
HWND GetForegroundWindow() {
  return onGtk([]() -> HWND {
    if (display() == nullptr) return nullptr;
    std::vector<long> active = longsProperty(rootWindow(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty()) return hwnd(static_cast<::Window>(active[0]));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    return focus == None || focus == PointerRoot ? nullptr : hwnd(focus);
  });
}

// This process's windows are presented with the current server time, so the window manager's focus
// rules judge a real timestamp. Others get a _NET_ACTIVE_WINDOW request. TRUE means the request
// was made, not that focus moved.
BOOL SetForegroundWindow(HWND hWnd) {
  return onGtk([w = xid(hWnd)]() -> BOOL {
    if (!windowExists(w)) return FALSE;
    if (GtkWindow* own = ownWindow(w)) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(own));
      gtk_window_present_with_time(own, gdk != nullptr ? gdk_x11_get_server_time(gdk) : 0);
      return TRUE;
    }
    sendToRoot(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    return TRUE;
  });
}

// X has no per-thread input state to join: focus is the window manager's.
BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

// The drag polls the button and the pointer, so it needs no pointer grab;
// grabbing here would take the release away from the page.
HWND SetCapture(HWND) { return nullptr; }
// SetCapture takes no grab and reports no previous capture, so there is nothing to release.
BOOL ReleaseCapture() { return TRUE; }

}  // namespace os
