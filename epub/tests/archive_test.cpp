/*
 * Tests for the ZIP archive reader, its Base64 byte source and the package-level lookups built on
 * it. Each test builds an archive in memory with ZipBuilder, opens it with Archive::open or
 * Archive::openBase64, and reads entries through readZipBytes, read or readInto. Several tests
 * track one budget that all reads of an archive share, through spend, overBudget and
 * leftOutLargeEntry, so the order of reads within a test matters. The package tests feed
 * container.xml entries to findOpfPath and raw OPF text to parseOpf.
 */
#include "epub/archive.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/base64.h"
#include "epub/base64_source.h"
#include "epub/package.h"
#include "epub/tests/zip_builder.h"

namespace epub {
namespace {

using testing::incompressibleBytes;
using testing::ZipBuilder;

// The cases pin the rules: a fragment is dropped, ".." pops one segment but never climbs above the
// root, a leading slash is still taken under the base, "." and empty segments vanish, and percent
// escapes and backslashes stay as written. Example: "OEBPS/text" + "../images/a.jpg" pops "text"
// and gives "OEBPS/images/a.jpg".
TEST(ResolvePathTest, JoinsAndNormalisesWithoutDecoding) {
  struct Case {
    const char* base;
    const char* href;
    const char* want;
  } cases[] = {
      {"OEBPS", "text/ch1.xhtml#start", "OEBPS/text/ch1.xhtml"},
      {"OEBPS/text", "../images/a.jpg", "OEBPS/images/a.jpg"},
      {"OEBPS", "../../../a.jpg", "a.jpg"},
      {"OEBPS", "/a.jpg", "OEBPS/a.jpg"},
      {"", "ch1.xhtml", "ch1.xhtml"},
      {"", "./a//b/./c.xhtml", "a/b/c.xhtml"},
      {"OEBPS", "a%20b.xhtml", "OEBPS/a%20b.xhtml"},
      {"OEBPS", "img\\a.png", "OEBPS/img\\a.png"},
      {"OEBPS", "#only", "OEBPS"},
      {"a/b", "..", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.href);
    EXPECT_EQ(resolvePath(c.base, c.href), c.want);
  }
}

// A lone local header with no central directory is refused just as text is: open gives nullptr,
// not an empty archive.
TEST(ArchiveTest, RejectsBytesThatAreNoZipArchive) {
  EXPECT_EQ(Archive::open(""), nullptr);
  EXPECT_EQ(Archive::open("PK\x03\x04 just a local header"), nullptr);
  EXPECT_EQ(Archive::open("<html>not a zip</html>"), nullptr);
}

// The entry added without options is the deflated one, as the test's name says; 100000 repeated
// bytes make inflation span more than a trivial buffer.
TEST(ArchiveTest, ReadsStoredAndDeflatedEntriesInTheArchivesOrder) {
  std::string big(100000, 'x');
  std::string zip = ZipBuilder()
                        .add("b.txt", "stored", {.method = ZipBuilder::Method::kStored})
                        .add("a.txt", big)
                        .add("empty", "", {.method = ZipBuilder::Method::kStored})
                        .bytes();
  auto archive = Archive::open(zip);
  ASSERT_NE(archive, nullptr);
  // names() keeps the archive's own order, not sorted order. An empty entry reads as "", which
  // differs from the nullopt a missing name gives.
  EXPECT_EQ(archive->names(), (std::vector<std::string>{"b.txt", "a.txt", "empty"}));
  EXPECT_EQ(readZipBytes(*archive, "b.txt"), "stored");
  EXPECT_EQ(readZipBytes(*archive, "a.txt"), big);
  EXPECT_EQ(readZipBytes(*archive, "empty"), "");
  EXPECT_EQ(readZipBytes(*archive, "missing"), std::nullopt);
}

// Lookup matches the stored bytes exactly: the GBK name is found as written, and "text/a.xhtml"
// does not find "Text/A.xhtml".
TEST(ArchiveTest, NamesCompareAsRawBytesWithCaseCounting) {
  // "章节.xhtml" in GBK bytes, without the UTF-8 flag (a reader that guesses
  // the name's encoding would turn it into other bytes), and the same name in
  // UTF-8 bytes with the flag.
  std::string gbkName = "\xD5\xC2\xBD\xDA.xhtml";
  std::string utf8Name = "章节.xhtml";
  std::string zip = ZipBuilder()
                        .add(gbkName, "gbk")
                        .add(utf8Name, "utf8", {.utf8Flag = true})
                        .add("Text/A.xhtml", "upper")
                        .bytes();
  auto archive = Archive::open(zip);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->names()[0], gbkName);
  EXPECT_EQ(readZipBytes(*archive, gbkName), "gbk");
  EXPECT_EQ(readZipBytes(*archive, utf8Name), "utf8");
  EXPECT_EQ(readZipBytes(*archive, "Text/A.xhtml"), "upper");
  EXPECT_EQ(readZipBytes(*archive, "text/a.xhtml"), std::nullopt);
}

// With a repeated name the earlier entry is read. parseOpf keeps the later of two items with one
// id.
TEST(ArchiveTest, TheFirstOfTwoEntriesWithOneNameWins) {
  std::string zip = ZipBuilder().add("a.txt", "first").add("a.txt", "second").bytes();
  auto archive = Archive::open(zip);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(readZipBytes(*archive, "a.txt"), "first");
}

// A bad checksum under either method, or an unknown method id, fails only that entry: the archive
// still opens and "good" still reads.
TEST(ArchiveTest, ChecksumMismatchOrUnknownMethodMakesOnlyThatEntryUnreadable) {
  std::string zip =
      ZipBuilder()
          .add("bad-crc-deflated", "some text", {.badCrc = true})
          .add("bad-crc-stored", "some text",
               {.method = ZipBuilder::Method::kStored, .badCrc = true})
          .add("bzip2", "some text", {.method = ZipBuilder::Method::kStored, .methodId = 12})
          .add("good", "fine")
          .bytes();
  auto archive = Archive::open(zip);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(readZipBytes(*archive, "bad-crc-deflated"), std::nullopt);
  EXPECT_EQ(readZipBytes(*archive, "bad-crc-stored"), std::nullopt);
  EXPECT_EQ(readZipBytes(*archive, "bzip2"), std::nullopt);
  EXPECT_EQ(readZipBytes(*archive, "good"), "fine");
}

// The Base64 source seeks and reads as a buffer of the decoded bytes would:
// anywhere from the start to the end, and never before or beyond.
TEST(Base64SourceTest, SeeksAndReadsWithinTheBytesOnly) {
  const std::string bytes = incompressibleBytes(1000);
  // 998 is not a multiple of 3, so the Base64 text ends in padding and the source must stop at the
  // decoded size it is given.
  const std::string text = vessa::base64Encode(bytes.substr(0, 998));  // padded
  const std::string_view want = std::string_view(bytes).substr(0, 998);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = plainBase64Source(text, want.size(), &error);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(zip_source_open(source), 0);
  zip_stat_t st;
  ASSERT_EQ(zip_source_stat(source, &st), 0);
  EXPECT_EQ(st.size, want.size());
  // `seeks` is whether zip_source_seek succeeds; a refused seek leaves the position where the
  // previous read ended. Example: at 998, a seek to -1 from SEEK_CUR would reach -1 and is
  // refused, so reading starts at 998 and gets nothing.
  struct Step {
    zip_int64_t offset;
    int whence;
    bool seeks;
    zip_int64_t at;  // where reading starts, after the seek or its refusal
    size_t read;
  } steps[] = {
      {0, SEEK_SET, true, 0, 10},      {5, SEEK_CUR, true, 15, 7},
      {996, SEEK_SET, true, 996, 9},   {998, SEEK_SET, true, 998, 4},
      {999, SEEK_SET, false, 998, 4},  {-1, SEEK_SET, false, 998, 0},
      {-5, SEEK_END, true, 993, 100},  {1, SEEK_END, false, 998, 1},
      {-999, SEEK_CUR, false, 998, 0}, {-998, SEEK_CUR, true, 0, 998},
      {0, SEEK_END, true, 998, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.offset) + " from " + std::to_string(step.whence));
    EXPECT_EQ(zip_source_seek(source, step.offset, step.whence) == 0, step.seeks);
    ASSERT_EQ(zip_source_tell(source), step.at);
    std::string got(step.read, '#');
    zip_int64_t n = zip_source_read(source, got.data(), got.size());
    // A read near the end is cut short: 9 bytes asked at 996 yield 2.
    size_t expected = std::min<size_t>(step.read, want.size() - step.at);
    ASSERT_EQ(n, static_cast<zip_int64_t>(expected));
    EXPECT_EQ(got.substr(0, expected), want.substr(step.at, expected));
  }
  // The source is closed before it is freed, and the error is finalised last, in libzip's order.
  zip_source_close(source);
  zip_source_free(source);
  zip_error_fini(&error);
}

