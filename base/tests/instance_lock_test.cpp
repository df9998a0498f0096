// The instance lock on Linux: a holder that died leaves its file but not its
// lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"

namespace vessa {
namespace {

TEST(InstanceLockTest, OneHolderPerFolderAndADeadHolderBlocksNothing) {
  char tmpl[] = "/tmp/vessa-lock-XXXXXX";
  std::string folder = mkdtemp(tmpl);

  // A holder that has died: its lock file stays, its lock does not.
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
  EXPECT_EQ(second.holder, getpid());

  InstanceLock nowhere = lockFolderForThisProcess(folder + "/missing");
  EXPECT_FALSE(nowhere.acquired);
  EXPECT_FALSE(nowhere.status.ok());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vessa
