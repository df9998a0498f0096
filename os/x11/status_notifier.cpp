// The notification icon as a StatusNotifierItem, the form KDE Plasma,
// XFCE's status tray, GNOME's AppIndicator extension and most Wayland panels
// show natively, with its menu exported over com.canonical.dbusmenu. Written
// on GDBus: the item's needs (a left click that activates, a menu of plain
// items, a tooltip and title, an icon from our own pixels) are a small part
// of either protocol, and GIO comes with GTK already.
//
// GTK thread only: the bus's method calls and signals arrive on GTK's main
// loop.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "os/x11/desktop_bus.h"
#include "os/x11/x11_internal.h"

namespace os::x11 {

namespace {

// The watcher's bus name is also passed as its interface name in the RegisterStatusNotifierItem
// call, and watcherPresent tracks whether anyone owns it.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// Both object paths are fixed, which is why create allows only one item per process; getProperty
// picks the menu or the item properties by comparing the call's path with kMenuPath.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemId[] = "vessa-reader";

// Describes everything callMethod and getProperty serve; both interfaces share one vtable, so a
// call on either object lands in the same two functions.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Parsed once, on first use, and kept for the life of the process; if the XML fails to parse this
// is null, and create then refuses to make an item.
GDBusNodeInfo* nodeInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// State shared by every item: whether the owner query has run, whether a watcher is known to own
// the name, the name watch, the one change callback, and the live items to register again when a
// watcher appears.
struct WatcherState {
  bool asked = false;
  bool present = false;
  guint watch = 0;
  std::function<void(bool)> changed;
  std::set<sni::Item*> items;
};

// Allocated once and never freed, so it outlives static destruction and stays valid in late bus
// callbacks.
WatcherState& watcher() {
  static auto* w = new WatcherState;
  return *w;
}

}  // namespace

namespace sni {

// One exported item and its menu. The registered objects get a pointer to it as user data, so it
// must stay alive until destroy unregisters them.
class Item {
 public:
  Handlers handlers;
  std::string tip;
  std::vector<MenuEntry> menu;
  GVariant* pixmaps = nullptr;  // a(iiay), floating reference sunk
  // Reported by GetLayout and raised by setMenu, so hosts can tell a new layout from one they
  // already hold.
  guint32 revision = 1;
  std::string name;
  guint ownerId = 0;
  guint itemObject = 0;
  guint menuObject = 0;
  // Set once the unique name is owned; only then can the watcher be told the name.
  bool named = false;
};

namespace {

// The pixels as the protocol wants them: 32-bit ARGB in network byte order.
GVariant* pixmapsOf(GdkPixbuf* picture) {
  // With no picture the list stays empty, so IconPixmap is then an empty array.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (picture != nullptr) {
    // A picture without alpha gets an opaque alpha channel so every pixel is 4 bytes; the other
    // branch takes a reference so the single unref after the loop balances both.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(picture)
                          ? GDK_PIXBUF(g_object_ref(picture))
                          : gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
    int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
    // Rows can be padded, so each row starts at y times the stride rather than y times width times
    // 4.
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<guchar> argb(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Source bytes are R,G,B,A and come out as A,R,G,B: a pixel of 10,20,30,255 becomes
        // 255,10,20,30.
        const guchar* p = pixels + y * stride + x * 4;
        guchar* o = argb.data() + (static_cast<size_t>(y) * width + x) * 4;
        o[0] = p[3];
        o[1] = p[0];
        o[2] = p[1];
        o[3] = p[2];
      }
    }
    g_object_unref(rgba);
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guchar));
    // Each entry is width, height, then the byte array, as the a(iiay) type wants.
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  }
  // Sunk so the item holds a full reference of its own; getProperty adds one per read, and
  // setPicture and destroy drop the item's.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// Signals go to no particular destination. When no bus is there, a floating args variant is sunk
// and dropped so it is freed; with a bus, the emit call takes it.
void emit(const char* path, const char* interface, const char* signal, GVariant* args) {
  GDBusConnection* bus = sessionBus();
  if (bus != nullptr) {
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, args, nullptr);
  } else if (args != nullptr) {
    g_variant_unref(g_variant_ref_sink(args));
  }
}

