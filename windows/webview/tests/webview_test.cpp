// The Windows window's own logic under Wine, where the real WebView2 runtime
// cannot run: finding the runtime through the registry, the message protocol,
// and vessa-reader.exe itself against a stand-in runtime client of ours
// (tests/stand_in_runtime.cpp), registered in Wine's registry the way the
// runtime's installer registers itself; and the reader without any runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "windows/webview/protocol.h"
#include "windows/webview/runtime.h"
// clang-format off
#include <winsock2.h>  // before windows.h, which the next header brings in
#include "base/windows_text.h"
// clang-format on

namespace fs = std::filesystem;
using namespace vessa::webview;

namespace {

// --- The registry, as the runtime's installer leaves it --------------------------

void setVersionFolder(HKEY root, const wchar_t* key, const std::wstring& folder) {
  HKEY k = nullptr;
  // A failed ASSERT here only returns from this helper; gtest records the failure and the calling
  // test carries on to its own checks. Creating the key also creates any missing parent keys.
  ASSERT_EQ(::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating NUL. For example, a folder of 10 wide
  // characters is written as (10 + 1) * 2 = 22 bytes.
  ASSERT_EQ(::RegSetValueExW(k, kVersionFolderValue, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(folder.c_str()),
                             DWORD((folder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(k);
}

// Only the values are deleted; the keys stay. The results are ignored, so this also runs cleanly
// before any test has written a value.
void forgetRuntimes() {
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kMachineKey, kVersionFolderValue);
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserKey, kVersionFolderValue);
}

fs::path freshFolder(const std::string& name) {
  // The process id in the name keeps separate test processes from sharing a folder. Anything left
  // by an earlier run is removed first, so every test starts from an empty folder.
  fs::path folder = fs::temp_directory_path() /
                    ("vessa-webview-" + name + "-" + std::to_string(::GetCurrentProcessId()));
  // The error_code overload keeps remove_all from throwing when the folder does not exist yet, as
  // on a first run.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  return folder;
}

// A version folder holding a client DLL (a copy of the stand-in, or any file).
fs::path runtimeFolder(const fs::path& root, const std::string& version, bool withDll) {
  fs::path folder = root / version;
  // The client is looked for at <version>/EBWebView/x64/EmbeddedBrowserWebView.dll. Without the
  // DLL the folder still exists, which is the half-removed case the lookup must skip.
  // overwrite_existing lets a rerun copy over an earlier copy.
  fs::create_directories(folder / "EBWebView" / "x64");
  if (withDll)
    fs::copy_file(fs::u8path(VESSA_STAND_IN_DLL),
                  folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
                  fs::copy_options::overwrite_existing);
  return folder;
}

// Each test starts and ends with neither the machine nor the user value set, so a value from one
// test cannot decide the outcome of the next. The reader and scale fixtures below inherit this.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { forgetRuntimes(); }
  void TearDown() override { forgetRuntimes(); }
};

// The steps build on each other. The user value alone is found. Adding the machine value makes it
// win. Pointing the machine value at a folder without the DLL falls back to the user's. Emptying
// the user value then leaves nothing usable.
TEST_F(RegistryTest, FindsTheMachinesRuntimeFirstThenTheUsersAndSkipsFoldersWithoutTheClient) {
  fs::path root = freshFolder("registry");
  fs::path machine = runtimeFolder(root, "120.0.1.0", true);
  fs::path user = runtimeFolder(root, "121.0.2.0", true);
  fs::path empty = runtimeFolder(root, "99.0.0.0", false);

  // SetUp has just deleted both values.
  EXPECT_FALSE(findRuntimeClient()) << "nothing registered";

  setVersionFolder(HKEY_CURRENT_USER, kUserKey, user.wstring());
  auto found = findRuntimeClient();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->perUser);
  EXPECT_EQ(fs::path(found->dll), user / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");

  // A trailing separator, as some installers write it.
  setVersionFolder(HKEY_LOCAL_MACHINE, kMachineKey, machine.wstring() + L"\\");
  // The trailing backslash must neither break nor double the separator in the joined DLL path,
  // which is compared element by element below.
  found = findRuntimeClient();
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->perUser);
  EXPECT_EQ(fs::path(found->dll), machine / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");

  // A machine-wide runtime half removed: the user's is used.
  setVersionFolder(HKEY_LOCAL_MACHINE, kMachineKey, empty.wstring());
  found = findRuntimeClient();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->perUser);

  // An empty value counts as none.
  setVersionFolder(HKEY_CURRENT_USER, kUserKey, L"");
  // The machine value still names the DLL-less folder, so neither registration yields a client.
  EXPECT_FALSE(findRuntimeClient());
  fs::remove_all(root);
}

TEST_F(RegistryTest, LoadsTheClientAndFindsItsEnvironmentExport) {
  fs::path root = freshFolder("load");
  fs::path folder = runtimeFolder(root, "120.0.1.0", true);
  setVersionFolder(HKEY_CURRENT_USER, kUserKey, folder.wstring());
  auto found = findRuntimeClient();
  ASSERT_TRUE(found);
  // The result carries a status and a value; the value holds the loaded module and the address of
  // its environment-creating export.
  auto loaded = loadRuntimeClient(*found);
  ASSERT_TRUE(loaded.ok()) << loaded.status.message();
  // The test releases the module itself, so the loaded library is the caller's to free.
  EXPECT_NE(loaded.value.createEnvironment, nullptr);
  ::FreeLibrary(loaded.value.module);

  // A file that is no DLL at all fails with a message naming it.
  fs::path broken =
      runtimeFolder(root, "1.0.0.0", false) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before it is loaded.
  std::ofstream(broken) << "not a DLL";
  // The client is built directly from a path and the perUser flag, bypassing the registry lookup.
  auto refused = loadRuntimeClient(RuntimeClient{broken.wstring(), true});
  EXPECT_FALSE(refused.ok());
  // The failure message must name the file, so a user can tell which DLL could not be loaded.
  EXPECT_NE(refused.status.message().find("EmbeddedBrowserWebView.dll"), std::string::npos);
  fs::remove_all(root);
}

// --- The message protocol ---------------------------------------------------------

TEST(ProtocolTest, CallNumbers) {
  // Each case pairs a raw message with the call number it must yield, or nullopt when it must not
  // be answered at all.
  struct Case {
    const char* message;
    std::optional<uint64_t> id;
  } cases[] = {
      {R"({"id":1,"method":"LoadSettings"})", 1},
      {R"({"method":"LoadSettings","args":[],"id":42})", 42},
      {R"({"id":0})", 0},
      {R"({"id":9007199254740991})", 9007199254740991ull},  // 2^53 - 1
      {R"({"id":9007199254740992})", std::nullopt},         // not exact in the page's numbers
      {R"({"id":-1})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":1e3})", std::nullopt},
      {R"({"id":01})", std::nullopt},
      {R"({"id":"1"})", std::nullopt},
      {R"({"id":1,"id":2})", std::nullopt},
      {R"({"method":"LoadSettings"})", std::nullopt},
      {R"([1])", std::nullopt},
      {"hello", std::nullopt},
      {"", std::nullopt},
  };
  // Only an object with a single "id" that is a plainly written non-negative integer no greater
  // than 2^53 − 1 is accepted. For example, 9007199254740992 is refused as one past that limit, 01
  // for its leading zero, 1e3 for its exponent, and a repeated "id" as ambiguous.
  for (const Case& c : cases) EXPECT_EQ(callIdOf(c.message), c.id) << c.message;
}

TEST(ProtocolTest, AnswersAndEventsAreJsonObjects) {
  // The answer text is embedded verbatim as the "answer" member after the number. The event name
  // is escaped, so a"b\c becomes "a\"b\\c".
  EXPECT_EQ(answerMessage(7, R"({"result":[1,2]})"), R"({"id":7,"answer":{"result":[1,2]}})");
  EXPECT_EQ(answerMessage(8, "{}"), R"({"id":8,"answer":{}})");
  EXPECT_EQ(eventMessage("window:hidden"), R"({"event":"window:hidden"})");
  EXPECT_EQ(eventMessage("a\"b\\c"), R"({"event":"a\"b\\c"})");
}

