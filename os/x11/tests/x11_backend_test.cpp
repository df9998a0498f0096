// The X11 backend against a real X server with a window manager and a tray
// (started by this program): the layer's calls on a GTK window of this
// process and on another client's window, with input driven by xdotool.
// The desktop's header first: it brings in GoogleTest before Xlib, whose None
// and Bool macros break GoogleTest's headers.
// clang-format off
#include "os/x11/tests/x_desktop.h"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/x11/tests/beside_gtk.h"

namespace os {
namespace {

using namespace x11::testing;

// A window of this process, like the reader's: frameless, 300 × 200.
struct ProbeWindow {
  GtkWidget* widget;
  HWND hwnd;

  explicit ProbeWindow(const char* title) {
    widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(widget), title);
    gtk_window_set_decorated(GTK_WINDOW(widget), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(widget), 300, 200);
    gtk_window_move(GTK_WINDOW(widget), 100, 100);
    gtk_widget_show_all(widget);
    // The X window id of the GTK window, used directly as the handle the layer's calls take.
    hwnd = reinterpret_cast<HWND>(GDK_WINDOW_XID(gtk_widget_get_window(widget)));
    // Pumps GTK's events on this thread until the X server reports the window as viewable, so
    // every test starts with it mapped; the wait's result is not checked, so a window that never
    // maps fails later assertions instead.
    waitFor([&] {
      while (gtk_events_pending()) gtk_main_iteration();
      return output("xwininfo -id " + id()).find("IsViewable") != std::string::npos;
    });
  }
  ~ProbeWindow() { gtk_widget_destroy(widget); }
  // The handle as a decimal X window id, the form xwininfo and xprop take after -id.
  std::string id() const { return std::to_string(reinterpret_cast<uintptr_t>(hwnd)); }
};

// A foreign client's window has no GTK side: its X window id is the handle.
HWND handle(const ForeignWindow& w) { return reinterpret_cast<HWND>(w.xid()); }

RECT rectOf(HWND h) {
  // Starts at -1 in every field, so a GetWindowRect that fails leaves a rectangle that no
  // assertion on a real place matches.
  RECT r{-1, -1, -1, -1};
  GetWindowRect(h, &r);
  return r;
}

struct Found {
  HWND own = nullptr;
  HWND foreign = nullptr;
  int count = 0;
};

// Enumeration callback: counts every window and records the probe by this process's id and its
// title, and the foreign window by the process id 4242 it was created with; returns TRUE so the
// enumeration goes on to the end.
BOOL collect(HWND h, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  ++found->count;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  WCHAR title[256] = {};
  GetWindowTextW(h, title, 256);
  // The view stops at the first NUL, so a title cut short by the 256-unit buffer does not match.
  if (pid == GetCurrentProcessId() && std::u16string_view(title) == u"探针窗口") found->own = h;
  if (pid == 4242 && std::u16string_view(title) == u"别的程序") found->foreign = h;
  return TRUE;
}

// --- Windows -------------------------------------------------------------------

TEST(X11Windows, EnumeratesOwnAndForeignWindowsWithTheirProcessesAndTitles) {
  ProbeWindow probe("探针窗口");
  ForeignWindow other("别的程序", 4242, 700, 100);
  besideGtk([&] {
    Found found;
    EXPECT_TRUE(EnumWindows(collect, reinterpret_cast<LPARAM>(&found)));
    EXPECT_EQ(found.own, probe.hwnd);
    EXPECT_EQ(found.foreign, handle(other));

    DWORD pid = 0;
    // On Linux the main thread's id equals the process id, so the returned thread id being
    // getpid() shows the window belongs to the main thread.
    EXPECT_EQ(GetWindowThreadProcessId(probe.hwnd, &pid), static_cast<DWORD>(getpid()))
        << "the window's thread is the GTK (main) thread";
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
    EXPECT_EQ(GetWindowThreadProcessId(handle(other), &pid), 4242u);

    // The buffer bounds the copy: n − 1 units and a NUL.
    WCHAR small[3] = {u'x', u'x', u'x'};
    // A 3-unit buffer holds 2 units of the 4-unit title and the NUL; the call returns the 2 units
    // copied, not the title's length.
    EXPECT_EQ(GetWindowTextW(handle(other), small, 3), 2);
    EXPECT_EQ(std::u16string_view(small), u"别的");

    // An enumeration stops when the procedure says so.
    int calls = 0;
    // A lambda with no captures converts to the plain procedure pointer EnumWindows takes; the
    // count comes back through the LPARAM.
    EnumWindows(
        [](HWND, LPARAM p) -> BOOL {
          ++*reinterpret_cast<int*>(p);
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&calls));
    EXPECT_EQ(calls, 1);

    // A handle that names no window: every call on it must fail rather than act on some other
    // window.
    HWND gone = reinterpret_cast<HWND>(uintptr_t{0x7fffff0});
    WCHAR title[8] = {u'x'};
    EXPECT_EQ(GetWindowThreadProcessId(gone, &pid), 0u);
    EXPECT_EQ(GetWindowTextW(gone, title, 8), 0);
    // Even on failure the buffer is left as an empty string, not with its old 'x'.
    EXPECT_EQ(title[0], u'\0');
    RECT r;
    EXPECT_FALSE(GetWindowRect(gone, &r));
    EXPECT_FALSE(SetWindowPos(gone, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_FALSE(ShowWindow(gone, SW_HIDE));
  });
}

TEST(X11Windows, ScreenAndWorkAreaComeFromTheMonitorAndTheTraysStrut) {
  ProbeWindow probe("探针窗口");
  besideGtk([&] {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);
    HMONITOR m = MonitorFromWindow(probe.hwnd, MONITOR_DEFAULTTONEAREST);
    ASSERT_NE(m, nullptr);
    MONITORINFO info{};
    // With cbSize still 0 the call is refused; only sizeof MONITORINFO is accepted.
    EXPECT_FALSE(GetMonitorInfoW(m, &info)) << "cbSize must be 40";
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(m, &info));
    EXPECT_EQ(info.rcMonitor.right, 1280);
    EXPECT_EQ(info.rcMonitor.bottom, 1024);
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    // The tray's 32-pixel strip at the bottom is not work area.
    EXPECT_EQ(info.rcWork.top, 0);
    EXPECT_EQ(info.rcWork.left, 0);
    EXPECT_EQ(info.rcWork.right, 1280);
    // 1024 − 32 = 992: the work area ends where the tray's strip begins.
    EXPECT_EQ(info.rcWork.bottom, 1024 - 32);

    EXPECT_EQ(MonitorFromWindow(probe.hwnd, MONITOR_DEFAULTTONULL), m);
    // A null window has no monitor, even when the nearest one is asked for.
    EXPECT_EQ(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST), nullptr);
  });
}

