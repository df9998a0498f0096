// Hotkeys through the desktop's org.freedesktop.portal.GlobalShortcuts on
// Wayland sessions, where an X grab only sees keys aimed at X windows.
//
// A binding is one portal session holding one shortcut: CreateSession, which
// carries the shortcut too (KDE's backend of Debian 12 takes it only from
// there and answers BindShortcuts with the list it has), then BindShortcuts
// (where newer backends bind); the portal's Activated signal for the session
// becomes WM_HOTKEY in the registering thread's queue. Closing the session
// releases the shortcut. The portal answers each request with a Response
// signal on a request object whose path the caller can know beforehand, so
// the signal is subscribed before the request is sent.
//
// The calls and signals run on the GTK thread's main loop; the registering
// thread waits for the outcome.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "os/x11/desktop_bus.h"
#include "os/x11/x11_internal.h"

namespace os::x11::portal {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kShortcutId[] = "boss-key";
constexpr char kDescription[] = "隐藏或显示窗口";
// The portal may ask the user to confirm the binding (GNOME does).
constexpr gint kAnswerLimitMs = 60000;
// How long a chord bound by another registration may stay bound before a new
// registration of it fails as taken.
constexpr std::chrono::seconds kHeldWait{3};

using Key = std::tuple<DWORD, HWND, int>;

struct Binding {
  Key key;              // the registration it serves now
  std::string session;  // the session's object path; empty until created
  guint activated = 0;  // the Activated subscription
  UINT modifiers;
  UINT vk;
  bool closed = false;  // unbound while the binding was still being made
  bool ready = false;   // the portal has answered
  bool parked = false;  // unregistered, kept open a while for the same chord
};

// How long an unregistered binding stays open: SetBossKey stops and starts
// the loop even for an unchanged chord, and KDE's backend keeps the key of a
// closed session to itself, so a new session could not have it again.
constexpr guint kParkSeconds = 5;

// Unregistered bindings still open (GTK thread only).
std::vector<std::shared_ptr<Binding>>& parked() {
  static auto* p = new std::vector<std::shared_ptr<Binding>>;
  return *p;
}

// GTK thread only.
std::map<Key, std::shared_ptr<Binding>>& bindings() {
  static auto* b = new std::map<Key, std::shared_ptr<Binding>>;
  return *b;
}

// One binding being made: the steps' state and the waiting thread's answer.
struct Attempt {
  Key key;
  std::shared_ptr<Binding> binding;
  std::shared_ptr<std::promise<Bound>> done;
  guint response = 0;  // the current request's Response subscription
  std::string requestPath;
};

std::string senderPart(GDBusConnection* bus) {
  std::string name = g_dbus_connection_get_unique_name(bus);
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::string newToken() {
  static int serial = 0;
  return "vessa" + std::to_string(getpid()) + "_" + std::to_string(++serial);
}

void closeSession(GDBusConnection* bus, const std::string& session) {
  if (session.empty()) return;
  g_dbus_connection_call(bus, kPortalName, session.c_str(), "org.freedesktop.portal.Session",
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

void finish(Attempt* attempt, bool ok, const std::string& why) {
  GDBusConnection* bus = sessionBus();
  if (attempt->response != 0) g_dbus_connection_signal_unsubscribe(bus, attempt->response);
  Binding& b = *attempt->binding;
  if (ok && b.closed) ok = false;
  if (!ok) {
    if (b.activated != 0) g_dbus_connection_signal_unsubscribe(bus, b.activated);
    b.activated = 0;
    closeSession(bus, b.session);
    auto it = bindings().find(attempt->key);
    if (it != bindings().end() && it->second == attempt->binding) bindings().erase(it);
    if (!why.empty())
      backendNote("boss key: " + why +
                      "; using the X key grab, which sees keys only while an X "
                      "window has the focus",
                  true);
  } else {
    b.ready = true;
    backendNote("boss key: bound through the desktop's GlobalShortcuts portal", true);
  }
  attempt->done->set_value(ok ? Bound::kBound : Bound::kUnavailable);
  delete attempt;
}

// The shortcut list both requests carry.
GVariant* shortcutList(const Binding& b) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kDescription));
  g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                        g_variant_new_string(triggerOf(b.modifiers, b.vk).c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(sa{sv})", kShortcutId, &props);
  return g_variant_builder_end(&list);
}

using Step = void (*)(Attempt*, guint32 response, GVariant* results);

// Sends `method` with a fresh handle token and hands its Response to `next`.
void request(Attempt* attempt, const char* method, GVariant* params, const std::string& token,
             Step next) {
  GDBusConnection* bus = sessionBus();
  attempt->requestPath = std::string(kPortalPath) + "/request/" + senderPart(bus) + "/" + token;
  struct Pending {
    Attempt* attempt;
    Step next;
  };
  attempt->response = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", attempt->requestPath.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
         gpointer data) {
        auto* p = static_cast<Pending*>(data);
        Attempt* a = p->attempt;
        Step step = p->next;
        g_dbus_connection_signal_unsubscribe(c, a->response);  // frees `p`
        a->response = 0;
        guint32 response = 2;
        GVariant* results = nullptr;
        g_variant_get(args, "(u@a{sv})", &response, &results);
        step(a, response, results);
        if (results != nullptr) g_variant_unref(results);
      },
      new Pending{attempt, next}, [](gpointer data) { delete static_cast<Pending*>(data); });
  g_dbus_connection_call(
      bus, kPortalName, kPortalPath, kShortcuts, method, params, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kAnswerLimitMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Attempt*>(data);
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer == nullptr) {
          std::string why = std::string("the portal refused the request (") +
                            (error != nullptr ? error->message : "no answer") + ")";
          if (error != nullptr) g_error_free(error);
          finish(a, false, why);
          return;
        }
        g_variant_unref(answer);
      },
      attempt);
}

