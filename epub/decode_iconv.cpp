// The GB18030 and Big5 decoders through the C library's iconv.
#include <iconv.h>

#include <cerrno>

#include "base/utf8.h"
#include "epub/encoding.h"

using vessa::utf8::replaceInvalidBytes;

namespace epub {
namespace {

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
    return replaceInvalidBytes(bytes);
  }
  // A two-byte character becomes at most three bytes of UTF-8 (Big5's few
  // pairs that stand for two characters take four, and whatever needs more
  // grows the room as it goes); room beyond that would be cleared and kept
  // with the chapter for nothing.
  std::string out;
  out.resize(bytes.size() + bytes.size() / 2 + 16);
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

}  // namespace epub
