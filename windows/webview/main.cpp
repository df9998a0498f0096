// vessa-reader.exe: the reader on Windows. Creates the one App (and with it
// the config folder, %USERPROFILE%\.vessa-reader), finds the WebView2 runtime
// and runs the reader window until the application ends. Without a runtime it
// says where to get one, and offers the page in the default browser through
// the loopback bridge instead.
#include <cstdlib>

#include "app/app.h"
#include "base/files.h"
#include "shell/http/web_bridge.h"
#include "shell/reader_window.h"
#include "windows/webview/runtime.h"
#include "windows/webview/webview_window.h"
// clang-format off
#include "base/windows_text.h"
#include <shellapi.h>
// clang-format on

namespace {

constexpr wchar_t kCaption[] = L"Vessa阅读器";
constexpr wchar_t kRuntimePage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The message when no runtime is installed. True when the user takes the
// offer of the page in the default browser.
bool offerBrowserWithoutRuntime() {
  std::wstring text =
      L"Vessa阅读器需要 Microsoft Edge WebView2 运行时才能显示窗口，但这台电脑上没有找到它。\n\n"
      L"Windows 11 自带这个运行时；Windows 10 上请从微软的网站下载“常青版引导程序”"
      L"（Evergreen Bootstrapper）并安装，然后再打开 Vessa阅读器：\n";
  text += kRuntimePage;
  text +=
      L"\n\n也可以现在就在默认浏览器中阅读：阅读器只在本机（127.0.0.1）上提供页面。"
      L"在浏览器中，老板键、鼠标中键隐藏、贴边收起、置顶和伪装都不起作用，"
      L"因为它们作用于阅读器自己的窗口，而这时没有这个窗口。"
      L"用托盘图标菜单中的“退出”结束阅读器。\n\n"
      L"现在在浏览器中打开阅读器吗？";
  return ::MessageBoxW(nullptr, text.c_str(), kCaption, MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

void sayFailure(const std::string& why) {
  std::wstring text = L"Vessa阅读器无法打开窗口：\n" + vessa::widePath(why);
  ::MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
}

// The page in the default browser through the loopback bridge, served until
// the page quits or the tray's exit item is chosen (both end the process).
[[noreturn]] void runInBrowser(vessa::App* app) {
  static shell::web::WebBridge bridge(*app);
  if (vessa::Status s = bridge.bind(0); !s.ok()) {
    sayFailure(s.message());
    std::_Exit(1);
  }
  app->startup(&bridge);
  std::wstring url = vessa::widePath(bridge.pageUrl());
  auto opened = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened <= 32) {
    // The page is served all the same: the address can be opened by hand.
    std::wstring text = L"没有能打开默认浏览器。请在浏览器中打开这个地址：\n" + url;
    ::MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
  }
  bool served = bridge.serve();
  app->shutdown();
  // Connection threads may still be running; end without tearing down what
  // they use.
  std::_Exit(served ? 0 : 1);
}

}  // namespace

int main() {
  vessa::App* app = vessa::NewApp();

  // One instance per config folder: two would write over each other's saves.
  // A second start brings the running window forward, found by its class
  // (nothing read from a file is trusted for that), and ends.
  vessa::InstanceLock lock = vessa::lockFolderForThisProcess(app->configDir);
  if (!lock.acquired) {
    if (HWND first = ::FindWindowW(vessa::webview::kWindowClass, nullptr)) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(first, &pid);
      ::AllowSetForegroundWindow(pid);
      ::PostMessageW(first, ::RegisterWindowMessageW(vessa::webview::kComeForwardMessage), 0, 0);
    }
    return lock.status.ok() ? 0 : 1;
  }
  app->cleanStaleTemporaryFiles();

  std::optional<vessa::webview::RuntimeClient> client = vessa::webview::findRuntimeClient();
  if (!client) {
    if (offerBrowserWithoutRuntime()) runInBrowser(app);
    return 1;
  }
  auto runtime = vessa::webview::loadRuntimeClient(*client);
  if (!runtime.ok()) {
    sayFailure(runtime.status.message());
    return 1;
  }
  vessa::Status status =
      vessa::webview::runWebViewWindow(shell::readerWindowOptions(app), runtime.value);
  if (status.ok()) return 0;
  // A reader that could not show its window has failed, whoever started it.
  sayFailure(status.message());
  return 1;
}
