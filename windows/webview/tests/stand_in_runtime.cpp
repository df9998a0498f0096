// A stand-in for the WebView2 runtime's client, EmbeddedBrowserWebView.dll,
// for the tests under Wine (where the real runtime cannot run). It answers the
// reader through the same interfaces and records, one line each, what the
// reader asks of it to the file named by VESSA_STANDIN_LOG. Once the reader
// navigates, it plays a page: asks for the start page and a few other
// addresses, tries to leave the page and open a window, then sends the web
// messages listed in the file VESSA_STANDIN_MESSAGES, one per line:
//
//   TEXT             sent as a string message from the page's own address
//   from URI TEXT    sent from another address
//   after N          waits until the answer to call N has been posted
//
// Everything reaches the reader on the thread that made the environment, as
// the runtime does; a call the reader makes on another thread is recorded as
// "wrong-thread NAME".
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "windows/webview/webview2.h"
// clang-format off
#include <shlwapi.h>
// clang-format on

using namespace wv2;

namespace {

// Converts in two passes, one to measure and one to fill. Empty input returns early because a zero
// length is not accepted by the conversion call.
std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}
std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}
// Empty when the variable is unset or empty, or when its value needs 4096 characters or more; in
// that case the call returns the size it needs, which is at least 4096.
std::wstring environmentVariable(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

std::mutex logMu;
// Opens, appends and closes for every line, so each line reaches the file at once. The mutex keeps
// lines from different threads whole. The path is read once, under the lock; with no path set,
// nothing is logged.
void record(const std::string& line) {
  std::lock_guard lock(logMu);
  static const std::wstring path = environmentVariable(L"VESSA_STANDIN_LOG");
  if (path.empty()) return;
  if (FILE* f = ::_wfopen(path.c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

// Set by the exported environment function to the thread that called it; until then it is 0, so
// any check made earlier counts as wrong-thread.
DWORD uiThread = 0;
void onUiThread(const char* what) {
  if (::GetCurrentThreadId() != uiThread) record(std::string("wrong-thread ") + what);
}

// Runs `fn` later on the UI thread, from its message loop, in order.
std::deque<std::function<void()>> laterQueue;
// Each call queues fn and starts its own one-shot timer on the calling thread's queue; every timer
// kills itself and runs the front of the queue, so N calls run N functions in FIFO order. The
// deque has no lock, so later must be called only on the UI thread.
void later(std::function<void()> fn) {
  laterQueue.push_back(std::move(fn));
  ::SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    if (laterQueue.empty()) return;
    auto fn = std::move(laterQueue.front());
    laterQueue.pop_front();
    fn();
  });
}

// The text is allocated with CoTaskMemAlloc, as COM out-strings are, so the receiver frees it with
// CoTaskMemFree.
LPWSTR taskText(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return out;
}

// The reference count starts at 1, owned by whoever called new; that creator releases its
// reference after handing the object to a handler, so the object lives exactly as long as the
// references taken on it.
template <class I>
class Unknown : public I {
 public:
  virtual ~Unknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == I::iid || answers(iid)) {
      *out = this;
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool answers(REFIID) { return false; }

 private:
  // Atomic because Release may come from any thread the reader uses.
  std::atomic<ULONG> refs_{1};
};

// When given to an interface's WV2_MEMBERS_ list, it defines each listed method to answer
// E_NOTIMPL, so the classes below override only what they record or serve.
#define NOT_IMPLEMENTED(name, params) \
  HRESULT STDMETHODCALLTYPE name params override { return E_NOTIMPL; }

struct SettingsBase : Unknown<ICoreWebView2Settings> {
  WV2_MEMBERS_ICoreWebView2Settings(NOT_IMPLEMENTED)
};
struct RequestBase : Unknown<ICoreWebView2WebResourceRequest> {
  WV2_MEMBERS_ICoreWebView2WebResourceRequest(NOT_IMPLEMENTED)
};
struct ResponseBase : Unknown<ICoreWebView2WebResourceResponse> {
  WV2_MEMBERS_ICoreWebView2WebResourceResponse(NOT_IMPLEMENTED)
};
struct ResourceArgsBase : Unknown<ICoreWebView2WebResourceRequestedEventArgs> {
  WV2_MEMBERS_ICoreWebView2WebResourceRequestedEventArgs(NOT_IMPLEMENTED)
};
struct MessageArgsBase : Unknown<ICoreWebView2WebMessageReceivedEventArgs> {
  WV2_MEMBERS_ICoreWebView2WebMessageReceivedEventArgs(NOT_IMPLEMENTED)
};
struct NavigationArgsBase : Unknown<ICoreWebView2NavigationStartingEventArgs> {
  WV2_MEMBERS_ICoreWebView2NavigationStartingEventArgs(NOT_IMPLEMENTED)
};
struct NewWindowArgsBase : Unknown<ICoreWebView2NewWindowRequestedEventArgs> {
  WV2_MEMBERS_ICoreWebView2NewWindowRequestedEventArgs(NOT_IMPLEMENTED)
};
struct WebViewBase : Unknown<ICoreWebView2> {
  WV2_MEMBERS_ICoreWebView2(NOT_IMPLEMENTED)
};
// Both member lists are needed because the controller is handed out as ICoreWebView2Controller2.
struct ControllerBase : Unknown<ICoreWebView2Controller2> {
  WV2_MEMBERS_ICoreWebView2Controller(NOT_IMPLEMENTED)
      WV2_MEMBERS_ICoreWebView2Controller2(NOT_IMPLEMENTED)
};
struct EnvironmentBase : Unknown<ICoreWebView2Environment> {
  WV2_MEMBERS_ICoreWebView2Environment(NOT_IMPLEMENTED)
};

// Each put records the setting's name followed by 1 or 0 and stores nothing, so the log shows
// every setting the reader chose and in what order.
struct Settings final : SettingsBase {
#define SETTING(name)                                             \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL on) override {        \
    onUiThread("put_" #name);                                     \
    record(std::string("setting " #name " ") + (on ? "1" : "0")); \
    return S_OK;                                                  \
  }
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsZoomControlEnabled)
  SETTING(IsBuiltInErrorPageEnabled)
#undef SETTING
};

struct Request final : RequestBase {
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = taskText(uri);
    return S_OK;
  }
};

// Holds one reference to content, taken in CreateWebResourceResponse and released here.
struct Response final : ResponseBase {
  IStream* content = nullptr;
  int status = 0;
  std::wstring headers;
  ~Response() override {
    if (content) content->Release();
  }
};

// Owns one reference to each of its request and response; fetch sets request before invoking the
// handler, since get_Request uses it unchecked.
struct ResourceArgs final : ResourceArgsBase {
  Request* request = nullptr;
  Response* response = nullptr;
  ~ResourceArgs() override {
    if (request) request->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request;
    return S_OK;
  }
  // The new response gets its reference before the old one is released, so setting the same
  // response twice does not free it. The cast assumes r came from this module's
  // CreateWebResourceResponse.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    onUiThread("put_Response");
    r->AddRef();
    if (response) response->Release();
    response = static_cast<Response*>(r);
    return S_OK;
  }
};

// Offers the message only as a string; the text is given back as it was read from the messages
// file.
struct MessageArgs final : MessageArgsBase {
  std::wstring source, text;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = taskText(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = taskText(text);
    return S_OK;
  }
};

// After Invoke, playPage reads cancel back to log whether the reader stopped the navigation.
struct NavigationArgs final : NavigationArgsBase {
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = taskText(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c;
    return S_OK;
  }
};

// After Invoke, handled is read back to log whether the reader claimed the new-window request.
struct NewWindowArgs final : NewWindowArgsBase {
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = taskText(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h;
    return S_OK;
  }
};

// The body of a response, read whole.
std::string bodyOf(IStream* stream) {
  std::string out;
  if (!stream) return out;
  // Rewinds first, so a stream left at its end after being written is still read whole; reading
  // stops when Read fails or returns 0 bytes.
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[65536];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &n)) && n > 0) out.append(buffer, n);
  return out;
}

