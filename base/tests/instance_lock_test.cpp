// The instance lock on Linux: one holder per folder, whatever is planted or
// deleted in it, and a second start that reaches the holder only through the
// holder's own socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/files.h"

namespace vessa {
namespace {

TEST(InstanceLockTest, OneHolderPerFolderAndADeadHolderBlocksNothing) {
  char tmpl[] = "/tmp/vessa-lock-XXXXXX";
  std::string folder = mkdtemp(tmpl);

  // A holder that has died blocks nothing.
  pid_t child = fork();
  if (child == 0) _exit(lockFolderForThisProcess(folder).acquired ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  InstanceLock first = lockFolderForThisProcess(folder);
  EXPECT_TRUE(first.acquired);
  InstanceLock second = lockFolderForThisProcess(folder);
  EXPECT_FALSE(second.acquired);
  EXPECT_TRUE(second.status.ok());

  InstanceLock nowhere = lockFolderForThisProcess(folder + "/missing");
  EXPECT_FALSE(nowhere.acquired);
  EXPECT_FALSE(nowhere.status.ok());
  std::filesystem::remove_all(folder);
}

TEST(InstanceLockTest, NothingPlantedOrDeletedInTheFolderSharesOrWritesThroughTheLock) {
  char tmpl[] = "/tmp/vessa-lock-XXXXXX";
  std::string folder = mkdtemp(tmpl);
  std::string target = folder + "-target";
  { std::ofstream(target) << "precious"; }
  // A symlink where the old lock file lived: its target is never written.
  std::filesystem::create_symlink(target, folder + "/instance.lock");
  InstanceLock held = lockFolderForThisProcess(folder);
  ASSERT_TRUE(held.acquired);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "precious");

  // Whatever is deleted in the folder while the holder runs, a second
  // instance (here another process) does not get the folder.
  std::filesystem::remove(folder + "/instance.lock");
  pid_t second = fork();
  if (second == 0) _exit(lockFolderForThisProcess(folder).acquired ? 1 : 0);
  int status = -1;
  waitpid(second, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove_all(folder);
  std::filesystem::remove(target);
}

TEST(InstanceLockTest, ASecondStartKnocksAtTheHoldersSocketAndSignalsNobody) {
  char tmpl[] = "/tmp/vessa-lock-XXXXXX";
  std::string folder = mkdtemp(tmpl);
  // A process that SIGUSR2 would end, named where the old lock file kept
  // the holder's id.
  pid_t bystander = fork();
  if (bystander == 0) {
    signal(SIGUSR2, SIG_DFL);
    pause();
    _exit(0);
  }
  std::ofstream(folder + "/instance.lock") << bystander << "\n";

  int knocked[2];
  ASSERT_EQ(pipe(knocked), 0);
  pid_t holder = fork();
  if (holder == 0) {
    if (!lockFolderForThisProcess(folder).acquired) _exit(2);
    int listener = listenForComeForward(folder);
    if (listener < 0) _exit(3);
    (void)!write(knocked[1], "r", 1);  // ready
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) _exit(4);
    _exit(takeComeForwardKnocks(listener) == 1 ? 0 : 5);
  }
  char c = 0;
  ASSERT_EQ(read(knocked[0], &c, 1), 1);

  // The second start, as the reader's main does it.
  EXPECT_FALSE(lockFolderForThisProcess(folder).acquired);
  EXPECT_TRUE(askHolderToComeForward(folder));
  int status = -1;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0) << "the bystander was ended";
  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
  // Nobody holds the folder now: a knock finds no one.
  EXPECT_FALSE(askHolderToComeForward(folder));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vessa