// An archive read through its Base64 text reads as one read from its bytes,
// damaged ones included: a central directory or a local header that points
// past the end, a cut-off end, checksums, methods.
TEST(ArchiveTest, FromBase64ReadsAsFromTheBytes) {
  // One archive holds every kind of entry the reader treats differently, so each damaged copy
  // below exercises all of them.
  std::string good =
      ZipBuilder()
          .add("stored", incompressibleBytes(5000), {.method = ZipBuilder::Method::kStored})
          .add("deflated", std::string(70000, 'q'))
          .add("empty", "", {.method = ZipBuilder::Method::kStored})
          .add("bad-crc", "some text", {.badCrc = true})
          .add("bzip2", "text", {.method = ZipBuilder::Method::kStored, .methodId = 12})
          .bytes();
  // Overwrites four bytes of a copy of the good archive.
  auto patched32 = [&](size_t at, uint32_t v) {
    std::string out = good;
    std::memcpy(out.data() + at, &v, 4);  // little-endian, as the format
    return out;
  };
  // Offset 42 of a central directory header holds its entry's local header offset, and the end
  // record's central directory offset sits 6 bytes before its end when the archive has no comment.
  size_t firstCentral = good.find("PK\x01\x02");
  size_t secondCentral = good.find("PK\x01\x02", firstCentral + 4);
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"good", good},
      {"first entry's local header past the end", patched32(firstCentral + 42, 1u << 30)},
      {"second entry's local header at the very end", patched32(secondCentral + 42, good.size())},
      {"central directory past the end", patched32(good.size() - 6, 1u << 30)},
      {"end cut off", good.substr(0, good.size() - 7)},
      {"cut inside the entries", good.substr(0, 2000) + good.substr(good.find("PK\x01\x02"))},
      {"one byte", "P"},
      {"no archive", "<html>not a zip</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = vessa::base64Encode(c.bytes);
    auto fromBytes = Archive::open(c.bytes);
    auto fromText = Archive::openBase64(text, c.bytes.size());
    // Both paths must open or refuse alike; when they open, the names and every entry's bytes or
    // failure must match.
    ASSERT_EQ(fromText == nullptr, fromBytes == nullptr);
    if (!fromBytes) continue;
    ASSERT_EQ(fromText->names(), fromBytes->names());
    for (size_t i = 0; i < fromBytes->names().size(); ++i) {
      SCOPED_TRACE(fromBytes->names()[i]);
      EXPECT_EQ(fromText->read(i), fromBytes->read(i));
    }
  }
}