TEST(X11Windows, MovesResizesAndComesBackWhereItWasAfterAHide) {
  ProbeWindow probe("探针窗口");
  besideGtk([&] {
    ASSERT_TRUE(SetWindowPos(probe.hwnd, nullptr, 200, 150, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    // The move reaches the window manager asynchronously, so the place is polled before the other
    // sides are checked.
    ASSERT_TRUE(waitFor([&] { return rectOf(probe.hwnd).left == 200; }));
    RECT r = rectOf(probe.hwnd);
    EXPECT_EQ(r.top, 150);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);

    // ShowWindow answers whether the window was visible before the call, not whether the call
    // worked.
    EXPECT_TRUE(ShowWindow(probe.hwnd, SW_HIDE)) << "it was visible";
    EXPECT_TRUE(waitFor([&] {
      return output("xwininfo -id " + probe.id()).find("IsUnMapped") != std::string::npos;
    }));
    EXPECT_FALSE(ShowWindow(probe.hwnd, SW_HIDE)) << "it was hidden already";
    r = rectOf(probe.hwnd);
    EXPECT_EQ(r.left, 200) << "a hidden window keeps its place";
    EXPECT_EQ(r.top, 150);

    // Placed while hidden (as a restore does), shown there.
    ASSERT_TRUE(SetWindowPos(probe.hwnd, nullptr, 40, 60, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE));
    // SW_RESTORE answers FALSE here because the window was hidden until this call.
    EXPECT_FALSE(ShowWindow(probe.hwnd, SW_RESTORE)) << "it was hidden";
    std::string info;
    EXPECT_TRUE(waitFor([&] {
      info = output("xwininfo -id " + probe.id());
      return info.find("IsViewable") != std::string::npos &&
             info.find("Absolute upper-left X:  40\n") != std::string::npos &&
             info.find("Width: 320\n") != std::string::npos;
    })) << info;
    // Checked after the wait, whose condition covered only X and the width.
    EXPECT_NE(info.find("Absolute upper-left Y:  60\n"), std::string::npos) << info;
    r = rectOf(probe.hwnd);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 60);
    // 40 + 320 = 360 and 60 + 240 = 300: the rectangle is the size set while hidden.
    EXPECT_EQ(r.right, 360);
    EXPECT_EQ(r.bottom, 300);

    // Hidden and shown without a move: the same place.
    ShowWindow(probe.hwnd, SW_HIDE);
    EXPECT_TRUE(waitFor([&] {
      return output("xwininfo -id " + probe.id()).find("IsUnMapped") != std::string::npos;
    }));
    ShowWindow(probe.hwnd, SW_SHOW);
    EXPECT_TRUE(waitFor([&] {
      info = output("xwininfo -id " + probe.id());
      return info.find("IsViewable") != std::string::npos;
    }));
    EXPECT_NE(info.find("Absolute upper-left X:  40\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  60\n"), std::string::npos) << info;

    // Moved by the user through the window manager (Alt + left button drag),
    // not by the program: hidden and shown, it is where the user left it,
    // also after the program resized it in between (which notes the place
    // the window then had).
    auto dragBy = [](int fromX, int fromY, int dx, int dy) {
      // Alt held with the left button makes the window manager move the window; the pointer must
      // start inside the window.
      output("xdotool mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) +
             " keydown alt mousedown 1");
      // Four steps of a quarter each, 60 ms apart: for dx = 120 the pointer goes to 130, 160, 190
      // and 220; the product step × dx is divided by 4 after the multiplication, so no step loses
      // a remainder.
      for (int step = 1; step <= 4; ++step) {
        output("xdotool mousemove " + std::to_string(fromX + step * dx / 4) + " " +
               std::to_string(fromY + step * dy / 4));
        std::this_thread::sleep_for(60ms);
      }
      output("xdotool mouseup 1 keyup alt");
    };
    // The window is at (40, 60) with size 320 × 240, so (100, 100) is inside it; moved by (120,
    // 80) it lands at (160, 140).
    dragBy(100, 100, 120, 80);
    ASSERT_TRUE(waitFor([&] { return rectOf(probe.hwnd).left == 160; })) << rectOf(probe.hwnd).left;
    EXPECT_EQ(rectOf(probe.hwnd).top, 140);
    // A resize that keeps the place; waiting for right = 460 shows it has taken effect at the
    // window's dragged place.
    SetWindowPos(probe.hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(waitFor([&] { return rectOf(probe.hwnd).right == 160 + 300; }));
    // (200, 200) lies inside the window at (160, 140) sized 300 × 200; moved by (80, 40) it lands
    // at (240, 180), the place expected after the hide and show.
    dragBy(200, 200, 80, 40);
    ASSERT_TRUE(waitFor([&] { return rectOf(probe.hwnd).left == 240; })) << rectOf(probe.hwnd).left;
    ShowWindow(probe.hwnd, SW_HIDE);
    EXPECT_TRUE(waitFor([&] {
      return output("xwininfo -id " + probe.id()).find("IsUnMapped") != std::string::npos;
    }));
    ShowWindow(probe.hwnd, SW_SHOW);
    EXPECT_TRUE(waitFor([&] {
      info = output("xwininfo -id " + probe.id());
      return info.find("IsViewable") != std::string::npos;
    }));
    EXPECT_NE(info.find("Absolute upper-left X:  240\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  180\n"), std::string::npos) << info;
  });
}

// Asks the window manager to drop a window's above state, from inside the
// window's "map-event" while armed: a window manager may clear the states it
// was given for the mapping after GTK has set them. Connected before the
// layer's own handler, so it runs first.
struct AboveClearer {
  // Set by the test just before a show; the handler clears it, so only the first map after arming
  // sends the request.
  std::atomic<bool> armed{false};
  std::atomic<bool> ran{false};

  // Returns FALSE in every case so the signal goes on to the layer's own handler after this one.
  static gboolean onMap(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<AboveClearer*>(data);
    // exchange both reads and clears the flag, so a second map event cannot send the request
    // again.
    if (!self->armed.exchange(false)) return FALSE;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    Display* d = GDK_WINDOW_XDISPLAY(gdk);
    XEvent e{};
    e.xclient.type = ClientMessage;
    // EWMH state requests name the client window and go to the root window, where the window
    // manager listens with the masks below.
    e.xclient.window = GDK_WINDOW_XID(gdk);
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0;  // remove
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
    // The source indication field: 2 marks the request as coming from a user or pager, which
    // window managers act on rather than ignore.
    e.xclient.data.l[3] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    // Set last, so a test that sees it knows the request has been sent.
    self->ran = true;
    return FALSE;
  }
};

TEST(X11Windows, TopmostIsTheWindowManagersAboveStateAndSurvivesAHide) {
  ProbeWindow probe("探针窗口");
  ForeignWindow other("别的程序", 4242, 700, 100);
  AboveClearer clearer;
  g_signal_connect(probe.widget, "map-event", G_CALLBACK(AboveClearer::onMap), &clearer);
  auto above = [](const std::string& id) {
    return xprop(id, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
  };
  auto viewable = [&] {
    return output("xwininfo -id " + probe.id()).find("IsViewable") != std::string::npos;
  };
  besideGtk([&] {
    // Neither size nor place changes and no activation: only the stacking state is asked for.
    constexpr UINT kFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
    EXPECT_TRUE(SetWindowPos(probe.hwnd, HWND_TOPMOST, 0, 0, 0, 0, kFlags));
    EXPECT_TRUE(waitFor([&] { return above(probe.id()); }));
    ShowWindow(probe.hwnd, SW_HIDE);
    // Shown again right after the hide, with no wait in between: the above state must still be
    // there once it is viewable.
    ShowWindow(probe.hwnd, SW_SHOW);
    EXPECT_TRUE(waitFor([&] { return viewable() && above(probe.id()); }));

    // The window manager clears the state once the window is mapped: the
    // layer sets it again then.
    ShowWindow(probe.hwnd, SW_HIDE);
    ASSERT_TRUE(waitFor([&] { return !viewable(); }));
    // Armed only once the window is unmapped, so the clearer acts on the next mapping and not on
    // one still pending.
    clearer.armed = true;
    ShowWindow(probe.hwnd, SW_SHOW);
    ASSERT_TRUE(waitFor([&] { return clearer.ran.load(); }));
    // A request sent after both reaches the window manager after them: once
    // it has acted on that one, the probe's state is settled.
    EXPECT_TRUE(SetWindowPos(handle(other), HWND_TOPMOST, 0, 0, 0, 0, kFlags));
    ASSERT_TRUE(waitFor([&] { return above(other.id()); }));
    EXPECT_TRUE(above(probe.id())) << xprop(probe.id(), "_NET_WM_STATE");
    EXPECT_TRUE(SetWindowPos(handle(other), HWND_NOTOPMOST, 0, 0, 0, 0, kFlags));
    ASSERT_TRUE(waitFor([&] { return !above(other.id()); }));

    // Dropping topmost must remove the state through the window manager as well.
    EXPECT_TRUE(SetWindowPos(probe.hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, kFlags));
    EXPECT_TRUE(waitFor([&] { return !above(probe.id()); }));

    // Another program's window goes through the window manager too.
    EXPECT_TRUE(SetWindowPos(handle(other), HWND_TOPMOST, 0, 0, 0, 0, kFlags));
    EXPECT_TRUE(waitFor([&] { return above(other.id()); }));
    EXPECT_TRUE(SetWindowPos(handle(other), HWND_NOTOPMOST, 0, 0, 0, 0, kFlags));
    EXPECT_TRUE(waitFor([&] { return !above(other.id()); }));
  });
}

TEST(X11Windows, ForegroundFollowsTheActiveWindow) {
  ProbeWindow probe("探针窗口");
  ForeignWindow other("别的程序", 4242, 700, 100);
  besideGtk([&] {
    EXPECT_TRUE(SetForegroundWindow(handle(other)));
    // Activation goes through the window manager, so the foreground is polled until it follows.
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == handle(other); }));
    EXPECT_TRUE(SetForegroundWindow(probe.hwnd));
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == probe.hwnd; }));
  });
}

