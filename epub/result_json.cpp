#include "epub/result_json.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/big_buffer.h"
#include "base/utf8.h"

using namespace vessa::utf8;

namespace epub {
namespace {

// Bytes a JSON string holds as they are.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();
bool isPlain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether any byte of x equals b.
bool hasByte(uint64_t x, unsigned char b) {
  uint64_t y = x ^ (kOnes * b);
  return ((y - kOnes) & ~y & kHighs) != 0;
}

// Whether all eight bytes are plain: printable ASCII other than the five
// that are escaped.
bool allPlain(uint64_t x) {
  // Bytes of 0x80 and above, below 0x20, or 0x7F.
  if (x & kHighs) return false;
  if (((x - kOnes * 0x20) | (x + kOnes * 0x01)) & kHighs) return false;
  return !hasByte(x, '"') && !hasByte(x, '\\') && !hasByte(x, '<') && !hasByte(x, '>') &&
         !hasByte(x, '&');
}

// The length of the plain run at text[i].
size_t plainRun(std::string_view text, size_t i) {
  const size_t start = i;
  const size_t n = text.size();
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    if (!allPlain(x)) break;
    i += 8;
  }
  while (i < n && isPlain(text[i])) ++i;
  return i - start;
}

// Length of the valid UTF-8 sequence of a character beyond ASCII at
// text[i], or 0. Most characters of Chinese text take the first test.
size_t wideLength(std::string_view text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < text.size() && (b(i + 1) & 0xC0) == 0x80 &&
      (b(i + 2) & 0xC0) == 0x80) {
    return 3;
  }
  return sequenceLength(text, i);
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
  }
}

// Bytes of valid UTF-8 text that the writer must look at: those escaped, and
// the lead byte of U+2028 and U+2029 (and of their neighbours, which are
// copied as they are).
constexpr auto kLookAt = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = true;
  t[0xE2] = true;
  return t;
}();

// Sixteen bytes at a time; the compiler turns these into vector compares.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The length of the run at p of valid UTF-8 that is copied as it is.
size_t copiedRun(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    std::memcpy(&v, p + i, 16);
    auto hit =
        (v < 0x20) | (v == '"') | (v == '\\') | (v == '<') | (v == '>') | (v == '&') | (v == 0xE2);
    uint64_t half[2];
    std::memcpy(half, &hit, 16);
    if (half[0] | half[1]) break;
  }
  while (i < n && !kLookAt[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace

void appendValidJsonText(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t run = copiedRun(text.data() + i, n - i);
    out.append(text.data() + i, run);
    i += run;
    if (i == n) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendEscaped(out, c);
      ++i;
    } else if (i + 2 < n && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  out += '"';
}

// A JSON string literal of text, written as the shared JSON writer writes
// it, but with each stray byte one U+FFFD, in one pass: runs of plain ASCII
// (pictures' Base64 above all) are copied eight bytes at a time.
void appendJsonText(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t plain = plainRun(text, i);
    out.append(text.data() + i, plain);
    i += plain;
    if (i == n) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendEscaped(out, c);
      ++i;
      continue;
    }
    size_t len = wideLength(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (len == 3 && c == 0xE2 && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  out += '"';
}

std::string errorJson(std::string_view error) {
  std::string out = R"({"chapters":null,"error":)";
  appendJsonText(out, error);
  out += '}';
  return out;
}

ChaptersJson::ChaptersJson(size_t reserve) {
  vessa::reserveBigBuffer(out_, reserve + 32);
  out_ += R"({"chapters":[)";
}

void ChaptersJson::add(const Chapter& chapter) {
  if (!first_) out_ += ',';
  first_ = false;
  out_ += R"({"title":)";
  appendJsonText(out_, chapter.title);
  out_ += R"(,"content":)";
  appendValidJsonText(out_, chapter.content);
  out_ += '}';
}

std::string ChaptersJson::finish() && {
  out_ += R"(],"error":""})";
  return std::move(out_);
}

std::string chaptersJson(const std::vector<Chapter>& chapters) {
  size_t size = 0;
  for (const Chapter& c : chapters) size += c.title.size() + c.content.size() + 32;
  ChaptersJson json(size + size / 8);
  for (const Chapter& c : chapters) json.add(c);
  return std::move(json).finish();
}

}  // namespace epub