// Needs the unique name to be owned first, since that name is what the watcher receives. It runs
// when the name is acquired and again each time a watcher appears; the reply is not looked at.
void registerWithWatcher(Item* item) {
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr || !item->named) return;
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", item->name.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

// Returns a new floating variant for each known property, except IconPixmap, which hands out the
// item's own reference; unknown names give null.
GVariant* itemProperty(Item* item, const char* name) {
  std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(kItemId);
  // Title and ToolTip both come from the tip, so setTip signals both changes.
  if (n == "Title") return g_variant_new_string(item->tip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName" || n == "IconThemePath")
    return g_variant_new_string("");
  if (n == "IconPixmap") return item->pixmaps;
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  // The tooltip tuple is icon name, icon pixmaps, title and text; the icon parts stay empty and
  // the tip fills the title.
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         item->tip.c_str(), "");
  // False, so a host sends Activate on a left click instead of opening the menu itself.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

// Menu-wide properties; unknown names give null, which getProperty turns into an error.
GVariant* menuProperty(const char* name) {
  std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// The interface name is not looked at: the path alone decides which property set is read.
GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                      const gchar* name, GError** error, gpointer data) {
  auto* item = static_cast<Item*>(data);
  GVariant* value = std::string(path) == kMenuPath ? menuProperty(name) : itemProperty(item, name);
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }
  // The pixmaps are kept by the item; GDBus takes a reference of its own.
  return value == item->pixmaps ? g_variant_ref(value) : value;
}