// Reading again what was read and paid for gives the same bytes, spends
// nothing and is not held to what is left of the budget.
TEST(ArchiveTest, ReadingAgainGivesTheSameBytesAndSpendsNothing) {
  // Two 300 KiB entries under a 700 KiB budget: the first reads spend 600 KiB, the three rounds of
  // unpaid rereads would spend 1.8 MiB more if they counted, and the final spend of 100 KiB still
  // fits because exactly 700 KiB is then used.
  std::string picture = incompressibleBytes(300 << 10);
  std::string text(300 << 10, 't');
  std::string zip = ZipBuilder()
                        .add("stored", picture, {.method = ZipBuilder::Method::kStored})
                        .add("deflated", text)
                        .bytes();
  auto archive = Archive::open(zip, 700 << 10);
  ASSERT_NE(archive, nullptr);
  std::string out;
  ASSERT_TRUE(archive->readInto(0, out));
  EXPECT_TRUE(out == picture);
  ASSERT_TRUE(archive->readInto(1, out));
  EXPECT_TRUE(out == text);
  for (int i = 0; i < 3; ++i) {
    // A value left in `out` shows that readInto replaces what the string held.
    out = "left over";
    ASSERT_TRUE(archive->readInto(0, out, /*spend=*/false));
    EXPECT_TRUE(out == picture);
    ASSERT_TRUE(archive->readInto(1, out, /*spend=*/false));
    EXPECT_TRUE(out == text);
  }
  EXPECT_FALSE(archive->overBudget());
  EXPECT_TRUE(archive->spend(100 << 10));
}

