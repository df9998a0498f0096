/*
 * Checks, decodes, trims, lower-cases and re-encodes UTF-8 text. sequenceLength is the one rule
 * for a well-formed sequence, refusing overlong forms, surrogates and code points past U+10FFFF;
 * nextChar, toLower and validPrefix build on it. validPrefix adds a faster scan for ASCII and
 * three-byte sequences beneath isValidUtf8 and replaceInvalidBytes, so its verdicts must match
 * sequenceLength's.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/lower_case.h"

namespace vessa::utf8 {

// Returns the length (1 to 4) of the well-formed sequence at i, or 0 if there is none there; i
// must lie inside s. invalidRun receives the count of bytes accepted, lead included: for
// "\xE4\xB8" at the end of s that count is 2.
size_t sequenceLength(std::string_view s, size_t i, size_t* invalidRun) {
  size_t ignored;
  size_t& bad = invalidRun ? *invalidRun : ignored;
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // A narrowed second-byte range: A0 or above after E0 refuses overlong forms, and at most 9F
    // after ED refuses surrogates. F0 and F4 below do the same for overlong forms and code points
    // past U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    uint8_t t = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

bool isUnicodeSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t nextChar(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  size_t n = sequenceLength(s, i);
  if (n <= 1) {
    ++i;
    return n == 1 ? c : 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four bytes. For
  // "中", E4 B8 AD gives 4, then 0x138, then 0x4E2D.
  char32_t v = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) v = (v << 6) | (b(i + k) & 0x3F);
  i += n;
  return v;
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t j = start;
    if (!isUnicodeSpace(nextChar(s, j))) break;
    start = j;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    size_t j = k;
    char32_t c = nextChar(s, j);
    // Stops unless the last bytes decode to exactly one character ending at end, so a stray
    // continuation byte or an invalid byte is never trimmed.
    if (j != end || !isUnicodeSpace(c)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

size_t charCount(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes, so on malformed text stray lead bytes count
  // as characters too.
  for (char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
      ++i;
      continue;
    }
    size_t n = sequenceLength(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    size_t j = i;
    char32_t c = nextChar(s, j);
    appendUtf8(out, lowerCase(c));
    i = j;
  }
  return out;
}

namespace {

// How many of the first bytes of s are whole valid sequences: where the first
// sequence that sequenceLength refuses starts, or s.size(). ASCII goes
// sixteen bytes at a time and three-byte sequences, most of Chinese text,
// are checked in place.
size_t validPrefix(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (i + 16 <= n) {
      uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      // Keeps only the high bit of each byte. If byte 3 is the first non-ASCII byte, the lowest
      // set bit is bit 31, and the step below advances 31 / 8 = 3 bytes.
      a &= 0x8080808080808080ull;
      b &= 0x8080808080808080ull;
      if ((a | b) == 0) {
        i += 16;
        continue;
      }
      // Past the ASCII bytes, to the first that is not (little-endian).
      i += (a ? __builtin_ctzll(a) : 64 + __builtin_ctzll(b)) / 8;
    } else if (p[i] < 0x80) {
      ++i;
      continue;
    }
    uint8_t c = p[i];
    // Repeats sequenceLength's ranges inline for three-byte sequences; a lead too near the end
    // goes to sequenceLength instead.
    if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      uint8_t t1 = p[i + 1];
      uint8_t lo = c == 0xE0 ? 0xA0 : 0x80;
      uint8_t hi = c == 0xED ? 0x9F : 0xBF;
      if (t1 < lo || t1 > hi || (p[i + 2] & 0xC0) != 0x80) return i;
      i += 3;
      continue;
    }
    size_t len = sequenceLength(s, i);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

bool isValidUtf8(std::string_view s) { return validPrefix(s) == s.size(); }

std::string replaceInvalidBytes(std::string_view s) {
  std::string out;
  // Each replaced byte grows to three bytes, so the extra eighth is only a starting guess.
  out.reserve(s.size() + s.size() / 8);
  for (;;) {
    // A run of valid text as it is, then one replacement for one byte.
    size_t valid = validPrefix(s);
    out.append(s.substr(0, valid));
    if (valid == s.size()) return out;
    out += "\xEF\xBF\xBD";
    // Drops the valid run and exactly one bad byte, so "\xE4\xB8" becomes two replacements.
    s.remove_prefix(valid + 1);
  }
}

// Picks one to four bytes by the size of c: 0x4E2D becomes E4 B8 AD.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace vessa::utf8
