// The data store's cases that need Linux itself: Unix modes, a folder made
// unwritable, and Quit, which ends the process (each case runs in a child
// made with fork).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/app.h"
#include "app/tests/datastore_fixture.h"
#include "app/tests/fake_shell.h"
#include "app/tests/temp_home.h"
#include "base/files.h"

namespace vessa {
namespace {

using testing::exists;
using testing::modeOf;
using testing::slurp;

// Beside NewAppTest.CreatesTheConfigFolderInTheHomeDirectory: the folder
// is the user's own to read, write and enter.
TEST(NewAppTest, TheConfigFolderIsOpenToItsOwner) {
  testing::TempHome home;
  App* app = nullptr;
  {
    testing::ScopedHome scoped(home.file("a/b"));
    app = NewApp();
  }
  EXPECT_EQ(modeOf(app->configDir) & 0700, 0700u);
}

TEST_F(DataStoreTest, NewFilesAre0644AndOverwrittenFilesKeepTheirMode) {
  umask(022);
  ASSERT_TRUE(app_.SaveSettings("{}").ok());
  ASSERT_TRUE(app_.SaveBookCache("b1", "{}").ok());
  EXPECT_EQ(modeOf(cfg("settings.json")), 0644u);
  EXPECT_EQ(modeOf(cfg("bookcache/b1.json")), 0644u);
  EXPECT_EQ(modeOf(cfg("bookcache")), 0755u);

  chmod(cfg("settings.json").c_str(), 0600);
  ASSERT_TRUE(app_.SaveSettings("{\"a\":1}").ok());
  EXPECT_EQ(modeOf(cfg("settings.json")), 0600u);
}

// Runs `fn` in a child process as an unprivileged user when the tests run as
// root (root ignores folder permissions); returns what `fn` returned.
template <class F>
std::string asUnprivilegedUser(F fn) {
  if (geteuid() != 0) return fn();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    constexpr uid_t kNobody = 65534;
    std::string out =
        setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0
            ? fn()
            : "cannot become nobody";
    (void)!write(pipeFds[1], out.data(), out.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  return out;
}

TEST_F(DataStoreTest, AnUnwritableFolderFailsTheSaveAndKeepsTheOldFile) {
  ASSERT_TRUE(app_.SaveSettings("old").ok());
  chmod(home_.path().c_str(), 0755);
  chmod(app_.configDir.c_str(), 0555);
  std::string message = asUnprivilegedUser([&] {
    Status s = app_.SaveSettings("new");
    return s.ok() ? std::string("saved") : s.message();
  });
  chmod(app_.configDir.c_str(), 0755);
  EXPECT_NE(message.find("settings.json: permission denied"), std::string::npos) << message;
  EXPECT_EQ(app_.LoadSettings().value, "old");
}

TEST_F(WatchedWriteTest, AFailureToKeepTheModeKeepsTheOldFileAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(app_.SaveSettings("old").ok());
  chmod(cfg("settings.json").c_str(), 0600);  // so the mode is kept with fchmod
  expectFailureAtKeepsTheOldFile("fchmod");
}

// Quit ends the process: each case runs it in a child process, as the answer
// to a received call of its own (as the page's Quit is), after `before` has
// set the scene.
class QuitTest : public WatchedWriteTest {
 protected:
  std::chrono::steady_clock::duration quitAfter(const std::function<void(App&)>& before) {
    pid_t child = fork();
    if (child == 0) {
      static testing::FakeShell shell;
      app_.ctx.store(&shell);
      app_.quitWait = std::chrono::milliseconds(2500);
      before(app_);
      App::ReceivedCall quit(app_);
      quit.answerHere();
      app_.Quit();
    }
    auto start = std::chrono::steady_clock::now();
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return std::chrono::steady_clock::now() - start;
  }

  // Set once a slow write has begun.
  static inline std::atomic<bool> writing{false};

  // Writes that each take `ms` from now on.
  static void slowWrites(int ms) {
    static int delayMs;
    delayMs = ms;
    static const WriteCalls slow = {
        watched::kCalls.open,
        [](int fd, const void* d, size_t n) -> ssize_t {
          writing = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
          return systemWriteCalls().write(fd, d, n);
        },
        watched::kCalls.fchmod,
        watched::kCalls.fsync,
        watched::kCalls.close,
        watched::kCalls.rename,
        watched::kCalls.unlink};
    setWriteCalls(&slow);
  }
};

TEST_F(QuitTest, AWriteUnderWayFinishesButQuitWaitsNoLongerThanItsLimit) {
  auto saveDuring = [&](int writeMs) {
    return quitAfter([writeMs](App& app) {
      slowWrites(writeMs);
      std::thread([&app] { (void)app.SaveBookCache("b1", "{\"saved\":1}"); }).detach();
      // Quit comes while the write is under way, however late its thread starts.
      while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  };
  EXPECT_LT(saveDuring(300), std::chrono::milliseconds(2500));
  EXPECT_EQ(slurp(cfg("bookcache/b1.json")), "{\"saved\":1}");
  std::filesystem::remove(cfg("bookcache/b1.json"));
  EXPECT_LT(saveDuring(8000), std::chrono::milliseconds(5000));
  EXPECT_FALSE(exists(cfg("bookcache/b1.json")));
}

TEST_F(QuitTest, ACallReceivedBeforeQuitIsWrittenEvenIfItsTextIsStillArriving) {
  // The bridge has the call's head; its text comes 300 ms later, then the
  // save runs. Quit came in between.
  auto elapsed = quitAfter([](App& app) {
    std::thread([call = App::ReceivedCall(app), &app]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      call.answerHere();
      (void)app.SaveSettings("{\"late\":1}");
    }).detach();
  });
  EXPECT_EQ(slurp(cfg("settings.json")), "{\"late\":1}");
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST_F(QuitTest, ACallThatNeverEndsHoldsQuitOnlyForItsLimit) {
  auto elapsed = quitAfter([](App& app) {
    std::thread([call = App::ReceivedCall(app)] {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
  });
  EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
  EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
}

TEST_F(QuitTest, QuitDoesNotWaitForTheCallThatMadeIt) {
  EXPECT_LT(quitAfter([](App&) {}), std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace vessa
