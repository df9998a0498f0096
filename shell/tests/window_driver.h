// Drives a real reader window from a test: the window runs on the test's
// main thread, the test's script on a thread of its own once the page has
// loaded, talking to the page and the window through the UI thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/reader_window.h"

namespace shell::testing {

class WindowDriver {
 public:
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  vessa::Shell* shell = nullptr;

  // Opens the reader window for `app` with the reader's window options and
  // runs `script` once the page has loaded; the window is closed (as by the
  // user) when the script returns. Returns what the window run returned.
  static vessa::Status run(vessa::App& app, std::function<void(WindowDriver&)> script) {
    WindowDriver driver;
    std::atomic<bool> started{false};
    std::thread scriptThread;
    gtk::TestHooks hooks;
    hooks.pageLoaded = [&](GtkWindow* w, WebKitWebView* v, vessa::Shell& s) {
      if (started.exchange(true)) return;
      driver.window = w;
      driver.view = v;
      driver.shell = &s;
      scriptThread = std::thread([&] {
        script(driver);
        driver.ui([&] {
          gtk_window_close(driver.window);
          return 0;
        });
      });
    };
    vessa::Status status = gtk::runWindow(readerWindowOptions(&app), &hooks);
    if (scriptThread.joinable()) scriptThread.join();
    return status;
  }

  // Runs `fn` on the UI thread and waits for its value.
  template <class F>
  auto ui(F fn) -> decltype(fn()) {
    using T = decltype(fn());
    struct Job {
      F fn;
      std::promise<T> done;
    };
    auto* job = new Job{std::move(fn), {}};
    std::future<T> result = job->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->done.set_value(j->fn());
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
    return result.get();
  }

  // Runs `body` as the body of an async function in the page and waits for
  // it. Returns the JSON text of its value ("undefined" for none), or
  // "rejected: " and the reason's text.
  std::string js(const std::string& body) {
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    ui([&] {
      auto* keep = new std::shared_ptr<std::promise<std::string>>(done);
      webkit_web_view_call_async_javascript_function(
          view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, &error);
            std::string out;
            if (!value) {
              out = std::string("rejected: ") + (error ? error->message : "?");
              g_clear_error(&error);
            } else if (jsc_value_is_undefined(value)) {
              out = "undefined";
            } else {
              char* json = jsc_value_to_json(value, 0);
              out = json ? json : "undefined";
              g_free(json);
            }
            if (value) g_object_unref(value);
            (*p)->set_value(out);
            delete p;
          },
          keep);
      return 0;
    });
    return result.get();
  }
};

}  // namespace shell::testing
