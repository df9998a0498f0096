#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <glob.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "base/big_buffer.h"
#include "base/files.h"
#include "base/json_text.h"
#include "frontend/page_assets.h"
#include "os/os.h"
#include "shell/call.h"
#include "shell/gtk/embedded.h"

namespace shell::gtk {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kPageOrigin = "app://app/";
constexpr const char* kStartPage = "app://app/index.html";
constexpr const char* kMessageHandler = "vessa";

// An answer this long or longer reaches the page as a script the window runs
// in it, `__vessaAnswer([N, ANSWER])`, which hands the answer to the bridge
// script already made into its object; the message's reply then carries only
// {"answer": N}. JavaScriptCore reads a script of that shape (a call with one
// JSON argument) with its JSON reader, so a 10 MB answer is read once, in
// one step. A shorter answer is the reply itself, a string the bridge parses.
// The other ways tried for 10 MB took 3-6 times as long: the reply string
// (copied across as a script value, then parsed), and a response body the
// page fetches (WebKit reads a custom-scheme body 8 KiB per main-loop turn).
constexpr size_t kLargeAnswer = 64 * 1024;

// The calls a page may have under way in pieces, all their text together
// (what the loopback bridge takes in one call).
constexpr size_t kMaxPiecedCalls = size_t(512) << 20;

// The page's own scripts, styles and pictures, data: pictures and fonts;
// nothing else.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src app:; style-src app:; img-src app: data:; "
    "font-src app: data:; base-uri 'none'; form-action 'none'";

// Whether the answer, run as a script's object literal, is the value JSON
// reads from it. The two differ only in a key "__proto__", which in a script
// sets the object's prototype; a key can name it through escapes, so any
// escaped letter or underscore counts too (the host's JSON writers escape
// neither: an answer with one comes as a reply string, as a short one does).
bool readsAsLiteral(std::string_view json) {
  if (json.find("__proto__") != std::string_view::npos) return false;
  for (size_t at = json.find("\\u00"); at != std::string_view::npos;
       at = json.find("\\u00", at + 1)) {
    char high = at + 4 < json.size() ? json[at + 4] : '0';
    if (high >= '4' && high <= '7') return false;
  }
  return true;
}

// WebKit composites the page with OpenGL. On a machine without a GPU (no
// render node: virtual machines, remote desktops, Xvfb) Mesa's software
// renderer stands in, and compositing in software costs about twice the
// processor time of drawing the page straight into the window: scrolling a
// long book then spends more on the compositor than on the page. Without a
// render node the window draws without compositing. Drop this once WebKit
// makes the same choice by itself.
bool haveRenderNode() {
  glob_t found{};
  bool any = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

bool isPageUri(const char* uri) {
  return uri && std::strncmp(uri, kPageOrigin, std::strlen(kPageOrigin)) == 0;
}

// Runs `fn` on the UI thread once, without waiting.
void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Resolves a page call's promise with `message` and lets go of the reply.
void replyToPage(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& message) {
  JSCValue* value = jsc_value_new_string(context, message.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

bool onUiThread() { return g_main_context_is_owner(g_main_context_default()); }

// "*.epub" -> "*.[eE][pP][uU][bB]": file choosers match patterns by case,
// users do not.
std::string caseless(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

class GtkShell final : public vessa::Shell {
 public:
  GtkShell(const WindowOptions& options, const TestHooks* hooks)
      : options_(options), hooks_(hooks) {}

  vessa::Status start();
  void runLoop();
  void end();
  const std::string& failure() const { return failure_; }

  // --- Shell ------------------------------------------------------------------
  void emitEvent(const std::string& name) override {
    std::string script =
        "window.vessaHost && window.vessaHost.dispatch(" + vessa::jsonString(name) + ")";
    post([this, script] {
      if (view_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }

  Size windowSize() override {
    return onUi<Size>([this] {
      Size s;
      if (window_) gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
      return s;
    });
  }

  Position windowPosition() override {
    return onUi<Position>([this] {
      Position p;
      if (window_) gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
      return p;
    });
  }

  void setWindowSize(Size size) override {
    onUi<bool>([this, size] {
      if (window_)
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, size.width), std::max(1, size.height));
      return true;
    });
  }

  void setWindowPosition(Position pos) override {
    onUi<bool>([this, pos] {
      if (window_) gtk_window_move(GTK_WINDOW(window_), pos.x, pos.y);
      return true;
    });
  }

  vessa::Result<std::string> openFileDialog(const OpenFileOptions& options) override {
    using R = vessa::Result<std::string>;
    if (ending_) return R::Fail(vessa::Status::Error("the window is closing"));
    return onUi<R>([this, &options] { return runFileDialog(options); });
  }

  void quit() override {
    ending_ = true;
    post([] { gtk_main_quit(); });
  }

 private:
  // Runs `fn` on the UI thread and waits for its value. Once the window is
  // ending, nothing runs and the value is the default one; `fn` itself finds
  // no window when it runs after the window has gone.
  template <class T, class F>
  T onUi(F fn) {
    if (onUiThread()) return fn();
    if (ending_) return T{};
    auto done = std::make_shared<std::promise<T>>();
    std::future<T> result = done->get_future();
    post([fn = std::move(fn), done] { done->set_value(fn()); });
    return result.get();
  }

  vessa::Result<std::string> runFileDialog(const OpenFileOptions& options);

  static void serveAsset(WebKitURISchemeRequest* request, gpointer self);
  // The UI thread's half of a page call: hands `answer` to the page.
  // `answer` is the answer itself, or with a `number` the script that hands
  // the answer of that number to the page (see kLargeAnswer).
  void answerPage(WebKitScriptMessageReply* reply, JSCContext* context, std::string answer,
                  unsigned long long number);
  // Starts answering the call whose JSON text is `request` on a worker.
  void startCall(std::string request, JSCContext* context, WebKitScriptMessageReply* reply);
  // A message [N, TEXT] or [N] of a call the page sends in pieces.
  void takePiece(JSCValue* message, JSCContext* context, WebKitScriptMessageReply* reply);
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer self);
  static gboolean pageCall(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer self);
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean fileChooserOpens(WebKitWebView*, WebKitFileChooserRequest* request,
                                   gpointer self);
  // After a file chooser has closed: the window manager may leave the focus
  // with nothing (the window is a tool window), so keys would reach no one
  // until a click; the window asks for it back, for the page.
  void takeFocusBack() {
    if (!window_ || ending_) return;
    gtk_window_present(GTK_WINDOW(window_));
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  static void webProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                              gpointer self);

  WindowOptions options_;
  const TestHooks* hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> ending_{false};
  std::string failure_;  // UI thread only: why the window ended, if it failed
  // UI thread only: the text so far of the calls the page is sending in
  // pieces, by the page's number, and its size all together. A page that
  // loads anew drops those the page before it never finished.
  std::map<double, std::string> piecedCalls_;
  size_t piecedSize_ = 0;
  std::atomic<unsigned long long> lastAnswer_{0};
};

vessa::Status GtkShell::start() {
  // An X11 window always (through XWayland on a Wayland desktop): the
  // window tests read it with the X tools, and the os layer's window services
  // are meant to act on X windows.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return vessa::Status::Error(
        std::string("cannot open the display") +
        (display && *display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")) +
        "; vessa-reader-web serves the reader to a web browser instead");
  }

  GdkRGBA background = {options_.background.r / 255.0, options_.background.g / 255.0,
                        options_.background.b / 255.0, options_.background.a == 0 ? 0.0 : 1.0};

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_default_size(window, options_.width, options_.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, options_.resizable);
  gtk_window_set_decorated(window, !options_.frameless);
  GdkGeometry limits = {};
  limits.min_width = options_.minWidth;
  limits.min_height = options_.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);

  // The window paints the background colour itself.
  {
    GtkCssProvider* css = gtk_css_provider_new();
    char* colour = gdk_rgba_to_string(&background);
    std::string rule = std::string("window { background-color: ") + colour + "; }";
    g_free(colour);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  {
    GInputStream* bytes = g_memory_input_stream_new_from_data(kWindowIcon.data(),
                                                              gssize(kWindowIcon.size()), nullptr);
    GdkPixbuf* icon = gdk_pixbuf_new_from_stream(bytes, nullptr, nullptr);
    if (icon) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    g_object_unref(bytes);
  }

  // The page: served from the executable, with the bridge script injected.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"app://app/*", nullptr};
  std::string bridge(kBridgeScript);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::vessa", G_CALLBACK(pageCall),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!haveRenderNode())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(settings);
  // Before the first paint, so no frame shows the default white.
  webkit_web_view_set_background_color(view_, &background);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(fileChooserOpens), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessEnded), this);
#ifdef NDEBUG
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
#endif

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->ending_ = true;
                     gtk_main_quit();
                     return TRUE;
                   }),
                   this);

  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, kStartPage);
  return vessa::Status::Ok();
}

