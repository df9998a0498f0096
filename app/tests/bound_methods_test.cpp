#include "app/bound_methods.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/app.h"
#include "app/tests/fake_shell.h"
#include "app/tests/temp_home.h"

namespace vessa {
namespace {

class BoundMethodsTest : public ::testing::Test {
 protected:
  BoundMethodsTest() : app_(home_.file(".vessa-reader")) {
    std::filesystem::create_directory(app_.configDir);
  }
  CallOutcome call(std::string_view name, std::string_view args) {
    return callBoundMethod(app_, name, args);
  }

  testing::TempHome home_;
  App app_;
  testing::FakeShell shell_;
};

TEST_F(BoundMethodsTest, TheSurfaceIsExactlyTheTwentyFourMethods) {
  std::vector<std::string_view> expected = {
      "ApplyDisguise",    "CollapseToEdge",  "LoadBookCache",  "LoadBookshelf", "LoadFont",
      "LoadSettings",     "MinimiseWindow",  "OpenBookFile",   "ParseBook",     "Quit",
      "RemoveBookCache",  "RestoreFromEdge", "SaveBookCache",  "SaveBookshelf", "SaveDisguiseIcon",
      "SaveFont",         "SaveSettings",    "SetAlwaysOnTop", "SetBossKey",    "SetBossKeyMouse",
      "SetUiOverlayOpen", "SnapNow",         "StartDrag",      "ToggleHide"};
  EXPECT_EQ(boundMethodNames(), expected);
}

TEST_F(BoundMethodsTest, NamesOutsideTheSurfaceAreRejected) {
  for (const char* name :
       {"startup", "shutdown", "migrateOldBookCache", "saveSettings", "", "Quit "}) {
    SCOPED_TRACE(name);
    CallOutcome out = call(name, "[]");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, std::string("no such method: ") + name);
  }
  // startup would have stored a context; nothing ran.
  EXPECT_EQ(app_.ctx.load(), nullptr);
}

TEST_F(BoundMethodsTest, BadArgumentsAreRejectedWithAClearMessageAndRunNothing) {
  struct Case {
    const char* method;
    const char* args;
    const char* error;
  } cases[] = {
      {"SaveSettings", "[]", "SaveSettings: expected 1 argument, got 0"},
      {"SaveSettings", "[\"a\",\"b\"]", "SaveSettings: expected 1 argument, got 2"},
      {"SaveSettings", "[42]", "SaveSettings: argument 1 must be a string"},
      {"SaveSettings", "[null]", "SaveSettings: argument 1 must be a string"},
      {"SetAlwaysOnTop", "[\"true\"]", "SetAlwaysOnTop: argument 1 must be a boolean"},
      {"SetBossKey", "[true, 1]", "SetBossKey: argument 2 must be a string"},
      {"LoadSettings", "[1]", "LoadSettings: expected 0 arguments, got 1"},
      {"SaveSettings", "{\"0\":\"x\"}", "SaveSettings: arguments must be a JSON array"},
      {"SaveSettings", "[\"x\"", "SaveSettings: arguments must be a JSON array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + c.args);
    CallOutcome out = call(c.method, c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
  }
  EXPECT_FALSE(testing::exists(app_.configDir + "/settings.json"));
}

TEST_F(BoundMethodsTest, ResultsTakeTheirJsonForm) {
  // No result: nothing at all.
  CallOutcome saved = call("SaveSettings", R"(["{\"fontSize\":18,\"q\":\"\u4e2d\"}"])");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_FALSE(saved.result.has_value());

  // Text: a JSON string holding the file's text exactly.
  CallOutcome loaded = call("LoadSettings", "[]");
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(*loaded.result, R"("{\"fontSize\":18,\"q\":\"中\"}")");

  // Bytes that are not UTF-8 still make valid JSON.
  testing::spit(app_.configDir + "/bookshelf.json",
                "a\xff"
                "b");
  EXPECT_EQ(*call("LoadBookshelf", "[]").result,
            "\"a\xEF\xBF\xBD"
            "b\"");

  // Error: a rejection carrying the message.
  CallOutcome bad = call("SaveBookCache", R"(["../x","{}"])");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "invalid book id \"../x\"");

  // ParseBook of anything but an EPUB: no chapters. The host's own JSON goes
  // out as the object it is, not escaped into a string.
  CallOutcome parsed = call("ParseBook", R"(["aGVsbG8=", ".txt"])");
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(*parsed.result, R"({"chapters":[]})");

  // The book's Base64 comes first, then its format: "hello" given as an EPUB
  // is refused as no EPUB at all.
  CallOutcome notZip = call("ParseBook", R"(["aGVsbG8=", ".epub"])");
  ASSERT_TRUE(notZip.ok);
  EXPECT_NE(notZip.result->find("不是有效的 EPUB 文件"), std::string::npos) << *notZip.result;
}

TEST_F(BoundMethodsTest, BrokenSurrogatePairsAreSavedAsTheReplacementCharacter) {
  // Each save method, with a high half alone, a low half alone and a
  // reversed pair: the call succeeds and the file holds U+FFFD for each half.
  const std::string kBroken = R"(x\ud800y\udc00z\udc00\ud800)";
  const std::string kStored = "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD";
  const std::pair<std::string, std::string> saves[] = {
      {"SaveSettings", "[\"" + kBroken + "\"]"},
      {"SaveBookshelf", "[\"" + kBroken + "\"]"},
      {"SaveBookCache", "[\"b1\",\"" + kBroken + "\"]"},
  };
  for (const auto& [method, args] : saves) {
    CallOutcome out = call(method, args);
    EXPECT_TRUE(out.ok) << method << ": " << out.error;
  }
  for (const char* file : {"settings.json", "bookshelf.json", "bookcache/b1.json"})
    EXPECT_EQ(testing::slurp(app_.configDir + "/" + file), kStored) << file;
}

// A cache file that is one JSON object goes out as that object, its bytes
// unchanged; any other text as a string, which the page parses (or fails to)
// as before.
TEST_F(BoundMethodsTest, ACacheFileThatIsOneJsonObjectGoesOutAsThatObject) {
  std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string file;
    bool asObject;
  } cases[] = {
      {R"({"chapters":[{"title":"中","content":"<p>"}],"heights":[1.5]})", true},
      {" \n{ \"chapters\" : [] }\r\n\t", true},
      {"{}", true},
      {"", false},
      {"[1]", false},
      {"\"text\"", false},
      {"{\"chapters\":[]", false},              // cut short
      {"{\"chapters\":[]} x", false},           // something after the object
      {"{\"a\":\"\xff\"}", false},              // not UTF-8
      {"{\"a\":\"tab\there\"}", false},         // a control character in a string
      {std::string("{\"a\":1}\0{", 9), false},  // a NUL inside
      {"{\"a\":" + deep + "}", false},          // nested past the limit
      {"{\"a\":1e400}", false},
  };
  std::filesystem::create_directory(app_.configDir + "/bookcache");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::spit(app_.configDir + "/bookcache/b1.json", c.file);
    CallOutcome out = call("LoadBookCache", R"(["b1"])");
    ASSERT_TRUE(out.ok) << out.error;
    if (c.asObject)
      EXPECT_EQ(*out.result, c.file);
    else
      EXPECT_EQ(out.result->front(), '"') << *out.result;
  }
}

TEST_F(BoundMethodsTest, AMapResultIsAnObjectAndAMissingMapIsNull) {
  app_.setContext(&shell_);
  shell_.dialogAnswer = Result<std::string>::Of("");
  EXPECT_EQ(*call("OpenBookFile", "[]").result, "null");

  testing::spit(home_.file("x.TXT"), "hi");
  shell_.dialogAnswer = Result<std::string>::Of(home_.file("x.TXT"));
  EXPECT_EQ(*call("OpenBookFile", "[]").result, R"({"name":"x.TXT","path":")" +
                                                    home_.file("x.TXT") +
                                                    R"(","format":".TXT","content":"aGk="})");
}

