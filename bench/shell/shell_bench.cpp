// Measures the reader window for bench/shell.sh. Each run is one process:
//
//   vessa-bench-shell ready reader   the reader window (its own options, page
//                                    and bridge) until the page is ready; exits
//   vessa-bench-shell ready bare     a bare WebKitGTK window loading an empty
//                                    page from its own scheme, until ready; exits
//   vessa-bench-shell ready page     the same bare window loading the reader's
//                                    embedded page (no bridge, no policy): what
//                                    the page itself costs
//   vessa-bench-shell stay reader|bare|page   as above, then prints "ready" and stays
//   vessa-bench-shell latency N      the reader window; N bound-method calls one
//                                    after another; prints "median_ms p99_ms mean_ms"
//   vessa-bench-shell bigcall ID N   the reader window; N LoadBookCache(ID) calls
//                                    one after another, each to the entry's
//                                    object, then N SaveBookCache calls of
//                                    its text under another id; prints the
//                                    medians "call_ms parse_ms chars save_ms"
//                                    (parse: JSON.parse of the entry's text
//                                    alone) and the page's longest task
//                                    during the loads and during the saves
//   vessa-bench-shell script FILE    the reader window (its data from $HOME);
//                                    once ready, runs FILE's text as the body
//                                    of an async function in the page and
//                                    prints its value as JSON
//   vessa-bench-shell parsebook FILE N   the reader window; N ParseBook calls
//                                    with the EPUB file one after another,
//                                    each to the book's object; prints the
//                                    medians "call_ms parse_ms chapters"
//
// "Ready": the document has loaded, its #app element has content, and two
// animation frames have passed (the content has been painted).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.h"
#include "base/base64.h"
#include "frontend/page_assets.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/reader_window.h"

namespace {

constexpr const char* kReadyScript = R"(
  while (document.readyState !== 'complete' || !document.querySelector('#app')?.childElementCount)
    await new Promise((r) => setTimeout(r, 2))
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  return true
)";

// The calls are timed inside the page, in groups of ten one after another:
// the page's clock is coarse (WebKit rounds performance.now() to whole
// milliseconds), so one group's time / 10 is the finest per-call figure it
// gives. Returns [median, 99th percentile] of those, and the overall mean.
constexpr const char* kLatencyScript = R"(
  const group = 10
  const perCall = []
  const start = performance.now()
  for (let i = 0; i < count / group; i++) {
    const t = performance.now()
    for (let k = 0; k < group; k++) await window.vessaHost.call('SetUiOverlayOpen', [false])
    perCall.push((performance.now() - t) / group)
  }
  const mean = (performance.now() - start) / count
  perCall.sort((a, b) => a - b)
  return [perCall[Math.floor(perCall.length / 2)], perCall[Math.floor(perCall.length * 0.99)], mean]
)";

// A large answer: LoadBookCache's round trip to the entry's object (a file
// the host hands over as text is parsed, as the page does), and apart from
// it the page's JSON parse of the same text, the floor's share.
constexpr const char* kBigCallScript = R"(
  // The longest time the page's main thread went without taking a task.
  function longestTask() {
    let last = performance.now(), longest = 0, stop = false
    const tick = () => {
      const t = performance.now()
      longest = Math.max(longest, t - last)
      last = t
      if (!stop) setTimeout(tick, 0)
    }
    setTimeout(tick, 0)
    return () => ((stop = true), longest)
  }
  const calls = [], parses = [], saves = []
  let bytes = 0, text = ''
  let done = longestTask()
  for (let i = 0; i < count; i++) {
    let t = performance.now()
    let entry = await window.vessaHost.call('LoadBookCache', [id])
    if (typeof entry === 'string') entry = JSON.parse(entry)
    calls.push(performance.now() - t)
    text = JSON.stringify(entry)
    t = performance.now()
    JSON.parse(text)
    parses.push(performance.now() - t)
    bytes = text.length
  }
  const loadTask = done()
  done = longestTask()
  for (let i = 0; i < count; i++) {
    const t = performance.now()
    await window.vessaHost.call('SaveBookCache', [id + '-saved', text])
    saves.push(performance.now() - t)
  }
  const saveTask = done()
  const median = (a) => a.sort((x, y) => x - y)[Math.floor(a.length / 2)]
  return [median(calls), median(parses), bytes, median(saves), loadTask, saveTask]
)";

// A book's import: ParseBook's round trip with the file's Base64, to the
// book's object in the page's hands (a result that comes as JSON text is
// parsed, as the page would).
constexpr const char* kParseBookScript = R"(
  const calls = [], parses = []
  let chapters = 0
  for (let i = 0; i < count; i++) {
    const t = performance.now()
    let book = await window.vessaHost.call('ParseBook', [book64, '.epub'])
    const called = performance.now()
    if (typeof book === 'string') book = JSON.parse(book)
    parses.push(performance.now() - called)
    calls.push(performance.now() - t)
    chapters = book.chapters.length
  }
  const median = (a) => a.sort((x, y) => x - y)[Math.floor(a.length / 2)]
  return [median(calls), median(parses), chapters]
)";

// The floor: nothing but a short document.
constexpr const char* kEmptyPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head>"
    "<body style=\"margin:0;background:#f5f4f0\"><div id=app><p>x</p></div></body></html>";