TEST(X11Input, CursorPositionAndButtonStateAreThePointers) {
  besideGtk([&] {
    output("xdotool mousemove 321 234");
    POINT p{};
    EXPECT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 321);
    EXPECT_EQ(p.y, 234);
    // Bit 0x8000 of the answer is the button's down state, read from the pointer at the time of
    // the call.
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
    output("xdotool mousedown 1");
    EXPECT_NE(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
    output("xdotool mouseup 1");
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
  });
}

// --- The global hotkey ----------------------------------------------------------

TEST(X11Hotkey, AChordReachesTheRegisteringThreadWhateverTheLockKeys) {
  besideGtk([&] {
    ASSERT_TRUE(RegisterHotKey(nullptr, 7, MOD_CONTROL | MOD_ALT, 'K'));
    output("xdotool key ctrl+alt+k");
    MSG msg = nextMessage();
    EXPECT_EQ(msg.message, WM_HOTKEY);
    EXPECT_EQ(msg.wParam, 7u);
    // The hotkey message carries the key in the high 16 bits of lParam and the modifiers in the
    // low ones.
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>(('K' << 16) | MOD_CONTROL | MOD_ALT));

    // With Num Lock and Caps Lock on, the chord still counts.
    output("xdotool key Num_Lock key Caps_Lock");
    output("xdotool key ctrl+alt+k");
    EXPECT_EQ(nextMessage().message, WM_HOTKEY);
    // Pressed again to turn both lock keys off, so the rest of the test and later tests run
    // without them.
    output("xdotool key Num_Lock key Caps_Lock");

    // The key with other modifiers, or alone, is not the chord.
    output("xdotool key ctrl+k key k");
    EXPECT_EQ(nextMessage(500ms).message, WM_NULL);

    // Taken already: by this program, or by another one.
    std::thread([] {
      // Another thread of the same process asking for the same chord, under another id, is refused
      // while id 7 holds it.
      EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, 'K'));
    }).join();
    EXPECT_FALSE(RegisterHotKey(nullptr, 7, MOD_SHIFT, 'J')) << "the id is taken";

    ASSERT_TRUE(UnregisterHotKey(nullptr, 7));
    // A second unregister of the same id finds nothing and fails.
    EXPECT_FALSE(UnregisterHotKey(nullptr, 7));
    output("xdotool key ctrl+alt+k");
    EXPECT_EQ(nextMessage(500ms).message, WM_NULL);
  });
}

