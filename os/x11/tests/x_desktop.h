// A real X desktop for the X11 tests, started and ended by the test program:
// Xvfb on a free display, the openbox window manager and, on request, the
// trayer notification area (an XEmbed tray that reserves a strip at the
// bottom of the screen, so the work area is smaller than the screen).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/wait_for.h"

namespace os::x11::testing {

using namespace std::chrono_literals;

using vessa::testing::waitFor;

// Runs a shell command and returns what it printed (standard error dropped).
inline std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    // The desktop ends with the test program, also when that is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 256; ++fd)
      if (fd != keepFd) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!waitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 3s, 20ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Where a popup menu shows: a mapped top-level window of the popup-menu type
// (looked at without touching any grab, which would race the menu's). False
// when none shows.
struct MenuRect {
  int x = 0, y = 0, width = 0, height = 0;
};
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }
inline bool shownMenu(MenuRect* where) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  // A window may go between the listing and the look at it.
  XErrorHandler old = XSetErrorHandler(ignoreXError);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom popup = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  Window rootRet = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool shown = false;
  XQueryTree(d, DefaultRootWindow(d), &rootRet, &parent, &children, &count);
  for (unsigned int i = 0; i < count && !shown; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, children[i], type, 0, 8, False, XA_ATOM, &actual, &format, &n, &after,
                       &data);
    for (unsigned long k = 0; data != nullptr && k < n; ++k)
      if (reinterpret_cast<Atom*>(data)[k] == popup) shown = true;
    if (data != nullptr) XFree(data);
    if (shown && where != nullptr) *where = MenuRect{attrs.x, attrs.y, attrs.width, attrs.height};
  }
  if (children != nullptr) XFree(children);
  XSync(d, False);
  XSetErrorHandler(old);
  XCloseDisplay(d);
  return shown;
}
inline bool menuShown() { return shownMenu(nullptr); }

class XDesktop {
 public:
  // Starts the server with a screen of width × height and sets DISPLAY for
  // this process and its children; false (with the reason in `failure`) when
  // something did not come up.
  bool start(bool withTray, int width = 1280, int height = 1024) {
    int fds[2];
    if (pipe(fds) != 0) return fail("no pipe");
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                   "-nolisten", "tcp", "-noreset"},
                  fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return fail("Xvfb did not start");
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    conn_ = XOpenDisplay(display.c_str());
    if (conn_ == nullptr) return fail("cannot open " + display);

    openbox_ = spawn({"openbox", "--sm-disable"});
    Atom check = XInternAtom(conn_, "_NET_SUPPORTING_WM_CHECK", False);
    if (!waitFor([&] { return hasProperty(DefaultRootWindow(conn_), check); }))
      return fail("openbox did not start");
    if (withTray) {
      trayer_ = spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                       "--height", "32", "--SetDockType", "true", "--SetPartialStrut", "true",
                       "--expand", "false", "--transparent", "false"});
      Atom tray = XInternAtom(conn_, "_NET_SYSTEM_TRAY_S0", False);
      if (!waitFor([&] { return XGetSelectionOwner(conn_, tray) != None; }))
        return fail("trayer did not start");
      // The window manager shrinks the work area once it has seen the strut.
      Atom workarea = XInternAtom(conn_, "_NET_WORKAREA", False);
      waitFor([&] { return workAreaHeight(workarea) < height; });
    }
    return true;
  }

  void stop() {
    if (conn_ != nullptr) XCloseDisplay(conn_);
    conn_ = nullptr;
    end(trayer_);
    end(openbox_);
    end(xvfb_);
    trayer_ = openbox_ = xvfb_ = -1;
  }

  ~XDesktop() { stop(); }

  std::string display;
  std::string failure;

 private:
  bool fail(const std::string& why) {
    failure = why;
    return false;
  }

  bool hasProperty(Window w, Atom name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(conn_, w, name, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    if (data) XFree(data);
    return type != None;
  }

  long workAreaHeight(Atom workarea) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(conn_, DefaultRootWindow(conn_), workarea, 0, 4, False, AnyPropertyType,
                       &type, &format, &count, &after, &data);
    long h = std::numeric_limits<long>::max();
    if (data && count == 4) h = reinterpret_cast<long*>(data)[3];
    if (data) XFree(data);
    return h;
  }

  Display* conn_ = nullptr;
  pid_t xvfb_ = -1, openbox_ = -1, trayer_ = -1;
};

}  // namespace os::x11::testing
