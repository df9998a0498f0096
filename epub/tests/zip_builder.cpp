/*
 * Writes ZIP archives byte by byte for tests: add records each entry with its checksum, sizes and
 * written bytes, and bytes() lays out local headers with data, then the central directory, then
 * the end record pointing back at it. Options let an entry misstate its checksum, method id or
 * size while its bytes stay real. makeEpub builds a minimal EPUB from that, and
 * incompressibleBytes gives repeatable data that deflate barely shrinks.
 */
#include "epub/tests/zip_builder.h"

#include <zlib.h>

#include "base/base64.h"

namespace epub::testing {
namespace {

// Little-endian, as every ZIP field is; put32 writes the low half first.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string rawDeflate(std::string_view data) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, the form ZIP method 8
  // stores.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so one Z_FINISH call completes the stream; total_out then trims
  // it.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

ZipBuilder& ZipBuilder::add(std::string_view name, std::string_view data, Options options) {
  Entry e;
  e.name = name;
  e.size = static_cast<uint32_t>(data.size());
  // The checksum covers the uncompressed data, whatever method is used.
  e.crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  if (options.badCrc) e.crc ^= 0x5A5A5A5A;
  e.method = options.method == Method::kStored ? 0 : 8;
  e.stored = options.method == Method::kStored ? std::string(data) : rawDeflate(data);
  // Only the id written changes; the bytes were already stored or deflated by the method chosen
  // above.
  if (options.methodId != 0xFFFF) e.method = options.methodId;
  e.flags = options.utf8Flag ? 0x0800 : 0;
  // Only the uncompressed size is overridden; the compressed size written is always the stored
  // bytes' length.
  if (options.declaredSize >= 0) e.size = static_cast<uint32_t>(options.declaredSize);
  entries_.push_back(std::move(e));
  return *this;
}

// The fields a local header and its central-directory record share, from
// the flags to the extra field's length (none).
void ZipBuilder::putSharedFields(std::string& out, const Entry& e) {
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, 0);     // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, e.crc);
  put32(out, static_cast<uint32_t>(e.stored.size()));
  put32(out, e.size);
  put16(out, static_cast<uint32_t>(e.name.size()));
  put16(out, 0);
}

std::string ZipBuilder::bytes() const {
  std::string out;
  std::string central;
  for (const Entry& e : entries_) {
    // Taken before the header is written, since the central record must point at it.
    uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);  // version needed
    putSharedFields(out, e);
    out += e.name;
    out += e.stored;

    put32(central, 0x02014b50);
    put16(central, 20);  // version made by
    put16(central, 20);  // version needed
    putSharedFields(central, e);
    // Comment length, disk number, internal and external attributes, then the local header's
    // offset.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  // Disk numbers, then the entry count for this disk and in all, then the directory's size and
  // offset, then an empty comment.
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries_.size()));
  put16(out, static_cast<uint32_t>(entries_.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

std::string makeEpub(const std::vector<EpubFile>& chapters) {
  std::string manifest, spine;
  for (size_t i = 0; i < chapters.size(); ++i) {
    // Ids c0, c1 and so on follow the chapters' order; every file enters the manifest, only
    // inSpine ones the spine.
    std::string id = "c" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + chapters[i].name +
                "\" media-type=\"application/xhtml+xml\"/>";
    if (chapters[i].inSpine) spine += "<itemref idref=\"" + id + "\"/>";
  }
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
      "<manifest>" +
      manifest + "</manifest><spine>" + spine + "</spine></package>";
  ZipBuilder zip;
  // mimetype is added first and stored uncompressed.
  zip.add("mimetype", "application/epub+zip", {.method = ZipBuilder::Method::kStored});
  zip.add("META-INF/container.xml",
          "<?xml version=\"1.0\"?><container version=\"1.0\" "
          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
          "<rootfile full-path=\"OEBPS/content.opf\" "
          "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
  zip.add("OEBPS/content.opf", opf);
  for (const EpubFile& c : chapters) zip.add("OEBPS/" + c.name, c.data);
  return zip.bytes();
}

std::string makeEpubBase64(const std::vector<EpubFile>& chapters) {
  return vessa::base64Encode(makeEpub(chapters));
}

std::string incompressibleBytes(size_t size) {
  std::string out(size, '\0');
  // A fixed seed, so every call of a given size returns the same bytes; each step's low byte is
  // kept.
  uint64_t v = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    v ^= v << 13, v ^= v >> 7, v ^= v << 17;  // xorshift
    c = char(v);
  }
  return out;
}

}  // namespace epub::testing
