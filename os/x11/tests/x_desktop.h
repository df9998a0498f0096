// A real X desktop for the X11 tests, started and ended by the test program:
// Xvfb on a free display, the openbox window manager and, on request, the
// trayer notification area (an XEmbed tray that reserves a strip at the
// bottom of the screen, so the work area is smaller than the screen). With
// it, the probes the tests read the desktop with (xdotool, xwininfo and xprop
// from outside, Xlib for grabs and menus), another program's window, and the
// test programs' main.
#pragma once

// GoogleTest before Xlib, whose None and Bool macros break its headers.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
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

// --- Probes ----------------------------------------------------------------------

// The non-empty lines of a command's output.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

inline std::string xprop(const std::string& id, const std::string& what) {
  return output("xprop -id " + id + " " + what);
}

// A window's place and size on the screen as xwininfo reports them (−1 for a
// window that is gone), and whether it is viewable.
struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool mapped = false;
  bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y
             << (g.mapped ? " mapped" : " unmapped");
}

inline Geometry geometryOf(const std::string& id) {
  std::string info = output("xwininfo -id " + id);
  Geometry g;
  auto number = [&](const char* label) {
    size_t at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(label));
  };
  g.x = number("Absolute upper-left X:");
  g.y = number("Absolute upper-left Y:");
  g.width = number("Width:");
  g.height = number("Height:");
  g.mapped = info.find("IsViewable") != std::string::npos;
  return g;
}

inline bool mapped(const std::string& id) { return geometryOf(id).mapped; }

// The windows whose whole name is `name`.
inline std::vector<std::string> windowsNamed(const std::string& name) {
  return lines(output("xdotool search --name '^" + name + "$'"));
}

// Whether the window sits inside trayer's panel.
inline bool embeddedInTray(const std::string& id) {
  std::string panel = output("xdotool search --classname '^panel$'");
  panel = panel.substr(0, panel.find('\n'));
  if (panel.empty()) return false;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx ", std::stoul(id));
  return output("xwininfo -tree -id " + panel).find(hex) != std::string::npos;
}

// The icon embedded in the notification area, found by its tooltip (which is
// the icon window's name), or "". A program's own window may carry the same
// name; an icon is small.
inline std::string trayIcon(const std::string& tooltip) {
  for (const std::string& id : windowsNamed(tooltip))
    if (geometryOf(id).width < 80 && embeddedInTray(id)) return id;
  return "";
}

// Whether another client holds a passive grab on the root of the key chord,
// or of the middle button: a grab of our own then fails with BadAccess.
inline int& grabError() {
  static int code = 0;
  return code;
}
inline int noteGrabError(Display*, XErrorEvent* e) {
  grabError() = e->error_code;
  return 0;
}
// The probe holds the grab itself for a moment when nobody else does: a
// reader that grabs in that moment is refused and, as it must, gives up its
// boss key or middle button for good (probing every millisecond, 2 of 8
// starts lost their boss key so). Probed every kGrabProbeStep rather than at
// the usual pace, so that the moment is seldom met.
inline constexpr std::chrono::milliseconds kGrabProbeStep{1000};
inline bool grabbedByOther(bool button, const char* key = "Escape", unsigned int mask = 0) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  grabError() = 0;
  XErrorHandler old = XSetErrorHandler(noteGrabError);
  ::Window root = DefaultRootWindow(d);
  if (button) {
    XGrabButton(d, Button2, AnyModifier, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                None, None);
  } else {
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
    XGrabKey(d, code, mask, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(d, False);
  bool held = grabError() == BadAccess;
  XSetErrorHandler(old);
  XCloseDisplay(d);  // lets go of a grab that succeeded
  return held;
}

// A window of another client (a connection of its own), 300 × 200 at (x, y),
// with a title and a process id, that records the middle-button presses it
// receives.
class ForeignWindow {
 public:
  ForeignWindow(const char* title, long pid, int x, int y) {
    conn_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(conn_, DefaultRootWindow(conn_), x, y, 300, 200, 0, 0, 0xffffff);
    XSelectInput(conn_, window_, ButtonPressMask | ButtonReleaseMask);
    XChangeProperty(conn_, window_, XInternAtom(conn_, "_NET_WM_NAME", False),
                    XInternAtom(conn_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), std::strlen(title));
    XChangeProperty(conn_, window_, XInternAtom(conn_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSizeHints hints{};
    hints.flags = USPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(conn_, window_, &hints);
    XMapWindow(conn_, window_);
    XSync(conn_, False);
    waitFor([&] { return mapped(id()); });
  }
  ~ForeignWindow() { XCloseDisplay(conn_); }
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;

  ::Window xid() const { return window_; }
  std::string id() const { return std::to_string(window_); }

  // Middle-button presses received since the last call.
  int middlePresses() {
    int n = 0;
    XSync(conn_, False);
    XEvent e;
    while (XCheckWindowEvent(conn_, window_, ButtonPressMask | ButtonReleaseMask, &e)) {
      if (e.type == ButtonPress && e.xbutton.button == Button2) ++n;
    }
    return n;
  }

  // Grabs a key chord on the root as another program holding a hotkey does.
  void grabKey(const char* key, unsigned int mask) {
    KeyCode code = XKeysymToKeycode(conn_, XStringToKeysym(key));
    XGrabKey(conn_, code, mask, DefaultRootWindow(conn_), False, GrabModeAsync, GrabModeAsync);
    XSync(conn_, False);
  }

 private:
  Display* conn_;
  ::Window window_;
};

// Pressed, held like a person's click, released. One xdotool run does all
// three, so the hold the events carry is the one asked for, however long a
// busy machine takes to start a program.
inline void personsClick(int button, std::chrono::milliseconds held = 150ms) {
  char seconds[16];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(held.count()) / 1000);
  std::string b = std::to_string(button);
  output("xdotool mousedown " + b + " sleep " + seconds + " mouseup " + b);
}

inline std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// --- The test program ------------------------------------------------------------

struct DesktopSpec {
  bool withTray = true;
  int width = 1280, height = 1024;
};

// The main of an X11 test program: the desktop up, then `prepare` (false
// when it cannot go on; it says why), every test, `finish`, and the desktop
// down.
inline int runTestsOnDesktop(int argc, char** argv, DesktopSpec spec,
                             const std::function<bool(const XDesktop&)>& prepare = nullptr,
                             const std::function<void()>& finish = nullptr) {
  ::testing::InitGoogleTest(&argc, argv);
  XDesktop desktop;
  if (!desktop.start(spec.withTray, spec.width, spec.height)) {
    std::fprintf(stderr, "no X desktop: %s\n", desktop.failure.c_str());
    return 1;
  }
  if (prepare && !prepare(desktop)) return 1;
  int result = RUN_ALL_TESTS();
  if (finish) finish();
  desktop.stop();
  return result;
}

}  // namespace os::x11::testing
