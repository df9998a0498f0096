// The data store on every system the host runs on: these tests run on Linux
// and, cross-built, under Wine (those that need fork or Unix modes are in
// datastore_posix_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "app/app.h"
#include "app/tests/datastore_fixture.h"
#include "app/tests/fake_shell.h"
#include "app/tests/temp_home.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/testing/wait_for.h"

namespace vessa {
namespace {

using testing::exists;
using testing::fsPath;
using testing::slurp;
using testing::spit;

TEST(NewAppTest, CreatesTheConfigFolderInTheHomeDirectory) {
  testing::TempHome home;
  // A home whose parents are missing too, under a user name in Chinese.
  std::string nested = home.file("用户/b");
  App* app = nullptr;
  {
    testing::ScopedHome scoped(nested);
    app = NewApp();
  }
  EXPECT_EQ(app->configDir, nested + "/.vessa-reader");
  EXPECT_TRUE(std::filesystem::is_directory(fsPath(app->configDir)));
  EXPECT_EQ(currentApp(), app);
}

TEST_F(DataStoreTest, FirstStartReadsEverythingAsEmptyWithoutError) {
  for (auto r : {app_.LoadSettings(), app_.LoadBookshelf(), app_.LoadBookCache("b1")}) {
    EXPECT_TRUE(r.ok()) << r.status.message();
    EXPECT_EQ(r.value, "");
  }
}

TEST_F(DataStoreTest, SavedTextsComeBackByteForByte) {
  std::string big(5 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = char(i & 0xFF);  // any bytes, NULs too

  ASSERT_TRUE(app_.SaveSettings(big).ok());
  ASSERT_TRUE(app_.SaveBookshelf(big + "!").ok());
  ASSERT_TRUE(app_.SaveBookCache("b123", big + "?").ok());  // creates bookcache/

  EXPECT_EQ(app_.LoadSettings().value, big);
  EXPECT_EQ(app_.LoadBookshelf().value, big + "!");
  EXPECT_EQ(app_.LoadBookCache("b123").value, big + "?");
  EXPECT_EQ(slurp(cfg("bookcache/b123.json")), big + "?");

  // A later save replaces the whole content, even with something shorter.
  ASSERT_TRUE(app_.SaveSettings("{}").ok());
  EXPECT_EQ(app_.LoadSettings().value, "{}");
}

TEST_F(DataStoreTest, SavesLeaveNoTemporaryFilesBehind) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(app_.SaveBookshelf(std::to_string(i)).ok());
  size_t count = 0;
  for (auto& e : std::filesystem::directory_iterator(fsPath(app_.configDir))) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 1u);
}

TEST_F(DataStoreTest, RemoveBookCacheDeletesTheFileAndAcceptsAMissingOne) {
  EXPECT_TRUE(app_.RemoveBookCache("b404").ok());
  ASSERT_TRUE(app_.SaveBookCache("b1", "{}").ok());
  EXPECT_TRUE(app_.RemoveBookCache("b1").ok());
  EXPECT_FALSE(exists(cfg("bookcache/b1.json")));
}

// Font files live in the fonts folder, written once; the settings only name
// them.
TEST_F(DataStoreTest, FontsAreWrittenOnceToTheirFolderAndLoadAsBase64) {
  std::string bytes("OTTO\0\x01\xff font bytes", 18);
  ASSERT_TRUE(app_.SaveFont("思源宋体.otf", base64Encode(bytes)).ok());
  EXPECT_EQ(slurp(cfg("fonts/思源宋体.otf")), bytes);
  EXPECT_EQ(app_.LoadFont("思源宋体.otf").value, base64Encode(bytes));

  // The same name again leaves the first file as it was.
  ASSERT_TRUE(app_.SaveFont("思源宋体.otf", base64Encode("other")).ok());
  EXPECT_EQ(slurp(cfg("fonts/思源宋体.otf")), bytes);

  EXPECT_FALSE(app_.SaveFont("bad.ttf", "not Base64!").ok());
  EXPECT_FALSE(app_.SaveFont("empty.ttf", "").ok());
  EXPECT_FALSE(exists(cfg("fonts/bad.ttf")) || exists(cfg("fonts/empty.ttf")));
  auto missing = app_.LoadFont("none.ttf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status.message(), "no font file \"none.ttf\"");
}

TEST_F(DataStoreTest, HostileBookIdsAreRefusedAndTouchNoFile) {
  spit(cfg("victim.json"), "keep");
  const char* kBadIds[] = {"", "../victim", "a/b", "a\\b", "..", "b..1", "/etc/passwd"};
  for (const char* id : kBadIds) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(app_.SaveBookCache(id, "x").ok());
    EXPECT_FALSE(app_.LoadBookCache(id).ok());
    EXPECT_FALSE(app_.RemoveBookCache(id).ok());
    EXPECT_FALSE(app_.SaveFont(id, "eA==").ok()) << "as a font's file name";
    EXPECT_FALSE(app_.LoadFont(id).ok());
  }
  EXPECT_EQ(slurp(cfg("victim.json")), "keep");
  EXPECT_FALSE(exists(cfg("bookcache")));
}