TEST(X11Hotkey, ChordsWithTheWindowsKeyReachTheThread) {
  struct Case {
    UINT modifiers;
    UINT key;
    const char* chord;    // pressed: the hotkey
    const char* without;  // pressed: not the hotkey
  } cases[] = {
      {MOD_WIN, 'B', "super+b", "b"},
      {MOD_WIN | MOD_SHIFT, 'B', "super+shift+b", "super+b"},
      {MOD_CONTROL | MOD_WIN, VK_F1 + 8, "ctrl+super+F9", "ctrl+F9"},
  };
  besideGtk([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.chord);
      // Each case registers id 3 and unregisters it at the end, so the next case can take the id
      // again.
      ASSERT_TRUE(RegisterHotKey(nullptr, 3, c.modifiers, c.key));
      output(std::string("xdotool key ") + c.chord);
      MSG msg = nextMessage();
      EXPECT_EQ(msg.message, WM_HOTKEY);
      EXPECT_EQ(msg.lParam, static_cast<LPARAM>((c.key << 16) | c.modifiers));
      output(std::string("xdotool key ") + c.without);
      // The variant lacks a modifier of the chord, so nothing must arrive within half a second.
      EXPECT_EQ(nextMessage(500ms).message, WM_NULL);
      ASSERT_TRUE(UnregisterHotKey(nullptr, 3));
    }
  });
}

TEST(X11Hotkey, AChordAnotherProgramHoldsCannotBeRegistered) {
  ForeignWindow other("别的程序", 4242, 700, 100);
  // The foreign client holds Ctrl+F9 on the X server, so the layer's grab of the same chord fails.
  other.grabKey("F9", ControlMask);
  besideGtk([&] {
    EXPECT_FALSE(RegisterHotKey(nullptr, 1, MOD_CONTROL, VK_F1 + 8));
    // Nothing of the failed registration stays behind.
    EXPECT_TRUE(RegisterHotKey(nullptr, 1, MOD_SHIFT, VK_F1 + 8));
    EXPECT_TRUE(UnregisterHotKey(nullptr, 1));
  });
}

TEST(X11Hotkey, AThreadsHotkeysGoWhenTheThreadEnds) {
  besideGtk([&] {
    // The thread registers Escape under id 1 and ends without unregistering.
    std::thread([] { EXPECT_TRUE(RegisterHotKey(nullptr, 1, 0, VK_ESCAPE)); }).join();
    // Freeing an ended thread's hotkeys need not be immediate, so the registration is retried
    // until the chord is free; once it succeeds it is let go again, leaving id 1 free.
    EXPECT_TRUE(waitFor([] {
      if (!RegisterHotKey(nullptr, 1, 0, VK_ESCAPE)) return false;
      UnregisterHotKey(nullptr, 1);
      return true;
    }));
  });
}

// --- The low-level mouse hook ---------------------------------------------------

struct HookLog {
  std::mutex mu;
  std::vector<POINT> presses;
  // Nonzero swallows the press, 0 passes it on to the window, as the hook test below checks.
  std::atomic<int> answer{1};  // what the procedure returns
};
// The hook procedure is a plain function with no context argument, so it reaches the test's log
// through this pointer, set only while a hook test runs.
HookLog* gHookLog = nullptr;

// Records only middle-button presses at the action code, with the pointer position from the hook
// structure; every call returns the current answer.
LRESULT recordPress(int code, WPARAM message, LPARAM event) {
  if (code == HC_ACTION && message == WM_MBUTTONDOWN) {
    std::lock_guard lock(gHookLog->mu);
    gHookLog->presses.push_back(reinterpret_cast<const MSLLHOOKSTRUCT*>(event)->pt);
  }
  return gHookLog->answer.load();
}