TEST(ArchiveTest, AllReadsTogetherStayWithinTheArchivesBudget) {
  // Each entry inflates to 600 KiB against a 1 MiB budget: reading "a" twice needs 1200 KiB, so
  // the second read fails and marks the archive over budget.
  std::string zeros(600 << 10, '\0');
  std::string zip =
      ZipBuilder().add("a", zeros).add("b", zeros).add("liar", zeros, {.declaredSize = 10}).bytes();
  auto archive = Archive::open(zip, 1 << 20);
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(readZipBytes(*archive, "a").has_value());
  EXPECT_FALSE(archive->overBudget());
  // A second read of the same entry is paid for again.
  EXPECT_EQ(readZipBytes(*archive, "a"), std::nullopt);
  EXPECT_TRUE(archive->overBudget());

  auto fresh = Archive::open(zip, 1 << 20);
  EXPECT_TRUE(readZipBytes(*fresh, "b").has_value());
  // "b" and "liar" together inflate 1200 KiB; the declared 10 bytes did not let "liar" through.
  EXPECT_EQ(readZipBytes(*fresh, "liar"), std::nullopt);  // found out while inflating
  EXPECT_TRUE(fresh->overBudget());
}

// An entry declared beyond the entry cap is refused without inflating and only flags
// leftOutLargeEntry, so the budget is untouched; a small declared size is not trusted as a limit,
// and the full 1 MiB is returned.
TEST(ArchiveTest, AnEntryDeclaredBeyondTheCapIsUnreadableOtherSizesAreOnlyHints) {
  std::string zeros(1 << 20, '\0');
  std::string zip = ZipBuilder()
                        .add("huge", "small", {.declaredSize = 0xFFFFFFF0})
                        .add("liar", zeros, {.declaredSize = 10})
                        .add("good", "fine")
                        .bytes();
  auto archive = Archive::open(zip);
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->declaredBeyondEntryCap(0));
  EXPECT_FALSE(archive->declaredBeyondEntryCap(1));
  EXPECT_EQ(readZipBytes(*archive, "huge"), std::nullopt);
  // Left out, not over budget: the other entries are still read.
  EXPECT_TRUE(archive->leftOutLargeEntry());
  EXPECT_FALSE(archive->overBudget());
  // A size below the cap that understates the data reads the data.
  std::optional<std::string> liar = readZipBytes(*archive, "liar");
  ASSERT_TRUE(liar.has_value());
  EXPECT_TRUE(*liar == zeros) << liar->size();
  EXPECT_EQ(readZipBytes(*archive, "good"), "fine");
}

TEST(ArchiveTest, AnEntryInflatingFarBeyondItsCompressedSizeIsRefused) {
  // 4 MiB of zeros deflate to about 4 KB: a ratio of 1,000, ten times what
  // any real book's entry shows.
  std::string zeros(4 << 20, '\0');
  std::string zip = ZipBuilder()
                        .add("bomb", zeros)
                        .add("quiet bomb", zeros, {.declaredSize = 100})
                        .add("stored", zeros, {.method = ZipBuilder::Method::kStored})
                        .add("small", std::string(900 << 10, '\0'))
                        .bytes();
  // Each bomb gets a fresh archive so one refusal's spent budget cannot decide the other's
  // outcome; the small declared size of "quiet bomb" does not hide its ratio.
  for (const char* name : {"bomb", "quiet bomb"}) {
    auto archive = Archive::open(zip);
    EXPECT_EQ(readZipBytes(*archive, name), std::nullopt) << name;
    EXPECT_TRUE(archive->overBudget()) << name;
  }
  // Stored bytes, and small entries whatever their ratio, are read.
  auto archive = Archive::open(zip);
  EXPECT_EQ(readZipBytes(*archive, "stored"), zeros);
  EXPECT_TRUE(readZipBytes(*archive, "small").has_value());
  EXPECT_FALSE(archive->overBudget());
  // What a whole book may inflate grows with its size, within its floor and cap.
  EXPECT_EQ(inflationBudgetFor(6 << 10), kRatioFloorArchiveBytes);
  EXPECT_EQ(inflationBudgetFor(5 << 20), 500ull << 20);
  EXPECT_EQ(inflationBudgetFor(300 << 20), kMaxArchiveBytes);
}