TEST_F(DataStoreTest, FailuresCarryTheSystemMessageForThePath) {
  // A missing config folder: saves fail, loads still read as empty.
  App orphan(home_.file("gone/.vessa-reader"));
  Status s = orphan.SaveSettings("{}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "open " + orphan.configDir + "/settings.json: no such file or directory");
  EXPECT_TRUE(orphan.LoadSettings().ok());

  // A folder where the file should be: a read failure other than missing.
  std::filesystem::create_directory(fsPath(cfg("bookshelf.json")));
  auto r = app_.LoadBookshelf();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status.message(), "read " + cfg("bookshelf.json") + ": is a directory");
  std::filesystem::create_directories(fsPath(cfg("bookcache/b9.json")));
  EXPECT_FALSE(app_.LoadBookCache("b9").ok());
  EXPECT_FALSE(app_.RemoveBookCache("b9").ok());
}

TEST_F(WatchedWriteTest, TheFileIsSyncedBeforeItReplacesTheOldOne) {
  ASSERT_TRUE(app_.SaveSettings("new").ok());
  EXPECT_EQ(watched::calls,
            (std::vector<std::string>{"open", "write", "fsync", "close", "rename"}));
}

// (Keeping an existing file's Unix mode, a step of its own on Linux, is in
// datastore_posix_test.cpp.)
TEST_F(WatchedWriteTest, AFailureAtAnyStepKeepsTheOldFileAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(app_.SaveSettings("old").ok());
  for (const char* step : {"open", "write", "fsync", "close", "rename"})
    expectFailureAtKeepsTheOldFile(step);
}

TEST_F(WatchedWriteTest, ABookInTheOldCacheIsReadFromItWhileItsOwnFileCannotBeWritten) {
  spit(cfg("bookcache.json"), "{\"b1\":{\"v\":1}}");
  // The disk is full from the start, so the migration writes nothing either.
  for (const char* step : {"open", "write"}) {
    SCOPED_TRACE(step);
    watched::failing = step;
    Result<std::string> loaded = app_.LoadBookCache("b1");
    ASSERT_TRUE(loaded.ok()) << loaded.status.message();
    EXPECT_EQ(loaded.value, "{\"v\":1}");
    EXPECT_FALSE(exists(cfg("bookcache/b1.json")));
    EXPECT_TRUE(exists(cfg("bookcache.json")));
  }
  watched::failing.clear();
  EXPECT_EQ(app_.LoadBookCache("b1").value, "{\"v\":1}");
  EXPECT_EQ(slurp(cfg("bookcache/b1.json")), "{\"v\":1}");
}

TEST_F(WatchedWriteTest, MigrationKeepsTheOldFileUntilEveryBookHasItsOwnFile) {
  spit(cfg("bookcache.json"), "{\"b1\":{\"v\":1},\"b2\":{\"v\":2},\"b3\":{\"v\":3}}");
  std::filesystem::create_directory(fsPath(cfg("bookcache")));
  spit(cfg("bookcache/b3.json"), "{\"v\":\"newer\"}");

  // A full disk: only the first write goes through.
  int writes = 0;
  static int* counter;
  counter = &writes;
  static const WriteCalls fullAfterOne = {watched::kCalls.open,
                                          [](int fd, const void* d, size_t n) -> ssize_t {
                                            if (++*counter > 1) {
                                              errno = ENOSPC;
                                              return -1;
                                            }
                                            return systemWriteCalls().write(fd, d, n);
                                          },
                                          watched::kCalls.fchmod,
                                          watched::kCalls.fsync,
                                          watched::kCalls.close,
                                          watched::kCalls.rename,
                                          watched::kCalls.unlink};
  setWriteCalls(&fullAfterOne);
  app_.migrateOldBookCache();
  EXPECT_TRUE(exists(cfg("bookcache.json")));
  EXPECT_EQ(exists(cfg("bookcache/b1.json")) + exists(cfg("bookcache/b2.json")), 1);

  // The next start, with room again, writes what is missing, leaves the
  // newer file alone and only then deletes the old file.
  setWriteCalls(nullptr);
  App next(app_.configDir);
  next.migrateOldBookCache();
  EXPECT_FALSE(exists(cfg("bookcache.json")));
  EXPECT_EQ(slurp(cfg("bookcache/b1.json")), "{\"v\":1}");
  EXPECT_EQ(slurp(cfg("bookcache/b2.json")), "{\"v\":2}");
  EXPECT_EQ(slurp(cfg("bookcache/b3.json")), "{\"v\":\"newer\"}");
}

