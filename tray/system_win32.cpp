// The tray's system services on Windows: the crash log's stack, each frame as
// its module's name and the offset into it (which a map file or a debugger
// turns into a function), and the appending log writes.
#include "tray/tray_internal.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

#include <cstdio>

namespace tray {

std::string stackTrace() {
  std::string text;
  void* frames[64];
  USHORT count = ::RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  for (USHORT i = 0; i < count; ++i) {
    ::HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module))
      ::GetModuleFileNameW(module, name, MAX_PATH);
    std::wstring_view path(name);
    path = path.substr(path.find_last_of(L"\\/") + 1);
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) -
                                                  reinterpret_cast<uintptr_t>(module)));
    text += vessa::utf8Of(path) + offset + "\n";
  }
  return text;
}

void appendLine(const std::string& path, std::string_view line) {
  // FILE_APPEND_DATA alone: every write lands at the end, as O_APPEND's do.
  HANDLE file = ::CreateFileW(vessa::widePath(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace tray
