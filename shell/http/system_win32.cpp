// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "shell/http/system.h"

namespace shell::web {
namespace {

// Winsock's own words for an error code, in the user's language.
std::string socketError(int code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a pointer to a buffer it allocated into
  // `text`, so `text` is passed by address and released with LocalFree afterwards.
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0) {
    // The first conversion passes no output buffer and only returns the UTF-8 size; the second
    // fills the string resized to that size.
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
    out.resize(size_t(size));
    ::WideCharToMultiByte(CP_UTF8, 0, text, int(n), out.data(), size, nullptr, nullptr);
    // System messages end with a line break and sometimes a space, which are cut off before the
    // text is joined into a longer error.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
  }
  ::LocalFree(text);
  // When the system has no text for the code, the number itself is given, for example "error
  // 10048".
  return out.empty() ? "error " + std::to_string(code) : out;
}

// The only place the stop callback is kept: handleStopRequests stores it here and onConsoleControl
// reads it from the handler thread.
std::function<void()>& stopRequested() {
  static std::function<void()> stop;
  return stop;
}

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // `stop` ends the process, so returning TRUE only marks the event as handled; other events
      // return FALSE and go on to the next handler.
      stopRequested()();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

vessa::Result<Listener> listenOnLoopback(int port, int backlog) {
  using R = vessa::Result<Listener>;
  // Winsock counts its users; this one lasts as long as the process.
  WSADATA wsa;
  // Winsock must be started before any socket call; version 2.2 is asked for, and it is never
  // cleaned up.
  if (int code = ::WSAStartup(MAKEWORD(2, 2), &wsa); code != 0)
    return R::Fail(vessa::Status::Error("cannot listen on 127.0.0.1: " + socketError(code)));
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return R::Fail(
        vessa::Status::Error("cannot listen on 127.0.0.1: " + socketError(::WSAGetLastError())));
  // No other program may take over the port while the bridge holds it
  // (Windows lets a second SO_REUSEADDR bind steal it).
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    return R::Fail(
        vessa::Status::Error(port == 0 ? "cannot listen on 127.0.0.1"
                                       : "cannot listen on 127.0.0.1:" + std::to_string(port)));
  }
  return R::Of(Listener{NativeSocket(s), ntohs(addr.sin_port)});
}

void shutDownSocket(NativeSocket socket) { ::shutdown(SOCKET(socket), SD_BOTH); }

void closeSocket(NativeSocket socket) { ::closesocket(SOCKET(socket)); }

void randomBytes(unsigned char* bytes, std::size_t size) {
  NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, ULONG(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    std::fprintf(stderr, "no random bytes from the system: status 0x%08lx\n",
                 static_cast<unsigned long>(status));
    std::abort();
  }
}

void handleStopRequests(std::function<void()> stop) {
  // The callback is stored before the handler is registered, so an event arriving at once never
  // finds it empty.
  stopRequested() = std::move(stop);
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace shell::web