// pagePathOf yields a path only for https on exactly the page's host with the default port,
// whether implicit or written as :443. Query and fragment are dropped, and an empty path becomes
// "/". Longer look-alike hosts, other ports, http, and the origin appearing later in another
// address are all refused.
TEST(ProtocolTest, OnlyThePagesOwnOriginIsServed) {
  struct Case {
    const wchar_t* uri;
    std::optional<std::string> path;
  } cases[] = {
      {L"https://vessa-reader.invalid/index.html", "/index.html"},
      {L"https://vessa-reader.invalid/", "/"},
      {L"https://vessa-reader.invalid", "/"},
      {L"https://vessa-reader.invalid:443/assets/a.js", "/assets/a.js"},
      {L"https://vessa-reader.invalid/assets/a.js?v=1#top", "/assets/a.js"},
      {L"https://vessa-reader.invalid.example/index.html", std::nullopt},
      {L"https://vessa-reader.invalid:8443/index.html", std::nullopt},
      {L"https://vessa-reader.invalidx/index.html", std::nullopt},
      {L"http://vessa-reader.invalid/index.html", std::nullopt},
      {L"https://example.com/https://vessa-reader.invalid/", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pagePathOf(c.uri), c.path) << vessa::utf8Of(c.uri);
}

// --- vessa-reader.exe under Wine ----------------------------------------------------

std::string readAll(const fs::path& file) {
  // The file is read in binary so \r\n stays as written. A file that does not exist yet reads as
  // an empty string, and the polling loops below rely on that.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// getline splits on \n only, so a \r from a Windows line end stays at the end of the line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// With a start position of 0, rfind can only match at the beginning, which makes this a prefix
// test.
bool hasLine(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& l : lines)
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

// The reader started with its own home folder and what else the environment
// should hold for it.
struct Reader {
  // The handles start null, so the destructor can tell that CreateProcessW failed and skip
  // waiting.
  PROCESS_INFORMATION process{};

  Reader(const fs::path& home, const std::vector<std::wstring>& variables) {
    // This process's environment with USERPROFILE and the extra variables.
    std::wstring block;
    // The block is a run of NUL-terminated entries. The parent's USERPROFILE and every
    // VESSA_STANDIN* entry are left out, so only the values given here reach the reader.
    for (const wchar_t* e = ::GetEnvironmentStringsW(); *e; e += wcslen(e) + 1) {
      std::wstring_view entry(e);
      if (entry.rfind(L"USERPROFILE=", 0) == 0 || entry.rfind(L"VESSA_STANDIN", 0) == 0) continue;
      block += entry;
      block += L'\0';
    }
    block += L"USERPROFILE=" + home.wstring();
    block += L'\0';
    for (const std::wstring& v : variables) {
      block += v;
      block += L'\0';
    }
    // The extra NUL ends the whole block.
    block += L'\0';
    std::wstring exe = fs::u8path(VESSA_READER_EXE).wstring();
    // Quoting makes a path with spaces a single argument. CreateProcessW may write into the
    // command buffer, so the mutable data() is passed.
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CREATE_UNICODE_ENVIRONMENT is needed because the block is made of wide characters.
    EXPECT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                 CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup,
                                 &process))
        << ::GetLastError();
  }
  ~Reader() {
    // A reader still running at the end of a test is killed with status 99. The wait of up to 10 s
    // lets it release its files before the test's folders are removed.
    if (!process.hProcess) return;
    if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
      ::TerminateProcess(process.hProcess, 99);
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  // The exit status, or none when it has not ended within `seconds`.
  std::optional<DWORD> waitForExit(int seconds) {
    // A wait of 0 seconds only checks whether the process has ended; the test at the end of the
    // file uses it that way.
    if (::WaitForSingleObject(process.hProcess, DWORD(seconds) * 1000) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    return status;
  }
};

// The search is passed to the enumeration callback through its LPARAM; found stays null until a
// match is made.
struct DialogSearch {
  DWORD processId;
  HWND found;
};

// A dialog box (a message box) the process shows, waited for.
HWND waitForDialog(DWORD processId, int seconds) {
  // Top-level windows are checked every 50 ms until the deadline, so a message box that appears
  // late is still caught.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    DialogSearch search{processId, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<DialogSearch*>(param);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(window, &pid);
          wchar_t windowClass[64] = {};
          ::GetClassNameW(window, windowClass, 64);
          // #32770 is the system dialog class that message boxes use. Returning FALSE stops the
          // enumeration at the first visible one owned by the process.
          if (pid == s->processId && std::wstring_view(windowClass) == L"#32770" &&
              ::IsWindowVisible(window)) {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// Every text a dialog shows.
std::string dialogText(HWND dialog) {
  std::string text;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) -> BOOL {
        // Each child control's text is taken, such as a button or a static label, up to 2047
        // characters. It is appended as UTF-8 followed by a newline.
        wchar_t buffer[2048] = {};
        ::GetWindowTextW(child, buffer, 2048);
        *reinterpret_cast<std::string*>(param) += vessa::utf8Of(buffer) + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// Reader tests start with no runtime registered, so the reader finds one only when a test sets a
// value.
class ReaderTest : public RegistryTest {};

TEST_F(ReaderTest, WithoutARuntimeSaysWhereToGetOneAndEnds) {
  fs::path home = freshFolder("home-none");
  // No runtime is registered, so the reader has to fall back to its message box.
  Reader reader(home, {});
  HWND dialog = waitForDialog(reader.process.dwProcessId, 60);
  ASSERT_NE(dialog, nullptr) << "no message box";
  std::string text = dialogText(dialog);
  EXPECT_NE(text.find("WebView2"), std::string::npos) << text;
  EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::string::npos)
      << text;
  // "No": nothing is opened, the reader ends.
  ::PostMessageW(dialog, WM_COMMAND, IDNO, 0);
  // Answering No must end the reader with status 1.
  EXPECT_EQ(reader.waitForExit(60), std::optional<DWORD>(1));
  // The config folder was made, and no web view profile: there is no web view.
  EXPECT_TRUE(fs::is_directory(home / ".vessa-reader"));
  // The config folder exists, but without a web view profile, so no environment was ever created.
  EXPECT_FALSE(fs::exists(home / ".vessa-reader" / "webview"));
  fs::remove_all(home);
}

// The default browser as Windows finds it for an http address, the class's
// open command, here a stand-in that writes the address it is given to a
// file. (Wine 8 reads the machine's class only, not the user's own.) The
// command it replaced is put back.
class StandInBrowser {
 public:
  explicit StandInBrowser(const fs::path& record) {
    wchar_t old[1024] = {};
    DWORD size = sizeof old;
    if (::RegGetValueW(HKEY_CLASSES_ROOT, kCommand, nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
        ERROR_SUCCESS)
      saved_ = old;
    set(L"C:\\windows\\system32\\cmd.exe /c echo %1>\"" + record.wstring() + L"\"");
  }
  ~StandInBrowser() {
    if (saved_) set(*saved_);
  }

 private:
  // The command is written as the key's default value, with its size in bytes including the NUL.
  static void set(const std::wstring& command) {
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, kCommand, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &k, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     DWORD((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
  }
  static constexpr wchar_t kCommand[] = L"http\\shell\\open\\command";
  std::optional<std::wstring> saved_;
};

// One HTTP exchange with 127.0.0.1:`port` over a connection of its own;
// the whole answer as received (head and body), empty when none came.
std::string httpExchange(int port, const std::string& request) {
  // Each exchange starts and cleans up Winsock itself, so every call stands on its own. The answer
  // stays empty if connect or send fails.
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(s, request.data(), int(request.size()), 0) == int(request.size())) {
    char buffer[4096];
    // The requests say Connection: close, so the server closes the connection and recv returns 0,
    // which ends the loop.
    for (int n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
  }
  ::closesocket(s);
  ::WSACleanup();
  return answer;
}

std::string callRequest(const std::string& token, const std::string& body) {
  // With an empty token no Authorization header is sent. Content-Length counts the body's bytes.
  return "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ReaderTest, WithoutARuntimeOpensThePageInTheDefaultBrowserWhenAsked) {
  fs::path home = freshFolder("home-browser");
  fs::path record = home / "opened.txt";
  StandInBrowser browser(record);
  Reader reader(home, {});
  HWND dialog = waitForDialog(reader.process.dwProcessId, 60);
  ASSERT_NE(dialog, nullptr) << "no message box";
  std::string text = dialogText(dialog);
  // Each phrase must appear somewhere among the dialog's controls.
  for (const char* said : {"WebView2", "默认浏览器", "127.0.0.1", "老板键", "不起作用", "退出"})
    EXPECT_NE(text.find(said), std::string::npos) << said << " not in:\n" << text;
  ::PostMessageW(dialog, WM_COMMAND, IDYES, 0);

  // The browser is given the bridge's address, with the run's token.
  std::string url;
  // The record file is polled up to 600 times at 100 ms intervals, about 60 s. It must wait for a
  // line containing token=, because the file can exist before it is fully written.
  for (int i = 0; i < 600 && url.empty(); ++i) {
    std::vector<std::string> lines = linesOf(readAll(record));
    if (!lines.empty() && lines[0].find("token=") != std::string::npos) {
      url = lines[0];
      if (url.back() == '\r') url.pop_back();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_FALSE(url.empty()) << "the default browser was not opened";
  int port = 0;
  char token[65] = {};
  // sscanf returns 2 only when both the port and the token are read. %64[0-9a-f] stops at the
  // first non-hex character or after 64 characters; the 65-byte buffer leaves room for the NUL,
  // and the strlen check catches a shorter token.
  ASSERT_EQ(std::sscanf(url.c_str(), "http://127.0.0.1:%d/?token=%64[0-9a-f]", &port, token), 2)
      << url;
  EXPECT_EQ(std::strlen(token), 64u) << url;

  // What a browser there would get: the page, and calls with the token only.
  std::string page =
      httpExchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // The status line must be at the very start of the answer.
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("<!doctype html>"), std::string::npos) << page.substr(0, 400);
  std::string refused =
      httpExchange(port, callRequest("", R"({"method":"LoadSettings","args":[]})"));
  // A call without the token must be refused with 403.
  EXPECT_EQ(refused.rfind("HTTP/1.1 403", 0), 0u) << refused;
  std::string saved = httpExchange(
      port, callRequest(token, R"({"method":"SaveSettings","args":["{\"zoom\":1}"]})"));
  // The answer body {} follows the blank line after the head. The file then holds the argument
  // string exactly as sent.
  EXPECT_NE(saved.find("\r\n\r\n{}"), std::string::npos) << saved;
  EXPECT_EQ(readAll(home / ".vessa-reader" / "settings.json"), R"({"zoom":1})");

  // The page's Quit ends the reader.
  httpExchange(port, callRequest(token, R"({"method":"Quit","args":[]})"));
  // Quit ends the reader with status 0, unlike the status 1 that comes from answering No.
  EXPECT_EQ(reader.waitForExit(60), std::optional<DWORD>(0));
  fs::remove_all(home);
}

TEST_F(ReaderTest, RunsThePageThroughTheStandInRuntime) {
  fs::path root = freshFolder("runtime");
  fs::path folder = runtimeFolder(root, "120.0.1.0", true);
  setVersionFolder(HKEY_CURRENT_USER, kUserKey, folder.wstring());
  fs::path home = freshFolder("home");
  fs::path log = root / "stand-in.log";
  fs::path messages = root / "messages.txt";
  // The messages below cover a sequence of cases. The expectations further down show how each must
  // be handled: no answer for hello, for a call without a number, or for the call arriving from
  // another origin.
  std::ofstream(messages, std::ios::binary)
      << R"({"id":1,"method":"LoadSettings"})"
         "\n"
      << R"({"id":2,"method":"NoSuchMethod","args":[]})"
         "\n"
      << R"({"id":3,"method":"SaveSettings","args":["{\"fontSize\":18}"]})"
         "\n"
      << "hello\n"
      << R"({"method":"LoadSettings"})"
         "\n"
      << R"(from https://example.com/ {"id":4,"method":"LoadSettings"})"
         "\n"
      << R"({"id":5,"method":"ToggleHide"})"
         "\n"
      << "after 5\n"
      << R"({"id":6,"method":"ToggleHide"})"
         "\n"
      << "after 6\n"
      << "after 3\n"
      << R"({"id":7,"method":"LoadSettings"})"
         "\n"
      << "after 7\n"
      << R"({"id":8,"method":"Quit"})"
         "\n";

  Reader reader(home, {L"VESSA_STANDIN_LOG=" + log.wstring(),
                       L"VESSA_STANDIN_MESSAGES=" + messages.wstring()});
  // The log is printed if the reader fails to exit with status 0 within 120 s.
  std::optional<DWORD> status = reader.waitForExit(120);
  std::string text = readAll(log);
  ASSERT_EQ(status, std::optional<DWORD>(0)) << text;
  std::vector<std::string> lines = linesOf(text);

  // The environment: the installed runtime, a profile in the config folder.
  std::string profile = vessa::utf8Of((home / ".vessa-reader" / "webview").wstring());
  // Separators become backslashes so the expected profile path matches the form the log line uses.
  for (char& c : profile)
    if (c == '/') c = '\\';
  EXPECT_TRUE(hasLine(
      lines, "environment flag=1 runtime=0 folder=" + profile + " folder-exists=1 options=0"))
      << text;
  // The web view in the frameless 460 x 680 reader window, coloured before the page paints.
  EXPECT_TRUE(hasLine(lines,
                      "controller parent-class=VessaReaderWindow parent-title=Vessa阅读器 "
                      "size=460x680 popup=1 caption=0"))
      << text;
  EXPECT_TRUE(hasLine(lines, "bounds 460x680")) << text;
  EXPECT_TRUE(hasLine(lines, "background FFF5F4F0")) << text;
  EXPECT_TRUE(hasLine(lines, "visible 1")) << text;
  EXPECT_TRUE(hasLine(lines, "setting IsWebMessageEnabled 1")) << text;
  EXPECT_TRUE(hasLine(lines, "setting AreHostObjectsAllowed 0")) << text;
  // The bridge before the page, then the page from its virtual origin.
  EXPECT_TRUE(hasLine(lines, "script bytes=")) << text;
  EXPECT_TRUE(hasLine(lines, "filter https://vessa-reader.invalid/* 0")) << text;
  EXPECT_TRUE(hasLine(lines, "navigate https://vessa-reader.invalid/index.html")) << text;
  // Both indexes start at lines.size(), meaning not seen, and each keeps its first occurrence. If
  // navigate never appears, or neither appears, the ordering check fails.
  size_t script = lines.size(), navigate = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("script ", 0) == 0) {
      script = std::min(script, i);
      EXPECT_EQ(lines[i].substr(lines[i].find(" chrome")), " chrome.webview=1 vessaHost=1");
    }
    if (lines[i].rfind("navigate ", 0) == 0) navigate = std::min(navigate, i);
  }
  EXPECT_LT(script, navigate) << "the page loaded before its bridge was in place";

  // Staying on the page.
  EXPECT_TRUE(hasLine(lines, "navigation https://vessa-reader.invalid/index.html cancel=0"))
      << text;
  EXPECT_TRUE(hasLine(lines, "navigation https://example.com/ cancel=1")) << text;
  EXPECT_TRUE(hasLine(lines, "new-window https://example.com/ handled=1")) << text;

  // The page's files from memory, with the page's security policy.
  EXPECT_TRUE(hasLine(lines,
                      "resource https://vessa-reader.invalid/index.html filtered=1 "
                      "status=200 type=text/html"))
      << text;
  EXPECT_TRUE(hasLine(lines, "page-script /assets/")) << text;
  // Each matching assets line overwrites the flag, so the last script request decides the result.
  bool scriptServed = false;
  for (const std::string& l : lines)
    if (l.rfind("resource https://vessa-reader.invalid/assets/", 0) == 0) {
      scriptServed = l.find("status=200 type=text/javascript") != std::string::npos &&
                     l.find("csp=1") != std::string::npos;
    }
  EXPECT_TRUE(scriptServed) << text;
  EXPECT_TRUE(hasLine(lines,
                      "resource https://vessa-reader.invalid/no-such-file.js filtered=1 "
                      "status=404"))
      << text;
  // A look-alike host that reached the handler anyway gets nothing of the page.
  EXPECT_TRUE(hasLine(lines,
                      "resource https://vessa-reader.invalid.example/index.html "
                      "filtered=0 status=404"))
      << text;
  // A query and fragment on the page's own address still serve index.html.
  EXPECT_TRUE(hasLine(lines,
                      "resource https://vessa-reader.invalid/?a=1#b filtered=1 status=200 "
                      "type=text/html"))
      << text;

  // Calls answered by number; a method's error as the error; what cannot be
  // answered (no number, not a call, another origin) is left alone.
  std::vector<std::string> posted;
  for (const std::string& l : lines)
    if (l.rfind("posted ", 0) == 0) posted.push_back(l.substr(7));
  // Every posted answer to the given id is collected, keeping only its answer member without the
  // final brace. For example, {"id":3,"answer":{}} has a 17-character start, so substr(17, 20 − 17
  // − 1) yields {}.
  auto answerTo = [&](int id) {
    std::string start = "{\"id\":" + std::to_string(id) + ",\"answer\":";
    std::vector<std::string> found;
    for (const std::string& p : posted)
      if (p.rfind(start, 0) == 0)
        found.push_back(p.substr(start.size(), p.size() - start.size() - 1));
    return found;
  };
  // Requiring exactly one answer also catches a call being answered twice.
  ASSERT_EQ(answerTo(1).size(), 1u) << text;
  EXPECT_EQ(answerTo(1)[0].rfind("{\"result\":", 0), 0u) << answerTo(1)[0];
  ASSERT_EQ(answerTo(2).size(), 1u) << text;
  EXPECT_EQ(answerTo(2)[0].rfind("{\"error\":", 0), 0u) << answerTo(2)[0];
  ASSERT_EQ(answerTo(3).size(), 1u) << text;
  EXPECT_EQ(answerTo(3)[0], "{}");
  EXPECT_TRUE(answerTo(4).empty()) << "a message from another origin was answered";
  ASSERT_EQ(answerTo(7).size(), 1u) << text;
  // Call 7 runs after call 3's save, so the loaded settings must already contain fontSize.
  EXPECT_NE(answerTo(7)[0].find("fontSize"), std::string::npos) << answerTo(7)[0];
  // The host's events: hidden by the first toggle, shown by the second.
  std::vector<std::string> events;
  for (const std::string& p : posted)
    if (p.rfind("{\"event\":", 0) == 0) events.push_back(p);
  // Exactly two events, in this order, means each toggle produced one event.
  EXPECT_EQ(events, (std::vector<std::string>{R"({"event":"window:hidden"})",
                                              R"({"event":"window:shown"})"}))
      << text;
  // Everything reached the web view on its own thread.
  EXPECT_FALSE(hasLine(lines, "wrong-thread")) << text;
  EXPECT_TRUE(fs::exists(home / ".vessa-reader" / "settings.json")) << text;

  fs::remove_all(root);
  fs::remove_all(home);
}

// The screen's scale, as Wine takes it from the user's settings at a
// program's start; put back at the end.
class ScaleTest : public RegistryTest {
 protected:
  static constexpr wchar_t kDesktop[] = L"Control Panel\\Desktop";
  // Whether LogPixels existed, and its value, are recorded so TearDown can restore it or delete
  // the value set by the test.
  void SetUp() override {
    RegistryTest::SetUp();
    DWORD size = sizeof saved_;
    hadValue_ = ::RegGetValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", RRF_RT_REG_DWORD, nullptr,
                               &saved_, &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (hadValue_)
      ::RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &saved_,
                        sizeof saved_);
    else
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels");
    RegistryTest::TearDown();
  }
  void setDpi(DWORD dpi) {
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &dpi, sizeof dpi),
        ERROR_SUCCESS);
  }

 private:
  // 96 is kept only as a starting value; if the read fails, hadValue_ is false and the value is
  // deleted instead of restored.
  DWORD saved_ = 96;
  bool hadValue_ = false;
};

TEST_F(ScaleTest, TheWindowOpensAtTheScreensScale) {
  // 144 / 96 = 1.5, so the 460 x 680 window is expected at 690 x 1020.
  setDpi(144);  // 150 %
  fs::path root = freshFolder("scale");
  fs::path folder = runtimeFolder(root, "120.0.1.0", true);
  setVersionFolder(HKEY_CURRENT_USER, kUserKey, folder.wstring());
  fs::path home = freshFolder("home-scale");
  fs::path log = root / "stand-in.log";
  fs::path messages = root / "messages.txt";
  // The only message is Quit, so the reader exits as soon as its window and web view are set up.
  std::ofstream(messages, std::ios::binary) << R"({"id":1,"method":"Quit"})"
                                               "\n";
  Reader reader(home, {L"VESSA_STANDIN_LOG=" + log.wstring(),
                       L"VESSA_STANDIN_MESSAGES=" + messages.wstring()});
  EXPECT_EQ(reader.waitForExit(120), std::optional<DWORD>(0)) << readAll(log);
  std::vector<std::string> lines = linesOf(readAll(log));
  EXPECT_TRUE(hasLine(lines,
                      "controller parent-class=VessaReaderWindow parent-title=Vessa阅读器 "
                      "size=690x1020"))
      << readAll(log);
  EXPECT_TRUE(hasLine(lines, "bounds 690x1020")) << readAll(log);
  fs::remove_all(root);
  fs::remove_all(home);
}

// Waits until the file holds `text`.
bool waitForText(const fs::path& file, const std::string& text, int seconds) {
  // The whole file is re-read every 100 ms until the text appears or the time runs out.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (readAll(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The first reader hides its window through ToggleHide. A second start must show that window again
// and exit with status 0 without creating a web view of its own.
TEST_F(ReaderTest, ASecondStartBringsTheFirstWindowBackAndEnds) {
  fs::path root = freshFolder("second");
  fs::path folder = runtimeFolder(root, "120.0.1.0", true);
  setVersionFolder(HKEY_CURRENT_USER, kUserKey, folder.wstring());
  fs::path home = freshFolder("home-second");
  fs::path log = root / "stand-in.log";
  fs::path messages = root / "messages.txt";
  std::ofstream(messages, std::ios::binary) << R"({"id":1,"method":"ToggleHide"})"
                                               "\n";
  std::vector<std::wstring> variables = {L"VESSA_STANDIN_LOG=" + log.wstring(),
                                         L"VESSA_STANDIN_MESSAGES=" + messages.wstring()};
  Reader first(home, variables);
  // An answer posted for call 1 means the toggle was handled.
  ASSERT_TRUE(waitForText(log, R"(posted {"id":1,)", 120)) << readAll(log);
  ASSERT_NE(readAll(log).find(R"({"event":"window:hidden"})"), std::string::npos) << readAll(log);

  // The same home and variables are used, so both starts share one log.
  Reader second(home, variables);
  EXPECT_EQ(second.waitForExit(60), std::optional<DWORD>(0));
  EXPECT_TRUE(waitForText(log, R"(posted {"event":"window:shown"})", 60)) << readAll(log);
  // Only the first start reached the runtime.
  std::vector<std::string> lines = linesOf(readAll(log));
  // Exactly one environment line means only the first start created a web view.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("environment ", 0) == 0; }),
            1)
      << readAll(log);
  // An empty result means the first reader is still running.
  EXPECT_FALSE(first.waitForExit(0)) << "the first reader ended";
  // Cleanup waits for the first reader: ended here so its folders can go.
  ::TerminateProcess(first.process.hProcess, 0);
  // Waiting here lets the killed process let go of its files before the folders are removed.
  first.waitForExit(30);
  fs::remove_all(root);
  fs::remove_all(home);
}

TEST_F(ReaderTest, ARuntimeThatRefusesToStartIsReported) {
  fs::path root = freshFolder("refusing");
  fs::path folder = runtimeFolder(root, "120.0.1.0", true);
  setVersionFolder(HKEY_CURRENT_USER, kUserKey, folder.wstring());
  fs::path home = freshFolder("home-refused");
  // VESSA_STANDIN_REFUSE=1 is given only in this test. Its case is a runtime that is found but
  // refuses to start, which must still end in a message box and status 1.
  Reader reader(home,
                {L"VESSA_STANDIN_REFUSE=1", L"VESSA_STANDIN_LOG=" + (root / "log").wstring()});
  HWND dialog = waitForDialog(reader.process.dwProcessId, 60);
  ASSERT_NE(dialog, nullptr) << "no message box";
  std::string text = dialogText(dialog);
  EXPECT_NE(text.find("WebView2"), std::string::npos) << text;
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(reader.waitForExit(60), std::optional<DWORD>(1));
  fs::remove_all(root);
  fs::remove_all(home);
}

}  // namespace
