// clang-format off
#include "os/os.h"  // before <windows.h>, whose macros its constants' names are
#include "windows/webview/webview_window.h"
// clang-format on

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/shell.h"
#include "base/big_buffer.h"
#include "base/mutex.h"
#include "frontend/page_assets.h"
#include "shell/call.h"
#include "windows/webview/protocol.h"
// clang-format off
#include "base/windows_text.h"
#include <commdlg.h>
#include <shlwapi.h>
// clang-format on

namespace vessa::webview {

// The bridge script (windows/webview/bridge.js), built in.
extern const std::string_view kBridgeScript;

namespace {

// --- COM handlers made of functions ------------------------------------------------

template <class I, class... Args>
class Handler final : public I {
 public:
  // Takes the callable by value; the new object starts with one reference, which handler() hands
  // to its caller to Release.
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Answers only IUnknown and the wrapped interface (via I::iid). Any other request gets
    // E_NOINTERFACE with *out cleared, as COM requires.
    if (iid == IID_IUnknown || iid == I::iid) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is atomic, so AddRef and Release from different threads do not race. The last
  // Release deletes the object, and fn_ and its captures go with it.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  // Starts at one: the reference the creator owns.
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// Takes the member-pointer type of I::Invoke and pulls out its argument list, so handler<I> needs
// only the interface. For the new-window handler below, Args become the web view pointer and the
// event-args pointer.
template <class M>
struct InvokeOf;
template <class C, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  template <class I>
  using HandlerFor = Handler<I, Args...>;
};

// A new handler of interface I (one reference, the caller's) running `fn`.
template <class I, class F>
I* handler(F fn) {
  using H = typename InvokeOf<decltype(&I::Invoke)>::template HandlerFor<I>;
  return new H(std::move(fn));
}

// Releases a COM pointer when it goes.
template <class I>
struct Ref {
  // Holds one reference and releases it once. Copies are deleted so that a second Release cannot
  // happen.
  I* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  // Meant for an empty Ref filled by a COM getter: a pointer already in p would be overwritten,
  // not released.
  I** out() { return &p; }
  I* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Text the web view gives and the caller frees with CoTaskMemFree.
struct TaskText {
  LPWSTR p = nullptr;
  TaskText() = default;
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  // CoTaskMemFree ignores a null pointer, so a getter that failed leaves nothing to free.
  ~TaskText() { ::CoTaskMemFree(p); }
  LPWSTR* out() { return &p; }
  // A failed getter gives an empty view, never a null pointer, so pagePathOf always sees valid
  // text.
  std::wstring_view view() const { return p ? std::wstring_view(p) : std::wstring_view(); }
};

// Private message that post() sends to wake the window's thread so it drains queue_. WM_APP upward
// stays clear of the system's own messages.
constexpr UINT kRunQueued = WM_APP + 1;

UINT comeForwardMessage() {
  // Registered once per process. The same string yields the same number in every process, which
  // lets another process address this window.
  static const UINT message = ::RegisterWindowMessageW(kComeForwardMessage);
  return message;
}

// Dots per inch, 96 being 100 %: the window's own where Windows says (10
// version 1607 on), else the system's.
UINT dpiOf(HWND window) {
  using ForWindow = UINT(WINAPI*)(HWND);
  using ForSystem = UINT(WINAPI*)();
  // The two DPI functions are looked up at run time so the program still loads where user32 lacks
  // them.
  static HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  static auto forWindow = reinterpret_cast<ForWindow>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
  static auto forSystem = reinterpret_cast<ForSystem>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForSystem")));
  // Per-window DPI needs both a window and GetDpiForWindow; otherwise the system's DPI. A result
  // of 0 falls through to the screen's LOGPIXELSY.
  UINT dpi = window && forWindow ? forWindow(window) : forSystem ? forSystem() : 0;
  if (dpi == 0) {
    HDC screen = ::GetDC(nullptr);
    dpi = UINT(::GetDeviceCaps(screen, LOGPIXELSY));
    ::ReleaseDC(nullptr, screen);
  }
  // A last fallback of 96 keeps scaled() from ever multiplying by zero.
  return dpi > 0 ? dpi : 96;
}

// The options' sizes are at 100 %; the window is made in pixels.
int scaled(int size, UINT dpi) { return ::MulDiv(size, int(dpi), 96); }

// Two passes: the first call measures the UTF-16 length, the second fills a string of exactly that
// size. A failed measure (n <= 0) yields an empty string.
std::wstring wideText(std::string_view utf8) {
  // A zero-length input would make the measuring call fail, so it returns here.
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

// Implements Shell on one Win32 window and its WebView2 objects. start, runLoop and end run in
// that order on one thread. Other threads reach that thread through post() (fire and forget) or
// onUi() (wait for a value).
class WebViewShell final : public Shell {
 public:
  WebViewShell(const shell::WindowOptions& options, const LoadedRuntime& runtime)
      : options_(options), runtime_(runtime) {}

  // Records the calling thread as the window's thread, so runLoop and end must run on this same
  // thread.
  Status start();
  void runLoop();
  void end();
  const std::string& failure() const { return failure_; }

  // --- Shell --------------------------------------------------------------------
  void emitEvent(const std::string& name) override {
    // The text is converted on the caller's thread; only the posting runs on the window's thread.
    // An event arriving before the web view exists, or after end() releases it, is dropped.
    post([this, message = wideText(eventMessage(name))] {
      if (webview_) webview_->PostWebMessageAsJson(message.c_str());
    });
  }
  // Win32 answers these from any thread without waiting for the window's.
  Shell::Size windowSize() override {
    // The outer rectangle, frame included, in physical pixels.
    RECT r{};
    ::GetWindowRect(window_, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  Shell::Position windowPosition() override {
    RECT r{};
    ::GetWindowRect(window_, &r);
    return {r.left, r.top};
  }
  // Each side is clamped to at least 1. SWP_ASYNCWINDOWPOS makes a call from another thread post
  // the request rather than wait for the window's thread.
  void setWindowSize(Shell::Size size) override {
    ::SetWindowPos(window_, nullptr, 0, 0, std::max(1, size.width), std::max(1, size.height),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }
  void setWindowPosition(Shell::Position pos) override {
    ::SetWindowPos(window_, nullptr, pos.x, pos.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }
  Result<std::string> openFileDialog(const Shell::OpenFileOptions& options) override {
    using R = Result<std::string>;
    if (ending_) return R::Fail(Status::Error("the window is closing"));
    // Capturing options by reference is sound because onUi blocks until the dialog has returned.
    return onUi<R>([this, &options] { return runFileDialog(options); });
  }
  // ending_ is set before WM_CLOSE is even handled, so onUi callers from this point get defaults
  // instead of queuing work.
  void quit() override {
    ending_ = true;
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // Runs `fn` on the window's thread, without waiting. Work still queued when
  // the window ends runs then, finding no window.
  void post(std::function<void()> fn) {
    {
      // Queued under the lock, then posted outside it. Each item sends its own message, but one
      // drain takes all, so later messages may find the queue empty. If the window is gone the
      // post fails and the item waits for end()'s drain.
      MutexLock lock(queueMu_);
      queue_.push_back(std::move(fn));
    }
    ::PostMessageW(window_, kRunQueued, 0, 0);
  }
  // Pops one item at a time under the lock and runs it unlocked, so an item may post more work
  // without deadlock; work added during the drain runs in the same pass.
  void runQueued() {
    for (;;) {
      std::function<void()> fn;
      {
        MutexLock lock(queueMu_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  // Runs `fn` on the window's thread and waits for its value; the default
  // value once the window is ending.
  template <class T, class F>
  T onUi(F fn) {
    // On the window's thread the work runs at once: waiting on its own queue would never return.
    if (::GetCurrentThreadId() == uiThread_) return fn();
    if (ending_) return T{};
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved.
    auto done = std::make_shared<std::promise<T>>();
    std::future<T> result = done->get_future();
    post([fn = std::move(fn), done] { done->set_value(fn()); });
    // Blocks until the window's thread, or end()'s final drain, runs the item and sets the value.
    return result.get();
  }

  // The first reason wins; later failures keep it. Destroying the window sends WM_DESTROY, which
  // ends the loop once it is running.
  void fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    ending_ = true;
    if (window_) ::DestroyWindow(window_);
  }

  HRESULT environmentReady(HRESULT result, wv2::ICoreWebView2Environment* environment);
  HRESULT controllerReady(HRESULT result, wv2::ICoreWebView2Controller* controller);
  HRESULT pageCall(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT serveFile(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  // Makes the web view cover the whole client area. Before the controller exists this does
  // nothing.
  void fitWebView() {
    if (!controller_) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    controller_->put_Bounds(client);
  }
  Result<std::string> runFileDialog(const Shell::OpenFileOptions& options);

  shell::WindowOptions options_;
  LoadedRuntime runtime_;
  HWND window_ = nullptr;
  DWORD uiThread_ = 0;
  HBRUSH background_ = nullptr;
  // Each of these three holds one reference taken in the ready callbacks, released in end().
  wv2::ICoreWebView2Environment* environment_ = nullptr;
  wv2::ICoreWebView2Controller* controller_ = nullptr;
  wv2::ICoreWebView2* webview_ = nullptr;
  // Atomic because quit, onUi and openFileDialog read or set it from other threads.
  std::atomic<bool> ending_{false};
  bool looping_ = false;  // window's thread only
  std::string failure_;   // window's thread only: why the window ended, if it failed
  Mutex queueMu_;         // guards the queue of work for the window's thread
  std::deque<std::function<void()>> queue_ GUARDED_BY(queueMu_);
};

// The shell pointer lives in GWLP_USERDATA. Messages sent before WM_NCCREATE find it null, and
// each case checks for that.
LRESULT CALLBACK WebViewShell::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<WebViewShell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // lpCreateParams is the last argument of CreateWindowExW in start(), i.e. this. WM_NCCREATE then
  // falls to DefWindowProcW, whose result lets creation continue.
  if (message == WM_NCCREATE) {
    self = static_cast<WebViewShell*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // A registered message is not a constant, so it cannot be a case label and is tested before the
  // switch.
  if (self && message == comeForwardMessage()) {
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    // The host's restore takes its locks: not on this thread.
    vessa::App* app = self->options_.app;
    // The detached thread needs only the App pointer, taken here while self is known.
    std::thread([app] { app->RestoreFromEdge(); }).detach();
    return 0;
  }
  switch (message) {
    case kRunQueued:
      if (self) self->runQueued();
      return 0;
    case WM_SIZE:
      if (self) self->fitWebView();
      return 0;
    case WM_MOVE:
      if (self && self->controller_) self->controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_GETMINMAXINFO:
      if (self) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        UINT dpi = dpiOf(window);
        // Minimum size at the window's current scale: a minWidth of 400 at 144 dpi gives
        // MulDiv(400, 144, 96) = 600 pixels.
        limits->ptMinTrackSize = {scaled(self->options_.minWidth, dpi),
                                  scaled(self->options_.minHeight, dpi)};
      }
      return 0;
    case WM_SETFOCUS:
      if (self && self->controller_)
        self->controller_->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the size Windows proposes keeps
      // the window's size at that scale.
      const RECT* proposed = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, proposed->left, proposed->top,
                     proposed->right - proposed->left, proposed->bottom - proposed->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // Painting the chosen colour and returning 1 (erased) keeps the system's default background
    // from showing before the web view draws.
    case WM_ERASEBKGND: {
      RECT r{};
      ::GetClientRect(window, &r);
      if (self && self->background_)
        ::FillRect(reinterpret_cast<HDC>(wParam), &r, self->background_);
      return 1;
    }
    // ending_ is set before destruction so blocking calls from other threads stop queuing work.
    case WM_CLOSE:
      if (self) self->ending_ = true;
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Only a running loop is ended: a quit message left in the queue would
      // close the message box that reports a failed start at once.
      if (self && self->looping_) ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// Returns once the environment has been requested. The web view itself comes later, through
// environmentReady and controllerReady, run by the message loop.
Status WebViewShell::start() {
  uiThread_ = ::GetCurrentThreadId();
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto& c = options_.background;
  background_ = ::CreateSolidBrush(RGB(c.r, c.g, c.b));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  windowClass.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&windowClass) == 0)
    return Status::Error("cannot register the window class (error " +
                         std::to_string(::GetLastError()) + ")");

  // Centred on the primary monitor's work area, as the Linux window opens,
  // at the monitor's scale.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // No window exists yet, so the system's DPI. At 120 dpi a 1000x700 option becomes 1250x875; in a
  // 1920x1040 work area that gives x = 335, y = 82.
  UINT dpi = dpiOf(nullptr);
  int width = scaled(options_.width, dpi), height = scaled(options_.height, dpi);
  int x = work.left + (work.right - work.left - width) / 2;
  int y = work.top + (work.bottom - work.top - height) / 2;
  // Frameless: no border either, so the page fills the window edge to edge
  // (a resizing frame would show as one).
  DWORD style = options_.frameless ? WS_POPUP : WS_OVERLAPPEDWINDOW;
  // WS_CLIPCHILDREN keeps the window's own painting off the web view's child window. The final
  // `this` reaches windowProc at WM_NCCREATE.
  window_ =
      ::CreateWindowExW(0, kWindowClass, wideText(options_.title).c_str(), style | WS_CLIPCHILDREN,
                        x, y, width, height, nullptr, nullptr, instance, this);
  if (!window_)
    return Status::Error("cannot make the window (error " + std::to_string(::GetLastError()) + ")");
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);

  // The web view's profile lives in the config folder.
  std::wstring profile = userDataFolder(options_.app->configDir);
  ::CreateDirectoryW(profile.c_str(), nullptr);
  // Our reference is dropped right after the call; under COM rules the runtime takes its own if it
  // keeps the handler.
  auto* ready = handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT result, wv2::ICoreWebView2Environment* environment) {
        return environmentReady(result, environment);
      });
  HRESULT started =
      runtime_.createEnvironment(TRUE, wv2::kRuntimeInstalled, profile.c_str(), nullptr, ready);
  ready->Release();
  // looping_ is still false here, so the WM_DESTROY this causes posts no quit message.
  if (FAILED(started)) {
    ::DestroyWindow(window_);
    window_ = nullptr;
    return Status::Error("the WebView2 runtime did not start (error " +
                         std::to_string(unsigned(started)) + ")");
  }
  return Status::Ok();
}

// Borrowed arguments: the environment is kept only through the AddRef below. S_OK is returned even
// on failure, since fail() has already dealt with it.
HRESULT WebViewShell::environmentReady(HRESULT result, wv2::ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    fail("the WebView2 runtime made no environment (error " + std::to_string(unsigned(result)) +
         ")");
    return S_OK;
  }
  // If the window ended while the runtime worked, the environment is not kept.
  if (ending_ || !window_) return S_OK;
  environment->AddRef();
  environment_ = environment;
  auto* ready = handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this](HRESULT r, wv2::ICoreWebView2Controller* controller) {
        return controllerReady(r, controller);
      });
  HRESULT asked = environment_->CreateCoreWebView2Controller(window_, ready);
  ready->Release();
  if (FAILED(asked))
    fail("the web view could not be made (error " + std::to_string(unsigned(asked)) + ")");
  return S_OK;
}

// Same pattern as environmentReady: AddRef to keep the borrowed controller, and stop if the window
// has ended meanwhile.
HRESULT WebViewShell::controllerReady(HRESULT result, wv2::ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    fail("the web view could not be made (error " + std::to_string(unsigned(result)) + ")");
    return S_OK;
  }
  if (ending_ || !window_) return S_OK;
  controller->AddRef();
  controller_ = controller;
  // get_CoreWebView2 hands over a reference of its own in webview_, released in end().
  if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
    fail("the web view has no page");
    return S_OK;
  }

  // Before the first paint: the window's colour, not the default white.
  {
    // Controller2 is optional; if the query fails the colour is simply not set.
    Ref<wv2::ICoreWebView2Controller2> second;
    if (SUCCEEDED(controller_->QueryInterface(wv2::ICoreWebView2Controller2::iid,
                                              reinterpret_cast<void**>(second.out()))) &&
        second) {
      const auto& c = options_.background;
      // Alpha becomes all or nothing: 0 stays transparent, any other value, 128 for example,
      // becomes 255.
      second->put_DefaultBackgroundColor({BYTE(c.a == 0 ? 0 : 255), c.r, c.g, c.b});
    }
  }

  {
    Ref<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.out())) && settings) {
      // Web messages must stay on: pageCall is the only way page calls arrive.
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
#ifdef NDEBUG
      // Release builds remove developer tools and the default context menu; debug builds keep
      // both.
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
#endif
    }
  }

