#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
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

// Lengths around the decoder's groups of four and eight symbols: every byte
// value comes back, and a stray symbol anywhere is reported where it stands.
TEST(Base64Test, RoundTripsAndFindsAStraySymbolAtEveryPlace) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 97 + 13);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::string encoded = base64Encode(bytes.substr(0, n));
    auto r = base64Decode(encoded);
    ASSERT_TRUE(r.ok()) << n;
    EXPECT_EQ(r.value, bytes.substr(0, n));
    std::string appended = "x";
    appendBase64(appended, bytes.substr(0, n));
    EXPECT_EQ(appended, "x" + encoded);
    for (size_t at = 0; at < encoded.size() && encoded[at] != '='; ++at) {
      std::string bad = encoded;
      bad[at] = '*';
      auto failed = base64Decode(bad);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.status.message(), "illegal base64 data at input byte " + std::to_string(at));
    }
  }
}

// Inputs large enough to be encoded a piece at a time: the same text as
// pieces encoded one by one, and it decodes back.
TEST(Base64Test, LargeInputsEncodeAsTheirPiecesDo) {
  std::string bytes;
  for (int i = 0; bytes.size() < 300002; ++i) bytes += static_cast<char>(i * 131 + i / 7);
  for (size_t n : {49151u, 49152u, 49153u, 49154u, 100001u, 300002u}) {
    std::string_view in = std::string_view(bytes).substr(0, n);
    std::string expected = "x";
    for (size_t at = 0; at < n; at += 3 * 1000) expected += base64Encode(in.substr(at, 3 * 1000));
    std::string appended = "x";
    appendBase64(appended, in);
    ASSERT_EQ(appended, expected) << n;
    auto r = base64Decode(std::string_view(appended).substr(1));
    ASSERT_TRUE(r.ok()) << n;
    EXPECT_TRUE(r.value == in) << n;
  }
}

// Every byte value at places the vector loops and the scalar code each
// reach: only the alphabet decodes.
TEST(Base64Test, EveryByteOutsideTheAlphabetIsRefused) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  while (text.size() < 64) text += alphabet;
  text.resize(64);
  for (int c = 0; c < 256; ++c) {
    for (size_t at : {0u, 5u, 15u, 16u, 31u, 40u, 63u}) {
      std::string t = text;
      if (c == '\r' || c == '\n') {
        // Line breaks are skipped: one put between symbols changes nothing.
        t.insert(at, 1, static_cast<char>(c));
        auto r = base64Decode(t);
        ASSERT_TRUE(r.ok()) << c << " at " << at;
        EXPECT_EQ(base64Encode(r.value), text);
        continue;
      }
      t[at] = static_cast<char>(c);
      auto r = base64Decode(t);
      bool ok = alphabet.find(static_cast<char>(c)) != std::string::npos;
      ASSERT_EQ(r.ok(), ok) << c << " at " << at;
      if (ok) {
        EXPECT_EQ(base64Encode(r.value), t);
      }
    }
  }
}

// Plain Base64 is read a piece at a time: every piece of every text decodes
// to the same bytes as the whole text; any other text is not plain, and
// whether it decodes at all is base64Decode's to say.
TEST(Base64Test, PlainTextDecodesAnyPieceOnItsOwn) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 89 + i / 5);
  std::vector<std::string> plain = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg=="};
  for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 95u, 96u, 97u, 300u}) {
    plain.push_back(base64Encode(bytes.substr(0, n)));
  }
  for (const std::string& text : plain) {
    SCOPED_TRACE(text);
    std::optional<size_t> size = plainBase64Size(text);
    auto whole = base64Decode(text);
    ASSERT_TRUE(size.has_value());
    ASSERT_TRUE(whole.ok());
    ASSERT_EQ(*size, whole.value.size());
    for (size_t from = 0; from <= *size; ++from) {
      for (size_t n = 0; from + n <= *size; ++n) {
        // Exactly n bytes of room, with guards either side.
        std::string out(n + 2, '#');
        decodePlainBase64(text, from, n, out.data() + 1);
        ASSERT_EQ(out, "#" + whole.value.substr(from, n) + "#") << from << "+" << n;
      }
    }
  }
}

