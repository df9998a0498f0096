/*
 * Tests parseBook end to end by building an EPUB in memory with ZipBuilder or makeEpubBase64,
 * encoding it as Base64, and comparing the JSON text that comes back, mostly byte for byte. The
 * cases cover the format gate, the error text of each failing step, spine order with its skips and
 * repeats, the byte budgets on inflated entries and on the answer, how each chapter gets its title
 * and how titles shared across the book are handled, character-set detection, picture chapters,
 * and parses run on several threads at once. The helpers error and parseTitled build an expected
 * failure answer and turn a real answer back into title/content pairs.
 */
#include "epub/parse_book.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <thread>

#include "base/base64.h"
#include "epub/tests/zip_builder.h"

namespace epub {
namespace {

using testing::EpubFile;
using testing::incompressibleBytes;
using testing::makeEpubBase64;
using testing::ZipBuilder;

// Turns ZIP bytes from ZipBuilder into the Base64 text that parseBook takes.
std::string b64(const std::string& bytes) { return vessa::base64Encode(bytes); }

// Builds the exact failure answer, with chapters null and the text inserted unescaped, so the text
// must hold no quote or backslash; error("x") gives {"chapters":null,"error":"x"}.
std::string error(std::string_view text) {
  return std::string(R"({"chapters":null,"error":")") + std::string(text) + "\"}";
}

// Points the reader at OEBPS/content.opf, so every href in the OPFs below resolves against OEBPS/.
const char* const kContainer =
    "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
// The smallest useful package: one manifest item c for c.xhtml, listed once in the spine.
const char* const kOneChapterOpf =
    "<package><manifest><item id='c' href='c.xhtml'/></manifest>"
    "<spine><itemref idref='c'/></spine></package>";

// Any format other than exactly ".epub" (another case, no dot, a trailing space, empty) gets an
// empty chapters array with no error member. The non-Base64 call shows that the content is not
// even decoded then.
TEST(ParseBookTest, OnlyTheExactFormatEpubIsParsed) {
  std::string book = makeEpubBase64({{"c.xhtml", "<p>x</p><p>y</p>"}});
  for (const char* format : {".EPUB", ".txt", "epub", ".epub ", ""}) {
    EXPECT_EQ(parseBook(book, format), R"({"chapters":[]})") << format;
  }
  EXPECT_EQ(parseBook("not base64 at all", ".txt"), R"({"chapters":[]})");
  // With ".epub" the first paragraph becomes the title and the rest the content, and a success
  // carries an empty error member.
  EXPECT_EQ(parseBook(book, ".epub"), R"({"chapters":[{"title":"x","content":"y"}],"error":""})");
}

// Returns a copy with one character overwritten, used to damage a book's Base64 at a chosen
// offset.
std::string withSymbolAt(std::string text, size_t at, char symbol) {
  text[at] = symbol;
  return text;
}

// The cases run in the order of the steps that reject them: Base64 decoding, ZIP recognition,
// finding the OPF, reading it, reading its spine, and finding chapter text. Each case expects the
// exact error answer of its step.
TEST(ParseBookTest, EveryErrorTextInTheOrderOfItsStep) {
  const std::string book = makeEpubBase64({{"c.xhtml", "<p>x</p>"}});
  struct Case {
    const char* label;
    std::string base64;
    const char* error;
  } cases[] = {
      {"bad Base64", "UEsDBA=!", "文件解码失败"},
      {"space inside Base64", "UEsD BA==", "文件解码失败"},
      // A book whose Base64 is damaged where no read would reach, or cut
      // short: the whole text is judged, not only the pieces read.
      {"a book's Base64 damaged in its middle", withSymbolAt(book, book.size() / 2, '*'),
       "文件解码失败"},
      {"a book's Base64 with padding in its middle", withSymbolAt(book, book.size() / 2, '='),
       "文件解码失败"},
      {"a book's Base64 cut inside a group", book.substr(0, book.size() - 1), "文件解码失败"},
      {"not a ZIP", b64("hello, world"), "不是有效的 EPUB 文件"},
      {"empty content", "", "不是有效的 EPUB 文件"},
      {"no container, no .opf", b64(ZipBuilder().add("mimetype", "application/epub+zip").bytes()),
       "找不到 OPF 元数据"},
      {"container names a missing OPF",
       b64(ZipBuilder().add("META-INF/container.xml", kContainer).add("other.opf", "x").bytes()),
       "无法读取 OPF"},
      {"empty OPF",
       b64(ZipBuilder()
               .add("META-INF/container.xml", kContainer)
               .add("OEBPS/content.opf", "")
               .bytes()),
       "无法读取 OPF"},
      {"unreadable OPF",
       b64(ZipBuilder()
               .add("META-INF/container.xml", kContainer)
               .add("OEBPS/content.opf", kOneChapterOpf, {.badCrc = true})
               .bytes()),
       "无法读取 OPF"},
      {"OPF without spine",
       b64(ZipBuilder()
               .add("META-INF/container.xml", kContainer)
               .add("OEBPS/content.opf", "<package><manifest/></package>")
               .bytes()),
       "EPUB 无有效章节"},
      {"OPF rejected before its first itemref",
       b64(ZipBuilder()
               .add("META-INF/container.xml", kContainer)
               .add("OEBPS/content.opf", "<package><spine><<itemref idref='c'/></spine>")
               .bytes()),
       "EPUB 无有效章节"},
      {"all spine files empty",
       makeEpubBase64({{"a.xhtml", ""}, {"b.xhtml", "<html><head><title>T</title></head></html>"}}),
       "EPUB 解析后无正文内容"},
      {"spine ids without files",
       b64(ZipBuilder()
               .add("META-INF/container.xml", kContainer)
               .add("OEBPS/content.opf", kOneChapterOpf)
               .bytes()),
       "EPUB 解析后无正文内容"},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test output, since the same assertion runs for every row.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseBook(c.base64, ".epub"), error(c.error));
  }
}

// Base64 wrapped with CRLF every 76 characters must give the same answer as unwrapped text, while
// a space inside it is still a decode failure.
TEST(ParseBookTest, Base64LineBreaksAreIgnored) {
  std::string book = makeEpubBase64({{"c.xhtml", "<p>x</p>"}});
  std::string wrapped;
  // Every slice, the last included, is followed by "\r\n", so the text also ends in a line break.
  for (size_t i = 0; i < book.size(); i += 76) wrapped += book.substr(i, 76) + "\r\n";
  EXPECT_EQ(parseBook(wrapped, ".epub"), parseBook(book, ".epub"));
}

// The spine is walked in order. An unknown idref, a manifest item with no file and a file with a
// blank body are dropped, the #start fragment of an href is ignored, and a repeated idref gives
// its chapter again: two, nothing, gone, one, blank, two becomes Two, One, Two.
TEST(ParseBookTest, FollowsTheSpineWithItsSkipsAndRepeats) {
  std::string opf =
      "<package><manifest>"
      "<item id='one' href='text/ch1.xhtml#start'/>"
      "<item id='two' href='text/ch2.xhtml'/>"
      "<item id='gone' href='text/none.xhtml'/>"
      "<item id='blank' href='text/blank.xhtml'/>"
      "</manifest><spine>"
      "<itemref idref='two'/><itemref idref='nothing'/><itemref idref='gone'/>"
      "<itemref idref='one'/><itemref idref='blank'/><itemref idref='two'/>"
      "</spine></package>";
  std::string zip = ZipBuilder()
                        .add("META-INF/container.xml", kContainer)
                        .add("OEBPS/content.opf", opf)
                        .add("OEBPS/text/ch1.xhtml", "<title>One</title><body><p>1</p></body>")
                        .add("OEBPS/text/ch2.xhtml", "<title>Two</title><body><p>2</p></body>")
                        .add("OEBPS/text/blank.xhtml", "<title>Blank</title><body> </body>")
                        .bytes();
  // Each title comes from the file's <title>, so the one paragraph stays as the content.
  EXPECT_EQ(parseBook(b64(zip), ".epub"),
            R"({"chapters":[{"title":"Two","content":"2"},{"title":"One","content":"1"},)"
            R"({"title":"Two","content":"2"}],"error":""})");
}

TEST(ParseBookTest, ABookThatInflatesBeyondTheBudgetIsRefused) {
  // One chapter of 400 KB listed four times: read once, repeated three
  // times, each repeat paid for.
  std::string opf =
      "<package><manifest><item id='big' href='big.xhtml'/></manifest><spine>"
      "<itemref idref='big'/><itemref idref='big'/><itemref idref='big'/><itemref idref='big'/>"
      "</spine></package>";
  // 400 << 10 is 409,600 letters, so four listings count about 1.6 MiB: over the 1 MiB budget and
  // under the 2 MiB one.
  std::string body = "<body><p>" + std::string(400 << 10, 'x') + "</p></body>";
  std::string zip = ZipBuilder()
                        .add("META-INF/container.xml", kContainer)
                        .add("OEBPS/content.opf", opf)
                        .add("OEBPS/big.xhtml", body)
                        .bytes();
  std::string refused = R"({"chapters":null,"error":"EPUB 内容过大，无法读取"})";
  EXPECT_EQ(parseBook(b64(zip), ".epub", 1 << 20), refused);
  std::string whole = parseBook(b64(zip), ".epub", 2 << 20);
  size_t chapters = 0;
  // Counts chapters by their "title" keys; ++at moves past each match so the next find goes on
  // from there.
  for (size_t at = 0; (at = whole.find("\"title\"", at)) != std::string::npos; ++at) ++chapters;
  EXPECT_EQ(chapters, 4u);
}

// The relative paths ../i.png from text/a.xhtml and i.png from b.xhtml both resolve to
// OEBPS/i.png. Three showings of 307,200 bytes are 921,600 bytes, over the 800 KiB budget and
// under 1 MiB.
TEST(ParseBookTest, APictureShownAgainIsTheSameMarkerAndPaidForEachTime) {
  // One 300 KB picture, shown twice in one chapter and once in another
  // chapter of another folder: read once, each showing paid for.
  std::string opf =
      "<package><manifest><item id='a' href='text/a.xhtml'/><item id='b' href='b.xhtml'/>"
      "</manifest><spine><itemref idref='a'/><itemref idref='b'/></spine></package>";
  std::string zip =
      ZipBuilder()
          .add("META-INF/container.xml", kContainer)
          .add("OEBPS/content.opf", opf)
          .add("OEBPS/text/a.xhtml",
               "<body><p>1</p><img src='../i.png'/><p>2</p><img src='../i.png'/></body>")
          .add("OEBPS/b.xhtml", "<body><p>3</p><img src='i.png'/></body>")
          .add("OEBPS/i.png", std::string(300 << 10, 'p'))
          .bytes();
  EXPECT_EQ(parseBook(b64(zip), ".epub", 800 << 10), error("EPUB 内容过大，无法读取"));
  std::string whole = parseBook(b64(zip), ".epub", 1 << 20);
  // A picture comes out as [[IMG:data:<mime>;base64,<its bytes>]], the mime here following the
  // .png name.
  std::string marker = "[[IMG:data:image/png;base64," + b64(std::string(300 << 10, 'p')) + "]]";
  // Pictures and paragraphs are separate lines joined by line feeds, written \n in the JSON; the
  // first paragraph of each chapter is taken out as its title.
  EXPECT_EQ(whole, R"({"chapters":[{"title":"1","content":")" + marker + R"(\n2\n)" + marker +
                       R"("},{"title":"3","content":")" + marker + R"("}],"error":""})");
}

