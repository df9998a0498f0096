/*
 * Checks the UTF-8 helpers on hand-picked cases: trimming takes only Unicode white space, each
 * invalid byte becomes one U+FFFD, lower-casing uses simple one-to-one mappings, and
 * appendJsonText writes what vessa::appendJsonString writes for the repaired text.
 */
#include "epub/utf8.h"

#include <gtest/gtest.h>

#include "base/json_text.h"
#include "epub/result_json.h"

namespace epub {
namespace {

// U+200B and U+FEFF are not white space, so they survive the trim, while U+0085, U+1680 and U+2028
// are taken.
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
    // isValidUtf8 must hold exactly for the inputs that replacement leaves unchanged; the
    // surrogate's three bytes give three replacements, not one.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Utf8Test, LowerCasesBySimpleUnicodeMapping) {
  // U+0130 lowers to a bare i and the Kelvin sign to k, each one character for one, while the lone
  // 0xFF byte passes through.
  EXPECT_EQ(toLower("ÀB\u0130\u212A\xFF"), "àbik\xFF");
  EXPECT_EQ(charCount("a中\U0001F600"), 3u);
}

TEST(ResultJsonTest, WritesWhatTheSharedWriterWritesWithOneReplacementPerBadByte) {
  const std::string plain(100, 'A');
  const std::string cases[] = {
      "",
      plain,
      "say \"hi\" \\ <b> & done",
      plain + "\n" + plain + "\t\x01" + plain,
      "中文" + plain + "\u2028" + plain.substr(0, 31) + "<" + plain.substr(0, 32) + ">",
      "[[IMG:data:image/png;base64," + plain + "==]]\n" + "第一章",
      "bad \xE4\xB8 bytes \xFF" + plain,
  };
  for (const std::string& s : cases) {
    std::string got, want;
    appendJsonText(got, s);
    vessa::appendJsonString(want, replaceInvalidBytes(s));
    EXPECT_EQ(got, want) << s;
  }
}

}  // namespace
}  // namespace epub
