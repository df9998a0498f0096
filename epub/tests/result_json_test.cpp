#include "epub/result_json.h"

#include <gtest/gtest.h>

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
  };
  for (const std::string& s : cases) {
    std::string got, want;
    appendJsonText(got, s);
    vessa::appendJsonString(want, vessa::utf8::replaceInvalidBytes(s));
    EXPECT_EQ(got, want) << s;
  }
}

}  // namespace
}  // namespace epub