// Whose activations a subscription hands on.
struct Listener {
  std::weak_ptr<Binding> binding;
  std::string session;
};

void onActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* args, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* shortcut = nullptr;
  guint64 timestamp = 0;
  g_variant_get(args, "(&o&st@a{sv})", &session, &shortcut, &timestamp, nullptr);
  if (listener->session != session || std::strcmp(shortcut, kShortcutId) != 0) return;
  std::shared_ptr<Binding> binding = listener->binding.lock();
  if (binding == nullptr || binding->parked || binding->closed) return;
  auto [threadId, hWnd, id] = binding->key;
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  MSG msg{hWnd,
          WM_HOTKEY,
          static_cast<WPARAM>(id),
          static_cast<LPARAM>((binding->vk << 16) | binding->modifiers),
          static_cast<DWORD>(timestamp),
          cursor,
          0};
  postToThread(threadId, msg);
}

void afterBind(Attempt* attempt, guint32 response, GVariant*) {
  if (response != 0) {
    finish(attempt, false,
           response == 1 ? "the binding was declined" : "the portal could not bind the shortcut");
    return;
  }
  finish(attempt, true, "");
}

void afterCreate(Attempt* attempt, guint32 response, GVariant* results) {
  // The handle is a string by the interface's description; some backends
  // send an object path.
  GVariant* handle =
      results != nullptr ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
  bool usable = handle != nullptr && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                                      g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH));
  std::string session = usable ? g_variant_get_string(handle, nullptr) : "";
  if (handle != nullptr) g_variant_unref(handle);
  if (response != 0 || session.empty() || !g_variant_is_object_path(session.c_str())) {
    finish(attempt, false, "the portal did not open a shortcut session");
    return;
  }
  Binding& b = *attempt->binding;
  b.session = session;
  if (b.closed) {
    finish(attempt, false, "");
    return;
  }
  GDBusConnection* bus = sessionBus();
  // The session is the first argument, an object path, which a match rule's
  // arg0 does not compare: the handler looks at it.
  b.activated = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kShortcuts, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      onActivated, new Listener{attempt->binding, b.session},
      [](gpointer data) { delete static_cast<Listener*>(data); });
  std::string token = newToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  request(attempt, "BindShortcuts",
          g_variant_new("(o@a(sa{sv})sa{sv})", b.session.c_str(), shortcutList(b), "", &options),
          token, afterBind);
}

// GTK thread: the first step, once the interface is known to be there.
void start(Attempt* attempt) {
  std::string token = newToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(newToken().c_str()));
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcutList(*attempt->binding));
  request(attempt, "CreateSession", g_variant_new("(a{sv})", &options), token, afterCreate);
}

}  // namespace

bool wanted() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return (wayland != nullptr && *wayland != '\0') ||
         (session != nullptr && std::strcmp(session, "wayland") == 0);
}

std::string triggerOf(UINT modifiers, UINT vk) {
  std::string out;
  if (modifiers & MOD_CONTROL) out += "CTRL+";
  if (modifiers & MOD_ALT) out += "ALT+";
  if (modifiers & MOD_SHIFT) out += "SHIFT+";
  if (modifiers & MOD_WIN) out += "LOGO+";
  if (vk >= 'A' && vk <= 'Z') return out + static_cast<char>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return out + static_cast<char>(vk);
  if (vk >= VK_F1 && vk <= VK_F12) return out + "F" + std::to_string(vk - VK_F1 + 1);
  switch (vk) {
    case VK_TAB:
      return out + "Tab";
    case VK_RETURN:
      return out + "Return";
    case VK_SPACE:
      return out + "space";
    case VK_ESCAPE:
      return out + "Escape";
    default:
      return "";
  }
}

namespace {

// What one try of bind() found: the outcome, or that another registration
// holds the chord (still being made, or made).
enum class Try { kDone, kHeldPending, kHeldReady };

std::pair<Try, Bound> tryBind(DWORD threadId, HWND hWnd, int id, UINT modifiers, UINT vk);
void release(const std::shared_ptr<Binding>& b);

}  // namespace

