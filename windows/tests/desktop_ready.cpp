// Holds Wine's desktop for a whole test run. Wine starts its desktop process
// (explorer.exe /desktop: the desktop window and the notification area) for
// the first program that asks for the desktop and ends it a few seconds after
// the last such program has gone, so without a holder every test program
// would start it again, and a start that races an ending one can leave a
// program waiting for a desktop that never comes. This one asks for the
// desktop, waits until the notification area is up, prints "ready" and then
// waits until it is ended.
#include <windows.h>

#include <cstdio>

int main() {
  ::GetDesktopWindow();
  for (int i = 0; i < 1200 && ::FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr; ++i) ::Sleep(50);
  if (::FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) {
    std::fputs("desktop_ready: no notification area after 60 s\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::Sleep(INFINITE);
}