  // One token serves every registration and is overwritten each time, since no handler is ever
  // removed.
  wv2::EventRegistrationToken token{};
  // The web view stays on the page: every navigation elsewhere is refused
  // and no new window (or outside browser) is ever opened.
  {
    // A URI that cannot be read, or that maps to no page path, cancels the navigation.
    auto* h = handler<wv2::ICoreWebView2NavigationStartingEventHandler>(
        [](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
          TaskText uri;
          if (FAILED(args->get_Uri(uri.out())) || !pagePathOf(uri.view())) args->put_Cancel(TRUE);
          return S_OK;
        });
    webview_->add_NavigationStarting(h, &token);
    h->Release();
  }
  {
    // Marked handled with no new window supplied, so nothing opens.
    auto* h = handler<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
        [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
          args->put_Handled(TRUE);
          return S_OK;
        });
    webview_->add_NewWindowRequested(h, &token);
    h->Release();
  }
  {
    auto* h = handler<wv2::ICoreWebView2ProcessFailedEventHandler>(
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*) {
          fail("the web view's process ended unexpectedly");
          return S_OK;
        });
    webview_->add_ProcessFailed(h, &token);
    h->Release();
  }
  {
    // Only requests matching kPageFilter reach serveFile, for every kind of resource.
    auto* h = handler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
          return serveFile(args);
        });
    webview_->add_WebResourceRequested(h, &token);
    h->Release();
    webview_->AddWebResourceRequestedFilter(kPageFilter,
                                            wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  {
    auto* h = handler<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
          return pageCall(args);
        });
    webview_->add_WebMessageReceived(h, &token);
    h->Release();
  }

  // Sized before being shown, so the web view never appears at a stale size.
  fitWebView();
  controller_->put_IsVisible(TRUE);

  // The page loads once the bridge is in place for its first document.
  auto* added = handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [this](HRESULT r, LPCWSTR) {
        // If the window ended while the script was being added, no navigation starts.
        if (FAILED(r)) {
          fail("the web view refused the bridge script (error " + std::to_string(unsigned(r)) +
               ")");
        } else if (webview_ && !ending_) {
          webview_->Navigate(kStartPage);
        }
        return S_OK;
      });
  webview_->AddScriptToExecuteOnDocumentCreated(wideText(kBridgeScript).c_str(), added);
  added->Release();
  return S_OK;
}

