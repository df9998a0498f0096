/*
 * Checks the UTF-8 helpers in two ways: against fixed cases, and against a reference that reads
 * the text one sequence at a time with sequenceLength. The areas covered are trimming of Unicode
 * white space, the replacement and validity verdicts for malformed bytes, lower-casing and
 * character counting. The sweep places each sequence at every offset near the sixteen-byte steps
 * of the fast scan, so the fast path and the byte-by-byte path must give the same answers.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vessa::utf8 {
namespace {

// U+200B and U+FEFF do not count as white space here, so a text bounded by them comes back whole.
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
    // The text is valid exactly when replacement leaves it unchanged.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.want) << c.in;
  }
}

// Sequences valid and not, at every place against the sixteen-byte ASCII
// steps, between ASCII, between Chinese characters and at the end: the
// same verdicts and replacements as taking the text one sequence at a time.
TEST(Utf8Test, ValidityAndReplacementAgreeWithSequenceBySequence) {
  auto oneAtATime = [](std::string_view s) {
    std::string out;
    bool valid = true;
    for (size_t i = 0; i < s.size();) {
      size_t n = sequenceLength(s, i);
      // A refused lead byte becomes one replacement and the scan resumes at the next byte, which
      // is the per-byte rule replaceInvalidBytes is held to.
      if (n == 0) {
        valid = false;
        out += "\uFFFD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
    }
    return std::make_pair(valid, out);
  };
  const char* sequences[] = {
      "\xE0\xA0\x80",
      "\xE0\x9F\x80",
      "\xED\x9F\xBF",
      "\xED\xA0\x80",
      "\xEF\xBF\xBF",
      "\xE4\xB8",
      "\xE4\xB8\x41",
      "\xE4\x41",
      "\xE4",
      "\xC2\x80",
      "\xC1\xBF",
      "\x80",
      "\xFF",
      "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF0\x8F\xBF\xBF",
      "\xE4\xB8\xAD\xE4",
      "\xE4\xB8\xAD\xE4\xB8",
  };
  for (const char* seq : sequences) {
    for (const char* around : {"a", "中", ""}) {
      for (size_t before = 0; before <= 20; ++before) {
        std::string text;
        while (text.size() < before) text += around[0] ? around : "a";
        text += seq;
        for (const std::string& after :
             {std::string(), std::string(around) + "bcdefghijklmnopqrstu"}) {
          std::string t = text + after;
          SCOPED_TRACE(::testing::PrintToString(t));
          auto [valid, replaced] = oneAtATime(t);
          EXPECT_EQ(isValidUtf8(t), valid);
          EXPECT_EQ(replaceInvalidBytes(t), replaced);
        }
      }
    }
  }
}

TEST(Utf8Test, LowerCasesBySimpleUnicodeMapping) {
  // U+0130 and the Kelvin sign lower to plain i and k, and the invalid byte 0xFF is copied
  // unchanged.
  EXPECT_EQ(toLower("ÀB\u0130\u212A\xFF"), "àbik\xFF");
  EXPECT_EQ(charCount("a中\U0001F600"), 3u);
}

}  // namespace
}  // namespace vessa::utf8