TEST_F(BoundMethodsTest, WindowMethodsAcceptTheirArgumentsAndReportNothing) {
  app_.setContext(&shell_);
  for (auto [name, args] : std::initializer_list<std::pair<const char*, const char*>>{
           {"ApplyDisguise", R"(["wechat","",""])"},
           {"SetAlwaysOnTop", "[true]"},
           {"SetBossKeyMouse", "[false]"},
           {"SetUiOverlayOpen", "[false]"},
           {"SnapNow", "[]"},
           {"StartDrag", "[]"}}) {
    SCOPED_TRACE(name);
    CallOutcome out = call(name, args);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_FALSE(out.result.has_value());
  }
}

TEST_F(BoundMethodsTest, CallsThatNeedTheShellWaitForStartup) {
  shell_.dialogAnswer = Result<std::string>::Of("");
  auto pending = std::async(std::launch::async, [&] { return call("OpenBookFile", "[]"); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Data-store calls do not wait.
  EXPECT_TRUE(call("LoadSettings", "[]").ok);
  app_.setContext(&shell_);
  EXPECT_EQ(*pending.get().result, "null");
}

TEST_F(BoundMethodsTest, QuitAsksTheShellAndEndsTheProcessWithStatusZero) {
  EXPECT_EXIT(
      {
        app_.setContext(&shell_);
        // A call still in progress does not hold Quit back.
        std::thread([&] { call("OpenBookFile", "[]"); }).detach();
        call("Quit", "[]");
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vessa
