/*
 * Unit tests for the title helpers behind the EPUB parse: placeholder detection, taking a title
 * from a chapter's first line, removing that line, naming by file name, recognising heading lines,
 * and splitting long chapters at headings through maybeSplitChapters and splitLongChapter. The
 * expected values fix the limits: 25 characters for a title line, 18 for a heading's tail, 200 and
 * 500 for a preamble, and 1,000 and 2,000 for splitting.
 */
#include "epub/titles.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "epub/xhtml.h"

using namespace vessa::utf8;

namespace epub {
namespace {

// Matching ignores surrounding ASCII and Unicode spaces (U+3000, U+00A0) and case, including the
// forms U+0130 and the Kelvin sign. "chapter" may carry digits, but not a letter after them, a
// number word, or an ideographic space before the digits.
TEST(PlaceholderTitleTest, NoTitleLookalikes) {
  for (const char* t : {"",
                        "  ",
                        "Cover",
                        "  TOC  ",
                        "Chapter 7",
                        "chapter",
                        "CHAPTER12",
                        "Part 3",
                        "INDEX",
                        "page",
                        "section  2",
                        "未命名",
                        "未知",
                        "无标题",
                        "目录",
                        "版权信息",
                        "Table Of Contents",
                        "\u3000contents\u00A0",
                        "\u0130ndex",
                        "UN\u212ANOWN",
                        "Untitled",
                        "UNTITLED",
                        "copyright"}) {
    EXPECT_TRUE(isPlaceholderTitle(t)) << t;
  }
  for (const char* t : {"第七章", "Chapter Seven", "Chapter 7a", "cover page", "toc1",
                        "chapter\u30007", "Prologue"}) {
    EXPECT_FALSE(isPlaceholderTitle(t)) << t;
  }
}

TEST(ExtractTitleFromTextTest, TakesTheFirstNonBlankLineByTheRules) {
  const std::string twentyFive = "一二三四五六七八九十一二三四五六七八九十一二三四五";
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"numbered heading with a tail up to the stop", "第十二章 雨夜。他推开门\n正文",
       "第十二章 雨夜"},
      {"compound heading, full-width comma is no stop", "第一卷 风起 第三章 相遇，天色已晚\nx",
       "第一卷 风起 第三章 相遇，天色已晚"},
      {"compound tail cut at 12 characters", "第一卷第二章一二三四五六七八九十一二三四",
       "第一卷第二章 一二三四五六七八九十一二"},
      {"compound heading after text is not compound",
       "前言 第一卷 第二章 很长很长很长很长的一行文字啊",
       "前言 第一卷 第二章 很长很长很长很长的一"},
      {"named section alone", "序章\n正文", "序章"},
      {"named section with a tail", "楔子：开端！后面", "楔子 ：开端"},
      {"heading tail cut at 18", "第1章 一二三四五六七八九十一二三四五六七八九十",
       "第1章 一二三四五六七八九十一二三四五六七八"},
      {"full-width digits and spaces", "第\u3000１２\u3000回 相会", "第\u3000１２\u3000回 相会"},
      {"heading not at the start: a plain short line", "这是第一章", "这是第一章"},
      {"front matter word", "Copyright 2020 by someone who wrote a very long line here",
       "Copyright"},
      {"front matter is case-sensitive",
       "COPYRIGHT 2020 by someone who wrote a very long line here", std::nullopt},
      {"目录 with more", "目录 一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",
       "目录"},
      {"first non-blank line only", "\n  \n\u3000\n  短标题  \n第一章 x", "短标题"},
      {"25 characters", twentyFive, twentyFive},
      {"26 characters", twentyFive + "六", std::nullopt},
      {"blank text", " \n\u3000", std::nullopt},
      {"heading with only a stop after it", "第三回。", "第三回"},
  };
  // extractTitleFromText returns nullopt when no line qualifies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(extractTitleFromText(c.text), c.want);
  }
}

// A chapter that begins with a picture is titled as if the picture's line
// were no title: the parse relies on it and never builds the marker to ask.
TEST(ExtractTitleFromTextTest, APictureMarkerIsNeverATitle) {
  // For every mime these names give and for varied bytes, a picture marker is never a title, even
  // with a heading line after it.
  for (const char* file : {"a.jpg", "a.png", "a.gif", "a.bmp", "a.webp", "a.svg", "a.bin"}) {
    for (std::string bytes : {std::string("x"), std::string("\0\0\0"), std::string(90, '\xFF')}) {
      std::string marker = pictureMarker(mimeFromExt(file), bytes);
      EXPECT_EQ(extractTitleFromText(marker), std::nullopt) << marker;
      EXPECT_EQ(extractTitleFromText(marker + "\n第一章 风起"), std::nullopt) << marker;
    }
  }
}