TEST(X11MouseHook, MiddlePressesGoToTheHookWhichSwallowsOrPassesThemOn) {
  ForeignWindow other("别的程序", 4242, 700, 100);
  HookLog log;
  gHookLog = &log;
  besideGtk([&] {
    std::atomic<DWORD> hookThread{0};
    std::atomic<bool> installed{false};
    std::thread loop([&] {
      MSG msg;
      // Peeking creates the thread's message queue before its id is published; without a queue the
      // WM_QUIT posted at the end would be lost, as the thread test below shows.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      hookThread = GetCurrentThreadId();
      HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, recordPress, nullptr, 0);
      installed = hook != nullptr;
      // The hook's events reach this thread only while it waits in GetMessageW; the loop ends on
      // WM_QUIT.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      }
      EXPECT_TRUE(UnhookWindowsHookEx(hook));
    });
    ASSERT_TRUE(waitFor([&] { return installed.load(); }));
    auto presses = [&] {
      std::lock_guard lock(log.mu);
      return log.presses.size();
    };

    // Swallowed: the hook saw it at the pointer, the window did not.
    output("xdotool mousemove 800 200 click 2");
    ASSERT_TRUE(waitFor([&] { return presses() == 1; }));
    {
      std::lock_guard lock(log.mu);
      EXPECT_EQ(log.presses[0].x, 800);
      EXPECT_EQ(log.presses[0].y, 200);
    }
    // A press that must not arrive cannot be waited for, so the test leaves it time before
    // checking none came.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(other.middlePresses(), 0);

    // Passed on: the window gets it.
    log.answer = 0;
    output("xdotool click 2");
    EXPECT_TRUE(waitFor([&] { return presses() == 2; }));
    EXPECT_TRUE(waitFor([&] { return other.middlePresses() == 1; }));
    // Other buttons never reach the hook.
    output("xdotool click 1");
    // Left clicks must not reach a hook that records only middle presses; the sleep gives a wrong
    // call time to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(presses(), 2u);

    // Ends the hook thread's loop; it unhooks before the join returns.
    PostThreadMessageW(hookThread, WM_QUIT, 0, 0);
    loop.join();
    // Unhooked: the window gets middle presses directly.
    output("xdotool click 2");
    // Still 1 after the unhooked click would mean nothing was delivered; the wait succeeds once
    // the count has risen from the earlier 1, as 1 is what it already held.
    EXPECT_TRUE(waitFor([&] { return other.middlePresses() == 1; }));
    EXPECT_EQ(presses(), 2u);
  });
  gHookLog = nullptr;
}

TEST(X11MouseHook, APressTheHookThreadDoesNotTakeInTimeIsPassedOn) {
  ForeignWindow other("别的程序", 4242, 700, 100);
  HookLog log;
  gHookLog = &log;
  besideGtk([&] {
    std::atomic<bool> installed{false};
    std::atomic<bool> release{false};
    std::thread busy([&] {
      // This thread never calls for messages, so the hook is installed but no press can be handed
      // to it.
      HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, recordPress, nullptr, 0);
      installed = hook != nullptr;
      // Busy elsewhere, not waiting for messages: presses cannot reach it.
      while (!release) Sleep(10);
      UnhookWindowsHookEx(hook);
    });
    ASSERT_TRUE(waitFor([&] { return installed.load(); }));
    output("xdotool mousemove 800 200 click 2");
    // The press reaches the window although a hook is installed: the layer passes it on when the
    // hook thread does not take it in time.
    EXPECT_TRUE(waitFor([&] { return other.middlePresses() == 1; }));
    // The pointer is not left frozen.
    output("xdotool mousemove 810 210");
    POINT p{};
    // Read right after xdotool returns: the pointer's new place must show at once, with no grab
    // left holding it.
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 810);
    release = true;
    busy.join();
  });
  gHookLog = nullptr;
}

// A hook kind other than WH_MOUSE_LL, a null procedure, and a hook bound to one thread are each
// refused with a null handle.
TEST(X11MouseHook, FailsForAnythingButALowLevelMouseHookOfTheWholeDesktop) {
  besideGtk([&] {
    EXPECT_EQ(SetWindowsHookExW(13, recordPress, nullptr, 0), nullptr);
    EXPECT_EQ(SetWindowsHookExW(WH_MOUSE_LL, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(SetWindowsHookExW(WH_MOUSE_LL, recordPress, nullptr, GetCurrentThreadId()), nullptr);
  });
}

// --- The tray's services --------------------------------------------------------

// A hidden window on a thread of its own with a message loop, as the tray
// keeps one; its procedure records what reaches it.
struct MessageLog {
  std::mutex mu;
  std::vector<MSG> messages;
  // The recorded messages with this number, copied out under the lock so the caller can read them
  // while the window thread keeps appending.
  std::vector<MSG> of(UINT message) {
    std::lock_guard lock(mu);
    std::vector<MSG> out;
    for (const MSG& m : messages)
      if (m.message == message) out.push_back(m);
    return out;
  }
  // Takes the lock only inside of(), so it is called without holding it.
  bool has(UINT message, LPARAM lParam) {
    for (const MSG& m : of(message))
      if (m.lParam == lParam) return true;
    return false;
  }
};
MessageLog* gMessages = nullptr;

// Window procedure shared by the tray thread's window and the chained test below; it records each
// message under the lock and leaves the rest to the default procedure.
LRESULT recordMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(gMessages->mu);
    gMessages->messages.push_back(MSG{h, message, wParam, lParam, 0, {0, 0}, 0});
  }
  return DefWindowProcW(h, message, wParam, lParam);
}

constexpr UINT kTrayMessage = WM_APP + 1;