TEST(ParseBookTest, BooksNoRealBookIsLikeAreRefusedAsTooLarge) {
  // The spine lists one file `times` times.
  auto book = [](const std::string& chapter, int times, ZipBuilder::Options options = {}) {
    std::string opf = "<package><manifest><item id='c' href='c.xhtml'/></manifest><spine>";
    for (int i = 0; i < times; ++i) opf += "<itemref idref='c'/>";
    opf += "</spine></package>";
    ZipBuilder zip;
    zip.add("META-INF/container.xml", kContainer).add("OEBPS/content.opf", opf);
    zip.add("OEBPS/c.xhtml", chapter, options);
    return b64(zip.bytes());
  };
  // 1,536,000 copies of one letter deflate to very little, which gives the high inflation ratio
  // the first two cases need.
  const std::string oneLetter = "<p>" + std::string(1500 << 10, 'x') + "</p>";
  // 921,600 letters per listing: one listing on its own is small, but 1,000 listings add up to
  // nearly 900 MB.
  const std::string underFloor = "<p>" + std::string(900 << 10, 'x') + "</p>";
  // Letters, as a chapter's text, that deflate hardly shrinks.
  std::string incompressible = incompressibleBytes(1 << 20);
  // Keeps the random bytes spread over 26 letters so the chapter is plain text, which deflate can
  // pack to no better than about 4.7 bits a letter.
  for (char& ch : incompressible) ch = char('a' + (unsigned char)ch % 26);
  struct Case {
    const char* label;
    std::string base64;
    // Passed to parseBook as its third argument, the inflate budget.
    uint64_t budget;
  } cases[] = {
      // 1,000 times a chapter that inflates 1,000-fold.
      {"inflation ratio of a bomb", book(oneLetter, 1000), kMaxArchiveBytes},
      {"inflation ratio, the size understated", book(oneLetter, 1, {.declaredSize = 100}),
       kMaxArchiveBytes},
      // Each time counted: from the declared sizes before anything is read,
      // and, where they lie, from the answer as it grows.
      {"a chapter listed 1,000 times", book(underFloor, 1000), kMaxArchiveBytes},
      {"the same, its size understated", book(underFloor, 1000, {.declaredSize = 10}),
       kMaxArchiveBytes},
      {"an entry declared 3 GiB", book("<p>x</p>", 1, {.declaredSize = 0xC0000000}),
       kMaxArchiveBytes},
      {"entries that fit no budget, stored",
       book(incompressible, 3, {.method = ZipBuilder::Method::kStored}), 2 << 20},
  };
  const std::string refused = R"({"chapters":null,"error":"EPUB 内容过大，无法读取"})";
  // The label follows the failure message so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(parseBook(c.base64, ".epub", c.budget), refused) << c.label;
  // Within the budget the same stored book is read, each repeat included.
  std::string fits =
      parseBook(book(incompressible, 3, {.method = ZipBuilder::Method::kStored}), ".epub", 4 << 20);
  // Three stored copies of 1 MiB are 3 MiB: refused at 2 MiB and read at 4 MiB. On failure, the
  // last 40 characters of the answer are shown.
  EXPECT_TRUE(fits.ends_with(R"(],"error":""})")) << fits.substr(fits.size() - 40);
}

