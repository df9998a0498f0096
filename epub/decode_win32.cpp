// The GB18030 and Big5 decoders through Windows' own code pages (54936 and
// 950). A clean text is converted in one call; a text with malformed bytes is
// converted a character at a time, each malformed sequence becoming one
// U+FFFD exactly as the iconv form does. Where the system lacks 54936 (Wine
// has no GB18030 table) its GBK subset, code page 936, reads the two-byte
// characters and each four-byte one becomes U+FFFD.
#include "base/utf8.h"
#include "epub/encoding.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

using vessa::utf8::replaceInvalidBytes;

namespace epub {
namespace {

enum class Charset { kGb18030, kBig5 };

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool isLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool isDigit(unsigned char b) { return b >= 0x30 && b <= 0x39; }

// How many bytes of the malformed sequence at p to replace by one U+FFFD,
// leaving an ASCII byte that follows a lead byte to be read again.
size_t malformedLength(Charset cs, const unsigned char* p, size_t left) {
  if (left < 2 || !isLead(p[0])) return 1;
  if (cs == Charset::kGb18030 && isDigit(p[1])) {
    return left >= 4 && isLead(p[2]) && isDigit(p[3]) ? 4 : 1;
  }
  return p[1] >= 0x80 ? 2 : 1;
}

// The UTF-8 of bytes that are wholly valid in the code page; false when any
// of them is not.
bool convert(UINT codePage, std::string_view bytes, std::string& out) {
  if (bytes.empty()) return true;
  int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                                nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(size_t(n), L'\0');
  ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()),
                        wide.data(), n);
  out += vessa::utf8Of(wide);
  return true;
}

std::string decode(Charset cs, std::string_view bytes, bool* clean) {
  if (clean) *clean = true;
  UINT codePage = cs == Charset::kGb18030 ? 54936 : 950;
  if (codePage == 54936 && !::IsValidCodePage(codePage)) codePage = 936;
  if (!::IsValidCodePage(codePage)) {
    if (clean) *clean = false;
    return replaceInvalidBytes(bytes);
  }
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 16);
  if (convert(codePage, bytes, out)) return out;

  out.clear();
  if (clean) *clean = false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    if (p[0] < 0x80) {
      out += char(p[0]);
      ++p;
      --left;
      continue;
    }
    size_t length = cs == Charset::kGb18030 && left >= 2 && isDigit(p[1]) ? 4 : 2;
    if (isLead(p[0]) && left < length) {  // a sequence cut off by the end
      out += kReplacement;
      break;
    }
    std::string_view one(reinterpret_cast<const char*>(p), isLead(p[0]) ? length : 1);
    if (isLead(p[0]) && convert(codePage, one, out)) {
      p += length;
      left -= length;
      continue;
    }
    out += kReplacement;
    size_t skip = malformedLength(cs, p, left);
    p += skip;
    left -= skip;
  }
  return out;
}

}  // namespace

std::string decodeGb18030(std::string_view bytes, bool* clean) {
  return decode(Charset::kGb18030, bytes, clean);
}

std::string decodeBig5(std::string_view bytes, bool* clean) {
  return decode(Charset::kBig5, bytes, clean);
}

}  // namespace epub