TEST_F(DataStoreTest, EveryTemporaryFileFoundWhenTheLockIsTakenIsRemoved) {
  // One reader per config folder: whatever process id a temporary name
  // holds, this one's included (a reader that was process 1 of its own
  // namespace, as this one may be), it was left by a write cut short.
  std::filesystem::create_directory(fsPath(cfg("bookcache")));
  const std::string stale[] = {
      temporaryPathFor(cfg("settings.json")),  // a name of this process's
      cfg(".bookshelf.json.tmp-1-2"),
      cfg("bookcache/.b1.json.tmp-99999999-17"),
  };
  const std::string kept[] = {cfg("settings.json"), cfg(".notes.tmp-x-1"), cfg(".tmp-1-1"),
                              cfg("bookcache/b1.json")};
  for (const auto& f : stale) spit(f, "torn");
  for (const auto& f : kept) spit(f, "keep");

  ASSERT_TRUE(lockFolderForThisProcess(app_.configDir).acquired);
  app_.cleanStaleTemporaryFiles();
  for (const auto& f : stale) EXPECT_FALSE(exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(exists(f)) << f;
}

TEST_F(DataStoreTest, ASaveWhoseTemporaryNameIsTakenPicksAnother) {
  // The names the next saves of this process would use, taken by files an
  // earlier process with the same id left behind.
  std::string path = cfg("settings.json");
  std::string last = temporaryPathFor(path);
  size_t dash = last.rfind('-');
  unsigned next = unsigned(std::stoul(last.substr(dash + 1))) + 1;
  for (unsigned i = next; i < next + 5; ++i)
    spit(last.substr(0, dash + 1) + std::to_string(i), "left behind");
  ASSERT_TRUE(app_.SaveSettings("{\"a\":1}").ok());
  EXPECT_EQ(slurp(path), "{\"a\":1}");
}

TEST_F(DataStoreTest, ABookIdAsLongAsAFileNameAllowsIsSavedAndLoaded) {
  for (size_t length : {200u, 250u}) {  // 250 + ".json" is the longest name there is
    std::string id = "b" + std::string(length - 1, '7');
    SCOPED_TRACE(length);
    ASSERT_TRUE(app_.SaveBookCache(id, "{}").ok());
    EXPECT_EQ(app_.LoadBookCache(id).value, "{}");
  }
  std::string chinese = "b";
  while (chinese.size() + 3 <= 250) chinese += "书";  // the cut must not split a character
  ASSERT_TRUE(app_.SaveBookCache(chinese, "{\"zh\":1}").ok());
  EXPECT_EQ(app_.LoadBookCache(chinese).value, "{\"zh\":1}");
}

TEST_F(DataStoreTest, ConcurrentSavesAndLoadsNeverSeeATornFile) {
  const std::string a(2 << 20, 'a'), b(1 << 20, 'b');
  ASSERT_TRUE(app_.SaveBookCache("b1", a).ok());
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0) {
          Status saved = app_.SaveBookCache("b1", (i + t) % 2 ? a : b);
          EXPECT_TRUE(saved.ok()) << saved.message();
        } else {
          auto r = app_.LoadBookCache("b1");
          if (!r.ok() || (r.value != a && r.value != b)) torn = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
}

// The old single-file cache, cut into one file per book.

TEST_F(DataStoreTest, MigrationCopiesEachValueByteForByteAndDeletesTheOldFile) {
  spit(cfg("bookcache.json"),
       "{ \"b1\" : {\"chapters\": [ {\"title\":\"\\u7b2c\"} ],\n \"heights\":[1.50]} ,"
       "\"b2\":{\"chapters\":[]},"
       "\"b1\":{\"chapters\":[],\"heights\":[]},"  // repeated key: the last wins
       "\"../x\":{}, \"\":{} }\n");
  app_.migrateOldBookCache();

  EXPECT_EQ(slurp(cfg("bookcache/b1.json")), "{\"chapters\":[],\"heights\":[]}");
  EXPECT_EQ(slurp(cfg("bookcache/b2.json")), "{\"chapters\":[]}");
  EXPECT_FALSE(exists(cfg("bookcache.json")));
  EXPECT_FALSE(exists(cfg("x.json")));
  EXPECT_FALSE(exists(cfg("bookcache/.json")));
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(fsPath(cfg("bookcache"))))
    files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(DataStoreTest, MigrationLeavesAnOldFileThatIsNotOneJsonObject) {
  const std::string deep = "{\"b1\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const std::string& text :
       {std::string("{\"b1\":"), std::string("[1,2]"), std::string("{\"b1\":{}} trailing"),
        std::string("\"b1\""), deep}) {
    SCOPED_TRACE(text.substr(0, 20));
    App app(app_.configDir);
    spit(cfg("bookcache.json"), text);
    app.migrateOldBookCache();
    EXPECT_EQ(slurp(cfg("bookcache.json")), text);
    auto r = app.LoadBookCache("b1");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, "");
  }
}