// Scans lines separated by CR LF for one starting with "Name:" (case-sensitive) and skips the
// colon and one space. For example, "Content-Type: text/html\r\nCache-Control: no-store" with name
// Content-Type gives "text/html". A missing header gives an empty string.
std::string headerValue(const std::wstring& headers, std::wstring_view name) {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find(L"\r\n", at);
    if (end == std::wstring::npos) end = headers.size();
    std::wstring_view line(headers.data() + at, end - at);
    // Requiring at least name plus two characters keeps substr(name.size() + 2) in range.
    if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name &&
        line[name.size()] == L':')
      return utf8(line.substr(name.size() + 2));
    at = end + 2;
  }
  return {};
}

// Plays the page's side. It keeps one handler per event kind (a later add replaces the earlier
// one), the filters, the page it was sent to, and the message script with its waiting state.
class WebView final : public WebViewBase {
 public:
  Settings* settings = new Settings;
  ICoreWebView2WebResourceRequestedEventHandler* resources = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
  ICoreWebView2NavigationStartingEventHandler* navigations = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* newWindows = nullptr;
  std::vector<std::wstring> filters;
  std::wstring page;
  std::vector<std::string> script;  // the messages still to send
  std::string waitingFor;           // "\"id\":N," of an answer to wait for
  std::string posted;               // every answer so far

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings->AddRef();
    *out = settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return keep(navigations, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return keep(newWindows, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    return keep(resources, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return keep(messages, h, token);
  }
  // The handler is accepted but not kept, so no process failure is ever reported to the reader.
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken* token) override {
    token->value = 1;
    return S_OK;
  }
  // Filters are only logged and consulted for the log: fetch invokes the resource handler for
  // every URI, and filtered=1 marks those a registered filter covers.
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    onUiThread("AddWebResourceRequestedFilter");
    record("filter " + utf8(uri) + " " + std::to_string(int(context)));
    filters.emplace_back(uri);
    return S_OK;
  }
  // Instead of the script text, it records the script's size and whether it mentions
  // chrome.webview and 'vessaHost'. The completion handler is kept alive by AddRef until it is
  // answered with S_OK and id "1" from the message loop.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    onUiThread("AddScriptToExecuteOnDocumentCreated");
    std::string text = utf8(javaScript);
    record("script bytes=" + std::to_string(text.size()) +
           " chrome.webview=" + (text.find("chrome.webview") != std::string::npos ? "1" : "0") +
           " vessaHost=" + (text.find("'vessaHost'") != std::string::npos ? "1" : "0"));
    if (handler) {
      handler->AddRef();
      later([handler] {
        handler->Invoke(S_OK, L"1");
        handler->Release();
      });
    }
    return S_OK;
  }
  // The page plays from the message loop rather than inside Navigate, so the reader's own call
  // returns first; AddRef keeps the web view alive until then.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    onUiThread("Navigate");
    record("navigate " + utf8(uri));
    page = uri;
    AddRef();
    later([this] {
      playPage();
      Release();
    });
    return S_OK;
  }
  // Each answer is appended to posted. The pump is deferred because the reader may post from
  // inside the message handler that pump is invoking, and a direct call would re-enter pump while
  // it is still walking the script.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    onUiThread("PostWebMessageAsJson");
    std::string text = utf8(json);
    record("posted " + text);
    posted += text;
    posted += '\n';
    AddRef();
    later([this] {
      pump();
      Release();
    });
    return S_OK;
  }

 private:
  // Takes the new handler's reference before releasing the old one, and always hands out token 1.
  template <class H>
  HRESULT keep(H*& slot, H* handler, EventRegistrationToken* token) {
    onUiThread("add handler");
    handler->AddRef();
    if (slot) slot->Release();
    slot = handler;
    token->value = 1;
    return S_OK;
  }

  bool filtered(const std::wstring& uri) const {
    for (const std::wstring& f : filters) {
      std::wstring_view prefix(f);
      if (!prefix.empty() && prefix.back() == L'*') prefix.remove_suffix(1);
      if (std::wstring_view(uri).substr(0, prefix.size()) == prefix) return true;
    }
    return false;
  }

  // Asks for `uri` as the page would; records what came back.
  std::string fetch(const std::wstring& uri) {
    // Returns the body so playPage can find the page's script. When no handler is registered,
    // nothing is asked and "no-handler" is logged.
    if (!resources) {
      record("resource " + utf8(uri) + " no-handler");
      return {};
    }
    auto* args = new ResourceArgs;
    args->request = new Request;
    args->request->uri = uri;
    resources->Invoke(this, args);
    std::string body;
    if (!args->response) {
      record("resource " + utf8(uri) + " filtered=" + (filtered(uri) ? "1" : "0") + " no-response");
    } else {
      body = bodyOf(args->response->content);
      // Only the first 15 bytes are logged, with control characters turned into spaces so the log
      // entry stays on one line.
      std::string start = body.substr(0, 15);
      std::replace_if(
          start.begin(), start.end(), [](char c) { return c < ' '; }, ' ');
      record(
          "resource " + utf8(uri) + " filtered=" + (filtered(uri) ? "1" : "0") +
          " status=" + std::to_string(args->response->status) +
          " type=" + headerValue(args->response->headers, L"Content-Type") + " csp=" +
          (headerValue(args->response->headers, L"Content-Security-Policy").empty() ? "0" : "1") +
          " bytes=" + std::to_string(body.size()) + " start=" + start);
    }
    args->Release();
    return body;
  }

  // The order is fixed: navigation events for the page and then for a foreign address, one
  // new-window request, then fetches of the start page, the script it names, a missing file, a
  // look-alike host and the origin with a query and fragment; after that come the scripted
  // messages.
  void playPage() {
    if (navigations) {
      for (const std::wstring& uri : {page, std::wstring(L"https://example.com/")}) {
        auto* args = new NavigationArgs;
        args->uri = uri;
        navigations->Invoke(this, args);
        record("navigation " + utf8(uri) + " cancel=" + (args->cancel ? "1" : "0"));
        args->Release();
      }
    }
    if (newWindows) {
      auto* args = new NewWindowArgs;
      args->uri = L"https://example.com/";
      newWindows->Invoke(this, args);
      record("new-window " + utf8(args->uri) + " handled=" + (args->handled ? "1" : "0"));
      args->Release();
    }
    std::string index = fetch(page);
    // The page's script, as the page names it.
    size_t src = index.find("src=\"");
    // Uses the first src=" in the page; "./app.js" loses its dot and becomes "/app.js" under the
    // origin.
    if (src != std::string::npos) {
      size_t end = index.find('"', src + 5);
      std::string path = index.substr(src + 5, end - src - 5);
      if (path.rfind("./", 0) == 0) path.erase(0, 1);
      record("page-script " + path);
      fetch(L"https://vessa-reader.invalid" + wide(path));
    }
    fetch(L"https://vessa-reader.invalid/no-such-file.js");
    fetch(L"https://vessa-reader.invalid.example/index.html");
    fetch(L"https://vessa-reader.invalid/?a=1#b");

    std::wstring path = environmentVariable(L"VESSA_STANDIN_MESSAGES");
    // With no file named, the script stays empty. Lines split on LF, a trailing CR is dropped and
    // blank lines are skipped.
    if (FILE* f = path.empty() ? nullptr : ::_wfopen(path.c_str(), L"rb")) {
      std::string all;
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
      std::fclose(f);
      size_t at = 0;
      while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) script.push_back(line);
        at = end + 1;
      }
    }
    pump();
  }

  // Sends the scripted messages up to the next answer still to wait for.
  void pump() {
    // Returns while the awaited answer is not yet in posted; the pump queued by the next
    // PostWebMessageAsJson resumes from the same line.
    while (!script.empty()) {
      if (!waitingFor.empty()) {
        if (posted.find(waitingFor) == std::string::npos) return;
        waitingFor.clear();
      }
      std::string line = script.front();
      script.erase(script.begin());
      // "after 3" waits for "{\"id\":3,"; the leading brace stops an answer to call 13 from
      // matching.
      if (line.rfind("after ", 0) == 0) {
        waitingFor = "{\"id\":" + line.substr(6) + ",";
        continue;
      }
      std::wstring source = page;
      // The URI runs up to the first space after "from "; the rest of the line is the message.
      if (line.rfind("from ", 0) == 0) {
        size_t space = line.find(' ', 5);
        source = wide(line.substr(5, space - 5));
        line = line.substr(space + 1);
      }
      // Without a message handler, each line is logged as sent nowhere instead of being sent.
      if (!messages) {
        record("sent-nowhere " + line);
        continue;
      }
      auto* args = new MessageArgs;
      args->source = source;
      args->text = wide(line);
      record("sent " + line);
      messages->Invoke(this, args);
      args->Release();
    }
  }
};

