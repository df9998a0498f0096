#include "windows/frame_window.h"

#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/window_state.h"
#include "base/files.h"
#include "base/mutex.h"
#include "os/os.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

namespace vessa::windows {
namespace {

UINT comeForwardMessage() {
  static const UINT message = ::RegisterWindowMessageW(kComeForwardMessage);
  return message;
}

// The host's requests, answered with Win32 calls any thread may make.
class FrameShell : public Shell {
 public:
  explicit FrameShell(::HWND window) : window_(window) {}

  void emitEvent(const std::string& name) override {
    MutexLock lock(mu_);
    events_.push_back(name);
  }
  Size windowSize() override {
    RECT r{};
    ::GetWindowRect(window_, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  Position windowPosition() override {
    RECT r{};
    ::GetWindowRect(window_, &r);
    return {r.left, r.top};
  }
  void setWindowSize(Size size) override {
    ::SetWindowPos(window_, nullptr, 0, 0, size.width, size.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }
  void setWindowPosition(Position pos) override {
    ::SetWindowPos(window_, nullptr, pos.x, pos.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }
  Result<std::string> openFileDialog(const OpenFileOptions&) override {
    return Result<std::string>::Fail(Status::Error("no file dialog in this window"));
  }
  void quit() override { ::PostMessageW(window_, WM_CLOSE, 0, 0); }

 private:
  ::HWND window_;
  Mutex mu_;
  std::vector<std::string> events_ GUARDED_BY(mu_);
};

App* gApp = nullptr;

LRESULT CALLBACK frameProc(::HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == comeForwardMessage()) {
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    // The host's restore takes its locks: not on this thread.
    if (App* app = gApp) std::thread([app] { app->RestoreFromEdge(); }).detach();
    return 0;
  }
  switch (message) {
    // Without the web view the whole window is the page's drag region: a
    // press starts the host's drag and the release asks for its snap, as the
    // page's handlers do (on threads of their own, as the page's calls run).
    case WM_LBUTTONDOWN:
      if (App* app = gApp) std::thread([app] { app->StartDrag(); }).detach();
      return 0;
    case WM_LBUTTONUP:
      if (App* app = gApp) std::thread([app] { app->SnapNow(); }).detach();
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      ::FillRect(dc, &paint.rcPaint, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
      ::EndPaint(window, &paint);
      return 0;
    }
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int runFrame(App& app, const FrameOptions& options) {
  InstanceLock lock = lockFolderForThisProcess(app.configDir);
  if (!lock.acquired) {
    // The first instance comes forward; nothing of a file's content is
    // trusted for that, only its window.
    if (::HWND first = ::FindWindowW(kFrameClass, nullptr)) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(first, &pid);
      ::AllowSetForegroundWindow(pid);
      ::PostMessageW(first, comeForwardMessage(), 0, 0);
    }
    return lock.status.ok() ? 0 : 1;
  }

  app.cleanStaleTemporaryFiles();
  gApp = &app;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = frameProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  windowClass.lpszClassName = kFrameClass;
  if (::RegisterClassExW(&windowClass) == 0) return 1;

  // Centred on the primary monitor's work area, as the Linux window opens.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int x = work.left + (work.right - work.left - options.width) / 2;
  int y = work.top + (work.bottom - work.top - options.height) / 2;
  std::wstring title(reinterpret_cast<const wchar_t*>(kWindowTitle));
  ::HWND window =
      ::CreateWindowExW(options.topMost ? WS_EX_TOPMOST : 0, kFrameClass, title.c_str(), WS_POPUP,
                        x, y, options.width, options.height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  ::ShowWindow(window, SW_SHOW);

  FrameShell shell(window);
  os::markUiThread();
  app.startup(&shell);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  app.shutdown();
  return 0;
}

}  // namespace vessa::windows
