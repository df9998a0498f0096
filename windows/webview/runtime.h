// Finding the installed WebView2 runtime without the SDK's loader: the
// runtime's installer records its version folder in the registry (the value
// EBWebView of its EdgeUpdate ClientState key, machine-wide first, then the
// user's own), and that folder holds the runtime's client DLL, whose export
// makes the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "windows/webview/webview2.h"

namespace vessa::webview {

// A machine-wide runtime registers in the 32-bit view of HKLM\SOFTWARE; the
// user's part of the registry has no such split, so a per-user runtime
// registers under HKCU\SOFTWARE directly.
inline constexpr wchar_t kMachineKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kUserKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kVersionFolderValue[] = L"EBWebView";

// "<version folder>\EBWebView\x64\EmbeddedBrowserWebView.dll".
std::wstring clientDllIn(std::wstring_view versionFolder);

struct RuntimeClient {
  std::wstring dll;      // the client DLL, which exists
  bool perUser = false;  // found under HKCU
};

// The first registered runtime whose client DLL is there: the machine's, then
// the user's. None when neither is registered or both name a folder without
// the DLL (a runtime half removed).
std::optional<RuntimeClient> findRuntimeClient();

// The client loaded, with its environment export.
struct LoadedRuntime {
  HMODULE module = nullptr;
  wv2::CreateWebViewEnvironmentWithOptionsInternal createEnvironment = nullptr;
};
Result<LoadedRuntime> loadRuntimeClient(const RuntimeClient& client);

// Where the web view keeps its profile: a folder of the reader's config
// folder (never beside the executable, which may be read-only).
std::wstring userDataFolder(std::string_view configDir);

}  // namespace vessa::webview
