// Every EPUB of the shared corpus, real books no one here wrote.
#include "epub/tests/corpus.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>

#include "base/base64.h"
#include "epub/parse_book.h"
#include "epub/tests/zip_builder.h"

namespace epub {
namespace {

struct Parsed {
  std::vector<std::pair<std::string, std::string>> chapters;  // title, content
  std::string error;
};

Parsed parseFile(const std::string& name) {
  std::string bytes = testing::readCorpusFile("epub/" + name);
  std::string json = parseBook(vessa::base64Encode(bytes), ".epub");
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  Parsed p;
  EXPECT_FALSE(doc.HasParseError()) << name;
  if (doc.HasParseError() || !doc.IsObject()) return p;
  auto it = doc.MemberBegin();
  EXPECT_EQ(std::string(it->name.GetString()), "chapters");
  EXPECT_EQ(std::string((it + 1)->name.GetString()), "error");
  p.error = doc["error"].GetString();
  if (doc["chapters"].IsArray()) {
    for (const auto& c : doc["chapters"].GetArray()) {
      p.chapters.emplace_back(c["title"].GetString(), c["content"].GetString());
    }
  }
  return p;
}

// Each line of each chapter is trimmed and not empty; markers stand alone.
void expectCleanLines(const std::string& name, const std::string& content, size_t& pictures) {
  size_t start = 0;
  while (start <= content.size()) {
    size_t nl = content.find('\n', start);
    std::string line = content.substr(start, nl == std::string::npos ? nl : nl - start);
    EXPECT_FALSE(line.empty()) << name;
    EXPECT_EQ(line.find('\r'), std::string::npos) << name;
    if (!line.empty()) {
      EXPECT_NE(line.front(), ' ') << name;
      EXPECT_NE(line.back(), ' ') << name;
    }
    size_t marker = line.find("[[IMG:");
    if (marker != std::string::npos) {
      ++pictures;
      EXPECT_EQ(marker, 0u) << name;
      EXPECT_TRUE(line.starts_with("[[IMG:data:image/") && line.ends_with("]]")) << name;
      EXPECT_NE(line.find(";base64,"), std::string::npos) << name;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

TEST(CorpusTest, EveryEpubParsesIntoItsSpinesChapters) {
  SKIP_WITHOUT_CORPUS();
  struct Book {
    const char* file;  // the file's name, or the start of it
    size_t chapters;
    size_t pictures;  // every picture of the spine's files that exists in the archive
    const char* firstTitle;
    const char* lastTitle;
  } books[] = {
      // Only line taken as the title: one chapter with empty text.
      {"bmaupin-minimal-v2.epub", 1, 0, "This is a paragraph.", "This is a paragraph."},
      {"bmaupin-minimal-v3.epub", 1, 0, "This is a paragraph.", "This is a paragraph."},
      {"bmaupin-basic-v3plus2.epub", 3, 1, "Your title here", "Guilty Looks Enter Tree Beers"},
      // Chapter files titled with the book's title take their headings'
      // (Alice, Moby-Dick, the Arabic book's text chapter).
      {"epubjs-alice.epub", 13, 28, "Cover", "Alice's Evidence"},
      // 3 spine files, one of them only navigation.
      {"idpf-childrens-literature.epub", 2, 1, "Children's Literature",
       "Section IV: FAIRY STORIES—MODERN FANTASTIC TALES"},
      {"idpf-cole-voyage-of-life.epub", 10, 9, "The Voyage of Life", "Cultural significance"},
      // The IDPF's EPUB 3.0 document itself: 11 spine files, the table of
      // contents navigation only; its first title runs on past "EPUB 3.0".
      {"idpf-epub30-", 10, 10, "EPUB 3.0", "EPUB 3 Changes from EPUB 2.0.1"},
      {"idpf-haruko-html-jpeg.epub", 13, 12, "ハルコさんの彼氏",
       "About this document/この文書について"},
      {"idpf-hefty-water.epub", 1, 0, "Hefty Water", "Hefty Water"},
      // 16 spine files with non-ASCII names; the table of contents is navigation only.
      {"idpf-kusamakura-japanese-vertical-writing.epub", 15, 2, "表紙", "後付"},
      {"idpf-moby-dick.epub", 144, 2, "Moby-Dick", "Contents"},
      {"idpf-regime-anticancer-arabic.epub", 3, 2, "السرطان من  للوقاية الصحيح الغذائي  النظام",
       "الفصل الثاني"},
      {"idpf-trees.epub", 3, 0, "Tree Canvas", "Classification"},
      // One chapter titled as the book keeps that title.
      {"idpf-wasteland.epub", 1, 0, "The Waste Land", "The Waste Land"},
      {"se-arthur-conan-doyle_the-adventures-of-sherlock-holmes.epub", 16, 3, "Titlepage",
       "Uncopyright"},
  };
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::corpusDir() / "epub")) {
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto book = std::find_if(std::begin(books), std::end(books),
                             [&](const Book& b) { return name.starts_with(b.file); });
    ASSERT_NE(book, std::end(books)) << "a corpus book without expectations";
    ++seen;
    Parsed p = parseFile(name);
    EXPECT_EQ(p.error, "");
    ASSERT_EQ(p.chapters.size(), book->chapters);
    // Titles as the books begin them.
    EXPECT_TRUE(p.chapters.front().first.starts_with(book->firstTitle)) << p.chapters.front().first;
    EXPECT_EQ(p.chapters.back().first, book->lastTitle);
    size_t pictures = 0;
    for (const auto& [title, content] : p.chapters) {
      if (!content.empty()) expectCleanLines(name, content, pictures);
    }
    EXPECT_EQ(pictures, book->pictures);
  }
  EXPECT_EQ(seen, std::size(books)) << "corpus folder missing or incomplete";
}

TEST(CorpusTest, TextReadsInSpineOrder) {
  SKIP_WITHOUT_CORPUS();
  Parsed moby = parseFile("idpf-moby-dick.epub");
  ASSERT_GT(moby.chapters.size(), 10u);
  size_t last = 0;
  // Every chapter file is titled "Moby-Dick"; the chapters are named by their
  // headings, which leave the text.
  for (size_t i = 0; i < moby.chapters.size(); ++i) {
    const std::string& t = moby.chapters[i].first;
    EXPECT_FALSE(moby.chapters[i].second.starts_with("Chapter ")) << t;
    if (!t.starts_with("Chapter ")) continue;
    size_t n = std::stoul(t.substr(8));
    EXPECT_EQ(n, last + 1);
    last = n;
  }
  EXPECT_EQ(last, 135u);
  Parsed holmes = parseFile("se-arthur-conan-doyle_the-adventures-of-sherlock-holmes.epub");
  ASSERT_GT(holmes.chapters.size(), 3u);
  EXPECT_EQ(holmes.chapters[2].first, "A Scandal in Bohemia");
  EXPECT_NE(holmes.chapters[2].second.find("To Sherlock Holmes she is always"), std::string::npos);
}

// A chapter file cut from a corpus novel, without any charset declaration.
std::string chapterFile(const std::string& novel, size_t from, size_t size) {
  size_t start = novel.rfind('\n', from) + 1;
  size_t end = novel.find('\n', start + size);
  return "<html><body><p>" + novel.substr(start, end - start) + "</p></body></html>";
}

TEST(CorpusTest, UndeclaredBig5ChaptersReadAndGb18030ChaptersStay) {
  SKIP_WITHOUT_CORPUS();
  std::string big5 = testing::readCorpusFile("txt/zh-Hant_xiyouji_pg.big5.txt");
  std::string utf8 = testing::readCorpusFile("txt/zh-Hant_xiyouji_pg.txt");
  std::string gb = testing::readCorpusFile("txt/zh-Hans_hongloumeng.gb18030.txt");
  std::string gbUtf8 = testing::readCorpusFile("txt/zh-Hans_hongloumeng.txt");
  ASSERT_TRUE(!big5.empty() && !utf8.empty() && !gb.empty() && !gbUtf8.empty());
  size_t big5At = big5.find("\xB2\xC4\xA4\x40\xA6\x5E");  // 第一回
  size_t gbAt = gb.find("\xB5\xDA\xD2\xBB\xBB\xD8");      // 第一回
  ASSERT_NE(big5At, std::string::npos);
  ASSERT_NE(gbAt, std::string::npos);
  std::string book = testing::makeEpubBase64({
      {"big5.xhtml", "<title>Big5</title>" + chapterFile(big5, big5At, 3000)},
      {"gb.xhtml", "<title>GB</title>" + chapterFile(gb, gbAt, 3000)},
      {"x.xhtml", "<title>3</title><p>third, so nothing is split</p>"},
  });
  Parsed p;
  {
    std::string json = parseBook(book, ".epub");
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    ASSERT_FALSE(doc.HasParseError());
    for (const auto& c : doc["chapters"].GetArray()) {
      p.chapters.emplace_back(c["title"].GetString(), c["content"].GetString());
    }
  }
  ASSERT_EQ(p.chapters.size(), 3u);
  // Both read as the UTF-8 editions of the same novels, line for line.
  auto expectLinesIn = [](const std::string& content, const std::string& edition) {
    size_t start = 0;
    for (int i = 0; i < 20; ++i) {
      size_t nl = content.find('\n', start);
      if (nl == std::string::npos) break;
      std::string line = content.substr(start, nl - start);
      EXPECT_NE(edition.find(line), std::string::npos) << line;
      start = nl + 1;
    }
    EXPECT_GT(start, 0u);
  };
  EXPECT_NE(p.chapters[0].second.find("第一回"), std::string::npos);
  expectLinesIn(p.chapters[0].second, utf8);
  EXPECT_NE(p.chapters[1].second.find("第一回"), std::string::npos);
  expectLinesIn(p.chapters[1].second, gbUtf8);
}

}  // namespace
}  // namespace epub