// The properties of menu entry `id` (0: the root); false for an unknown id.
bool entryProperties(Item* item, gint32 id, GVariantBuilder* props) {
  // The root carries only children-display set to submenu, which marks it as having children.
  if (id == 0) {
    g_variant_builder_add(props, "{sv}", "children-display", g_variant_new_string("submenu"));
    return true;
  }
  // A linear search; if two entries share an id, the first wins. Entries are always standard,
  // enabled and visible.
  for (const MenuEntry& entry : item->menu) {
    if (static_cast<gint32>(entry.id) != id) continue;
    g_variant_builder_add(props, "{sv}", "type", g_variant_new_string("standard"));
    g_variant_builder_add(props, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
    g_variant_builder_add(props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return true;
  }
  return false;
}

// Only the root has children, and only when depth is not 0; -1 and any positive depth give the
// whole menu, each entry with no children. With entries 1 and 2, GetLayout(0, -1) yields (0,
// {children-display}, [<(1, {...}, [])>, <(2, {...}, [])>]).
GVariant* layoutOf(Item* item, gint32 id, gint32 depth) {
  GVariantBuilder props, children;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Callers pass only known ids (GetLayout checks first, children come from the menu), so the
  // result is not needed here.
  entryProperties(item, id, &props);
  if (id == 0 && depth != 0) {
    for (const MenuEntry& entry : item->menu)
      g_variant_builder_add(&children, "v", layoutOf(item, static_cast<gint32>(entry.id), 0));
  }
  return g_variant_new("(ia{sv}av)", id, &props, &children);
}

// The root, id 0, is always known.
bool knownEntry(Item* item, gint32 id) {
  if (id == 0) return true;
  for (const MenuEntry& entry : item->menu)
    if (static_cast<gint32>(entry.id) == id) return true;
  return false;
}

// Only a clicked event on a real entry reaches the command handler, with the entry's id; other
// events and the root do nothing.
void menuEvent(Item* item, gint32 id, const char* event) {
  if (std::string(event) == "clicked" && id != 0 && knownEntry(item, id) && item->handlers.command)
    item->handlers.command(static_cast<UINT_PTR>(id));
}

// Serves the methods of both objects. Methods handled without an early return fall through to an
// empty reply at the end.
void callMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* item = static_cast<Item*>(data);
  std::string m = method;
  auto click = [&](UINT message) {
    if (item->handlers.click) item->handlers.click(message);
  };
  // Hosts' activation becomes window-message clicks: Activate a left press and release,
  // SecondaryActivate a middle press and release, ContextMenu a context-menu message. The x and y
  // arguments are ignored.
  if (m == "Activate") {
    click(WM_LBUTTONDOWN);
    click(WM_LBUTTONUP);
  } else if (m == "ContextMenu") {
    click(WM_CONTEXTMENU);
  } else if (m == "SecondaryActivate") {
    click(WM_MBUTTONDOWN);
    click(WM_MBUTTONUP);
  } else if (m == "Scroll" || m == "ProvideXdgActivationToken") {
    // Nothing to do.
  } else if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    // The requested property names are skipped; every property is always sent.
    g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
    if (!knownEntry(item, parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu entry %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", item->revision, layoutOf(item, parent, depth)));
    return;
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    // Unknown ids are left out of the reply rather than reported as errors.
    g_variant_get(params, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    while (g_variant_iter_next(ids, "i", &id)) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      if (entryProperties(item, id, &props)) {
        g_variant_builder_add(&out, "(ia{sv})", id, &props);
      } else {
        // A builder that was started but not ended must be cleared, or its memory stays allocated.
        g_variant_builder_clear(&props);
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    return;
  } else if (m == "GetProperty") {
    gint32 id;
    const char* name;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    GVariant* value = nullptr;
    // Builds the entry's full property dictionary and looks up the one name; a known entry without
    // that property still ends in the error below.
    if (entryProperties(item, id, &props)) {
      // Sunk so the dictionary can be dropped right after the lookup, which returns its own
      // reference to the value.
      GVariant* all = g_variant_ref_sink(g_variant_builder_end(&props));
      value = g_variant_lookup_value(all, name, nullptr);
      g_variant_unref(all);
    } else {
      g_variant_builder_clear(&props);
    }
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s of entry %d", name, id);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // The reply tuple holds its own reference to the value, so the lookup's reference is dropped
    // here.
    g_variant_unref(value);
    return;
  } else if (m == "Event") {
    gint32 id;
    const char* event;
    // The event data and timestamp are skipped; only the id and the event name matter.
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!knownEntry(item, id)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu entry %d", id);
      return;
    }
    // Falls through to the empty reply the method expects.
    menuEvent(item, id, event);
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id;
    const char* event;
    GVariant* eventData;
    guint32 time;
    // Known ids are dispatched, unknown ones collected into idErrors; the loop frees each round's
    // data and strings, so none may be kept past it.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &eventData, &time)) {
      if (knownEntry(item, id)) {
        menuEvent(item, id, event);
      } else {
        g_variant_builder_add(&errors, "i", id);
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    return;
  } else if (m == "AboutToShow") {
    // Always answers that no update is needed: the layout changes only through setMenu, which
    // already signals LayoutUpdated.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  } else if (m == "AboutToShowGroup") {
    // Both the updates-needed and error lists are always empty.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// One table for both objects; there is no setter, as every property is read-only.
const GDBusInterfaceVTable kVTable = {callMethod, getProperty, nullptr, {}};

// Every item registers again on each appearance, even when one was already known, since a new
// owner starts with no items; the change callback fires only on a move from absent to present.
void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  WatcherState& w = watcher();
  bool was = w.present;
  w.present = true;
  // A watcher that restarted forgets its items: each registers again.
  for (Item* item : w.items) registerWithWatcher(item);
  if (!was && w.changed) w.changed(true);
}

// The callback fires only on a move from present to absent.
void onWatcherVanished(GDBusConnection*, const gchar*, gpointer) {
  WatcherState& w = watcher();
  bool was = w.present;
  w.present = false;
  if (was && w.changed) w.changed(false);
}

}  // namespace

// The first call asks the bus synchronously, with a two-second limit, and starts watching the
// name; later calls return the cached value that the watch callbacks keep current. asked is set
// before the bus check, so a first call with no bus makes later calls return false too.
bool watcherPresent() {
  WatcherState& w = watcher();
  if (w.asked) return w.present;
  w.asked = true;
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr) return false;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  // A failed query leaves present false; the watch may still set it later.
  if (answer != nullptr) {
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    w.present = owned;
    g_variant_unref(answer);
  }
  // The watch id is kept but never released.
  w.watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           onWatcherAppeared, onWatcherVanished, nullptr, nullptr);
  return w.present;
}

// Replaces any earlier callback; it receives the new presence only when it changes.
void onWatcherChange(std::function<void(bool)> changed) { watcher().changed = std::move(changed); }

// Returns null when there is no session bus, an item already exists, or the introspection data did
// not parse.
Item* create(Handlers handlers, GdkPixbuf* picture, const std::string& tip,
             const std::vector<MenuEntry>& menu) {
  GDBusConnection* bus = sessionBus();
  WatcherState& w = watcher();
  // One item per process: its object paths are fixed.
  if (bus == nullptr || !w.items.empty() || nodeInfo() == nullptr) return nullptr;
  auto* item = new Item;
  item->handlers = std::move(handlers);
  item->tip = tip;
  item->menu = menu;
  item->pixmaps = pixmapsOf(picture);
  static std::atomic<int> serial{0};
  // Each name is unique to the process and the call, as in org.kde.StatusNotifierItem-1234-1.
  item->name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  // Both objects receive the same item as user data, which is how callMethod and getProperty find
  // it.
  item->itemObject = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(nodeInfo(), "org.kde.StatusNotifierItem"),
      &kVTable, item, nullptr, nullptr);
  item->menuObject = g_dbus_connection_register_object(
      bus, kMenuPath, g_dbus_node_info_lookup_interface(nodeInfo(), "com.canonical.dbusmenu"),
      &kVTable, item, nullptr, nullptr);
  // If either object failed to register, the other is undone and everything the item holds is
  // released.
  if (item->itemObject == 0 || item->menuObject == 0) {
    if (item->itemObject != 0) g_dbus_connection_unregister_object(bus, item->itemObject);
    if (item->menuObject != 0) g_dbus_connection_unregister_object(bus, item->menuObject);
    g_variant_unref(item->pixmaps);
    delete item;
    return nullptr;
  }
  // Added before the name is owned so a watcher that appears later registers it again.
  w.items.insert(item);
  // Without queueing, a name already owned elsewhere is refused outright; there is no name-lost
  // handler, so named then stays false and the item is never registered.
  item->ownerId = g_bus_own_name_on_connection(
      bus, item->name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* it = static_cast<Item*>(data);
        it->named = true;
        registerWithWatcher(it);
      },
      nullptr, item, nullptr);
  return item;
}

