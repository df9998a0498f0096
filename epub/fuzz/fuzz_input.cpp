/*
 * Turns fuzzer bytes into a parseBook call on Base64 text: the first byte, modulo 4, picks whether
 * the rest is encoded as a whole archive, becomes the first chapter or the OPF of a fixed
 * two-chapter book, or is passed unencoded as the text itself.
 */
#include "epub/fuzz/fuzz_input.h"

#include <string_view>

#include "base/base64.h"
#include "epub/parse_book.h"
#include "epub/tests/zip_builder.h"

namespace epub::fuzz {
namespace {

using testing::ZipBuilder;

constexpr std::string_view kContainer =
    "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
constexpr std::string_view kOpf =
    "<package><manifest><item id='a' href='text/a.xhtml'/><item id='b' href='text/b.xhtml'/>"
    "</manifest><spine><itemref idref='a'/><itemref idref='b'/></spine></package>";
constexpr std::string_view kChapter =
    "<html><head><title>第一章</title></head><body><h1>第一章</h1><p>正文 &amp; more</p>"
    "<img src='../images/p.png'/></body></html>";

// The mimetype entry is stored uncompressed, and the image sits where the chapters'
// ../images/p.png points.
std::string book(std::string_view opf, std::string_view chapterA) {
  ZipBuilder zip;
  zip.add("mimetype", "application/epub+zip", {.method = ZipBuilder::Method::kStored});
  zip.add("META-INF/container.xml", kContainer);
  zip.add("OEBPS/content.opf", opf);
  zip.add("OEBPS/text/a.xhtml", chapterA);
  zip.add("OEBPS/text/b.xhtml", kChapter);
  zip.add("OEBPS/images/p.png", "\x89PNG picture bytes");
  return zip.bytes();
}

}  // namespace

std::string parseFuzzInput(const uint8_t* data, size_t size) {
  // Empty input still makes a call, with empty text.
  if (size == 0) return parseBook("", ".epub");
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // A first byte of 6 gives 6 % 4 = 2, so the rest becomes the OPF.
  switch (data[0] % 4) {
    case 0:
      return parseBook(vessa::base64Encode(rest), ".epub");
    case 1:
      return parseBook(vessa::base64Encode(book(kOpf, rest)), ".epub");
    case 2:
      return parseBook(vessa::base64Encode(book(rest, kChapter)), ".epub");
    default:
      return parseBook(std::string(rest), ".epub");
  }
}

}  // namespace epub::fuzz