void GtkShell::runLoop() {
  // The system asking the application to end (log-out, kill) ends it like
  // closing the window.
  auto endOnSignal = +[](gpointer self) -> gboolean {
    static_cast<GtkShell*>(self)->ending_ = true;
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  };
  guint sigterm = g_unix_signal_add(SIGTERM, endOnSignal, this);
  guint sigint = g_unix_signal_add(SIGINT, endOnSignal, this);
  // A second start of the reader on the same config folder knocks at this
  // one's socket: show this window (restored if it was hidden) in front
  // instead.
  auto comeForward = +[](gint fd, GIOCondition, gpointer self) -> gboolean {
    if (vessa::takeComeForwardKnocks(fd) == 0) return G_SOURCE_CONTINUE;
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_) {
      gtk_widget_show(shell->window_);
      gtk_window_present(GTK_WINDOW(shell->window_));
    }
    vessa::App* app = shell->options_.app;
    std::thread([app] { app->RestoreFromEdge(); }).detach();
    return G_SOURCE_CONTINUE;
  };
  int knocks = vessa::listenForComeForward(options_.app->configDir);
  guint knock = knocks >= 0 ? g_unix_fd_add(knocks, G_IO_IN, comeForward, this) : 0;
  options_.app->startup(this);
  gtk_main();
  g_source_remove(sigterm);
  g_source_remove(sigint);
  if (knock != 0) g_source_remove(knock);
  if (knocks >= 0) ::close(knocks);
  ending_ = true;
}