// An entry declaring more than kMaxEntryBytes is left out on its own, without failing the book.
// The big chapter disappears, the <img> pointing at big.png leaves no marker, and a and b are
// still read; both a size just over the cap and a 3 GiB size are tried.
TEST(ParseBookTest, AFileDeclaredBeyondTheEntryCapIsLeftOutAndTheRestRead) {
  // A chapter and a picture that declare more than one entry may hold
  // (stored as a few bytes: nothing is inflated) between two chapters.
  std::string opf =
      "<package><manifest><item id='a' href='a.xhtml'/><item id='big' href='big.xhtml'/>"
      "<item id='b' href='b.xhtml'/></manifest>"
      "<spine><itemref idref='a'/><itemref idref='big'/><itemref idref='b'/></spine></package>";
  // 0xC0000000 is 3 GiB, more than any 32-bit signed size can hold.
  for (uint64_t declared : {kMaxEntryBytes + 1, uint64_t(0xC0000000)}) {
    SCOPED_TRACE(declared);
    // declaredSize is signed 64-bit, which holds both declared sizes exactly.
    ZipBuilder::Options huge{.declaredSize = int64_t(declared)};
    std::string zip =
        ZipBuilder()
            .add("META-INF/container.xml", kContainer)
            .add("OEBPS/content.opf", opf)
            .add("OEBPS/a.xhtml",
                 "<title>一</title><body><p>甲</p><img src='big.png'/><p>乙</p></body>")
            .add("OEBPS/big.xhtml", "<title>大</title><body><p>大</p></body>", huge)
            .add("OEBPS/big.png", "\x89PNG\r\n\x1A\n", huge)
            .add("OEBPS/b.xhtml", "<title>二</title><body><p>丙</p></body>")
            .bytes();
    // The dropped picture leaves no empty line, so 甲 and 乙 are joined by a single line feed.
    EXPECT_EQ(parseBook(b64(zip), ".epub"),
              R"({"chapters":[{"title":"一","content":"甲\n乙"},{"title":"二","content":"丙"}],)"
              R"("error":""})");
  }
}

