// Both executables' command lines, seen from outside: each case starts the
// real executable with a throw-away home and no display, so an answer that
// opened a window or created the config folder shows up as an error line or
// as the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/temp_home.h"

namespace {

using vessa::testing::exists;
using vessa::testing::slurp;
using vessa::testing::TempHome;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;  // exit status; -1 when it had to be stopped
  std::string out;
  std::string err;
};

// Starts `exe` with `args`; waits until it exits, or until `stopWhen` holds
// for its standard output (then ends it with SIGTERM), or at most 20 s.
// Standard output goes to `outFile`, a file in the home unless given.
template <class F>
Outcome run(const TempHome& home, const std::string& exe, const std::vector<std::string>& args,
            F stopWhen, std::string outFile = "") {
  bool readOut = outFile.empty();  // not so /dev/full, which reads as endless zeros
  if (readOut) outFile = home.file("stdout");
  std::string errFile = home.file("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  Outcome r;
  int wstatus = 0;
  auto end = std::chrono::steady_clock::now() + 20s;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if ((readOut && stopWhen(slurp(outFile))) || std::chrono::steady_clock::now() > end) {
      kill(pid, SIGTERM);
      waitpid(pid, &wstatus, 0);
      wstatus = -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (wstatus != -1 && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (readOut) r.out = slurp(outFile);
  r.err = slurp(errFile);
  return r;
}

Outcome runToEnd(const TempHome& home, const std::string& exe,
                 const std::vector<std::string>& args) {
  return run(home, exe, args, [](const std::string&) { return false; });
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

const std::string kReader = VESSA_READER_PATH;
const std::string kWeb = VESSA_READER_WEB_PATH;

// What a case expects on standard output (exit 0) or standard error (exit 2).
enum class Answer { help, version, error };

struct Case {
  const char* label;
  const std::string& exe;
  std::vector<std::string> args;
  Answer answer;
  const char* mentions;  // the error line names this; the help text holds it
};

const Case kCases[] = {
    {"reader --help", kReader, {"--help"}, Answer::help, "--version"},
    {"reader -h", kReader, {"-h"}, Answer::help, "~/.vessa-reader"},
    {"reader --version", kReader, {"--version"}, Answer::version, nullptr},
    {"reader --vers (abbreviated)", kReader, {"--vers"}, Answer::version, nullptr},
    {"reader unknown long option", kReader, {"--port", "1"}, Answer::error, "'--port'"},
    {"reader unknown short option", kReader, {"-x"}, Answer::error, "'x'"},
    {"reader book path", kReader, {"book.epub"}, Answer::error, "'book.epub'"},
    {"reader path, then bad option", kReader, {"a.txt", "--bogus"}, Answer::error, "'--bogus'"},
    {"reader --version=1", kReader, {"--version=1"}, Answer::error, "'--version'"},
    {"reader after --", kReader, {"--", "--help"}, Answer::error, "'--help'"},
    {"web --help", kWeb, {"--help"}, Answer::help, "[--port N]"},
    {"web -h", kWeb, {"-h"}, Answer::help, "--port N"},
    {"web --help after --port", kWeb, {"--port", "1", "--help"}, Answer::help, "127.0.0.1"},
    {"web --version", kWeb, {"--version"}, Answer::version, nullptr},
    {"web unknown option", kWeb, {"--bogus"}, Answer::error, "'--bogus'"},
    {"web --port without value", kWeb, {"--port"}, Answer::error, "'--port'"},
    {"web --port out of range", kWeb, {"--port", "65536"}, Answer::error, "bad port: '65536'"},
    {"web --port negative", kWeb, {"--port=-1"}, Answer::error, "bad port: '-1'"},
    {"web --port not a number", kWeb, {"--port", "80x"}, Answer::error, "bad port: '80x'"},
    {"web --port empty", kWeb, {"--port="}, Answer::error, "bad port: ''"},
    {"web stray argument", kWeb, {"--port", "0", "8080"}, Answer::error, "'8080'"},
};

TEST(CommandLine, AnswersHelpAndVersionAndRefusesTheRestWithoutStarting) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    Outcome r = runToEnd(home, c.exe, c.args);
    std::string name = c.exe.substr(c.exe.rfind('/') + 1);
    switch (c.answer) {
      case Answer::help:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: " + name + " ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        break;
      case Answer::version:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, name + " " VESSA_VERSION "\n");
        EXPECT_EQ(r.err, "");
        break;
      case Answer::error:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // One line, starting with the program's name (not its path).
        EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        break;
    }
    // Nothing started: the config folder is made only when the program runs.
    EXPECT_FALSE(exists(home.file(".vessa-reader")));
  }
}

// An answer that cannot be written is a failure, not a silent success.
TEST(CommandLine, AnswerToAFullDiskFails) {
  for (const std::string& exe : {kReader, kWeb}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(exe + " " + option);
      TempHome home;
      Outcome r = run(
          home, exe, {option}, [](const std::string&) { return false; }, "/dev/full");
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
    }
  }
}

// The port given, in either spelling, is the one the bridge listens on.
TEST(CommandLine, WebServesOnTheGivenPort) {
  for (bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "--port=N" : "--port N");
    TempHome home;
    std::string port = std::to_string(freePort());
    std::vector<std::string> args = joined ? std::vector<std::string>{"--port=" + port}
                                           : std::vector<std::string>{"--port", port};
    Outcome r =
        run(home, kWeb, args, [](const std::string& out) { return out.find('\n') != out.npos; });
    EXPECT_EQ(r.out.rfind("http://127.0.0.1:" + port + "/?token=", 0), 0u) << r.out << r.err;
  }
}

}  // namespace