TEST_F(DataStoreTest, MigrationRunsOnlyOncePerProcess) {
  app_.migrateOldBookCache();  // nothing to do yet
  spit(cfg("bookcache.json"), "{\"b1\":{}}");
  app_.migrateOldBookCache();
  EXPECT_TRUE(exists(cfg("bookcache.json")));
}

TEST_F(DataStoreTest, LoadFallsBackToTheOldFileAndGivesTheBookItsOwnFile) {
  app_.migrateOldBookCache();  // the start-up migration found nothing
  spit(cfg("bookcache.json"), "{\"b1\": {\"chapters\":[ ]} , \"b2\":{}}");

  auto r = app_.LoadBookCache("b1");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, "{\"chapters\":[ ]}");
  EXPECT_EQ(slurp(cfg("bookcache/b1.json")), "{\"chapters\":[ ]}");
  EXPECT_TRUE(exists(cfg("bookcache.json")));  // left in place
  EXPECT_EQ(app_.LoadBookCache("b3").value, "");
}

// The migration held, through the write calls' seam, just before it writes
// one book's own file (it has seen that the file is missing): a save of that
// book arriving then must wait for the migration, or the migration's old
// value lands over the saved one.
namespace held {
std::atomic<bool> armed{false};
std::atomic<bool> reached{false};
std::atomic<bool> released{false};
const WriteCalls kCalls = {
    [](const char* p, int f, mode_t m) {
      if (std::strstr(p, "b2.json") != nullptr && armed.exchange(false)) {
        reached = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return systemWriteCalls().open(p, f, m);
    },
    [](int fd, const void* d, size_t n) { return systemWriteCalls().write(fd, d, n); },
    [](int fd, mode_t m) { return systemWriteCalls().fchmod(fd, m); },
    [](int fd) { return systemWriteCalls().fsync(fd); },
    [](int fd) { return systemWriteCalls().close(fd); },
    [](const char* a, const char* b) { return systemWriteCalls().rename(a, b); },
    [](const char* p) { return systemWriteCalls().unlink(p); },
};
}  // namespace held

TEST_F(DataStoreTest, ASaveArrivingDuringTheMigrationWaitsForIt) {
  spit(cfg("bookcache.json"),
       "{\"b1\":{\"v\":\"old\"},\"b2\":{\"v\":\"old\"},\"b3\":{\"v\":\"old\"}}");
  std::atomic<int> callers{0};
  app_.beforeMigration = [&] { ++callers; };
  held::armed = true;
  held::reached = false;
  held::released = false;
  setWriteCalls(&held::kCalls);

  std::thread migration([&] { app_.migrateOldBookCache(); });
  ASSERT_TRUE(testing::waitFor([&] { return held::reached.load(); }));
  std::atomic<bool> saved{false};
  std::thread save([&] {
    EXPECT_TRUE(app_.SaveBookCache("b2", "{\"v\":\"new\"}").ok());
    saved = true;
  });
  // Let the migration go on once the save waits for it (or, wrongly, is done).
  EXPECT_TRUE(testing::waitFor([&] { return callers.load() == 2 || saved.load(); }));
  held::released = true;
  migration.join();
  save.join();
  setWriteCalls(nullptr);

  EXPECT_EQ(slurp(cfg("bookcache/b2.json")), "{\"v\":\"new\"}");
  EXPECT_EQ(slurp(cfg("bookcache/b1.json")), "{\"v\":\"old\"}");
  EXPECT_EQ(slurp(cfg("bookcache/b3.json")), "{\"v\":\"old\"}");
  EXPECT_FALSE(exists(cfg("bookcache.json")));
}

// The host's own file dialog.

class OpenBookFileTest : public DataStoreTest {
 protected:
  OpenBookFileTest() { app_.ctx.store(&shell_); }
  testing::FakeShell shell_;
};

TEST_F(OpenBookFileTest, AskedWithTheImportDialogOptions) {
  shell_.dialogAnswer = Result<std::string>::Of("");
  auto r = app_.OpenBookFile();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value.has_value());  // cancelled: null, no error
  EXPECT_EQ(shell_.lastDialog.title, "导入电子书");
  ASSERT_EQ(shell_.lastDialog.filters.size(), 3u);
  EXPECT_EQ(shell_.lastDialog.filters[0].displayName, "电子书 (epub/txt)");
  EXPECT_EQ(shell_.lastDialog.filters[0].pattern, "*.epub;*.txt");
  EXPECT_EQ(shell_.lastDialog.filters[1].pattern, "*.epub");
  EXPECT_EQ(shell_.lastDialog.filters[2].displayName, "TXT 文本");
  EXPECT_FALSE(shell_.lastDialog.showHiddenFiles);
}