void GtkShell::end() {
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
}

void GtkShell::serveAsset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const page::Asset* asset = isPageUri(uri) && path ? page::findAsset(path) : nullptr;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live as long as the process: the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                             gssize(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(asset->bytes.size()));
  std::string_view mime = asset->mimeType.substr(0, asset->mimeType.find(';'));
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  // Once headers are set WebKit reads a style sheet's type from them, not from
  // the response's content type: without this line nosniff drops the sheet.
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mimeType).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The web view stays on the page: every navigation elsewhere is refused and
// no new window (or outside browser) is ever opened.
gboolean GtkShell::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (isPageUri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// One page call: runs on a worker thread of its own; the answer goes back to
// the UI thread, which resolves the page's promise with it. A call's text
// comes as the message's string, or, for a call of megabytes, in pieces
// (see takePiece).
gboolean GtkShell::pageCall(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  if (jsc_value_is_array(message)) {
    shell->takePiece(message, context, reply);
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  std::string request = text ? text : "";
  g_free(text);
  shell->startCall(std::move(request), context, reply);
  return TRUE;
}

void GtkShell::startCall(std::string request, JSCContext* context,
                         WebKitScriptMessageReply* reply) {
  // Counted from here, on the UI thread, so that a Quit the page sends next
  // finds this call already received.
  vessa::App::ReceivedCall received(*options_.app);
  std::thread([this, request = std::move(request), context, reply,
               received = std::move(received)]() mutable {
    vessa::App::ReceivedCall call = std::move(received);
    call.answerHere();
    CallAnswer answer = answerCall(*options_.app, request);
    std::string().swap(request);
    // A large answer's script is made here, off the UI thread, which would
    // otherwise copy megabytes once more in the window's main loop.
    unsigned long long number = 0;
    if (answer.json.size() >= kLargeAnswer && readsAsLiteral(answer.json)) {
      number = ++lastAnswer_;
      std::string script = "__vessaAnswer([" + std::to_string(number) + ",";
      script.reserve(script.size() + answer.json.size() + 2);
      script += answer.json;
      script += "])";
      answer.json = std::move(script);
    }
    post([this, answer = std::move(answer.json), context, reply, number]() mutable {
      answerPage(reply, context, std::move(answer), number);
    });
  }).detach();
}

// A call of megabytes would keep the page's main thread for as long as it
// takes to escape its text into one JSON text and copy that into a message:
// the bridge script sends such a call's JSON text in pieces instead, each
// escaped and sent in a task of its own: [N, TEXT] for each piece of call N,
// then [N] for its end, which the host answers as the whole call. A piece is
// answered at once, with {}; one that would take the calls under way past
// kMaxPiecedCalls drops its call and is answered with the error.
void GtkShell::takePiece(JSCValue* message, JSCContext* context, WebKitScriptMessageReply* reply) {
  auto item = [&](unsigned i) { return jsc_value_object_get_property_at_index(message, i); };
  JSCValue* length = jsc_value_object_get_property(message, "length");
  const int32_t count = jsc_value_to_int32(length);
  g_object_unref(length);
  JSCValue* numberValue = item(0);
  const bool numbered = jsc_value_is_number(numberValue);
  const double number = jsc_value_to_double(numberValue);
  g_object_unref(numberValue);
  std::string answer = "{}";
  if (!numbered || count < 1 || count > 2) {
    answer = R"({"error":"bad call: a piece of a call is [number, text] or [number]"})";
  } else if (count == 1) {
    auto found = piecedCalls_.find(number);
    std::string request;
    if (found != piecedCalls_.end()) {
      request = std::move(found->second);
      piecedSize_ -= request.size();
      piecedCalls_.erase(found);
    }
    return startCall(std::move(request), context, reply);
  } else {
    JSCValue* textValue = item(1);
    char* text = jsc_value_is_string(textValue) ? jsc_value_to_string(textValue) : nullptr;
    g_object_unref(textValue);
    const size_t size = text ? std::strlen(text) : 0;
    if (!text) {
      answer = R"({"error":"bad call: a piece of a call is [number, text] or [number]"})";
    } else if (piecedSize_ + size > kMaxPiecedCalls) {
      auto found = piecedCalls_.find(number);
      if (found != piecedCalls_.end()) {
        piecedSize_ -= found->second.size();
        piecedCalls_.erase(found);
      }
      answer = R"({"error":"bad call: the call is larger than 512 MiB"})";
    } else {
      piecedCalls_[number].append(text, size);
      piecedSize_ += size;
    }
    g_free(text);
  }
  replyToPage(reply, context, answer);
}

void GtkShell::answerPage(WebKitScriptMessageReply* reply, JSCContext* context, std::string answer,
                          unsigned long long number) {
  if (!number) {
    replyToPage(reply, context, answer);
    return;
  }
  if (!view_) {
    replyToPage(reply, context, R"({"error":"the host's answer was lost: the window has closed"})");
    return;
  }
  // The script first; once it has run, the reply that sends the page to it.
  std::string script = std::move(answer);
  struct Waiting {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    unsigned long long number;
  };
  webkit_web_view_evaluate_javascript(
      view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* waiting = static_cast<Waiting*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string message;
        if (value) {
          message = "{\"answer\":" + std::to_string(waiting->number) + "}";
          g_object_unref(value);
        } else {
          message = "{\"error\":";
          vessa::appendJsonString(message,
                                  std::string("the host's answer was lost: ") + error->message);
          message += '}';
          g_error_free(error);
        }
        replyToPage(waiting->reply, waiting->context, message);
        delete waiting;
      },
      new Waiting{reply, context, number});
  const size_t freed = script.size();
  std::string().swap(script);
  vessa::giveBackAfterFreeing(freed);
}

void GtkShell::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    shell->piecedCalls_.clear();
    shell->piecedSize_ = 0;
  }
  if (event == WEBKIT_LOAD_FINISHED && shell->hooks_ && shell->hooks_->pageLoaded)
    shell->hooks_->pageLoaded(GTK_WINDOW(shell->window_), view, *shell);
}