// Each controller creates its own web view; get_CoreWebView2 hands it out with an added reference.
class Controller final : public ControllerBase {
 public:
  WebView* webview = new WebView;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    onUiThread("put_IsVisible");
    record(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    onUiThread("put_Bounds");
    record("bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    onUiThread("Close");
    record("close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    webview->AddRef();
    *out = webview;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    char text[32];
    // Logged as AARRGGBB in hex: A=255, R=16, G=32, B=48 gives "FF102030".
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
    record(std::string("background ") + text);
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) override { return iid == ICoreWebView2Controller::iid; }
};

class Environment final : public EnvironmentBase {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    onUiThread("CreateCoreWebView2Controller");
    wchar_t title[256] = {}, windowClass[256] = {};
    ::GetWindowTextW(parent, title, 256);
    ::GetClassNameW(parent, windowClass, 256);
    RECT r{};
    ::GetWindowRect(parent, &r);
    // WS_CAPTION is two style bits, so caption=1 only when both are set.
    LONG style = ::GetWindowLongW(parent, GWL_STYLE);
    record("controller parent-class=" + utf8(windowClass) + " parent-title=" + utf8(title) +
           " size=" + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
           " popup=" + ((style & WS_POPUP) ? "1" : "0") +
           " caption=" + ((style & WS_CAPTION) == WS_CAPTION ? "1" : "0"));
    // The controller arrives later from the message loop, as the runtime delivers it; the
    // handler's reference keeps it alive until then.
    handler->AddRef();
    later([handler] {
      auto* controller = new Controller;
      handler->Invoke(S_OK, controller);
      controller->Release();
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    onUiThread("CreateWebResourceResponse");
    auto* response = new Response;
    if (content) content->AddRef();
    response->content = content;
    response->status = statusCode;
    // The reason phrase is ignored, and null headers are stored as an empty string; the content
    // stream gets its own reference above.
    response->headers = headers ? headers : L"";
    *out = response;
    return S_OK;
  }
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Every later onUiThread check compares against this thread.
  uiThread = ::GetCurrentThreadId();
  DWORD attributes =
      userDataFolder ? ::GetFileAttributesW(userDataFolder) : INVALID_FILE_ATTRIBUTES;
  record("environment flag=" + std::to_string(checkRunningInstance) +
         " runtime=" + std::to_string(runtimeType) + " folder=" +
         (userDataFolder ? utf8(userDataFolder) : std::string("(none)")) + " folder-exists=" +
         (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "1"
                                                                                           : "0") +
         " options=" + (options ? "1" : "0"));
  if (!handler) return E_POINTER;
  // A non-empty VESSA_STANDIN_REFUSE makes creation fail at once, without calling the handler, so
  // the reader's failure path can be exercised.
  if (!environmentVariable(L"VESSA_STANDIN_REFUSE").empty()) return E_ACCESSDENIED;
  handler->AddRef();
  // Success is reported only from the message loop, so the reader must pump messages before it
  // receives an environment.
  later([handler] {
    auto* environment = new Environment;
    handler->Invoke(S_OK, environment);
    environment->Release();
    handler->Release();
  });
  return S_OK;
}
