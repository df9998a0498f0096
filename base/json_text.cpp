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

// Which bytes a writer must look at rather than copy: the escaped ASCII
// ones, and every byte beyond ASCII (text that may not be UTF-8) or only
// 0xE2, the lead byte of U+2028 and U+2029 (text known to be valid UTF-8).
enum class Text { kAny, kValid };

template <Text kText>
constexpr auto kLookAt = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kText == Text::kAny || c == 0xE2;
  return t;
}();

// The length of the run at p of bytes written as they are.
template <Text kText>
size_t plainRun(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    std::memcpy(&v, p + i, 16);
    auto hit = (v < 0x20) | (v == '"') | (v == '\\') | (v == '<') | (v == '>') | (v == '&');
    if constexpr (kText == Text::kAny) {
      hit |= v >= 0x80;
    } else {
      hit |= v == 0xE2;
    }
    uint64_t half[2];
    std::memcpy(half, &hit, 16);
    if (half[0] | half[1]) break;
  }
  while (i < n && !kLookAt<kText>[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// Writes an ASCII byte that plainRun stopped at.
void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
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
}

// Whether the text at i is U+2028 or U+2029.
bool isLineEndAt(std::string_view text, size_t i) {
  return i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
         (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
}

// Writes the U+2028 or U+2029 at text[i], which JavaScript once took for line
// ends, escaped.
void appendLineEnd(std::string& out, std::string_view text, size_t i) {
  out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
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
    if (len == 0 || isLineEndAt(text, i)) break;
    i += len;
  }
  return i - start;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t run = plainRun<Text::kAny>(text.data() + i, text.size() - i);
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
    } else if (n == 1) {
      appendEscaped(out, static_cast<unsigned char>(text[i]));
      i += 1;
    } else {
      appendLineEnd(out, text, i);  // the only valid character wideRun stops at
      i += n;
    }
  }
  out += '"';
}

void appendValidJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t run = plainRun<Text::kValid>(text.data() + i, n - i);
    out.append(text.data() + i, run);
    i += run;
    if (i == n) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendEscaped(out, c);
      i += 1;
    } else if (isLineEndAt(text, i)) {
      appendLineEnd(out, text, i);
      i += 3;
    } else {
      out += static_cast<char>(c);  // another character that starts with 0xE2
      i += 1;
    }
  }
  out += '"';
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

}  // namespace vessa
