// The real reader executable on a real X desktop (Xvfb, openbox and the
// trayer notification area, started by this program), driven from outside
// with xdotool and read with xprop and xwininfo, each test with a home of
// its own.
// GoogleTest before Xlib, whose None and Bool macros break its headers.
// clang-format off
#include <gtest/gtest.h>
#include "os/x11/tests/x_desktop.h"
// clang-format on

#include <filesystem>
#include <fstream>
#include <string>

#include "app/tests/temp_home.h"

namespace {

using namespace os::x11::testing;
using vessa::testing::TempHome;

std::string readerExecutable() {
  if (const char* path = std::getenv("VESSA_READER")) return path;
  return (std::filesystem::read_symlink("/proc/self/exe")
              .parent_path()
              .parent_path()
              .parent_path() /
          "shell" / "vessa-reader")
      .string();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool mapped = false;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y
             << (g.mapped ? " mapped" : " unmapped");
}

Geometry geometryOf(const std::string& id) {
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

// The real reader, started with its own home and settings; ended at the end
// of the test.
class Reader {
 public:
  explicit Reader(TempHome& home, const std::string& settings = "") : home_(home) {
    if (!settings.empty()) {
      std::filesystem::create_directories(home.file(".vessa-reader"));
      std::ofstream(home.file(".vessa-reader/settings.json")) << settings;
    }
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", home.path().c_str(), 1);
      FILE* err = std::fopen(home.file("stderr").c_str(), "w");
      if (err) dup2(fileno(err), 2);
      std::string exe = readerExecutable();
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Reader() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The reader window's id once it shows and the page has pushed its
  // settings (the host has had its 500 ms to find the window); "" when it
  // does not come.
  std::string window() {
    std::string id;
    waitFor([&] {
      std::string ids = output("xdotool search --onlyvisible --name '^Vessa阅读器$'");
      id = trimmed(ids.substr(0, ids.find('\n')));
      return !id.empty();
    });
    if (!id.empty()) std::this_thread::sleep_for(1500ms);
    return id;
  }

  // The exit status, or -1 when it did not end in time or died by a signal.
  int wait(std::chrono::milliseconds limit = 20s) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string standardError() const { return vessa::testing::slurp(home_.file("stderr")); }

 private:
  TempHome& home_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

bool unmapped(const std::string& id) {
  return waitFor([&] { return !geometryOf(id).mapped; }, 5s);
}

TEST(ReaderOnX11, TheBossKeyHidesTheWindowAndBringsItBackWhereItWas) {
  TempHome home;
  Reader reader(home);
  std::string id = reader.window();
  ASSERT_FALSE(id.empty()) << reader.standardError();
  Geometry before = geometryOf(id);
  ASSERT_TRUE(before.mapped);

  output("xdotool key Escape");
  EXPECT_TRUE(unmapped(id));
  output("xdotool key Escape");
  Geometry after;
  EXPECT_TRUE(waitFor([&] { return (after = geometryOf(id)) == before; }, 5s))
      << after << " instead of " << before;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  XDesktop desktop;
  if (!desktop.start(/*withTray=*/true)) {
    std::fprintf(stderr, "no X desktop: %s\n", desktop.failure.c_str());
    return 1;
  }
  int result = RUN_ALL_TESTS();
  desktop.stop();
  return result;
}