// The fourth argument caps the answer itself. Fifty listings of 102,400 letters make about
// 5,120,000 bytes of answer: refused under a 4 MiB cap and complete under 6 MiB, while the inflate
// budget stays at kMaxArchiveBytes.
TEST(ParseBookTest, ABookWhoseAnswerWouldPassItsCapIsRefusedAsTooLarge) {
  // One chapter of 100 KB listed 50 times: about 5 MB of answer from a file
  // that inflates to 100 KB, every listing counted.
  std::string opf = "<package><manifest><item id='c' href='c.xhtml'/></manifest><spine>";
  for (int i = 0; i < 50; ++i) opf += "<itemref idref='c'/>";
  opf += "</spine></package>";
  std::string zip = ZipBuilder()
                        .add("META-INF/container.xml", kContainer)
                        .add("OEBPS/content.opf", opf)
                        .add("OEBPS/c.xhtml", "<p>" + std::string(100 << 10, 'x') + "</p>")
                        .bytes();
  EXPECT_EQ(parseBook(b64(zip), ".epub", kMaxArchiveBytes, 4 << 20),
            error("EPUB 内容过大，无法读取"));
  std::string whole = parseBook(b64(zip), ".epub", kMaxArchiveBytes, 6 << 20);
  size_t chapters = 0;
  for (size_t at = 0; (at = whole.find("\"title\"", at)) != std::string::npos; ++at) ++chapters;
  EXPECT_EQ(chapters, 50u);
  // The answer must also be closed with an empty error member, showing it was not cut off at the
  // cap.
  EXPECT_TRUE(whole.ends_with(R"(],"error":""})"));
}