class TrayThread {
 public:
  // Publishes its log globally before the thread starts, so the window's first messages are
  // recorded.
  TrayThread() {
    gMessages = &log;
    thread_ = std::thread([this] {
      // Each TrayThread registers a class with the next letter, since registering a name twice
      // fails (as the next lines check).
      static std::atomic<int> serial{0};
      std::u16string name = u"VessaTestTray" + std::u16string(1, u'A' + serial++);
      WNDCLASSEXW cls{};
      cls.cbSize = sizeof cls;
      cls.lpfnWndProc = recordMessage;
      cls.hInstance = GetModuleHandleW(nullptr);
      cls.lpszClassName = name.c_str();
      EXPECT_NE(RegisterClassExW(&cls), 0);
      EXPECT_EQ(RegisterClassExW(&cls), 0) << "registered already";
      window = CreateWindowExW(WS_EX_TOOLWINDOW, name.c_str(), nullptr, WS_POPUP, 0, 0, 0, 0,
                               nullptr, nullptr, cls.hInstance, nullptr);
      // threadId and window are written before ready, so once the constructor's wait ends both
      // hold their values.
      threadId = GetCurrentThreadId();
      ready = true;
      MSG msg;
      // Pumps the thread's queue so posted messages and tray callbacks reach recordMessage on this
      // thread; it ends on the WM_QUIT the destructor posts.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    });
    // The wait's result is not checked: a thread that never becomes ready leaves window null and
    // threadId 0.
    waitFor([&] { return ready.load(); });
  }
  ~TrayThread() {
    // The quit is posted before joining, otherwise the join would wait on a loop that never ends.
    PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    thread_.join();
    gMessages = nullptr;
  }

  MessageLog log;
  HWND window = nullptr;
  DWORD threadId = 0;
  std::atomic<bool> ready{false};

 private:
  std::thread thread_;
};

// A square icon of one colour, from 32-bit BGRA pixels and a mask.
HICON squareIcon(int size, uint32_t bgra) {
  // One pixel value repeated size × size times: the whole square is one colour.
  std::vector<uint32_t> pixels(static_cast<size_t>(size * size), bgra);
  // Mask rows are padded to whole 16-bit words: for size 16, (16 + 15) / 16 × 2 × 16 = 32 bytes.
  std::vector<uint8_t> mask(static_cast<size_t>(((size + 15) / 16) * 2 * size), 0);
  HBITMAP colour = CreateBitmap(size, size, 1, 32, pixels.data());
  HBITMAP andMask = CreateBitmap(size, size, 1, 1, mask.data());
  ICONINFO info{TRUE, 0, 0, andMask, colour};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect works from the bitmaps passed in, so they are deleted once the icon exists.
  DeleteObject(colour);
  DeleteObject(andMask);
  return icon;
}

NOTIFYICONDATAW iconData(HWND window, HICON icon, const char16_t* tip) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  // Icon id 1, the value the click messages carry in wParam.
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon;
  std::u16string_view text(tip);
  // At most 127 units are copied into the zeroed structure, so the tip always keeps a terminating
  // NUL.
  std::copy_n(text.begin(), std::min<size_t>(text.size(), 127), data.szTip);
  return data;
}

// The status icon's window, found by its title (the tooltip text), or "".
std::string trayIconWindow(const std::string& title) {
  // The title is put between ^ and $ so only a window named exactly this matches.
  std::string ids = output("xdotool search --name '^" + title + "$'");
  while (!ids.empty() && ids.back() == '\n') ids.pop_back();
  // Only the first id when several match; "" when none does.
  return ids.substr(0, ids.find('\n'));
}

TEST(X11Tray, TheIconEmbedsInTheTrayAndReportsClicksToItsWindow) {
  TrayThread tray;
  besideGtk([&] {
    HICON icon = squareIcon(16, 0xFF2050E0);
    ASSERT_NE(icon, nullptr);
    NOTIFYICONDATAW data = iconData(tray.window, icon, u"托盘测试");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    // Adding the same window and id a second time is refused.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "added already";
    NOTIFYICONDATAW wrongSize = data;
    wrongSize.cbSize = 500;
    // A cbSize the layer does not know makes the modify fail.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &wrongSize));

    std::string id;
    ASSERT_TRUE(waitFor([&] { return !(id = trayIconWindow("托盘测试")).empty(); }));
    ASSERT_TRUE(waitFor([&] { return embeddedInTray(id); })) << output("xwininfo -tree -id " + id);
    // Puts the pointer inside the icon's window before clicking, so the clicks land on it.
    output("xdotool mousemove --window " + id + " 4 4");
    std::this_thread::sleep_for(100ms);
    output("xdotool click 1");
    EXPECT_TRUE(waitFor([&] { return tray.log.has(kTrayMessage, WM_LBUTTONUP); }));
    EXPECT_TRUE(tray.log.has(kTrayMessage, WM_LBUTTONDOWN));
    output("xdotool click 3");
    EXPECT_TRUE(waitFor([&] { return tray.log.has(kTrayMessage, WM_RBUTTONUP); }));
    EXPECT_TRUE(tray.log.has(kTrayMessage, WM_RBUTTONDOWN));
    // Resting on the icon counts as the pointer moving over it.
    output("xdotool mousemove --window " + id + " 6 6");
    EXPECT_TRUE(waitFor([&] { return tray.log.has(kTrayMessage, WM_MOUSEMOVE); }));
    // Every click and move message names the tray thread's window and the icon id 1 set by
    // iconData.
    for (const MSG& m : tray.log.of(kTrayMessage)) {
      EXPECT_EQ(m.hwnd, tray.window);
      EXPECT_EQ(m.wParam, 1u);
    }

    // A new tooltip (and picture), then the icon goes.
    data = iconData(tray.window, squareIcon(16, 0xFF20C040), u"Microsoft Edge");
    // Only the picture and the tip change; the test then finds the same X window under the new
    // title.
    data.uFlags = NIF_ICON | NIF_TIP;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_TRUE(waitFor([&] { return trayIconWindow("Microsoft Edge") == id; }));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    // The icon is gone after the first delete, so a second one fails.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(waitFor([&] { return trayIconWindow("Microsoft Edge").empty(); }));
  });
}

TEST(X11Tray, APopupMenuOpensAtTheCursorAndReturnsTheChosenId) {
  struct Case {
    const char* keys;
    BOOL chosen;
  } cases[] = {{"Down Down Return", 1002}, {"Down Return", 1001}, {"Escape", 0}};
  for (const Case& c : cases) {
    besideGtk([&] {
      HMENU menu = CreatePopupMenu();
      ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 1001, u"打开窗口"));
      ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 1002, u"退出"));
      // -1 is no value the menu returns, so a call that never came back shows in the check.
      std::atomic<BOOL> result{-1};
      // TrackPopupMenu blocks until a choice is made, so it runs on its own thread while this one
      // sends the keys.
      std::thread user(
          [&] { result = TrackPopupMenu(menu, TPM_RETURNCMD, 500, 400, 0, nullptr, nullptr); });
      // Keys go to the menu once it shows (and holds the keyboard).
      EXPECT_TRUE(waitFor(menuShown)) << c.keys;
      output(std::string("xdotool key ") + c.keys);
      user.join();
      EXPECT_EQ(result.load(), c.chosen) << c.keys;
      EXPECT_TRUE(DestroyMenu(menu));
      // The handle is gone after the first destroy, so the second fails.
      EXPECT_FALSE(DestroyMenu(menu));
    });
  }
}

