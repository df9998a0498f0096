/*
 * Checks that appendJsonText writes exactly what the shared JSON writer writes after invalid UTF-8
 * bytes are replaced, one replacement per bad byte. For valid input, appendValidJsonString must
 * agree as well. The inputs mix quotes, backslashes, HTML characters, control bytes,
 * U+2028/U+2029, invalid sequences and plain runs of 14 to 32 bytes, so special characters land at
 * many offsets around those runs.
 */
#include "epub/result_json.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/json_text.h"
#include "base/utf8.h"

namespace epub {
namespace {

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
      // Escapes and U+2028/U+2029 at every place in and around a run of
      // sixteen, beside other characters that share their lead byte.
      plain.substr(0, 15) + "\u2029" + plain.substr(0, 16) + "“" + plain.substr(0, 17) + "\u2028",
      "天地玄黄宇宙洪荒日月盈昃\"" + plain.substr(0, 14) + "\x7F\x1F" + "…" + "&",
  };
  std::vector<std::string> all(std::begin(cases), std::end(cases));
  // Each special character alone between two 20-byte plain runs, away from the start and the end.
  for (std::string c : {"\"", "\\", "<", ">", "&", "\n", "\x01", "\u2028", "\u2029"}) {
    all.push_back(plain.substr(0, 20) + c + plain.substr(0, 20));
  }
  for (const std::string& s : all) {
    std::string got, want;
    appendJsonText(got, s);
    vessa::appendJsonString(want, vessa::utf8::replaceInvalidBytes(s));
    EXPECT_EQ(got, want) << s;
    // appendValidJsonString is checked only on valid UTF-8 input, so the cases with bad bytes skip
    // it.
    if (!vessa::utf8::isValidUtf8(s)) continue;
    std::string valid;
    vessa::appendValidJsonString(valid, s);
    EXPECT_EQ(valid, want) << s;
  }
}

}  // namespace
}  // namespace epub