// With no container.xml, the OPF is found by its extension in any case (BOOK.OPF), and its hrefs
// resolve from the folder it sits in, here the top. Items and itemrefs are read even with no
// manifest or spine elements around them.
TEST(ParseBookTest, OpfFoundByExtensionWithTheFolderAtTheTop) {
  std::string zip =
      ZipBuilder()
          .add("BOOK.OPF", "<package><item id='c' href='c.xhtml'/><itemref idref='c'/></package>")
          .add("c.xhtml", "<p>hello</p><p>world</p>")
          .bytes();
  EXPECT_EQ(parseBook(b64(zip), ".epub"),
            R"({"chapters":[{"title":"hello","content":"world"}],"error":""})");
  // A chapter whose only line becomes its title is kept, empty.
  zip = ZipBuilder()
            .add("BOOK.OPF", "<package><item id='c' href='c.xhtml'/><itemref idref='c'/></package>")
            .add("c.xhtml", "<p>hello</p>")
            .bytes();
  // The only line becomes the title, and the chapter is still kept with empty content.
  EXPECT_EQ(parseBook(b64(zip), ".epub"),
            R"({"chapters":[{"title":"hello","content":""}],"error":""})");
}

TEST(ParseBookTest, TitleRulesPerChapter) {
  // Thirty letters in one line, longer than the 25 characters a line may have to be taken as a
  // title.
  const std::string longLine(30, 'w');
  struct Case {
    const char* label;
    std::string file;
    std::string data;
    std::string title;
    std::string content;
  } cases[] = {
      {"placeholder title, heading line kept", "a.xhtml",
       "<title>Cover</title><body><p>第十二章 雨夜。他推开门</p><p>x</p></body>", "第十二章 雨夜",
       "第十二章 雨夜。他推开门\nx"},
      {"no title: the first line becomes it and goes", "a.xhtml",
       "<body><p>序章</p><p>正文</p></body>", "序章", "正文"},
      {"placeholder kept when nothing is found", "a.xhtml",
       "<title>目录</title><body><p>" + longLine + "</p></body>", "目录", longLine},
      {"no title and nothing found: the file name", "Text/Chapter01.XHTML",
       "<body><p>" + longLine + "</p></body>", "chapter01", longLine},
      {"a file that is only a picture", "p.xhtml", "<body><img src='i.png'/></body>", "p",
       "[[IMG:data:image/png;base64," + b64("PNG") + "]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case is a one-chapter book; i.png is left out of the spine, so it can be reached only
    // through an <img>.
    std::string book = makeEpubBase64({{c.file, c.data}, {"i.png", "PNG", /*inSpine=*/false}});
    std::string json = std::string(R"({"chapters":[{"title":")") + c.title + R"(","content":")";
    // Line feeds are the only characters in these contents that need escaping; everything else is
    // copied as it is.
    for (char ch : c.content) json += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    json += R"("}],"error":""})";
    EXPECT_EQ(parseBook(book, ".epub"), json);
  }
}

