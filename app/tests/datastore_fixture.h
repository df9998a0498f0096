// The data store's test fixtures: an App whose config folder is in a fresh
// temporary home, and the atomic write's system calls watched and failed one
// at a time.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/tests/temp_home.h"
#include "base/files.h"

namespace vessa {

class DataStoreTest : public ::testing::Test {
 protected:
  DataStoreTest() : app_(home_.file(".vessa-reader")) {
    std::filesystem::create_directory(testing::fsPath(app_.configDir));
  }
  std::string cfg(const std::string& rel) const { return app_.configDir + "/" + rel; }

  testing::TempHome home_;
  App app_;
};

// The atomic write's system calls, watched and failed one at a time.
namespace watched {
inline std::vector<std::string> calls;
inline std::string failing;  // the call that fails with ENOSPC, if any

inline bool fails(const char* name) {
  calls.push_back(name);
  if (failing != name) return false;
  errno = ENOSPC;
  return true;
}
inline const WriteCalls kCalls = {
    [](const char* p, int f, mode_t m) {
      return fails("open") ? -1 : systemWriteCalls().open(p, f, m);
    },
    [](int fd, const void* d, size_t n) -> ssize_t {
      return fails("write") ? -1 : systemWriteCalls().write(fd, d, n);
    },
    [](int fd, mode_t m) { return fails("fchmod") ? -1 : systemWriteCalls().fchmod(fd, m); },
    [](int fd) { return fails("fsync") ? -1 : systemWriteCalls().fsync(fd); },
    [](int fd) {
      int r = systemWriteCalls().close(fd);
      return fails("close") ? -1 : r;
    },
    [](const char* a, const char* b) {
      return fails("rename") ? -1 : systemWriteCalls().rename(a, b);
    },
    [](const char* p) {
      calls.push_back("unlink");
      return systemWriteCalls().unlink(p);
    },
};
}  // namespace watched

class WatchedWriteTest : public DataStoreTest {
 protected:
  WatchedWriteTest() {
    watched::calls.clear();
    watched::failing.clear();
    setWriteCalls(&watched::kCalls);
  }
  ~WatchedWriteTest() override { setWriteCalls(nullptr); }

  std::vector<std::string> folderFiles() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(testing::fsPath(app_.configDir)))
      names.push_back(testing::nameOf(e.path()));
    return names;
  }

  // A failure at `step` of a save over "old": the old file is kept whole and
  // no temporary file is left.
  void expectFailureAtKeepsTheOldFile(const char* step) {
    SCOPED_TRACE(step);
    watched::failing = step;
    Status s = app_.SaveSettings("new");
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("settings.json: no space left on device"), std::string::npos)
        << s.message();
    EXPECT_EQ(testing::slurp(cfg("settings.json")), "old");
    EXPECT_EQ(folderFiles(), std::vector<std::string>{"settings.json"});
  }
};

}  // namespace vessa
