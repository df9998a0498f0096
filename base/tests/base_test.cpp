#include <gtest/gtest.h>

#include <cstring>

#include "base/base64.h"
#include "base/json_raw.h"
#include "base/json_text.h"

namespace vessa {
namespace {

TEST(Base64Test, DecodesStandardBase64AndSkipsLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zm\n9v\n", "foo"},
      {"Zg=\n=", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = base64Decode(c.in);
    ASSERT_TRUE(r.ok()) << r.status.message();
    EXPECT_EQ(r.value, c.out);
    if (!strchr(c.in, '\n')) {
      EXPECT_EQ(base64Encode(c.out), c.in);
    }
  }
}

TEST(Base64Test, RejectsEverythingElse) {
  for (const char* in : {"Zg", "Zg=", "Zm9", "Z===", "Zm9v YmFy",
                         "Zm9v-_==", "Zg==Zg==", "Zh==", "Zm9=", "Zm9v\t", "=", "Zm9vYmFy="}) {
    SCOPED_TRACE(in);
    auto r = base64Decode(in);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.status.message().find("illegal base64 data at input byte"), std::string::npos);
  }
}

TEST(JsonTextTest, StringsAreValidJsonForAnyBytes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s\n\t\x01", "\"q\\\"b\\\\s\\n\\t\\u0001\""},
      {"中文", "\"中文\""},
      {"<a&b>", "\"\\u003ca\\u0026b\\u003e\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE4\xB8", "\"\xEF\xBF\xBD\""},                              // cut-off sequence: one U+FFFD
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {std::string("\0", 1), "\"\\u0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(JsonRawTest, KeepsEachMemberValueExactlyAsWritten) {
  std::string text =
      " {\"a\" :  [1, 2 ] ,\"b\":\"x\\\"y\",\"c\":{\"d\":{}},\"e\":-1.5e3,\"\\u0041\":null}  ";
  auto members = parseRawObjectMembers(text);
  ASSERT_TRUE(members);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& m : *members) got.emplace_back(m.key, std::string(m.value));
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "[1, 2 ]"}, {"b", "\"x\\\"y\""}, {"c", "{\"d\":{}}"}, {"e", "-1.5e3"}, {"A", "null"}};
  EXPECT_EQ(got, want);
}

TEST(JsonRawTest, AnythingButOneObjectIsRefused) {
  for (const char* text : {"", "[]", "1", "{", "{\"a\":1}{}", "{\"a\":1,}", "{a:1}", "{} x"}) {
    EXPECT_FALSE(parseRawObjectMembers(text)) << text;
  }
  EXPECT_TRUE(parseRawObjectMembers("{}"));
}

}  // namespace
}  // namespace vessa
