/*
 * Tests chapter extraction from XHTML: how extractXhtml picks a title and drops a heading that
 * repeats it, which elements vanish with their content, how block ends become line feeds, and how
 * inlineEpubImages turns pictures found in the archive into [[IMG:data:...]] markers. A randomized
 * test compares the raw body with two regular expressions, and decodeCharRefs is checked against
 * hand-picked references.
 */
#include "epub/xhtml.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/base64.h"
#include "epub/char_refs.h"
#include "epub/tests/zip_builder.h"

namespace epub {
namespace {

using testing::incompressibleBytes;
using testing::ZipBuilder;

std::unique_ptr<Archive> emptyArchive() {
  // Built once for the whole run; each call opens a new Archive over the same one-entry bytes.
  static const std::string bytes = ZipBuilder().add("x", "x").bytes();
  return Archive::open(bytes);
}

// extractXhtml followed by cleanText, as a chapter is read.
XhtmlText extract(std::string_view text, const Archive* archive = nullptr) {
  auto empty = emptyArchive();
  // Without an archive, paths resolve against the one-entry archive, so a picture read from a file
  // finds nothing and leaves no marker.
  XhtmlText x = extractXhtml(archive ? *archive : *empty, "OEBPS/text", text);
  // The expectations below are bodyText's output, not extractXhtml's raw body.
  x.body = bodyText(x);
  return x;
}

// Worked case from the stray angle brackets: in 1 < 2 and 3 <> 4 the span from the first < to the
// first > goes as one tag, leaving 1 and 4 with two spaces; a lone <> stays because a tag needs a
// character inside, and < z never closes, so it stays.
TEST(ExtractXhtmlTest, TitlesHeadingsBlocksAndReferences) {
  struct Case {
    const char* label;
    const char* in;
    const char* title;
    const char* body;
  } cases[] = {
      {"title and repeated heading: the heading goes",
       "<html><head><title>第一章 风起</title></head><body><h1>第一章 风起</h1><p>正文</p>"
       "</body></html>",
       "第一章 风起", "正文"},
      {"heading inside the title also goes",
       "<title>第一章 风起</title><body><h2 class='c'>风起</h2><p>正文</p></body>", "第一章 风起",
       "正文"},
      {"a heading that holds the title goes too",
       "<title>风起</title><body><h1>第一章 风起</h1><p>正文</p></body>", "风起", "正文"},
      {"a heading that is not the title stays",
       "<title>书名</title><body><h1>第一章</h1><p>正文</p></body>", "书名", "第一章\n正文"},
      {"only the first heading is compared",
       "<title>A</title><body><h3>B</h3><h1>A</h1><p>x</p></body>", "A", "B\nA\nx"},
      {"no title: the first heading is the candidate and goes",
       "<body><p>前</p><h2>第二章</h2><p>x</p></body>", "第二章", "前\nx"},
      {"an empty title falls back to the heading", "<title> </title><body><h1>Real</h1>text</body>",
       "Real", "text"},
      {"the title keeps its markup and references",
       "<title>Tom &amp; <i>Jerry</i></title><body><p>Tom &amp; Jerry</p></body>",
       "Tom &amp; <i>Jerry</i>", "Tom & Jerry"},
      {"a line break inside a paragraph makes two lines",
       "<body><p>first line\n   second line</p></body>", "", "first line\nsecond line"},
      {"self-closing br joins, end tag br splits",
       "<body><p>one<br/>two<br />three</p><p>four</br>five< /br>six</BR >seven</p></body>", "",
       "onetwothree\nfour\nfivesix\nseven"},
      {"block ends of every kind",
       "<body><div>a</div><li>b</li><tr>c</tr><section>d</section><article>e</article>"
       "<h4>f</h4><h5>g</h5><h6>h</h6><span>i</span>j</body>",
       "", "a\nb\nc\nd\ne\nf\ng\nh\nij"},
      {"scripts, styles, nav and footers go with their content",
       "<body><script type='x'>var a = '<p>';</script><style>p{}</style><nav><p>toc</p></nav>"
       "<p>text</p><footer>foot</footer><scripted>kept</scripted></body>",
       "", "text\nkept"},
      {"those elements in any case, by whole name only",
       "<body><SCRIPT>a</SCRIPT><Nav class=n>b</Nav><navigation>c</navigation><footer_x>d"
       "</footer_x><Style\n>e</style>f<footer>g</FOOTER>h<nav</body>",
       "", "cd f h<nav"},
      {"a letter beyond ASCII that case folding takes for one",
       "<body>a<\u017Fcript>b</\u017Fcript>c<\u017Ftyle>d</style>e</body>", "", "a c e"},
      {"no body element: head removed, whole text used",
       "<html><head><meta charset='utf-8'/><title>T</title></head><p>one</p><p>two</p></html>", "T",
       "one\ntwo"},
      {"body search starts at <body even for <bodyx",
       "<p>before</p><bodyx class=a><p>inside</p></body>", "", "inside"},
      {"a </body> before <body is not the end", "<p>pre</p></body><body class='b'><p>x</p></body>",
       "", "x"},
      {"</body> before the body's '>' uses the whole text", "<body</body>x", "", "x"},
      {"body without a closing tag uses the whole text", "<title>T</title><body><p>x</p>", "T",
       "Tx"},
      {"stray angle brackets", "<body><p>1 < 2 and 3 <> 4</p><<b>x</b> <></p\n> y < z</body>", "",
       "1  4\nx <>\ny < z"},
      {"character references in the body",
       "<body><p>&lt;a&gt; &copy;2020 &#20013;&#x6587; &notit; &amp &#1; &#0; &bogus;</p></body>",
       "", "<a> ©2020 中文 ¬it; & \x01 \uFFFD &bogus;"},
      {"ideographic and no-break space lines go",
       "<body><p>\u3000\u3000</p><p>\u00A0</p><p>\u3000正文\u3000</p><p>\u200B</p></body>", "",
       "正文\n\u200B"},
      {"carriage returns are dropped", "<body><p>a\r\nb\r</p></body>", "", "a\nb"},
  };
  // Of the br forms only an end tag splits: </br> and </BR > become line feeds, while <br/> and <
  // /br>, with a space after <, are removed as plain tags.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    XhtmlText x = extract(c.in);
    // The title keeps markup and references as written, as the Tom &amp; Jerry case shows, while
    // the body decodes them.
    EXPECT_EQ(x.title, c.title);
    EXPECT_EQ(x.body, c.body);
  }
}

TEST(InlineEpubImagesTest, PicturesBecomeMarkersOrVanish) {
  std::string png = "\x89PNG\r\n\x1a\n tiny";
  // The limit itself is kept and one byte more is dropped; incompressible bytes keep each entry
  // near full size inside the archive too.
  std::string exact = incompressibleBytes(kMaxPictureBytes);
  std::string tooBig = incompressibleBytes(kMaxPictureBytes + 1);
  std::string zip = ZipBuilder()
                        .add("OEBPS/images/a.png", png)
                        .add("OEBPS/images/empty.gif", "")
                        .add("OEBPS/images/exact.JPG", exact)
                        .add("OEBPS/images/big.jpg", tooBig)
                        .add("OEBPS/text/b.webp", "w")
                        .add("OEBPS/text/c.tiff", "t")
                        .bytes();
  auto archive = Archive::open(zip);
  ASSERT_NE(archive, nullptr);
  // Each kept picture becomes a marker on its own line, so the text around it is split by line
  // feeds.
  std::string pngMarker = "[[IMG:data:image/png;base64," + vessa::base64Encode(png) + "]]";
  struct Case {
    const char* label;
    std::string in;
    std::string want;
  } cases[] = {
      {"sibling folder", "<p>before<img src=\"../images/a.png\" alt='x'/>after</p>",
       "before\n" + pngMarker + "\nafter"},
      {"fragment cut, spaces trimmed, any case", "<IMG class=x SRC = ' ../images/a.png#frag ' />",
       pngMarker},
      {"missing file", "<p>a<img src='../images/none.png'/>b</p>", "ab"},
      {"no source", "<p>a<img alt='src'/>b</p>", "ab"},
      {"empty source", "<p>a<img src=' '/>b</p>", "ab"},
      {"empty file", "<p>a<img src='../images/empty.gif'/>b</p>", "ab"},
      {"exactly 4 MiB kept", "<img src='../images/exact.JPG'>",
       "[[IMG:data:image/jpeg;base64," + vessa::base64Encode(exact) + "]]"},
      {"over 4 MiB dropped", "<p>a<img src='../images/big.jpg'>b</p>", "ab"},
      {"data source taken as written", "<img src=\" DATA:image/gif;base64,R0lG \">",
       "[[IMG:DATA:image/gif;base64,R0lG]]"},
      {"the first src-ending attribute wins", "<img data-src='b.webp' src='../images/a.png'>",
       "[[IMG:data:image/webp;base64," + vessa::base64Encode("w") + "]]"},
      {"unknown extension", "<img src='c.tiff'>",
       "[[IMG:data:application/octet-stream;base64," + vessa::base64Encode("t") + "]]"},
      {"a picture inside a tag's span goes with it", "<p>a <b <img src='../images/a.png'> c> d</p>",
       "a  d"},
      {"references that look like the inner stand-ins change nothing",
       "<p>&#xFDD0;0&#xFDD1;<img src='../images/a.png'>\uFDD0x</p>",
       "\uFDD0"
       "0\uFDD1\n" +
           pngMarker + "\n\uFDD0x"},
      {"...also when only references make them",
       "<p>&#xFDD0;0&#xFDD1;<img src='../images/a.png'></p>",
       "\uFDD0"
       "0\uFDD1\n" +
           pngMarker},
      {"a picture in the head goes with the head",
       "<head><img src='../images/a.png'></head><body>x</body>", "x"},
  };
  // Sources resolve against OEBPS/text: ../images/a.png reaches OEBPS/images/a.png and a bare
  // c.tiff reaches OEBPS/text/c.tiff. In the first-attribute case data-src is read before src, so
  // the webp file is used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The U+FDD0 and U+FDD1 cases show these noncharacters, raw or written as references, coming
    // through unchanged beside a marker.
    EXPECT_EQ(extract(c.in, archive.get()).body, c.want);
  }
}

