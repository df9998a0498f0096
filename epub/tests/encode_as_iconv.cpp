/*
 * Converts UTF-8 to another character set with iconv, dropping each character the set lacks;
 * returns empty when the system cannot convert to it.
 */
#include <iconv.h>

#include <cerrno>

#include "epub/tests/encode_as.h"

namespace epub {

// UTF-8 text in another character set, dropping the characters it has not.
std::string encodeAs(const char* charset, const std::string& utf8) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0 && iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
    // Any failure other than an unencodable character ends the conversion.
    if (errno != EILSEQ) break;
    // Skips the lead byte and its 10xxxxxx continuation bytes, so all three bytes of "中" (E4 B8
    // AD) go together.
    do {
      ++in;
      --inLeft;
    } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
  }
  iconv_close(cd);
  // Keeps only the bytes written.
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace epub
