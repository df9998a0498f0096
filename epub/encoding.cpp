#include "epub/encoding.h"

#include <iconv.h>
#include <re2/re2.h>
#include <strings.h>
#include <uchardet.h>

#include <cerrno>

#include "base/utf8.h"

using namespace vessa::utf8;

namespace epub {
namespace {

// Searched over raw bytes: the file's start need not be valid UTF-8.
const RE2 kCharset(R"((?i)(?:encoding|charset)\s*=\s*["']([A-Za-z0-9_\-]+)["'])", RE2::Latin1);

enum class Charset { kGb18030, kBig5 };

// How many bytes of the malformed sequence at p to replace by one U+FFFD,
// leaving an ASCII byte that follows a lead byte to be read again.
size_t malformedLength(Charset cs, const unsigned char* p, size_t left) {
  auto isLead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
  auto isDigit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
  if (left < 2 || !isLead(p[0])) return 1;
  if (cs == Charset::kGb18030 && isDigit(p[1])) {
    // A four-byte form: the whole of it when its shape is complete.
    return left >= 4 && isLead(p[2]) && isDigit(p[3]) ? 4 : 1;
  }
  return p[1] >= 0x80 ? 2 : 1;
}

std::string decode(Charset cs, std::string_view bytes, bool* clean) {
  if (clean) *clean = true;
  iconv_t cd = iconv_open("UTF-8", cs == Charset::kGb18030 ? "GB18030" : "BIG5");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (clean) *clean = false;
    return std::string(bytes);
  }
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;
  while (inLeft > 0) {
    char* dst = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (clean) *clean = false;
    if (out.size() - used < 3) out.resize(out.size() * 2);
    out.replace(used, 3, "\xEF\xBF\xBD");
    used += 3;
    if (errno == EINVAL) break;  // a sequence cut off by the end
    size_t skip = malformedLength(cs, reinterpret_cast<unsigned char*>(in), inLeft);
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

std::string decodeGb18030(std::string_view bytes, bool* clean) {
  return decode(Charset::kGb18030, bytes, clean);
}

std::string decodeBig5(std::string_view bytes, bool* clean) {
  return decode(Charset::kBig5, bytes, clean);
}

std::string detectEncoding(std::string_view bytes) {
  std::string label;
  RE2::PartialMatch(bytes.substr(0, 1024), kCharset, &label);
  return label;
}

std::optional<std::string> decodeByLabel(std::string_view label, std::string_view bytes) {
  std::string l = asciiLower(trim(label));
  for (const char* gb :
       {"gbk", "x-gbk", "gb2312", "gb18030", "hzgb2312", "x-gb2312", "hz-gb-2312"}) {
    if (l == gb) return decodeGb18030(bytes);
  }
  for (const char* big5 : {"big5", "csbig5", "x-big5", "cn-big5", "big5-hkscs"}) {
    if (l == big5) return decodeBig5(bytes);
  }
  return std::nullopt;
}

bool detectorSaysBig5(std::string_view bytes) {
  uchardet_t detector = uchardet_new();
  if (!detector) return false;
  bool big5 = false;
  if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(detector);
    const char* charset = uchardet_get_charset(detector);
    big5 = charset && strcasecmp(charset, "BIG5") == 0;
  }
  uchardet_delete(detector);
  return big5;
}

std::string toUtf8(std::string_view bytes, std::string_view label) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  if (!label.empty()) {
    if (auto text = decodeByLabel(label, bytes); text && isValidUtf8(*text)) return *text;
  }
  // Every Big5 text is also well-formed GB18030, so GB18030 alone would read
  // Big5 files as nonsense: the detector decides between the two first.
  if (detectorSaysBig5(bytes)) {
    bool clean = false;
    std::string big5 = decodeBig5(bytes, &clean);
    if (clean) return big5;
  }
  bool clean = false;
  std::string gb = decodeGb18030(bytes, &clean);
  if (isValidUtf8(gb)) return gb;
  std::string big5 = decodeBig5(bytes, &clean);
  if (isValidUtf8(big5)) return big5;
  return std::string(bytes);
}

}  // namespace epub