TEST(InlineEpubImagesTest, APictureOnlyChapterIsItsMarker) {
  std::string zip = ZipBuilder().add("OEBPS/text/p.svg", "<svg/>").bytes();
  auto archive = Archive::open(zip);
  // Called alone, inlineEpubImages keeps the surrounding markup and wraps the marker in line
  // feeds.
  std::string out = inlineEpubImages(*archive, "OEBPS/text", "<div><img src='p.svg'/></div>");
  EXPECT_EQ(out, "<div>\n[[IMG:data:image/svg+xml;base64," + vessa::base64Encode("<svg/>") +
                     "]]\n</div>");
}

// Only the extension of the last path element counts, with either slash separating elements and
// any letter case; a trailing dot or no dot gives application/octet-stream.
TEST(MimeFromExtTest, ByTheLastElementsExtension) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"x/a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.bmp", "image/bmp"},
      {"a.webp", "image/webp"},
      {"a.SVG", "image/svg+xml"},
      {"a.png.txt", "application/octet-stream"},
      {"dir.png/a", "application/octet-stream"},
      {"dir.png\\a", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"a.", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mimeFromExt(c.path), c.want) << c.path;
}

// Block ends become line feeds and tags go exactly as the patterns
// (?i)</(p|div|h1|...|br)\s*> and (?is)<[^>]+> replace them, on random
// strings of the pieces that make those tags and near misses.
TEST(ExtractXhtmlTest, BlockEndsAndTagsFollowTheirPatterns) {
  const RE2 blockEnd(R"((?i)</(p|div|h1|h2|h3|h4|h5|h6|li|tr|section|article|br)\s*>)");
  const RE2 tag(R"((?is)<[^>]+>)");
  const char* const pieces[] = {"<",  ">",       "/",   "p",   "P",     "pre",    "\u017Fection",
                                "Se", "CTION",   "div", "li",  "h4",    "h7",     "article",
                                "br", "bR",      " ",   "\n",  "\t",    "\v",     "x",
                                "中", "section", "</",  "</p", "</P >", "</ br>", "<>"};
  // A fixed seed makes every run draw the same 3000 strings.
  uint64_t state = 88172645463325252ull;
  // Xorshift with shifts 13, 7 and 17.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Up to 23 pieces, possibly none, so the empty string is tested too.
    for (size_t n = next() % 24; n > 0; --n) text += pieces[next() % std::size(pieces)];
    std::string want = text;
    // Block ends are replaced first; otherwise the tag pattern would delete </p> before it could
    // become a line feed.
    RE2::GlobalReplace(&want, blockEnd, "\n");
    RE2::GlobalReplace(&want, tag, "");
    auto empty = emptyArchive();
    // extractXhtml's raw body is compared, without bodyText, so no trimming hides a difference.
    ASSERT_EQ(extractXhtml(*empty, "", text).body, want) << text;
  }
}