TEST(X11Tray, IconsComeFromIcoFilesAndFromTheWindowsOwnIcon) {
  // A one-entry .ico with a 16 × 16 32-bit picture.
  std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
  // The size of the picture data: the 40-byte header built below, 16 × 16 four-byte pixels and 16
  // × 4 more bytes appended after them, 40 + 1024 + 64 = 1128, written low byte first.
  uint32_t bmpSize = 40 + 16 * 16 * 4 + 16 * 4;
  for (int i = 0; i < 4; ++i) ico.push_back((bmpSize >> (8 * i)) & 0xFF);
  // 22 equals the bytes before the picture data: the 14 listed, the 4 of the size and these 4, so
  // the entry points at the header that follows.
  for (uint8_t b : {22, 0, 0, 0}) ico.push_back(b);
  std::vector<uint8_t> header = {40, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0, 0, 1, 0, 32, 0};
  header.resize(40, 0);
  ico.insert(ico.end(), header.begin(), header.end());
  for (int i = 0; i < 16 * 16; ++i) ico.insert(ico.end(), {0x40, 0x80, 0xC0, 0xFF});
  ico.resize(ico.size() + 16 * 4, 0);
  std::string dir = std::filesystem::temp_directory_path() / "vessa-x11-icons";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/good.ico", std::ios::binary)
      .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  // A file with the name of an icon but text inside must be refused, as must a file that does not
  // exist.
  std::ofstream(dir + "/text.ico") << "not an icon";

  auto load = [&](const std::string& name) {
    std::u16string path;
    for (char c : dir + "/" + name) path += static_cast<char16_t>(c);
    // Loaded from the file, at the default size.
    return LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
  };
  EXPECT_NE(load("good.ico"), nullptr);
  EXPECT_EQ(load("text.ico"), nullptr);
  EXPECT_EQ(load("missing.ico"), nullptr);
  std::filesystem::remove_all(dir);

  ProbeWindow probe("探针窗口");
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gtk_window_set_icon(GTK_WINDOW(probe.widget), picture);
  // The window keeps its own reference to the picture, so the test's is dropped at once.
  g_object_unref(picture);
  besideGtk([&] {
    ULONG_PTR own = GetClassLongPtrW(probe.hwnd, GCLP_HICONSM);
    EXPECT_NE(own, 0u);
    // Asking twice gives the same handle: the icon is not made anew per call.
    EXPECT_EQ(GetClassLongPtrW(probe.hwnd, GCLP_HICONSM), own) << "the same icon, the same handle";
  });
}

TEST(X11Tray, AToolWindowLeavesTaskbarAndPagerWhetherMappedOrNotAndStaysFocusable) {
  auto states = [](const std::string& id) { return xprop(id, "_NET_WM_STATE"); };
  auto skips = [&](const std::string& id) {
    std::string s = states(id);
    return s.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
           s.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
  };
  // Neither place, size nor stacking changes: the call only makes the new extended style take
  // effect.
  constexpr UINT kFrame = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED;
  ProbeWindow mapped("探针窗口");
  ProbeWindow later("迟到的窗口");
  // Hidden before its style changes, so the skip states must also be set when the window is mapped
  // later.
  gtk_widget_hide(later.widget);
  besideGtk([&] {
    for (HWND h : {mapped.hwnd, later.hwnd}) {
      LONG_PTR style = GetWindowLongPtrW(h, GWL_EXSTYLE);
      // Neither window starts as a tool window.
      EXPECT_EQ(style & WS_EX_TOOLWINDOW, 0);
      // WS_EX_APPWINDOW is cleared along with setting WS_EX_TOOLWINDOW.
      SetWindowLongPtrW(h, GWL_EXSTYLE, (style & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
      SetWindowPos(h, nullptr, 0, 0, 0, 0, kFrame);
      EXPECT_NE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    }
    EXPECT_TRUE(waitFor([&] { return skips(mapped.id()); })) << states(mapped.id());
    ShowWindow(later.hwnd, SW_SHOW);
    EXPECT_TRUE(waitFor([&] { return skips(later.id()); })) << states(later.id());
    EXPECT_TRUE(SetForegroundWindow(later.hwnd));
    // A tool window can still become the active window.
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == later.hwnd; }));
  });
}

