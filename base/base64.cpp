#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vessa {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = makeDecodeTable();

// The four symbols of a group, each already shifted to its place in the
// group's 24 bits; a symbol outside the alphabet sets the top byte.
struct GroupTables {
  uint32_t at[4][256];
};
constexpr GroupTables makeGroupTables() {
  GroupTables t{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 256; ++c) {
      int v = kDecode[c];
      t.at[k][c] = v < 0 ? 0xFF000000u : uint32_t(v) << (18 - 6 * k);
    }
  }
  return t;
}
constexpr GroupTables kGroup = makeGroupTables();

// The two symbols of every 12-bit value, for encoding two at a time.
constexpr std::array<char, 8192> makePairTable() {
  std::array<char, 8192> t{};
  for (int v = 0; v < 4096; ++v) {
    t[2 * v] = kAlphabet[v >> 6];
    t[2 * v + 1] = kAlphabet[v & 63];
  }
  return t;
}
constexpr auto kPairs = makePairTable();

Status corruptAt(size_t offset) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

void appendBase64(std::string& out, std::string_view bytes) {
  size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    std::memcpy(o, &kPairs[2 * (n >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (n & 0xFFF)], 2);
    o += 4;
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(in[i]) << 16;
    if (rest == 2) n |= uint32_t(in[i + 1]) << 8;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    *o++ = '=';
  }
}

Result<std::string> base64Decode(std::string_view text) {
  // Written through `o` into a buffer sized for the largest possible result,
  // then cut to what was written.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* o = out.data();
  uint32_t quad[4];
  size_t quadOffset[4];
  int have = 0;
  size_t i = 0;
  bool finished = false;
  while (i < text.size()) {
    // Fast path: whole groups of four alphabet characters. Each group's
    // three bytes are written as four; the fourth is overwritten by the next
    // group or cut off at the end (the buffer has room for it).
    if (have == 0 && !finished) {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      const size_t n = text.size();
      size_t before = i;
      // Two groups at a time, their six bytes written as eight (the
      // buffer's spare bytes take the last two).
      while (i + 8 <= n) {
        uint32_t g = kGroup.at[0][p[i]] | kGroup.at[1][p[i + 1]] | kGroup.at[2][p[i + 2]] |
                     kGroup.at[3][p[i + 3]];
        uint32_t h = kGroup.at[0][p[i + 4]] | kGroup.at[1][p[i + 5]] | kGroup.at[2][p[i + 6]] |
                     kGroup.at[3][p[i + 7]];
        if ((g | h) & 0xFF000000u) break;
        uint64_t bytes = __builtin_bswap64((uint64_t(g) << 40) | (uint64_t(h) << 16));
        std::memcpy(o, &bytes, 8);
        o += 6;
        i += 8;
      }
      while (i + 4 <= n) {
        uint32_t g = kGroup.at[0][p[i]] | kGroup.at[1][p[i + 1]] | kGroup.at[2][p[i + 2]] |
                     kGroup.at[3][p[i + 3]];
        if (g & 0xFF000000u) break;
        uint32_t bytes = __builtin_bswap32(g << 8);
        std::memcpy(o, &bytes, 4);
        o += 3;
        i += 4;
      }
      if (i != before) continue;
    }
    char c = text[i];
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (finished) return Result<std::string>::Fail(corruptAt(i));
    if (c == '=') {
      // Padding may only complete a group of two or three symbols.
      if (have < 2) return Result<std::string>::Fail(corruptAt(i));
      size_t need = 4 - have;  // 1 or 2 '=' characters
      size_t j = i;
      for (size_t got = 0; got < need; ++got) {
        while (j < text.size() && (text[j] == '\r' || text[j] == '\n')) ++j;
        if (j >= text.size() || text[j] != '=') return Result<std::string>::Fail(corruptAt(j));
        ++j;
      }
      uint32_t n = (quad[0] << 18) | (quad[1] << 12) | (have == 3 ? quad[2] << 6 : 0);
      // Bits beyond the last whole byte must be zero.
      if ((have == 2 && (n & 0xFFFF) != 0) || (have == 3 && (n & 0xFF) != 0))
        return Result<std::string>::Fail(corruptAt(quadOffset[have - 1]));
      *o++ = char(n >> 16);
      if (have == 3) *o++ = char((n >> 8) & 0xFF);
      have = 0;
      finished = true;
      i = j;
      continue;
    }
    int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) return Result<std::string>::Fail(corruptAt(i));
    quadOffset[have] = i;
    quad[have++] = uint32_t(v);
    ++i;
    if (have == 4) {
      uint32_t n = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      *o++ = char(n >> 16);
      *o++ = char((n >> 8) & 0xFF);
      *o++ = char(n & 0xFF);
      have = 0;
    }
  }
  if (have != 0) return Result<std::string>::Fail(corruptAt(text.size()));
  out.resize(size_t(o - out.data()));
  return Result<std::string>::Of(std::move(out));
}

}  // namespace vessa