// One page call: runs on a worker thread of its own; the answer goes back to
// the window's thread, which posts it to the page.
HRESULT WebViewShell::pageCall(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  {
    // Messages from any document outside the page are ignored.
    TaskText source;
    if (FAILED(args->get_Source(source.out())) || !pagePathOf(source.view())) return S_OK;
  }
  TaskText text;
  // Only string messages are taken; a message that is not a string makes TryGetWebMessageAsString
  // fail and is dropped.
  if (FAILED(args->TryGetWebMessageAsString(text.out())) || !text.p) return S_OK;
  std::string request = utf8Of(text.view());
  std::optional<uint64_t> id = callIdOf(request);
  if (!id) return S_OK;  // nothing to answer to
  // Counted from here, on the window's thread, so that a Quit the page sends
  // next finds this call already received.
  vessa::App::ReceivedCall received(*options_.app);
  // `this` stays valid on the worker because runWebViewWindow never deletes the shell.
  std::thread([this, id = *id, request = std::move(request),
               received = std::move(received)]() mutable {
    // Moved into a local so its lifetime ends with this body, after the answer is posted.
    vessa::App::ReceivedCall call = std::move(received);
    call.answerHere();
    shell::CallAnswer answer = shell::answerCall(*options_.app, request);
    std::wstring message = wideText(answerMessage(id, answer.json));
    // The size is kept and the JSON freed before posting, so the answer's memory is not held while
    // the message waits in the queue.
    size_t size = answer.json.size();
    std::string().swap(answer.json);
    post([this, message = std::move(message), size]() mutable {
      if (webview_) webview_->PostWebMessageAsJson(message.c_str());
      std::wstring().swap(message);
      giveBackAfterFreeing(size * 3);
    });
  }).detach();
  return S_OK;
}

