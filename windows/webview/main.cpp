// vessa-reader.exe: the reader on Windows. Creates the one App (and with it
// the config folder, %USERPROFILE%\.vessa-reader), finds the WebView2 runtime
// and runs the reader window until the application ends. Without a runtime it
// says where to get one.
#include "app/app.h"
#include "base/files.h"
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

// The message when no runtime is installed; offers the runtime's page.
void sayNoRuntime() {
  std::wstring text =
      L"Vessa阅读器需要 Microsoft Edge WebView2 运行时才能显示窗口，但这台电脑上没有找到它。\n\n"
      L"Windows 11 自带这个运行时；Windows 10 上请从微软的网站下载“常青版引导程序”"
      L"（Evergreen Bootstrapper）并安装，然后再打开 Vessa阅读器：\n";
  text += kRuntimePage;
  text += L"\n\n现在打开这个网页吗？";
  if (::MessageBoxW(nullptr, text.c_str(), kCaption, MB_YESNO | MB_ICONINFORMATION) == IDYES)
    ::ShellExecuteW(nullptr, L"open", kRuntimePage, nullptr, nullptr, SW_SHOWNORMAL);
}

void sayFailure(const std::string& why) {
  std::wstring text = L"Vessa阅读器无法打开窗口：\n" + vessa::widePath(why);
  ::MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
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
    sayNoRuntime();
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
