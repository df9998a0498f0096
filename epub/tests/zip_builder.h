// Writes small ZIP archives in memory for tests: stored or deflated entries,
// names as raw bytes, and a few deliberate faults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace epub::testing {

class ZipBuilder {
 public:
  enum class Method { kStored, kDeflated };
  struct Options {
    Method method = Method::kDeflated;
    bool badCrc = false;         // store a checksum that does not match
    bool utf8Flag = false;       // general-purpose bit 11
    uint16_t methodId = 0xFFFF;  // overrides the method's id when set
    int64_t declaredSize = -1;   // overrides the uncompressed size written
  };

  ZipBuilder& add(std::string_view name, std::string_view data) { return add(name, data, {}); }
  ZipBuilder& add(std::string_view name, std::string_view data, Options options);
  std::string bytes() const;

 private:
  struct Entry {
    std::string name;
    std::string stored;  // the bytes as written into the archive
    uint32_t crc;
    uint32_t size;
    uint16_t method;
    uint16_t flags;
  };
  static void putSharedFields(std::string& out, const Entry& e);
  std::vector<Entry> entries_;
};

// A whole EPUB: mimetype, container.xml pointing at OEBPS/content.opf, an
// OPF listing the files in order, and the files themselves.
struct EpubFile {
  std::string name;  // below OEBPS/
  std::string data;
  bool inSpine = true;  // false for pictures and other resources
};
std::string makeEpub(const std::vector<EpubFile>& chapters);

// makeEpub's result in Base64, ready for parseBook.
std::string makeEpubBase64(const std::vector<EpubFile>& chapters);

// `size` bytes that deflate hardly shrinks, as a picture's: a real archive
// never inflates them a hundredfold.
std::string incompressibleBytes(size_t size);

}  // namespace epub::testing