HRESULT WebViewShell::serveFile(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Before the environment exists no response can be built, and the request is left to the web
  // view's default handling. The same holds when the request or its URI cannot be read.
  if (!environment_) return S_OK;
  Ref<wv2::ICoreWebView2WebResourceRequest> request;
  TaskText uri;
  if (FAILED(args->get_Request(request.out())) || !request || FAILED(request->get_Uri(uri.out())))
    return S_OK;
  std::optional<std::string> path = pagePathOf(uri.view());
  // No page path, or a path with no built-in asset, falls to the 404 branch.
  const page::Asset* asset = path ? page::findAsset(*path) : nullptr;

  Ref<IStream> body;
  std::wstring headers;
  int status;
  const wchar_t* reason;
  if (asset) {
    // SHCreateMemStream copies the bytes into its own stream.
    body.p = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                 UINT(asset->bytes.size()));
    headers = pageHeaders(asset->mimeType);
    status = 200;
    reason = L"OK";
  } else {
    static constexpr char kNotFound[] = "not found";
    // sizeof minus 1 leaves out the terminator: 9 bytes of body.
    body.p = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(kNotFound), sizeof kNotFound - 1);
    headers = pageHeaders("text/plain; charset=utf-8");
    status = 404;
    reason = L"Not Found";
  }
  Ref<wv2::ICoreWebView2WebResourceResponse> response;
  // If building the response fails, none is set.
  if (SUCCEEDED(environment_->CreateWebResourceResponse(body.p, status, reason, headers.c_str(),
                                                        response.out())) &&
      response)
    args->put_Response(response.p);
  return S_OK;
}