// The first line equal to the title after trimming goes, with one adjoining line break, wherever
// it stands; later copies, lines that only begin with the title, an empty title or no match leave
// the text unchanged.
TEST(RemoveFirstLineTest, RemovesOnlyAnExactTrimmedLine) {
  EXPECT_EQ(removeFirstLine("序章\n正文\n序章", "序章"), "正文\n序章");
  EXPECT_EQ(removeFirstLine("第十二章 雨夜。他推开门\n正文", "第十二章 雨夜"),
            "第十二章 雨夜。他推开门\n正文");
  EXPECT_EQ(removeFirstLine("a\nb", ""), "a\nb");
  EXPECT_EQ(removeFirstLine("only", "only"), "");
  EXPECT_EQ(removeFirstLine("a\n 序章 \nb", "序章"), "a\nb");
  EXPECT_EQ(removeFirstLine("a\nb\n序章", "序章"), "a\nb");
  EXPECT_EQ(removeFirstLine("a\n\n序章\n", "序章"), "a\n\n");
  EXPECT_EQ(removeFirstLine("a\nb", "c"), "a\nb");
}

// The folders go, and .xhtml, .html and .htm endings are stripped in any case, twice for
// b.html.html; other endings such as .txt and .xml stay, and a path ending in a slash gives an
// empty name.
TEST(GuessTitleTest, FromTheFileName) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"OEBPS/Text/Chapter01.XHTML", "chapter01"},
      {"Chapter01.txt", "Chapter01.txt"},
      {"a/b.html.html", "b"},
      {"a/b.htm", "b"},
      {"b.xml.xhtml", "b.xml"},
      {"dir/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(guessTitle(c.path), c.want) << c.path;
}

