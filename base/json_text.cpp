#include "base/json_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace vessa {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Sixteen bytes at a time; the compiler turns these into vector compares.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Whether a byte is printable ASCII written as it is.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) {
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return t;
}();

// The length of the run at p of bytes written as they are.
size_t plainRun(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    std::memcpy(&v, p + i, 16);
    auto hit =
        (v < 0x20) | (v >= 0x80) | (v == '"') | (v == '\\') | (v == '<') | (v == '>') | (v == '&');
    uint64_t half[2];
    std::memcpy(half, &hit, 16);
    if (half[0] | half[1]) break;
  }
  while (i < n && kPlain[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// The length of the run at text[i] of valid characters beyond ASCII, other
// than U+2028 and U+2029, written as they are. Most characters of Chinese
// text take the first test.
size_t wideRun(std::string_view text, size_t i) {
  const size_t start = i;
  const size_t n = text.size();
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n && b(i) >= 0x80) {
    unsigned char c = b(i);
    if (c >= 0xE3 && c <= 0xEF && c != 0xED && i + 2 < n && (b(i + 1) & 0xC0) == 0x80 &&
        (b(i + 2) & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    size_t len = utf8::sequenceLength(text, i);
    bool lineEnd =
        len == 3 && c == 0xE2 && b(i + 1) == 0x80 && (b(i + 2) == 0xA8 || b(i + 2) == 0xA9);
    if (len == 0 || lineEnd) break;
    i += len;
  }
  return i - start;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = plainRun(text.data() + i, text.size() - i);
    if (run == 0) run = wideRun(text, i);
    if (run > 0) {
      out.append(text.data() + i, run);
      i += run;
      continue;
    }
    size_t bad;
    size_t n = utf8::sequenceLength(text, i, &bad);
    if (!n) {
      out.append(kReplacement);
      i += bad;
      continue;
    }
    if (n == 1) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // '<', '>', '&' and the other control characters.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
    } else {
      // U+2028 or U+2029, which JavaScript once took for line ends.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    }
    i += n;
  }
  out += '"';
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

}  // namespace vessa