void WebViewShell::runLoop() {
  os::markUiThread();
  // Set before startup, so a window destroyed during startup still ends the loop.
  looping_ = true;
  options_.app->startup(this);
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; either ends the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // From here onUi returns defaults rather than waiting on a queue that nothing pumps.
  ending_ = true;
}

void WebViewShell::end() {
  // Close comes before the releases; the pointers are cleared so that queued work and windowProc
  // treat the web view as gone.
  if (controller_) controller_->Close();
  if (webview_) webview_->Release();
  if (controller_) controller_->Release();
  if (environment_) environment_->Release();
  webview_ = nullptr;
  controller_ = nullptr;
  environment_ = nullptr;
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);
  runQueued();  // what workers left finds no web view
}

Result<std::string> WebViewShell::runFileDialog(const Shell::OpenFileOptions& options) {
  if (!window_ || !::IsWindow(window_))
    return Result<std::string>::Fail(Status::Error("the window is closed"));
  // Filters: "name\0pattern\0...\0\0".
  std::wstring filters;
  // Each name and each pattern ends in a null, and one more null ends the list: {"Text", "*.txt"}
  // becomes "Text\0*.txt\0\0".
  for (const Shell::FileFilter& f : options.filters) {
    filters += wideText(f.displayName);
    filters += L'\0';
    filters += wideText(f.pattern);
    filters += L'\0';
  }
  filters += L'\0';
  std::wstring file = wideText(options.defaultFilename);
  // At least 32768 characters, and always one more than the default name, so the chosen path fits
  // and stays terminated.
  file.resize(std::max<size_t>(file.size() + 1, 32768), L'\0');
  std::wstring folder = widePath(options.defaultDirectory);
  std::wstring title = wideText(options.title);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  // With no filters the dialog gets none, and the lone null built above goes unused.
  dialog.lpstrFilter = options.filters.empty() ? nullptr : filters.c_str();
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = DWORD(file.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR |
                 (options.showHiddenFiles ? OFN_FORCESHOWHIDDEN : 0);
  std::string chosen;
  // A false return with extended error 0 means the user cancelled; that returns success with an
  // empty string.
  if (::GetOpenFileNameW(&dialog)) {
    chosen = utf8Of(file.c_str());
  } else if (DWORD error = ::CommDlgExtendedError(); error != 0) {
    return Result<std::string>::Fail(
        Status::Error("the open-file dialog failed (error " + std::to_string(error) + ")"));
  }
  ::SetForegroundWindow(window_);
  // Focus goes back to the window and into the web view once the dialog closes.
  if (controller_) controller_->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return Result<std::string>::Of(std::move(chosen));
}

}  // namespace

Status runWebViewWindow(const shell::WindowOptions& options, const LoadedRuntime& runtime) {
  // The App is required: startup, shutdown and every page call go through it.
  if (!options.app) return Status::Error("no bound object");
  // The web view wants a single-threaded apartment on its thread.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The shell is the App's context for the rest of the process: workers may
  // still hold it after the window has ended.
  auto* shell = new WebViewShell(options, runtime);
  // On failure start has already destroyed the window.
  if (Status s = shell->start(); !s.ok()) return s;
  shell->runLoop();
  // The host shuts down before end() releases the web view, while queued work can still reach it.
  options.app->shutdown();
  shell->end();
  return shell->failure().empty() ? Status::Ok() : Status::Error(shell->failure());
}

}  // namespace vessa::webview