// A registration of the same chord by another thread is usually one that
// SetBossKey has just stopped: it lets go of the chord as soon as its own
// binding is answered, so the new one waits for that instead of failing.
Bound bind(DWORD threadId, HWND hWnd, int id, UINT modifiers, UINT vk) {
  using Clock = std::chrono::steady_clock;
  if (triggerOf(modifiers, vk).empty()) return Bound::kUnavailable;
  Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
  std::optional<Clock::time_point> heldSince;
  for (;;) {
    auto [state, bound] = tryBind(threadId, hWnd, id, modifiers, vk);
    if (state == Try::kDone) return bound;
    if (state == Try::kHeldReady && !heldSince) heldSince = Clock::now();
    if (state == Try::kHeldPending) heldSince.reset();
    if (Clock::now() > limit || (heldSince && Clock::now() - *heldSince > kHeldWait))
      return Bound::kTaken;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

std::pair<Try, Bound> tryBind(DWORD threadId, HWND hWnd, int id, UINT modifiers, UINT vk) {
  auto done = std::make_shared<std::promise<Bound>>();
  std::future<Bound> outcome = done->get_future();
  auto held = std::make_shared<Try>(Try::kDone);
  post([=] {
    Key key{threadId, hWnd, id};
    GDBusConnection* bus = sessionBus();
    if (bus == nullptr) {
      backendNote("boss key: no session bus for the GlobalShortcuts portal; using the X key grab",
                  true);
      done->set_value(Bound::kUnavailable);
      return;
    }
    // Taken already, as RegisterHotKey answers on any desktop.
    if (bindings().count(key)) {
      done->set_value(Bound::kTaken);
      return;
    }
    for (const auto& [k, b] : bindings()) {
      if (b->modifiers == modifiers && b->vk == vk) {
        *held = b->ready ? Try::kHeldReady : Try::kHeldPending;
        done->set_value(Bound::kTaken);
        return;
      }
    }
    // The same chord unregistered a moment ago: its session serves again.
    // Any other parked session goes now.
    for (auto it = parked().begin(); it != parked().end(); ++it) {
      std::shared_ptr<Binding> b = *it;
      if (b->modifiers != modifiers || b->vk != vk) continue;
      parked().erase(it);
      b->parked = false;
      b->key = key;
      bindings()[key] = b;
      done->set_value(Bound::kBound);
      return;
    }
    for (const std::shared_ptr<Binding>& b : parked()) {
      b->parked = false;
      release(b);
    }
    parked().clear();
    auto binding =
        std::make_shared<Binding>(Binding{key, "", 0, modifiers, vk, false, false, false});
    bindings()[key] = binding;
    auto* attempt = new Attempt{key, binding, done, 0, ""};
    // Is the interface there? Its version property answers, or the error
    // says why not (no portal at all, or one without global shortcuts).
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        25000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Attempt*>(data);
          GError* error = nullptr;
          GVariant* answer =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (answer == nullptr) {
            bool noPortal = error != nullptr &&
                            (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED));
            if (error != nullptr) g_error_free(error);
            finish(a, false,
                   noPortal ? "no desktop portal on the session bus"
                            : "the desktop portal has no GlobalShortcuts interface");
            return;
          }
          g_variant_unref(answer);
          start(a);
        },
        attempt);
  });
  if (outcome.wait_for(std::chrono::milliseconds(kAnswerLimitMs + 30000)) !=
      std::future_status::ready)
    return {Try::kDone, Bound::kUnavailable};
  Bound bound = outcome.get();
  return {*held, bound};
}

}  // namespace

namespace {

void release(const std::shared_ptr<Binding>& b) {
  GDBusConnection* bus = sessionBus();
  b->closed = true;
  if (b->activated != 0) g_dbus_connection_signal_unsubscribe(bus, b->activated);
  b->activated = 0;
  closeSession(bus, b->session);
}

// Keeps a bound session open for kParkSeconds, then closes it unless a new
// registration of its chord has taken it back.
void park(const std::shared_ptr<Binding>& b) {
  if (!b->ready) {  // still being made: it ends when the answer comes
    b->closed = true;
    return;
  }
  b->parked = true;
  parked().push_back(b);
  g_timeout_add_seconds(
      kParkSeconds,
      [](gpointer data) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<Binding>*>(data);
        std::shared_ptr<Binding> b = weak->lock();
        if (b != nullptr && b->parked) {
          std::erase(parked(), b);
          release(b);
        }
        delete weak;
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Binding>(b));
}

}  // namespace

bool unbind(DWORD threadId, HWND hWnd, int id) {
  return onGtk([=]() -> bool {
    auto it = bindings().find(Key{threadId, hWnd, id});
    if (it == bindings().end()) return false;
    std::shared_ptr<Binding> b = it->second;
    bindings().erase(it);
    park(b);
    return true;
  });
}

void forgetThread(DWORD threadId) {
  std::vector<Key> gone;
  for (const auto& [key, b] : bindings())
    if (std::get<0>(key) == threadId) gone.push_back(key);
  for (const Key& key : gone) {
    std::shared_ptr<Binding> b = bindings()[key];
    bindings().erase(key);
    park(b);
  }
}

}  // namespace os::x11::portal
