#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vessa::utf8 {
namespace {

TEST(Utf8Test, TrimTakesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" \t\r\n\f\vx ", "x"},
      {"\u3000\u00A0x\u3000", "x"},
      {"\u2003\u205F\u1680\u0085x\u2028\u2029\u202F", "x"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      {"\u3000", ""},
      {"a b", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(Utf8Test, EachInvalidByteBecomesOneReplacementCharacter) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"ok", "ok"},
      {"caf\xE9!", "caf\uFFFD!"},
      {"\xE4\xB8", "\uFFFD\uFFFD"},
      {"\xE4\xB8\xAD\xFF\xC0\x80", "中\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceInvalidBytes(c.in), c.want) << c.in;
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Utf8Test, LowerCasesBySimpleUnicodeMapping) {
  EXPECT_EQ(toLower("ÀB\u0130\u212A\xFF"), "àbik\xFF");
  EXPECT_EQ(charCount("a中\U0001F600"), 3u);
}

}  // namespace
}  // namespace vessa::utf8