// A book of the given title (dc:title, empty for none) and chapter files,
// parsed: each chapter's title and content.
std::vector<std::pair<std::string, std::string>> parseTitled(
    const std::string& bookTitle, const std::vector<std::string>& files,
    const std::vector<std::pair<std::string, std::string>>& resources = {}) {
  // Chapters get ids c0, c1, … and files OEBPS/c<i>.xhtml, the resources go under OEBPS/, and the
  // OPF is added last once the manifest and spine strings are complete.
  std::string manifest, spine;
  ZipBuilder zip;
  zip.add("META-INF/container.xml", kContainer);
  for (const auto& [name, data] : resources) zip.add("OEBPS/" + name, data);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string id = "c" + std::to_string(i);
    manifest += "<item id='" + id + "' href='" + id + ".xhtml'/>";
    spine += "<itemref idref='" + id + "'/>";
    zip.add("OEBPS/" + id + ".xhtml", files[i]);
  }
  std::string metadata;
  // dc:title is written only for a non-empty book title, with a creator beside it as other
  // metadata.
  if (!bookTitle.empty()) {
    metadata = "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>" + bookTitle +
               "</dc:title><dc:creator>Herman Melville</dc:creator></metadata>";
  }
  zip.add("OEBPS/content.opf", "<package>" + metadata + "<manifest>" + manifest +
                                   "</manifest><spine>" + spine + "</spine></package>");
  std::string json = parseBook(b64(zip.bytes()), ".epub");
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  std::vector<std::pair<std::string, std::string>> out;
  // A failure answer has chapters null rather than an array, so it comes back as an empty list
  // instead of being read.
  if (doc.HasParseError() || !doc["chapters"].IsArray()) return out;
  for (const auto& c : doc["chapters"].GetArray()) {
    out.emplace_back(c["title"].GetString(), c["content"].GetString());
  }
  return out;
}

// Wraps a title into <head><title> and a body into <body>, the shape of a typical chapter file.
std::string chapterFile(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Chapter files that all carry the book's title in <title> are titled as if
// they had none: by their first heading, else by their first line.
TEST(ParseBookTest, AChapterTitledWithTheBooksTitleIsTitledByItsHeading) {
  // The book title has spaces around it, and the chapter titles differ from it in spacing or case,
  // yet each still counts as the book's. The fourth chapter's heading also equals it, so that
  // heading goes and the next line names the chapter.
  auto chapters = parseTitled(
      " Moby-Dick ",
      {chapterFile("\n Moby-Dick",
                   "<h1><span id='a'>Chapter 1. Loomings.</span></h1>"
                   "<p>Call me Ishmael.</p><p>Some years ago.</p>"),
       chapterFile("Moby-Dick",
                   "<h1>Chapter 42. The Whiteness of The Whale.</h1><p>What the white whale "
                   "was to Ahab, has been hinted.</p>"),
       chapterFile("MOBY-DICK", "<p>Etymology.</p><p>The pale Usher.</p>"),
       chapterFile("Moby-Dick", "<h2>Moby-Dick</h2><p>or, the whale.</p>"),
       chapterFile("Loomings", "<h1>Chapter 1</h1><p>Call me Ishmael.</p>")});
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Chapter 1. Loomings.", "Call me Ishmael.\nSome years ago."},
      {"Chapter 42. The Whiteness of The Whale.",
       "What the white whale was to Ahab, has been hinted."},
      {"Etymology.", "The pale Usher."},
      // The heading repeats the title and goes; the first line then names it.
      {"or, the whale.", ""},
      // A title of its own stays, and so does the heading.
      {"Loomings", "Chapter 1\nCall me Ishmael."},
  };
  EXPECT_EQ(chapters, expected);

  // A book of one chapter is rightly titled as the book.
  auto poem = parseTitled("The Waste Land", {chapterFile("The Waste Land",
                                                         "<h2>T.S. Eliot</h2><p>April is the "
                                                         "cruellest month.</p>")});
  // With only one chapter, a title equal to the book's is kept, and the heading stays out of the
  // title.
  ASSERT_EQ(poem.size(), 1u);
  EXPECT_EQ(poem[0].first, "The Waste Land");
}

// A title most chapters share names the book (or its series) however the
// package names it; a title two of five share does not.
TEST(ParseBookTest, ATitleMostChaptersShareIsReplacedByTheirHeadings) {
  // A heading, then a paragraph naming it, so the expected content shows whether the heading
  // stayed.
  auto body = [](const std::string& heading) {
    return "<h1>" + heading + "</h1><p>Text of " + heading + ".</p>";
  };
  // No dc:title here, yet three of five chapters share "The Series", which is enough to treat it
  // as the book's. Those chapters take their h1, or their first line when there is none, while
  // Preface and Afterword keep their own titles and their headings stay in the content.
  auto shared = parseTitled(
      "", {chapterFile("Preface", body("A word")), chapterFile("The Series", body("One")),
           chapterFile("The Series", body("Two")),
           chapterFile("The Series", "<p>Three</p><p>Text.</p>"),
           chapterFile("Afterword", body("Four"))});
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Preface", "A word\nText of A word."},
      {"One", "Text of One."},
      {"Two", "Text of Two."},
      {"Three", "Text."},
      {"Afterword", "Four\nText of Four."},
  };
  EXPECT_EQ(shared, expected);

  // Only two of five share "Interlude", so it stays the title and the heading stays in the
  // content.
  auto few = parseTitled(
      "A Book", {chapterFile("Interlude", body("One")), chapterFile("Interlude", body("Two")),
                 chapterFile("Three", body("Three")), chapterFile("Four", body("Four")),
                 chapterFile("Five", body("Five"))});
  ASSERT_EQ(few.size(), 5u);
  EXPECT_EQ(few[0], std::make_pair(std::string("Interlude"), std::string("One\nText of One.")));
}