// Legacy names such as amp and not match without a semicolon and as a prefix, so &notit; gives
// ¬it;, yet a longer full name like notin wins.
TEST(CharRefsTest, FollowsTheHtmlStandard) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&AMP &ampx &amp;x", "& &x &x"},
      {"&notin; &notit; &not", "∉ ¬it; ¬"},
      {"&CounterClockwiseContourIntegral;", "∳"},
      {"&NotEqualTilde;", "\u2242\u0338"},
      {"&#65;&#x41;&#X41&#0065", "AAAA"},
      {"&#128; &#x9F; &#x81;", "€ Ÿ \u0081"},
      {"&#1; &#x7F; &#13;", "\x01 \x7F \r"},
      {"&#0; &#xD800; &#x110000; &#99999999999999;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
      {"&#xDFFF; &#xdbff; &#55296; &#57343; &#xD7FF; &#xE000;",
       "\uFFFD \uFFFD \uFFFD \uFFFD \uD7FF \uE000"},
      {"&#; &#x; &#xZ; & ; &unknown; &", "&#; &#x; &#xZ; & ; &unknown; &"},
      {"&#xFFFF;", "\uFFFF"},
  };
  // Numeric values 128 to 159 are remapped, 128 to € and 0x9F to Ÿ, while 0x81 stays; zero,
  // surrogates and values past U+10FFFF, even overflowing ones, give U+FFFD; malformed forms stay
  // as written.
  for (const Case& c : cases) EXPECT_EQ(decodeCharRefs(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace epub