TEST(Base64Test, OnlyPlainTextIsPlain) {
  std::string longText = base64Encode(std::string(150, 'v'));  // 200 symbols
  std::vector<std::string> other = {
      "Zm9vYm\r\n", "Zm\n9vYmF\n", "\r\n\r\n", "Zg=\n", "Zm9",  "Zm9v YmF", "Zm9v*mFy",
      "Zh==",       "Zm9=",        "Zg==Zg==", "====",  "Zg=A", "Z===",
  };
  // A symbol outside the alphabet, or a line break, anywhere in a long text:
  // the vector loop's blocks, their edges and the scalar rest.
  for (size_t at : {0u, 31u, 32u, 63u, 64u, 100u, 127u, 128u, 191u, 195u, 196u, 199u}) {
    for (char c : {'*', '\n', '=', '\0', '\x80'}) {
      std::string t = longText;
      t[at] = c;
      other.push_back(t);
    }
  }
  for (const std::string& text : other) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(plainBase64Size(text).has_value());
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
      // Runs longer than sixteen bytes, broken by each kind of byte.
      {std::string(20, 'a') + "<" + std::string(20, 'b'),
       "\"" + std::string(20, 'a') + "\\u003c" + std::string(20, 'b') + "\""},
      {std::string(17, 'a') + "\x7F\x1F" + std::string(17, 'b'),
       "\"" + std::string(17, 'a') + "\x7F\\u001f" + std::string(17, 'b') + "\""},
      {"中文中文中文\xFF中文\xE2\x80\xA9“中文”\xE4\xB8",
       "\"中文中文中文\xEF\xBF\xBD中文\\u2029“中文”\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;

  // Each escaped character inside a run of sixteen, for both writers.
  const std::pair<std::string, std::string> escapes[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},        {"<", "\\u003c"},
      {">", "\\u003e"},    {"&", "\\u0026"},      {"\n", "\\n"},
      {"\x01", "\\u0001"}, {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"},
  };
  const std::string run(20, 'a');
  for (const auto& [in, escaped] : escapes) {
    std::string any, valid;
    appendJsonString(any, run + in + run);
    appendValidJsonString(valid, run + in + run);
    EXPECT_EQ(any, "\"" + run + escaped + run + "\"") << in;
    EXPECT_EQ(valid, any) << in;
  }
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

TEST(JsonRawTest, HalvesOfSurrogatePairsAloneBecomeTheReplacementCharacter) {
  // What JSON.stringify writes for strings with broken pairs; whole pairs,
  // other escapes and an escaped backslash before "u" stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\udc00")", R"("\ufffd")"},
      {R"("a\uDBFFb")", R"("a\ufffdb")"},
      {R"("\udc00\ud800")", R"("\ufffd\ufffd")"},  // reversed
      {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")"},
      {R"("\ud83d\ude00 \u4e2d \n \\ud800 \\\ud800")",
       R"("\ud83d\ude00 \u4e2d \n \\ud800 \\\ufffd")"},
      {R"("\ud800\u00e9")", R"("\ufffd\u00e9")"},
      {R"("\ud80)", R"("\ud80)"},  // cut short: not an escape of ours to mend
  };
  for (const auto& [in, want] : cases) {
    std::string text = in;
    mendLoneSurrogateEscapes(text.data(), text.size());
    EXPECT_EQ(text, want) << in;
  }
  // A request holding them parses, and its values are still the input's own.
  std::string request = R"({"method":"SaveSettings","args":["\ud800 \udc00"]})";
  auto members = parseRawObjectMembers(request);
  ASSERT_TRUE(members);
  EXPECT_EQ((*members)[1].value, R"(["\ud800 \udc00"])");
}

TEST(JsonRawTest, NestingIsReadWithoutRecursionUpToItsLimit) {
  auto nested = [](int levels) {  // the root object counts as one level
    return "{\"a\":" + std::string(size_t(levels - 1), '[') + std::string(size_t(levels - 1), ']') +
           "}";
  };
  bool tooDeep = true;
  EXPECT_TRUE(parseRawObjectMembers(nested(kMaxJsonDepth), &tooDeep));
  EXPECT_FALSE(tooDeep);
  for (int levels : {kMaxJsonDepth + 1, 105000, 1000000}) {
    SCOPED_TRACE(levels);
    EXPECT_FALSE(parseRawObjectMembers(nested(levels), &tooDeep));
    EXPECT_TRUE(tooDeep);
  }
  // Unclosed, as a hostile text would be.
  EXPECT_FALSE(parseRawObjectMembers("{\"a\":" + std::string(1000000, '['), &tooDeep));
  EXPECT_TRUE(tooDeep);
  EXPECT_FALSE(parseRawObjectMembers("{\"a\":[}", &tooDeep));
  EXPECT_FALSE(tooDeep);
}

}  // namespace
}  // namespace vessa
