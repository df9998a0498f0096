// A D-Bus session bus of the tests' own, as dbus-run-session makes one: a
// dbus-daemon started on the test desktop's display, whose services (the
// desktop portal, its KDE backend, kglobalaccel, xfconfd) start on demand with
// a home and config folder of its own. Programs started after start() use it
// (DBUS_SESSION_BUS_ADDRESS is set for this process and its children).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "os/x11/tests/x_desktop.h"

namespace os::x11::testing {

class SessionBus {
 public:
  // With `services` false the bus knows no service to start: no portal, no
  // tray host, only what the tests start themselves.
  bool start(const std::string& home, bool services = true) {
    home_ = home;
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(home + "/runtime");
    std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
    std::string config = home + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>"
                             "<listen>unix:tmpdir=/tmp</listen>"
                          << (services ? "<standard_session_servicedirs/>" : "")
                          << "<policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                             "</policy></busconfig>\n";
    // The services the bus starts inherit its environment.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    int fds[2];
    if (pipe(fds) != 0) return false;
    daemon_ = spawn({"dbus-daemon", "--config-file=" + config, "--nofork",
                     "--print-address=" + std::to_string(fds[1])},
                    fds[1]);
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    if (address.empty()) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }

  // Ends the bus and every service it started: those stay in the daemon's
  // process group, and some (the Qt ones) outlive their bus otherwise.
  void stop() {
    if (daemon_ > 0) {
      kill(-daemon_, SIGTERM);
      end(daemon_);
      std::this_thread::sleep_for(200ms);
      kill(-daemon_, SIGKILL);
    }
    daemon_ = -1;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  ~SessionBus() { stop(); }

  // A gdbus call on this bus; its printed answer ("" on failure).
  static std::string call(const std::string& destination, const std::string& path,
                          const std::string& method, const std::string& args = "") {
    return output("gdbus call --session --timeout 10 --dest " + destination + " --object-path " +
                  path + " --method " + method + " " + args);
  }

  static bool nameOwned(const std::string& name) {
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", name)
               .find("true") != std::string::npos;
  }

 private:
  std::string home_;
  pid_t daemon_ = -1;
};

}  // namespace os::x11::testing