enum class Mode { Ready, Stay, Latency, BigCall, ParseBook, Script };
Mode mode;
int callCount = 0;
const char* bookId = "";
std::string bookBase64;
std::string pageScript;

void afterReady(WebKitWebView* view) {
  if (mode == Mode::Ready) std::_Exit(0);
  if (mode == Mode::Stay) {
    std::printf("ready\n");
    std::fflush(stdout);
    return;
  }
  if (mode == Mode::Script) {
    webkit_web_view_call_async_javascript_function(
        view, pageScript.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), res, &error);
          if (!v) {
            std::fprintf(stderr, "script failed: %s\n", error->message);
            std::_Exit(1);
          }
          char* json = jsc_value_to_json(v, 0);
          std::printf("%s\n", json ? json : "null");
          std::fflush(stdout);
          std::_Exit(0);
        },
        nullptr);
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "count", "i", callCount);
  g_variant_dict_insert(&args, "id", "s", bookId);
  g_variant_dict_insert(&args, "book64", "s", bookBase64.c_str());
  const char* script = mode == Mode::BigCall     ? kBigCallScript
                       : mode == Mode::ParseBook ? kParseBookScript
                                                 : kLatencyScript;
  webkit_web_view_call_async_javascript_function(
      view, script, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        if (!v) {
          std::fprintf(stderr, "latency run failed: %s\n", error->message);
          std::_Exit(1);
        }
        JSCValue* length = jsc_value_object_get_property(v, "length");
        const int count = jsc_value_to_int32(length);
        g_object_unref(length);
        for (int i = 0; i < count; ++i) {
          JSCValue* figure = jsc_value_object_get_property_at_index(v, i);
          std::printf(i ? " %.3f" : "%.3f", jsc_value_to_double(figure));
          g_object_unref(figure);
        }
        std::printf("\n");
        std::fflush(stdout);
        std::_Exit(0);
      },
      nullptr);
}

void whenReady(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, kReadyScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        if (!v) {
          std::fprintf(stderr, "page not ready: %s\n", error->message);
          std::_Exit(1);
        }
        afterReady(WEBKIT_WEB_VIEW(source));
      },
      nullptr);
}

int runReader() {
  vessa::App* app = vessa::NewApp();
  shell::WindowOptions o = shell::readerWindowOptions(app);
  shell::gtk::TestHooks hooks;
  bool started = false;
  hooks.pageLoaded = [&](GtkWindow*, WebKitWebView* view, vessa::Shell&) {
    if (!started) whenReady(view);
    started = true;
  };
  vessa::Status s = shell::gtk::runWindow(o, &hooks);
  if (!s.ok()) std::fprintf(stderr, "Error: %s\n", s.message().c_str());
  return 1;
}

// Serves the empty page, or with `readerPage` the reader's embedded files.
bool readerPage = false;

int runBare() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 460, 680);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "bench",
      [](WebKitURISchemeRequest* request, gpointer) {
        std::string_view bytes = kEmptyPage;
        std::string mime = "text/html";
        if (readerPage) {
          const char* path = webkit_uri_scheme_request_get_path(request);
          const page::Asset* asset = path ? page::findAsset(path) : nullptr;
          if (!asset) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
          }
          bytes = asset->bytes;
          mime = asset->mimeType.substr(0, asset->mimeType.find(';'));
        }
        GInputStream* s =
            g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
        webkit_uri_scheme_request_finish(request, s, gint64(bytes.size()), mime.c_str());
        g_object_unref(s);
      },
      nullptr, nullptr);
  // As the reader's own scheme is: the page's module script needs it.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bench");
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) whenReady(v);
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://bench/index.html");
  gtk_main();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "latency") == 0) {
    mode = Mode::Latency;
    callCount = std::atoi(argv[2]);
    return runReader();
  }
  if (argc == 4 && std::strcmp(argv[1], "bigcall") == 0) {
    mode = Mode::BigCall;
    bookId = argv[2];
    callCount = std::atoi(argv[3]);
    return runReader();
  }
  if (argc == 3 && std::strcmp(argv[1], "script") == 0) {
    mode = Mode::Script;
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    pageScript = text.str();
    return runReader();
  }
  if (argc == 4 && std::strcmp(argv[1], "parsebook") == 0) {
    mode = Mode::ParseBook;
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    bookBase64 = vessa::base64Encode(bytes.str());
    callCount = std::atoi(argv[3]);
    return runReader();
  }
  if (argc == 3 && (std::strcmp(argv[1], "ready") == 0 || std::strcmp(argv[1], "stay") == 0)) {
    mode = std::strcmp(argv[1], "ready") == 0 ? Mode::Ready : Mode::Stay;
    if (std::strcmp(argv[2], "reader") == 0) return runReader();
    if (std::strcmp(argv[2], "bare") == 0) return runBare();
    if (std::strcmp(argv[2], "page") == 0) {
      readerPage = true;
      return runBare();
    }
  }
  std::fprintf(stderr,
               "usage: vessa-bench-shell ready|stay reader|bare|page | latency N | bigcall ID N | "
               "parsebook FILE N\n");
  return 2;
}
