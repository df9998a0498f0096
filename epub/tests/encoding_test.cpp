#include "epub/encoding.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/utf8.h"
#include "epub/tests/corpus.h"
#include "epub/tests/encode_as.h"

using namespace vessa::utf8;

namespace epub {
namespace {

using testing::readCorpusFile;

// Wine's code pages have GBK (936) but no GB18030 table (54936), so on Wine
// the Windows decoder reads four-byte forms, and the GB18030 characters GBK
// leaves out, as U+FFFD. Tests that need them skip there, naming why.
#define SKIP_WITHOUT_GB18030_TABLE()                                              \
  if (decodeGb18030("\x81\x30\x81\x30", nullptr) != "\u0080")                     \
  GTEST_SKIP() << "this system's GB18030 decoder has no four-byte forms (Wine's " \
                  "code pages lack GB18030)"

// "中文小说" in GB18030 and in UTF-8.
const std::string kGbText = "\xD6\xD0\xCE\xC4\xD0\xA1\xCB\xB5";
const std::string kUtf8Text = "中文小说";

TEST(DetectEncodingTest, FindsQuotedDeclarationsInTheFirst1024Bytes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"GBK\"?>", "GBK"},
      {"<meta charset='big5'>", "big5"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"/>", ""},
      {"<?xml encoding = \t 'gb18030'?>", "gb18030"},
      {"<META CHARSET=\"x-gbk\">", "x-gbk"},
      {"<?xml encoding=\"utf 8\"?><meta charset=\"gbk\">", "gbk"},
      {"\xFF\xFE\xD6\xD0 encoding=\"gbk\"", "gbk"},
      {std::string(1000, ' ') + "encoding=\"gbk\"", "gbk"},
      {std::string(1011, ' ') + "encoding=\"gbk\"", ""},
      {"no declaration", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    EXPECT_EQ(detectEncoding(c.in), c.want);
  }
}

TEST(DecodeByLabelTest, KnowsTheGbAndBig5LabelsOnly) {
  for (const char* label :
       {"gbk", " GB2312 ", "x-gbk", "gb18030", "hzgb2312", "x-gb2312", "HZ-GB-2312"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(decodeByLabel(label, kGbText), kUtf8Text);
  }
  // "中文" in Big5.
  for (const char* label : {"big5", "csbig5", "x-big5", "cn-big5", "Big5-HKSCS"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(decodeByLabel(label, "\xA4\xA4\xA4\xE5"), "中文");
  }
  for (const char* label : {"utf-8", "shift_jis", "euc-kr", ""}) {
    EXPECT_EQ(decodeByLabel(label, kGbText), std::nullopt) << label;
  }
}

TEST(DecodersTest, ReplaceWhatTheyCannotMapAndGoOn) {
  bool clean = true;
  // A lone 0x80, a lead byte before a space (kept), and a cut-off sequence.
  EXPECT_EQ(decodeGb18030("a\x80"
                          "b\xD6 c\xD6",
                          &clean),
            "a\uFFFDb\uFFFD c\uFFFD");
  EXPECT_FALSE(clean);
  EXPECT_EQ(decodeBig5("\xA4\xA4\xFF\xA4", &clean), "中\uFFFD\uFFFD");
  EXPECT_FALSE(clean);
}

// Text whose UTF-8 outgrows the room the decoders start with: a run of
// replacements (three bytes for each byte; for GB18030 a lead byte before a
// space, as Windows' code page takes a lone 0x80 for the euro sign) or of
// characters (three for two), short and long.
TEST(DecodersTest, OutputLongerThanTheirFirstRoomComesOutWhole) {
  auto times = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  for (size_t n : {1u, 15u, 16u, 17u, 33u, 100u, 5000u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decodeGb18030(times("\xD6 ", n)), times("\uFFFD ", n));
    EXPECT_EQ(decodeBig5(times("\xFF", n)), times("\uFFFD", n));
    EXPECT_EQ(decodeGb18030(times("\xD6\xD0", n)), times("中", n));
    EXPECT_EQ(decodeBig5(times("\xA4\xA4", n)), times("中", n));
    EXPECT_EQ(decodeBig5(times("\xA4\xA4\xFF", n)), times("中\uFFFD", n));
  }
}

TEST(DecodersTest, DecodeFourByteGb18030Forms) {
  SKIP_WITHOUT_GB18030_TABLE();
  bool clean = false;
  EXPECT_EQ(decodeGb18030("\x81\x30\x81\x30\x90\x30\x81\x30", &clean), "\u0080\U00010000");
  EXPECT_TRUE(clean);
}

TEST(ToUtf8Test, FollowsTheRulesInOrder) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string label_;
    std::string want;
  } cases[] = {
      {"valid UTF-8 declaring gbk stays", kUtf8Text, "gbk", kUtf8Text},
      {"a byte-order mark is kept", "\xEF\xBB\xBFok", "", "\xEF\xBB\xBFok"},
      {"GB18030 declared", kGbText, "gb2312", kUtf8Text},
      {"GB18030 undeclared", kGbText, "", kUtf8Text},
      {"unknown label falls through to GB18030", kGbText, "shift_jis", kUtf8Text},
      {"a short Big5-shaped text keeps GB18030", "\xA4\xA4\xA4\xE5", "",
       decodeGb18030("\xA4\xA4\xA4\xE5")},
      {"undecodable bytes become U+FFFD", "ok\xFF", "", "ok\uFFFD"},
      {"UTF-8 declared, one stray byte", "中\x80文", " UTF-8 ", "中\uFFFD文"},
      {"utf8 declared, a cut-off sequence", "中\xE4\xB8", "utf8", "中\uFFFD\uFFFD"},
      {"GB18030 declared wins over almost UTF-8", "中文\x80", "gbk", decodeGb18030("中文\x80")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(toUtf8(c.bytes, c.label_), c.want);
  }
}

TEST(ToUtf8Test, UndeclaredTextThatIsAlmostUtf8StaysUtf8) {
  // 中 and one stray byte: 0x80 keeps the bytes valid GB18030 (涓…).
  auto text = [](size_t chars, std::string_view stray) {
    std::string out;
    for (size_t i = 0; i < chars; ++i) out += "中";
    return out + std::string(stray);
  };
  struct Case {
    const char* label;
    std::string bytes;
    bool almost;
  } cases[] = {
      {"one stray byte in 10,000 characters", text(10000, "\x80"), true},
      {"one stray byte in 9,999 characters", text(9999, "\x80"), false},
      {"a cut-off sequence counts once", text(10000, "\xE4\xB8"), true},
      {"two in 20,000", "\xFF" + text(20000, "\xFF"), true},
      {"ASCII with a stray byte has no multi-byte text to go by", "abc\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isAlmostUtf8(c.bytes), c.almost);
    std::string want = c.almost ? replaceInvalidBytes(c.bytes) : decodeGb18030(c.bytes);
    EXPECT_EQ(toUtf8(c.bytes, ""), want);
  }
}

TEST(ToUtf8Test, TheCorpusLegacyNovelsAreNowhereNearAlmostUtf8) {
  SKIP_WITHOUT_CORPUS();
  EXPECT_FALSE(isAlmostUtf8(readCorpusFile("txt/zh-Hans_hongloumeng.gb18030.txt")));
  EXPECT_FALSE(isAlmostUtf8(readCorpusFile("txt/zh-Hant_xiyouji_pg.big5.txt")));
}

// The Big5 and GB18030 novels of the corpus cut into pieces of the size of a
// chapter file.
std::vector<std::string> pieces(const std::string& bytes, size_t size) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = std::min(bytes.size(), start + size);
    // Cut at a line feed so no character is split.
    size_t nl = bytes.find('\n', end);
    end = nl == std::string::npos ? bytes.size() : nl + 1;
    out.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return out;
}

// Four novels for the Big5-shape shortcuts: two in Big5, Simplified Chinese
// in GB18030 (most of it GB2312, which Big5 decodes cleanly into nonsense)
// and Traditional Chinese in GBK. Empty bytes where the corpus lacks a file.
struct Novel {
  const char* what;
  std::string bytes;
  bool isBig5;
};

std::vector<Novel> chineseNovels() {
  std::string traditional = readCorpusFile("txt/zh-Hant_shuihuzhuan_pg.txt");
  if (traditional.empty()) return {};
  return {
      {"Big5", readCorpusFile("txt/zh-Hant_xiyouji_pg.big5.txt"), true},
      {"another novel in Big5", encodeAs("BIG5", traditional), true},
      {"Simplified Chinese in GB18030", readCorpusFile("txt/zh-Hans_hongloumeng.gb18030.txt"),
       false},
      {"Traditional Chinese in GBK", encodeAs("GBK", traditional), false},
  };
}

TEST(ToUtf8Test, UndeclaredBig5ChaptersReadAsBig5) {
  SKIP_WITHOUT_CORPUS();
  std::string big5 = readCorpusFile("txt/zh-Hant_xiyouji_pg.big5.txt");
  ASSERT_FALSE(big5.empty());
  std::string expected = decodeBig5(big5);
  EXPECT_NE(expected.find("第一回"), std::string::npos);
  int asBig5 = 0, total = 0;
  for (size_t size : {2000u, 20000u}) {
    for (const std::string& piece : pieces(big5, size)) {
      if (isValidUtf8(piece)) continue;
      ++total;
      std::string markup = "<html><body><p>" + piece + "</p></body></html>";
      asBig5 += toUtf8(markup, "") == "<html><body><p>" + decodeBig5(piece) + "</p></body></html>";
    }
  }
  // Every chapter-sized piece of Traditional text is recognised.
  EXPECT_EQ(asBig5, total);
  EXPECT_EQ(toUtf8(big5, ""), expected);
}

TEST(DetectionSampleTest, APieceOfTheStartAndOneOfTheMiddleCutBetweenCharacters) {
  // "中文" in Big5 between line feeds: the only bytes a cut may follow.
  std::string line = "\n";
  for (int i = 0; i < 301; ++i) line += "\xA4\xA4\xA4\xE5";
  std::string text;
  while (text.size() < 40000) text += line;
  std::string sample = detectionSample(text);
  EXPECT_LT(sample.size(), 8 * 1024u);
  EXPECT_GT(sample.size(), 2 * 1024u);
  EXPECT_EQ(text.substr(0, sample.size() / 2), sample.substr(0, sample.size() / 2));
  bool clean = false;
  decodeBig5(sample, &clean);
  EXPECT_TRUE(clean);
  // Small texts, and texts with nowhere to cut, are shown whole.
  EXPECT_EQ(detectionSample(line), line);
  std::string uncut(40000, '\xA4');
  EXPECT_EQ(detectionSample(uncut), uncut);
}

TEST(ToUtf8Test, TextTheDetectorCallsBig5ButBig5CannotDecodeIsGb18030) {
  SKIP_WITHOUT_CORPUS();
  SKIP_WITHOUT_GB18030_TABLE();
  std::string big5 = readCorpusFile("txt/zh-Hant_xiyouji_pg.big5.txt").substr(0, 20000);
  big5 = big5.substr(0, big5.rfind('\n') + 1);
  ASSERT_TRUE(detectorSaysBig5(big5));
  ASSERT_EQ(toUtf8(big5, ""), decodeBig5(big5));
  // 0x81 0x40 is GB18030 (丂) but no Big5 character.
  std::string mixed = big5 + "\x81\x40";
  ASSERT_TRUE(detectorSaysBig5(mixed));
  EXPECT_EQ(toUtf8(mixed, ""), decodeGb18030(mixed));
}

TEST(ToUtf8Test, NoGb18030TextChanges) {
  SKIP_WITHOUT_CORPUS();
  std::string gb = readCorpusFile("txt/zh-Hans_hongloumeng.gb18030.txt");
  ASSERT_FALSE(gb.empty());
  EXPECT_EQ(toUtf8(gb, ""), decodeGb18030(gb));
  for (size_t size : {200u, 2000u, 20000u}) {
    for (const std::string& piece : pieces(gb, size)) {
      ASSERT_EQ(toUtf8(piece, ""), decodeGb18030(piece)) << piece.size();
    }
  }
}

TEST(ToUtf8Test, AfterABig5ChapterOnlyTextOfPlainlyBig5ShapeIsTakenForBig5) {
  SKIP_WITHOUT_CORPUS();
  std::vector<Novel> novels = chineseNovels();
  ASSERT_EQ(novels.size(), 4u);
  for (const Novel& c : novels) ASSERT_FALSE(c.bytes.empty()) << c.what;
  for (const Novel& c : novels) {
    ASSERT_GT(c.bytes.size(), 100000u) << c.what;
    int plain = 0, total = 0;
    for (size_t size : {300u, 2000u, 20000u}) {
      for (const std::string& piece : pieces(c.bytes.substr(0, c.bytes.find('\n', 400000)), size)) {
        if (isValidUtf8(piece)) continue;
        bool plainly = big5ShapeOf(detectionSample(piece)).plainlyBig5();
        if (size >= 2000) {
          ++total;
          plain += plainly;
        }
        BookCharset book{.lastWasBig5 = true};
        std::string text = toUtf8(std::string(piece), "", &book);
        // Big5 of plain shape is read as Big5 (anything else as the detector
        // says), and no other text is read as Big5.
        std::string expected = !c.isBig5 ? decodeGb18030(piece)
                               : plainly ? decodeBig5(piece)
                                         : toUtf8(piece, "");
        ASSERT_TRUE(text == expected) << c.what << ", a piece of " << piece.size() << " bytes";
        EXPECT_EQ(book.lastWasBig5, text == decodeBig5(piece)) << c.what;
      }
    }
    if (c.isBig5) {
      // Every piece of chapter size shows the shape plainly.
      EXPECT_EQ(plain, total) << c.what;
    } else {
      EXPECT_EQ(plain, 0) << c.what;
    }
  }
  // Below kPlainBig5MinPairs characters the shape proves nothing.
  std::string few;
  for (size_t i = 0; i + 1 < kPlainBig5MinPairs; ++i) few += "\xA4\x40";
  EXPECT_FALSE(big5ShapeOf(few).plainlyBig5());
  EXPECT_TRUE(big5ShapeOf(few + "\xA4\x40").plainlyBig5());
  EXPECT_FALSE(big5ShapeOf(few + "\xA4\x40\x80").ok);
}

// The mirror: after a chapter read as GB18030, text that plainly lacks
// Big5's shape is GB18030 without the detector, and every piece of Big5 is
// still read as the detector says.
TEST(ToUtf8Test, AfterAGb18030ChapterOnlyTextPlainlyWithoutBig5ShapeSkipsTheDetector) {
  SKIP_WITHOUT_CORPUS();
  std::vector<Novel> novels = chineseNovels();
  ASSERT_EQ(novels.size(), 4u);
  for (const Novel& c : novels) ASSERT_FALSE(c.bytes.empty()) << c.what;
  for (const Novel& c : novels) {
    int plainlyNot = 0, total = 0;
    for (size_t size : {300u, 2000u, 20000u}) {
      for (const std::string& piece : pieces(c.bytes.substr(0, c.bytes.find('\n', 400000)), size)) {
        if (isValidUtf8(piece)) continue;
        if (size >= 2000) {
          ++total;
          plainlyNot += big5ShapeOf(detectionSample(piece)).plainlyNotBig5();
        }
        BookCharset book{.lastWasGb18030 = true};
        std::string text = toUtf8(std::string(piece), "", &book);
        ASSERT_TRUE(text == toUtf8(piece, ""))
            << c.what << ", a piece of " << piece.size() << " bytes";
        EXPECT_EQ(book.lastWasGb18030, text != decodeBig5(piece)) << c.what;
      }
    }
    if (c.isBig5) {
      EXPECT_EQ(plainlyNot, 0) << c.what;
    } else if (std::string_view(c.what).starts_with("Simplified")) {
      // GB2312 text mostly skips the detector.
      EXPECT_GT(plainlyNot * 2, total) << c.what;
    }
  }
  std::string few;
  for (size_t i = 0; i + 1 < kPlainBig5MinPairs; ++i) few += "\xD6\xD0";
  EXPECT_FALSE(big5ShapeOf(few).plainlyNotBig5());
  EXPECT_TRUE(big5ShapeOf(few + "\xD6\xD0").plainlyNotBig5());
  EXPECT_FALSE(big5ShapeOf(few + "\xA4\x40").plainlyNotBig5());
}

}  // namespace
}  // namespace epub