// In a book of many chapters each is written as it comes: a picture must come
// out where it was shown, and count as its marker in the title rules.
TEST(ParseBookTest, PicturesOfABookOfManyChaptersComeOutWhereTheyWereShown) {
  // The marker for the three-byte i.png resource passed below.
  const std::string marker = "[[IMG:data:image/png;base64," + b64("PNG") + "]]";
  auto chapters =
      parseTitled("",
                  {// A placeholder title and a picture for a first line: too long a line
                   // to be a title, so the title stays.
                   chapterFile("Chapter 1", "<img src='i.png'/><p>It was a dark night.</p>"),
                   // No title: the file's name, the picture stays first.
                   "<body><img src='i.png'/><p>Short line</p></body>",
                   // A picture inside a script goes with it; the one after stays.
                   chapterFile("Rain",
                               "<p>Before</p><script><img src='i.png'/></script><p>After</p>"
                               "<img src='i.png'/><p>Last</p>"),
                   // The first line names the chapter and goes; the picture is then first.
                   "<body><p>序章</p><img src='i.png'/><img src='i.png'/></body>"},
                  {{"i.png", "PNG"}});
  // The untitled second file is named after its file c1.xhtml; the marker is a line of its own and
  // is never taken as a title.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Chapter 1", marker + "\nIt was a dark night."},
      {"c1", marker + "\nShort line"},
      {"Rain", "Before\nAfter\n" + marker + "\nLast"},
      {"序章", marker + "\n" + marker},
  };
  EXPECT_EQ(chapters, expected);
}

// Each file's only paragraph becomes its title, leaving empty content. The expected titles show
// that GBK bytes, declared or undeclared, and UTF-8 text declaring gbk all decode to the same
// text.
TEST(ParseBookTest, EncodingsOfChapterFiles) {
  // "中文小说" in GB18030, declared and undeclared; UTF-8 declaring gbk.
  std::string gb = "\xD6\xD0\xCE\xC4\xD0\xA1\xCB\xB5";
  std::string book = makeEpubBase64({
      {"a.xhtml", "<?xml version='1.0' encoding='GBK'?><body><p>" + gb + "</p></body>"},
      {"b.xhtml", "<body><p>" + gb + "</p></body>"},
      {"c.xhtml", "<?xml version='1.0' encoding='gbk'?><body><p>中文小说</p></body>"},
      // An unquoted charset is not seen: GB18030 all the same.
      {"d.xhtml",
       "<meta http-equiv='Content-Type' content='text/html; charset=big5'/>"
       "<body><p>" +
           gb + "</p></body>"},
  });
  EXPECT_EQ(parseBook(book, ".epub"),
            R"({"chapters":[{"title":"中文小说","content":""},{"title":"中文小说","content":""},)"
            R"({"title":"中文小说","content":""},{"title":"中文小说","content":""}],"error":""})");
}