// A null picture leaves an empty pixmap list; NewIcon has hosts read IconPixmap again.
void setPicture(Item* item, GdkPixbuf* picture) {
  if (item == nullptr) return;
  g_variant_unref(item->pixmaps);
  item->pixmaps = pixmapsOf(picture);
  emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
}

// An unchanged tip sends no signals.
void setTip(Item* item, const std::string& tip) {
  if (item == nullptr || item->tip == tip) return;
  item->tip = tip;
  emit(kItemPath, "org.kde.StatusNotifierItem", "NewTitle", nullptr);
  emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
}

// Every call raises the revision, even for an identical menu; parent 0 in LayoutUpdated tells
// hosts the whole menu changed.
void setMenu(Item* item, const std::vector<MenuEntry>& menu) {
  if (item == nullptr) return;
  item->menu = menu;
  ++item->revision;
  emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
       g_variant_new("(ui)", item->revision, 0));
}

// Removed from the watcher's set first so no watcher callback reaches it again; the objects are
// unregistered before the item is deleted, since they point at it.
void destroy(Item* item) {
  if (item == nullptr) return;
  watcher().items.erase(item);
  GDBusConnection* bus = sessionBus();
  if (item->ownerId != 0) g_bus_unown_name(item->ownerId);
  if (bus != nullptr) {
    g_dbus_connection_unregister_object(bus, item->itemObject);
    g_dbus_connection_unregister_object(bus, item->menuObject);
  }
  g_variant_unref(item->pixmaps);
  delete item;
}

}  // namespace sni

}  // namespace os::x11