TEST_F(OpenBookFileTest, ReturnsNamePathFormatAndContent) {
  struct Case {
    const char* file;
    const char* format;
  } cases[] = {{"Book.EPUB", ".EPUB"}, {"novel.txt", ".txt"}, {"README", ""}, {"a.b.Txt", ".Txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = home_.file(c.file);
    spit(path, std::string("PK\0\x01", 4));
    shell_.dialogAnswer = Result<std::string>::Of(path);
    auto r = app_.OpenBookFile();
    ASSERT_TRUE(r.ok() && r.value);
    EXPECT_EQ(r.value->at("name"), c.file);
    EXPECT_EQ(r.value->at("path"), path);
    EXPECT_EQ(r.value->at("format"), c.format);
    EXPECT_EQ(r.value->at("content"), "UEsAAQ==");
  }
}

TEST_F(OpenBookFileTest, DialogAndReadFailuresAreErrors) {
  shell_.dialogAnswer = Result<std::string>::Fail(Status::Error("no display"));
  EXPECT_EQ(app_.OpenBookFile().status.message(), "no display");
  shell_.dialogAnswer = Result<std::string>::Of(home_.file("vanished.txt"));
  auto r = app_.OpenBookFile();
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.status.message().find("vanished.txt: no such file"), std::string::npos);
}

TEST_F(DataStoreTest, SaveDisguiseIconWritesExactlyTheDecodedBytes) {
  const std::string ico("\0\0\1\0\1\0icon", 10);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";
  for (const std::string& icon : {png, ico}) {
    auto r = app_.SaveDisguiseIcon(base64Encode(icon));
    ASSERT_TRUE(r.ok()) << r.status.message();
    EXPECT_EQ(r.value, cfg("disguise.ico"));
    EXPECT_EQ(slurp(cfg("disguise.ico")), icon);
  }
}

TEST_F(DataStoreTest, SaveDisguiseIconRefusesWhatIsNoSmallIcon) {
  ASSERT_TRUE(app_.SaveDisguiseIcon(base64Encode(std::string("\0\0\1\0\1\0old", 9))).ok());
  std::string bigIco = std::string("\0\0\1\0\1\0", 6) + std::string((1 << 20) - 5, 'x');
  struct Case {
    const char* name;
    std::string base64;
    const char* error;
  } cases[] = {
      {"not Base64", "not base64!", ""},
      {"1 MiB and a byte", base64Encode(bigIco), "the icon is larger than 1 MiB"},
      {"far too large", std::string(64 << 20, 'A'), "the icon is larger than 1 MiB"},
      {"a text file", base64Encode("hello"), "the icon is neither an .ico nor a .png file"},
      {"an .ico without images", base64Encode(std::string("\0\0\1\0\0\0", 6)),
       "the icon is neither an .ico nor a .png file"},
      {"empty", "", "the icon is neither an .ico nor a .png file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = app_.SaveDisguiseIcon(c.base64);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.value, "");
    if (*c.error) {
      EXPECT_EQ(r.status.message(), c.error);
    }
  }
  EXPECT_EQ(slurp(cfg("disguise.ico")), std::string("\0\0\1\0\1\0old", 9));  // left as it was
  // Exactly 1 MiB is still an icon.
  bigIco.pop_back();
  EXPECT_TRUE(app_.SaveDisguiseIcon(base64Encode(bigIco)).ok());
}

}  // namespace
}  // namespace vessa