TEST(X11Tray, AChainedProcedureSeesTheWindowsSizeChanges) {
  ProbeWindow probe("探针窗口");
  MessageLog log;
  // recordMessage writes to this log once it is the window's procedure; the pointer is cleared
  // again after the test.
  gMessages = &log;
  besideGtk([&] {
    auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(probe.hwnd, GWLP_WNDPROC));
    ASSERT_NE(original, nullptr);
    // Setting the procedure answers the previous one, the same as read just before.
    EXPECT_EQ(
        SetWindowLongPtrW(probe.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordMessage)),
        reinterpret_cast<LONG_PTR>(original));
    // The original procedure can still be called directly, as a chained procedure does.
    EXPECT_EQ(CallWindowProcW(original, probe.hwnd, WM_SIZE, 0, 0), 0);

    SetWindowPos(probe.hwnd, nullptr, 0, 0, 350, 260, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // WM_SIZE packs the height into the high 16 bits and the width into the low ones: (260 << 16)
    // | 350.
    EXPECT_TRUE(waitFor([&] { return log.has(WM_SIZE, (260 << 16) | 350); }));
    EXPECT_TRUE(log.of(WM_ENTERSIZEMOVE).empty()) << "a resize by the program is not the user's";

    // The user resizes it with the window manager (Alt + right button drag).
    RECT r = rectOf(probe.hwnd);
    // Alt with the right button makes the window manager resize; the drag starts 10 pixels inside
    // the bottom-right corner.
    output("xdotool mousemove " + std::to_string(r.right - 10) + " " +
           std::to_string(r.bottom - 10) + " keydown alt mousedown 3");
    // Four steps of 15 and 10 pixels: the corner goes 60 pixels right and 40 down in all.
    for (int step = 1; step <= 4; ++step) {
      output("xdotool mousemove " + std::to_string(r.right - 10 + step * 15) + " " +
             std::to_string(r.bottom - 10 + step * 10));
      std::this_thread::sleep_for(60ms);
    }
    output("xdotool mouseup 3 keyup alt");
    EXPECT_TRUE(waitFor([&] { return !log.of(WM_EXITSIZEMOVE).empty(); }));
    // One user resize opens exactly one size-move loop, with WM_SIZING between its start and end.
    EXPECT_EQ(log.of(WM_ENTERSIZEMOVE).size(), 1u);
    EXPECT_FALSE(log.of(WM_SIZING).empty());
    for (const MSG& m : log.of(WM_SIZE)) EXPECT_EQ(m.hwnd, probe.hwnd);
  });
  gMessages = nullptr;
}

TEST(X11Tray, TitlesAndPostedMessagesOfTheLayersOwnWindows) {
  ProbeWindow probe("探针窗口");
  TrayThread tray;
  besideGtk([&] {
    EXPECT_TRUE(SetWindowTextW(probe.hwnd, u"Microsoft Edge"));
    EXPECT_TRUE(waitFor([&] {
      return xprop(probe.id(), "_NET_WM_NAME").find("\"Microsoft Edge\"") != std::string::npos;
    }));
    WCHAR title[64];
    // 14 is the number of UTF-16 units of "Microsoft Edge", not counting the NUL.
    EXPECT_EQ(GetWindowTextW(probe.hwnd, title, 64), 14);

    // The hidden window: its thread and title, and messages posted to it
    // from elsewhere reach its procedure on its thread.
    EXPECT_EQ(GetWindowThreadProcessId(tray.window, nullptr), tray.threadId);
    EXPECT_TRUE(SetWindowTextW(tray.window, u"隐藏"));
    EXPECT_EQ(GetWindowTextW(tray.window, title, 64), 2);
    EXPECT_TRUE(PostMessageW(tray.window, WM_USER + 9, 3, 4));
    // The message arrives with its lParam of 4 through the tray thread's own loop.
    EXPECT_TRUE(waitFor([&] { return tray.log.has(WM_USER + 9, 4); }));
    // A value no window handle takes: posting to it fails.
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(uintptr_t{1} << 41), WM_USER, 0, 0));
  });
}

// --- Queues, time and locks -----------------------------------------------------

TEST(X11Threads, MessagesToAThreadWithoutAQueueAreLost) {
  std::atomic<DWORD> id{0};
  std::atomic<bool> go{false};
  std::thread t([&] {
    // The id is published before the thread has a queue, since it has not yet called any message
    // function.
    id = GetCurrentThreadId();
    while (!go) Sleep(1);
    MSG msg;
    // Peeking here creates the queue; the post made before it is not in it.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the early post was lost";
    // Tells the main thread the queue exists, so the posts that follow are kept.
    go = false;
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_USER + 5u);
    // GetMessageW answers FALSE on the WM_QUIT posted after the user message, in the order the two
    // were posted.
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  });
  waitFor([&] { return id != 0; });
  // Refused: the thread has no queue yet to receive it.
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
  go = true;
  waitFor([&] { return !go; });
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 5, 1, 2));
  EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0));
  t.join();
  // After the join the thread and its queue are gone, so the id takes no more posts.
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0)) << "the queue went with its thread";
}

TEST(X11Threads, TheLockExcludesAndTheClockMovesOn) {
  Lock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Four threads each add 20000 under the lock: 80000 only if no increment is lost.
    threads.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        // Lock works with std::lock_guard, so it offers lock() and unlock().
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  ULONGLONG start = GetTickCount64();
  Sleep(30);
  // The tick count is in milliseconds and must have moved on by at least the 30 slept.
  EXPECT_GE(GetTickCount64() - start, 30u);
}

}  // namespace
}  // namespace os

int main(int argc, char** argv) {
  // Runs the tests on a desktop with a tray; startGtk is what prepares GTK on it before the tests
  // run.
  return os::x11::testing::runTestsOnDesktop(argc, argv, {.withTray = true},
                                             os::x11::testing::startGtk);
}