// A spine item whose bytes are a picture becomes a chapter of one marker. It is titled by its file
// name, keeping the extension of a picture name (p1.jpg) but not of .xhtml (p2). A picture of
// exactly 4 MiB is kept, one byte more or an empty file gives no chapter, and the text chapter
// t.xhtml follows every case.
TEST(ParseBookTest, PictureSpineItemsBecomePictureChapters) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(100, '\x01');
  const std::string png = "\x89PNG\r\n\x1A\n" + std::string(50, '\x02');
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><text>封面</text></svg>";
  auto marker = [](const char* mime, const std::string& bytes) {
    return std::string("[[IMG:data:") + mime + ";base64," + b64(bytes) + "]]";
  };
  struct Case {
    const char* label;
    std::string file;
    std::string data;
    std::string title;  // empty: no chapter
    std::string content;
  } cases[] = {
      {"a JPEG page", "pages/p1.jpg", jpeg, "p1.jpg", marker("image/jpeg", jpeg)},
      {"a PNG page by its magic bytes alone", "pages/p2.xhtml", png, "p2",
       marker("image/png", png)},
      {"an SVG page by its extension", "cover.svg", svg, "cover.svg", marker("image/svg+xml", svg)},
      {"a JPEG of exactly 4 MiB", "big.jpg", jpeg + incompressibleBytes((4u << 20) - jpeg.size()),
       "big.jpg", ""},
      {"a JPEG over 4 MiB gives no chapter", "huge.jpg",
       jpeg + incompressibleBytes((4u << 20) - jpeg.size() + 1), "", ""},
      {"an empty JPEG gives no chapter", "empty.jpg", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string json =
        parseBook(makeEpubBase64({{c.file, c.data}, {"t.xhtml", "<p>x</p><p>y</p>"}}), ".epub");
    // t.xhtml always gives this second chapter: "x" as its title and "y" as its content.
    std::string text = R"({"title":"x","content":"y"})";
    if (c.title.empty()) {
      EXPECT_EQ(json, R"({"chapters":[)" + text + R"(],"error":""})");
    } else if (c.content.empty()) {
      // Kept whole: its marker is the picture's whole Base64.
      EXPECT_NE(json.find(R"({"title":")" + c.title +
                          R"(","content":"[[IMG:data:image/jpeg;base64,/9j/4)"),
                std::string::npos);
      // The whole 4 MiB picture must appear as Base64 inside its marker, not cut short.
      EXPECT_NE(json.find(b64(c.data)), std::string::npos);
    } else {
      EXPECT_EQ(json, R"({"chapters":[{"title":")" + c.title + R"(","content":")" + c.content +
                          R"("},)" + text + R"(],"error":""})");
    }
  }
}

TEST(ParseBookTest, UtfEightChaptersWithAStrayByteStayUtfEight) {
  // Declared UTF-8 with one stray byte, undeclared with one stray byte in
  // 10,000 characters: both UTF-8 with U+FFFD, not GB18030 (澶╁湴…).
  std::string text;
  // 2,500 repeats of four characters make 10,000 characters.
  for (int i = 0; i < 2500; ++i) text += "天地玄黄";
  std::string book = makeEpubBase64({
      {"a.xhtml", "<?xml version='1.0' encoding='UTF-8'?><body><p>天地</p><p>玄\x80黄</p></body>"},
      {"b.xhtml", "<body><p>天地</p><p>" + text + "\x80</p></body>"},
      {"c.xhtml", "<body><p>天地</p><p>" + text.substr(12) + "\x80</p></body>"},
  });
  std::string json = parseBook(book, ".epub");
  EXPECT_NE(json.find(R"({"title":"天地","content":"玄)" + std::string("\uFFFD") + R"(黄"})"),
            std::string::npos)
      << json.substr(0, 200);
  EXPECT_NE(json.find(R"({"title":"天地","content":")" + text + "\uFFFD\"}"), std::string::npos);
  // 9,998 characters and a stray byte: GB18030 as before, 天地 included.
  size_t third = json.rfind(R"({"title":")");
  EXPECT_EQ(json.substr(third).find("天地"), std::string::npos);
  EXPECT_NE(json.substr(third).find("澶╁湴"), std::string::npos);
}

// Four threads each parse the same book up to ten times, stopping early at a differing answer, and
// every result must equal the one-thread answer.
TEST(ParseBookTest, ParsesRunAtTheSameTimeGiveWhatEachGivesAlone) {
  // Undeclared Big5 and GB18030 chapters go through the character-set
  // detector, which each thread keeps for itself.
  std::string big5 = "<body><p>\xA4\xA4\xA4\xE5\xA4\x70\xBB\xA1</p></body>";
  std::string gb = "<body><p>\xD6\xD0\xCE\xC4\xD0\xA1\xCB\xB5</p></body>";
  std::vector<EpubFile> files;
  for (int i = 0; i < 40; ++i) {
    // Odd-numbered chapters are the Big5 body and even-numbered ones the GB18030 body, so the
    // detector sees both kinds in turn.
    files.push_back({"c" + std::to_string(i) + ".xhtml", i % 2 ? big5 : gb});
  }
  const std::string book = makeEpubBase64(files);
  const std::string alone = parseBook(book, ".epub");
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of results, which is sized before any thread starts,
  // so the references taken by [&] stay valid.
  for (std::string& r : results) {
    threads.emplace_back([&] {
      // r starts empty, so the first parse always runs; later parses run only while the answers
      // keep matching.
      for (int k = 0; k < 10 && (r.empty() || r == alone); ++k) r = parseBook(book, ".epub");
    });
  }
  // All threads are joined before any result is read.
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, alone);
}

}  // namespace
}  // namespace epub