// container.xml decides whenever it names a full-path, even a path absent from the archive. Only
// when it is empty or names none is the first ".opf" entry in archive order taken, and a bare
// "opf" name does not count. Bytes that are not UTF-8 come back unchanged.
TEST(PackageTest, FindsTheOpfFromContainerOrByItsExtension) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* want;
  } cases[] = {
      {"container names it, even when absent",
       {{"META-INF/container.xml", "<rootfile full-path='x/y.opf'/>"}, {"a.opf", ""}},
       "x/y.opf"},
      {"attribute in any case, spaces around '='",
       {{"META-INF/container.xml", "<rootfile FULL-PATH = \"p.opf\"/>"}},
       "p.opf"},
      {"the path is taken as written",
       {{"META-INF/container.xml", "<r full-path=\"./A/../b.opf\"/>"}},
       "./A/../b.opf"},
      {"no container: first .OPF in any case",
       {{"mimetype", "x"}, {"OEBPS/BOOK.OPF", "x"}, {"z.opf", "x"}},
       "OEBPS/BOOK.OPF"},
      {"empty container", {{"META-INF/container.xml", ""}, {"c.opf", ""}}, "c.opf"},
      {"container without full-path",
       {{"META-INF/container.xml", "<container/>"}, {"d.opf", ""}},
       "d.opf"},
      {"container bytes that are not UTF-8",
       {{"META-INF/container.xml", "\xFF\xFE<r full-path=\"\xC4\xE3.opf\"/>"}},
       "\xC4\xE3.opf"},
      {"nothing", {{"mimetype", "x"}, {"opf", "x"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZipBuilder zip;
    for (const auto& [name, data] : c.entries) zip.add(name, data);
    std::string bytes = zip.bytes();  // the archive reads these in place
    auto archive = Archive::open(bytes);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(findOpfPath(*archive), c.want);
  }
}

// Prefixes are ignored and element and attribute names match in any letter case, even a name
// spelled with U+0130 for its I. An item without href is dropped, so three items remain. Entities
// are decoded in hrefs. An itemref outside the spine still counts, an empty idref is skipped, and
// a repeated one is kept each time.
TEST(PackageTest, ReadsItemsAndItemrefsByLocalNameWherever) {
  Package p = parseOpf(
      "<?xml version='1.0'?>"
      "<opf:package xmlns:opf='http://www.idpf.org/2007/opf' xmlns:x='urn:x'>"
      "<opf:manifest>"
      "<opf:item opf:id='a' HREF='a.xhtml'/>"
      "<ITEM Id='b' href='b&amp;c.xhtml'/>"
      "<\u0130TEM \u0130D='d' HREF='d.xhtml'/>"
      "<item id='noref'/>"
      "<item id='a' href='a2.xhtml'/>"
      "</opf:manifest>"
      "<x:itemref idref='b'/>"
      "<spine><itemref idref='a'/><itemref idref=''/><itemref idref='a'/></spine>"
      "</opf:package>");
  EXPECT_EQ(p.manifest.size(), 3u);
  EXPECT_EQ(p.manifest["d"], "d.xhtml");
  EXPECT_EQ(p.manifest["a"], "a2.xhtml");
  EXPECT_EQ(p.manifest["b"], "b&c.xhtml");
  EXPECT_EQ(p.spine, (std::vector<std::string>{"b", "a", "a"}));
}

// Everything read before the malformed itemref stays; text before any tag is already rejected, so
// nothing is read from it.
TEST(PackageTest, StopsAtTheFirstRejectedTokenKeepingWhatCameBefore) {
  Package p = parseOpf(
      "<package><manifest><item id='a' href='a.xhtml'/></manifest>"
      "<spine><itemref idref='a'/><itemref idref='b' <broken/><itemref idref='c'/></spine>");
  EXPECT_EQ(p.spine, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(parseOpf("not xml <itemref idref='a'/>").spine.empty());
  EXPECT_TRUE(parseOpf("").spine.empty());
}

TEST(PackageTest, EntityExpansionCannotBlowUp) {
  // Each entity holds ten references to the one before, so e9 would expand to 40 × 10^10
  // characters.
  std::string opf =
      "<?xml version='1.0'?><!DOCTYPE p [<!ENTITY a 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>";
  std::string prev = "a";
  for (int i = 0; i < 10; ++i) {
    std::string name = "e" + std::to_string(i);
    opf += "<!ENTITY " + name + " '";
    for (int k = 0; k < 10; ++k) opf += "&" + prev + ";";
    opf += "'>";
    prev = name;
  }
  opf += "]><package><itemref idref='first'/><item id='x' href='&" + prev +
         ";'/><itemref idref='after'/></package>";
  // The expansion is refused: the itemref before it stays, while the item using it and everything
  // after are lost.
  Package p = parseOpf(opf);
  EXPECT_EQ(p.spine, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(p.manifest.empty());
}

}  // namespace
}  // namespace epub