// A heading may have at most 18 characters of tail, 33 are cut back and 34 rejected. Between 第 and
// 章 there may be 38 characters but not 39. A sentence running past a stop such as 。 or ？ is
// rejected, while a closing 」 or ? only ends the tail.
TEST(ChapterTitleLineTest, HeadingLines) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  } cases[] = {
      {"第两章 回家", "第两章 回家"},
      {"第一百二十回 " + std::string(33, 'x'), "第一百二十回 " + std::string(18, 'x')},
      // Body text that begins like a heading: too long, or running into a
      // sentence (a line of 红楼梦, 31 characters).
      {"第一百二十回 " + std::string(34, 'x'), std::nullopt},
      {"第四回中既将薛家母子在荣府内寄居等事略已表明，此回则暂不能写矣．", std::nullopt},
      {"第十二章 雨夜。他推开门", std::nullopt},
      {"第十二章 是谁？他问", std::nullopt},
      {"第十二章 是谁？」", "第十二章 是谁"},
      {"第六十二回  憨湘云醉眠芍药茵?呆香菱情解石榴裙", "第六十二回 憨湘云醉眠芍药茵"},
      {"第x" + std::string(37, 'y') + "章", "第x" + std::string(37, 'y') + "章"},
      {"第x" + std::string(38, 'y') + "章", std::nullopt},
      {"尾声", "尾声"},
      {"他说第一章", std::nullopt},
      {"第一天", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(isChapterTitleLine(c.line), c.want) << c.line;
}

// Exactly n characters of text, line feeds included: lines of 49 characters.
std::string filler(size_t n) {
  std::string out;
  // A line feed takes every fiftieth place except the last, so filler(100) is 49 字, a line feed,
  // and 50 字.
  for (size_t i = 0; i < n; ++i) out += (i % 50 == 49 && i + 1 != n) ? "\n" : "字";
  return out;
}

// Keeps only the titles, for comparing a split's result in one line.
std::vector<std::string> titles(const std::vector<Chapter>& chapters) {
  std::vector<std::string> out;
  for (const Chapter& c : chapters) out.push_back(c.title);
  return out;
}

// The first heading comes after a preamble of k 前 characters. Under 200 it is merged into the
// first chapter, from 200 to 499 it no longer starts that chapter, and from 500 it becomes a
// chapter of its own under the original title 书.
TEST(SplitTest, PreambleBoundaries) {
  std::string body =
      "第一章\n" + filler(1600) + "\n第二章\n" + filler(1600) + "\n第三章\n" + filler(1600);
  struct Case {
    size_t preamble;
    std::vector<std::string> titles;
    bool merged;
  } cases[] = {
      {120, {"第一章", "第二章", "第三章"}, true},
      {199, {"第一章", "第二章", "第三章"}, true},
      {200, {"第一章", "第二章", "第三章"}, false},
      {300, {"第一章", "第二章", "第三章"}, false},
      {499, {"第一章", "第二章", "第三章"}, false},
      {500, {"书", "第一章", "第二章", "第三章"}, false},
      {800, {"书", "第一章", "第二章", "第三章"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preamble);
    std::string preamble;
    for (size_t i = 0; i < c.preamble; ++i) preamble += "前";
    auto out = maybeSplitChapters({{"书", preamble + "\n" + body}});
    EXPECT_EQ(titles(out), c.titles);
    // With four titles the first is the preamble chapter, so the checks move to out[1].
    size_t first = c.titles.size() == 4 ? 1 : 0;
    EXPECT_EQ(out[first].content.starts_with(preamble + "\n"), c.merged);
    EXPECT_EQ(out[first].content.ends_with(filler(1600)), true);
    if (c.titles.size() == 4) {
      EXPECT_EQ(out[0].content, preamble);
    }
  }
}

TEST(SplitTest, SizeAndCountBoundaries) {
  // 第一章\n (4 characters), filler(n - 10), \n第二章\n (5) and 尾 (1) add up to exactly n characters.
  auto chapterOf = [](size_t n) { return "第一章\n" + filler(n - 10) + "\n第二章\n" + "尾"; };
  ASSERT_EQ(charCount(chapterOf(1000)), 1000u);
  // A chapter below 1000 characters is never split, even in a long book.
  auto out = maybeSplitChapters({{"A", chapterOf(999)}, {"B", chapterOf(1500)}});
  EXPECT_EQ(titles(out), (std::vector<std::string>{"A", "第一章", "第二章"}));
  out = maybeSplitChapters({{"A", chapterOf(1000)}, {"B", chapterOf(1000)}});
  EXPECT_EQ(titles(out), (std::vector<std::string>{"第一章", "第二章", "第一章", "第二章"}));
  // 2000 characters in all is enough, 1999 is not.
  out = maybeSplitChapters({{"A", chapterOf(1000)}, {"B", filler(1000)}});
  EXPECT_EQ(titles(out), (std::vector<std::string>{"第一章", "第二章", "B"}));
  out = maybeSplitChapters({{"A", chapterOf(1000)}, {"B", filler(999)}});
  EXPECT_EQ(titles(out), (std::vector<std::string>{"A", "B"}));
  // Below 2000 characters in all, or three chapters: unchanged.
  out = maybeSplitChapters({{"A", chapterOf(1000)}, {"B", "x"}});
  EXPECT_EQ(titles(out), (std::vector<std::string>{"A", "B"}));
  out = maybeSplitChapters({{"A", chapterOf(3000)}, {"B", chapterOf(3000)}, {"C", "x"}});
  EXPECT_EQ(titles(out), (std::vector<std::string>{"A", "B", "C"}));
  // An empty book gives an empty list.
  EXPECT_TRUE(maybeSplitChapters({}).empty());
}

TEST(SplitTest, HeadingsWithoutTextAndSingleHeadings) {
  std::string long1 = filler(1500);
  // A heading followed directly by the next yields no piece.
  auto out = splitLongChapter("书", "第一章\n第二章\n" + long1 + "\n第三章\n尾");
  EXPECT_EQ(titles(out), (std::vector<std::string>{"第二章", "第三章"}));
  // The first piece's preamble then runs up to its own heading.
  EXPECT_EQ(out[0].content, "第一章\n" + long1);
  // One heading under a placeholder title: only the text after it is kept.
  out = splitLongChapter("cover", "前文\n第五章 归来\n" + long1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "第五章 归来");
  EXPECT_EQ(out[0].content, long1);
  // ...unless the heading is the last line.
  std::string text = long1 + "\n第五章";
  // With its only heading as the last line, the chapter is returned unchanged, its empty title
  // included.
  out = splitLongChapter("", text);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "");
  EXPECT_EQ(out[0].content, text);
  // One heading under a real title is split normally, preamble rules and all.
  out = splitLongChapter("书", "前文\n第五章\n" + long1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "第五章");
  EXPECT_EQ(out[0].content, "前文\n" + long1);
  // No heading: a placeholder title takes the first line's title.
  out = splitLongChapter("toc", "短标题\n" + long1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].title, "短标题");
  EXPECT_EQ(out[0].content, long1);
  // A real title with no heading in the text keeps the chapter whole under that title.
  out = splitLongChapter("书", long1);
  EXPECT_EQ(titles(out), (std::vector<std::string>{"书"}));
}

}  // namespace
}  // namespace epub
