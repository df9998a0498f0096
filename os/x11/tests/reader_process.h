// The real reader executable, started by a test on the test desktop with a
// home of its own and read from outside: its window, its boss-key grab, its
// tray icon, its standard error and its tray log.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/tests/temp_home.h"
#include "os/x11/tests/x_desktop.h"

namespace os::x11::testing {

inline const std::string kReaderTitle = "Vessa阅读器";

// The build's reader (VESSA_READER names another).
inline std::string readerExecutable() {
  if (const char* path = std::getenv("VESSA_READER")) return path;
  return (std::filesystem::read_symlink("/proc/self/exe")
              .parent_path()
              .parent_path()
              .parent_path() /
          "shell" / "vessa-reader")
      .string();
}

// The reader window with this title, or "": the large one, as the tray icon
// carries the same name.
inline std::string readerWindow(const std::string& title = kReaderTitle) {
  for (const std::string& id : windowsNamed(title))
    if (geometryOf(id).width >= 80) return id;
  return "";
}

// Whether a process of the group is still running (not yet a zombie).
inline bool groupRunning(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool running = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // pid (name) state ppid pgrp …; the name may hold blanks and brackets.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') {
      running = true;
      break;
    }
  }
  closedir(proc);
  return running;
}

// The real reader, started with its own home, settings and environment;
// ended (with its web processes) at the end of the test.
class Reader {
 public:
  explicit Reader(vessa::testing::TempHome& home, const std::string& settings = "",
                  const std::map<std::string, std::string>& env = {})
      : home_(home) {
    std::filesystem::create_directories(home.file(".vessa-reader"));
    if (!settings.empty()) std::ofstream(home.file(".vessa-reader/settings.json")) << settings;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // with its web processes, ended as one at the end
      setenv("HOME", home.path().c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      FILE* err = std::fopen(home.file("stderr").c_str(), "w");
      if (err) dup2(fileno(err), 2);
      std::string exe = readerExecutable();
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Reader() {
    if (pid_ <= 0) return;
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Its web processes go too, before the home they write in is removed.
    kill(-pid_, SIGKILL);
    waitFor([&] { return !groupRunning(pid_); }, 10s, 10ms);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The window with this title once it shows; "" when it does not (report()
  // says so).
  std::string window(const std::string& title = kReaderTitle) {
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    std::string id;
    if (waitFor([&] { return !(id = readerWindow(title)).empty(); }, left(deadline))) return id;
    failure_ = "no window titled " + title;
    return "";
  }

  // The reader window's id once the reader has started: the window shows, the
  // page has pushed its settings (the boss key `key` with the modifier
  // `mask` is grabbed) and the host has found the window (its tray icon is in
  // the tray). "" when a stage does not come; report() says which.
  std::string ready(const char* key = "Escape", unsigned int mask = 0) {
    // One deadline for all: on a busy machine the web process's start can
    // take most of it, and the stages after it then need little.
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    std::string id;
    if (!waitFor([&] { return !(id = readerWindow()).empty(); }, left(deadline))) {
      failure_ = "no reader window";
    } else if (!waitFor([&] { return grabbedByOther(false, key, mask); }, left(deadline),
                        kGrabProbeStep)) {
      failure_ = "the window showed, but the boss key was never grabbed";
    } else if (!waitFor([&] { return !trayIcon(kReaderTitle).empty(); }, left(deadline))) {
      failure_ = "the window showed and the boss key is grabbed, but no tray icon came";
    } else {
      return id;
    }
    return "";
  }

  // Why the reader did not start, if it did not, and what it wrote: its
  // standard error and its tray log; with its processes (the web ones too).
  std::string report() const {
    std::string out;
    if (!failure_.empty())
      out +=
          "reader start: " + failure_ + " within " + std::to_string(kStartLimit.count()) + " s\n";
    std::string group = std::to_string(pid_);
    return out + "--- standard error ---\n" + standardError() + "--- tray log ---\n" + trayLog() +
           "--- processes ---\n" +
           output("ps -o pid,stat,etime,time,args -p \"$(pgrep -d, -g " + group + ")\"");
  }

  // The exit status, or -1 when it did not end in time or died by a signal.
  int wait(std::chrono::milliseconds limit = 60s) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }
  std::string standardError() const { return vessa::testing::slurp(home_.file("stderr")); }
  std::string trayLog() const {
    return vessa::testing::slurp(home_.file(".vessa-reader/tray_debug.log"));
  }
  // Waits for `text` in the tray log.
  bool logged(const std::string& text, std::chrono::milliseconds limit = 60s) const {
    return waitFor([&] { return trayLog().find(text) != std::string::npos; }, limit);
  }

 private:
  static constexpr std::chrono::seconds kStartLimit{180};

  static std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  }

  vessa::testing::TempHome& home_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string failure_;
};

}  // namespace os::x11::testing
