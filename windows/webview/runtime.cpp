/*
 * Finds the WebView2 runtime's client DLL through the version folder its installer records in the
 * registry, then loads it and looks up the export that makes the environment; it also derives the
 * web view's profile folder from the config folder. findRuntimeClient reads each registry place
 * with registryText and confirms the DLL with isFile before returning. loadRuntimeClient takes
 * that result and either keeps the module loaded together with the export, or frees it and reports
 * why.
 */
#include "windows/webview/runtime.h"

#include "base/windows_text.h"

namespace vessa::webview {
namespace {

// The value as text, or none when it is missing, empty or not a string.
std::optional<std::wstring> registryText(HKEY root, const wchar_t* key, const wchar_t* value) {
  // With no buffer, RegGetValueW only reports the size in bytes, terminator included; a size below
  // one wide character leaves nothing to read.
  DWORD bytes = 0;
  if (::RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // Cuts at the first NUL, dropping the terminator the byte count included: a 4-character path
  // stored in 10 bytes gives 5 slots, trimmed back to 4.
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (text.empty()) return std::nullopt;
  return text;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring clientDllIn(std::wstring_view versionFolder) {
  std::wstring dll(versionFolder);
  while (!dll.empty() && (dll.back() == L'\\' || dll.back() == L'/')) dll.pop_back();
  return dll + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<RuntimeClient> findRuntimeClient() {
  struct Place {
    HKEY root;
    const wchar_t* key;
    bool perUser;
  };
  for (const Place& place :
       {Place{HKEY_LOCAL_MACHINE, kMachineKey, false}, Place{HKEY_CURRENT_USER, kUserKey, true}}) {
    std::optional<std::wstring> folder = registryText(place.root, place.key, kVersionFolderValue);
    if (!folder) continue;
    std::wstring dll = clientDllIn(*folder);
    // A registered folder without the DLL does not end the search; the user's key is still tried.
    if (isFile(dll)) return RuntimeClient{dll, place.perUser};
  }
  return std::nullopt;
}

Result<LoadedRuntime> loadRuntimeClient(const RuntimeClient& client) {
  // The DLL's own folder first for the DLLs it loads.
  HMODULE module = ::LoadLibraryExW(client.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return Result<LoadedRuntime>::Fail(Status::Error("cannot load the WebView2 runtime's " +
                                                     utf8Of(client.dll) + " (error " +
                                                     std::to_string(::GetLastError()) + ")"));
  auto create = reinterpret_cast<wv2::CreateWebViewEnvironmentWithOptionsInternal>(
      reinterpret_cast<void*>(::GetProcAddress(module, wv2::kCreateEnvironmentExport)));
  // The module is freed here, so a failed lookup leaves nothing loaded.
  if (!create) {
    ::FreeLibrary(module);
    return Result<LoadedRuntime>::Fail(Status::Error("the WebView2 runtime's " +
                                                     utf8Of(client.dll) + " has no " +
                                                     wv2::kCreateEnvironmentExport));
  }
  return Result<LoadedRuntime>::Of(LoadedRuntime{module, create});
}

std::wstring userDataFolder(std::string_view configDir) {
  std::wstring folder = widePath(configDir);
  // Forward slashes become backslashes and trailing separators are dropped, so "C:/cfg/" yields
  // "C:\cfg\webview".
  for (wchar_t& c : folder)
    if (c == L'/') c = L'\\';
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder + L"\\webview";
}

}  // namespace vessa::webview
