// The file services on Windows' own terms: wide paths with Chinese names, a
// file another program holds open, a read-only file, bytes kept as they are
// (CR LF included), and the instance lock across processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/testing/temp_folder.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

namespace vessa {
namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) { return fs::path(widePath(utf8)); }

std::string slurp(const std::string& path) {
  std::ifstream in(pathOf(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What is in the folder besides the named files.
std::vector<std::string> othersIn(const std::string& folder, std::vector<std::string> known) {
  std::vector<std::string> others;
  for (const auto& e : fs::directory_iterator(pathOf(folder))) {
    std::string name = utf8Of(e.path().filename().wstring());
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

// This test program run again as a child with one test and one variable set;
// returns its exit code.
DWORD runChild(const char* filter, const std::string& variable, const std::string& value,
               DWORD* pid = nullptr) {
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + widePath(filter);
  ::SetEnvironmentVariableW(widePath(variable).c_str(), widePath(value).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info);
  ::SetEnvironmentVariableW(widePath(variable).c_str(), nullptr);
  if (!started) return DWORD(-1);
  ::WaitForSingleObject(info.hProcess, 60000);
  DWORD code = DWORD(-1);
  ::GetExitCodeProcess(info.hProcess, &code);
  if (pid != nullptr) *pid = info.dwProcessId;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return code;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::makeTempFolder("vessa-files");
    folder_ = root_ + "/书架 测试";
    ASSERT_TRUE(makeFolders(folder_).ok());
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(pathOf(root_), ec))
      ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(pathOf(root_), ec);
  }
  std::string root_;
  std::string folder_;
};

TEST_F(FilesTest, ChineseNamesAndEveryByteGoThroughUnchanged) {
  std::string path = folder_ + "/设置.json";
  std::string text = "{\"a\":\"第一行\r\n第二行\n\"}\r\n\x1a\0end";
  text.push_back('\0');
  ASSERT_TRUE(writeWholeFile(path, text).ok());
  EXPECT_EQ(slurp(path), text);
  ReadOutcome read = readWholeFile(path);
  ASSERT_TRUE(read.status.ok()) << read.status.message();
  EXPECT_EQ(read.data, text);
  EXPECT_TRUE(othersIn(folder_, {"设置.json"}).empty());

  ReadOutcome missing = readWholeFile(folder_ + "/无.json");
  EXPECT_TRUE(missing.notFound);
  EXPECT_EQ(missing.status.message(), "open " + folder_ + "/无.json: no such file or directory");
  ReadOutcome folder = readWholeFile(folder_);
  EXPECT_FALSE(folder.notFound);
  EXPECT_FALSE(folder.status.ok());
}

// A replace that Windows refuses leaves the old file whole and no temporary
// file behind; one it allows is complete. (Windows also refuses to replace a
// read-only file; Wine replaces it, so that case cannot be shown here.)
TEST_F(FilesTest, AReplaceWindowsRefusesKeepsTheOldFile) {
  std::string path = folder_ + "/书.json";
  struct Case {
    const char* name;
    DWORD share;       // how another program holds the file open; 0: not open
    bool readOnly;     // the file's read-only attribute
    bool replaceable;  // whether the new content can take its place
  } cases[] = {
      {"open without sharing deletion", FILE_SHARE_READ | FILE_SHARE_WRITE, false, false},
      {"open for reading only", FILE_SHARE_READ, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::SetFileAttributesW(widePath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(writeWholeFile(path, "old").ok());
    if (c.readOnly) ::SetFileAttributesW(widePath(path).c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.share != 0) {
      held = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    Status s = writeWholeFile(path, "new");
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    if (c.replaceable) {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(slurp(path), "new");
    } else {
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.message().rfind("rename " + path + ": ", 0), 0u) << s.message();
      EXPECT_EQ(slurp(path), "old");
    }
    EXPECT_TRUE(othersIn(folder_, {"书.json"}).empty());
  }
}

TEST_F(FilesTest, FoldersAreMadeWithEitherSeparator) {
  std::string nested = root_ + "\\一\\二/三";
  ASSERT_TRUE(makeFolders(nested).ok());
  EXPECT_TRUE(fs::is_directory(pathOf(nested)));
  ASSERT_TRUE(makeFolders(nested).ok()) << "an existing folder is success";
  ASSERT_TRUE(writeWholeFile(root_ + "/文件", "x").ok());
  Status underAFile = makeFolders(root_ + "/文件/下");
  EXPECT_FALSE(underAFile.ok());
  EXPECT_EQ(joinPath("C:\\Users\\用户\\", "a"), "C:\\Users\\用户\\a");
}

TEST_F(FilesTest, HomeIsTheUserProfileWhateverItsName) {
  std::wstring saved(32768, L'\0');
  saved.resize(::GetEnvironmentVariableW(L"USERPROFILE", saved.data(), 32768));
  ::SetEnvironmentVariableW(L"USERPROFILE", widePath(folder_).c_str());
  std::string home = homeDirectory();
  ::SetEnvironmentVariableW(L"USERPROFILE", saved.c_str());
  EXPECT_EQ(home, folder_);
}

// Run by the tests below as a child process, never on its own.
TEST(InstanceLockChild, TakesTheLockAndEnds) {
  // The wide form: the narrow one is in the system's code page, not UTF-8.
  const wchar_t* folder = ::_wgetenv(L"VESSA_LOCK_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only as a child of the tests below";
  std::_Exit(lockFolderForThisProcess(utf8Of(folder)).acquired ? 0 : 1);
}

TEST_F(FilesTest, OneInstancePerFolderAndADeadHolderBlocksNothing) {
  ASSERT_EQ(runChild("InstanceLockChild.*", "VESSA_LOCK_FOLDER", folder_), 0u);

  InstanceLock first = lockFolderForThisProcess(folder_);
  EXPECT_TRUE(first.acquired);
  InstanceLock second = lockFolderForThisProcess(folder_);
  EXPECT_FALSE(second.acquired);
  EXPECT_TRUE(second.status.ok()) << second.status.message();
  EXPECT_EQ(runChild("InstanceLockChild.*", "VESSA_LOCK_FOLDER", folder_), 1u)
      << "another process took the held lock";

  InstanceLock nowhere = lockFolderForThisProcess(folder_ + "/missing");
  EXPECT_FALSE(nowhere.acquired);
  EXPECT_FALSE(nowhere.status.ok());
}

// The lock belongs to the folder, however its path is spelled, and nothing
// in the folder takes part: a file there that another program holds shut
// neither takes the lock nor keeps it from being taken.
TEST_F(FilesTest, TheLockIsTheFoldersWhateverItsSpellingOrItsFiles) {
  HANDLE planted =
      ::CreateFileW(widePath(folder_ + "/instance.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(planted, INVALID_HANDLE_VALUE);
  InstanceLock first = lockFolderForThisProcess(folder_);
  EXPECT_TRUE(first.acquired) << first.status.message();

  std::string backslashed = folder_;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  std::string upper = folder_;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const std::string& spelling : {backslashed, upper, folder_ + "/", folder_ + "/."}) {
    InstanceLock again = lockFolderForThisProcess(spelling);
    EXPECT_FALSE(again.acquired) << spelling;
    EXPECT_TRUE(again.status.ok()) << spelling << ": " << again.status.message();
  }
  ::CloseHandle(planted);
}

// The sweep runs once the folder's lock is taken and before this process
// writes: one instance runs per folder, so every temporary name there was
// left by a write cut short, whatever process id it names (ids come back,
// this one's included).
TEST_F(FilesTest, EveryTemporaryFileIsSweptWhateverProcessItNames) {
  DWORD ended = 4294967292u;  // a process id (a multiple of 4) no process has
  std::string own = temporaryPathFor(folder_ + "/设置.json");
  std::string dead = folder_ + "/.设置.json.tmp-" + std::to_string(ended) + "-0";
  std::string notOne = folder_ + "/.设置.json.tmp-x-0";
  for (const std::string& p : {own, dead, notOne}) ASSERT_TRUE(writeWholeFile(p, "t").ok());
  EXPECT_EQ(removeStaleTemporaryFiles(folder_), 2);
  EXPECT_FALSE(fs::exists(pathOf(own)));
  EXPECT_FALSE(fs::exists(pathOf(dead)));
  EXPECT_TRUE(fs::exists(pathOf(notOne)));
}

}  // namespace
}  // namespace vessa