// The page's own file chooser is WebKit's; the request lives until the
// chooser has answered it.
gboolean GtkShell::fileChooserOpens(WebKitWebView*, WebKitFileChooserRequest* request,
                                    gpointer self) {
  g_object_weak_ref(
      G_OBJECT(request),
      +[](gpointer shell, GObject*) {
        g_idle_add(
            +[](gpointer s) -> gboolean {
              static_cast<GtkShell*>(s)->takeFocusBack();
              return G_SOURCE_REMOVE;
            },
            shell);
      },
      self);
  return FALSE;  // WebKit shows its chooser
}

void GtkShell::webProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->failure_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "the web view ran out of memory"
                        : "the web view's process ended unexpectedly";
  shell->ending_ = true;
  gtk_main_quit();
}

vessa::Result<std::string> GtkShell::runFileDialog(const OpenFileOptions& options) {
  if (!window_)
    return vessa::Result<std::string>::Fail(vessa::Status::Error("the window is closed"));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
      GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.defaultDirectory.empty())
    gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
  if (!options.defaultFilename.empty()) {
    std::string dir = options.defaultDirectory;
    if (dir.empty()) {
      char* current = gtk_file_chooser_get_current_folder(chooser);
      dir = current ? current : "";
      g_free(current);
    }
    char* full = g_build_filename(dir.c_str(), options.defaultFilename.c_str(), nullptr);
    gtk_file_chooser_set_filename(chooser, full);
    g_free(full);
  }
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.displayName.c_str());
    gchar** patterns = g_strsplit(f.pattern.c_str(), ";", -1);
    for (gchar** p = patterns; *p; ++p) {
      std::string pattern = g_strstrip(*p);
      if (!pattern.empty()) gtk_file_filter_add_pattern(filter, caseless(pattern).c_str());
    }
    g_strfreev(patterns);
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }

  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(chooser);
    if (name) chosen = name;
    g_free(name);
  }
  gtk_widget_destroy(dialog);
  takeFocusBack();
  return vessa::Result<std::string>::Of(std::move(chosen));
}

}  // namespace

vessa::Status runWindow(const WindowOptions& options, const TestHooks* hooks) {
  if (!options.app) return vessa::Status::Error("no bound object");
  // The shell is the App's context for the rest of the process: workers may
  // still hold it after the window has ended.
  // This thread becomes the UI thread, which must never wait for a host lock.
  os::markUiThread();
  auto* shell = new GtkShell(options, hooks);
  if (vessa::Status s = shell->start(); !s.ok()) return s;
  shell->runLoop();
  options.app->shutdown();
  shell->end();
  return shell->failure().empty() ? vessa::Status::Ok() : vessa::Status::Error(shell->failure());
}

}  // namespace shell::gtk

namespace shell {

vessa::Status run(const WindowOptions& options) { return gtk::runWindow(options, nullptr); }

}  // namespace shell
