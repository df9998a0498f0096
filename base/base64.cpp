#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/big_buffer.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Sixteen symbols at a time with SSSE3's byte shuffles, which nearly every
// x86-64 processor has (checked at run time): each symbol's value is found
// from its high and low four bits in small tables. Both loops stop where the
// scalar code takes over: at a symbol outside the alphabet (padding and line
// breaks included) and near the end.
const bool kHaveSsse3 = [] {
  __builtin_cpu_init();  // this runs before main, maybe before the library's own set-up
  return __builtin_cpu_supports("ssse3") != 0;
}();

// Encodes whole groups of 12 bytes while 16 can be read; returns how many
// bytes were encoded.
__attribute__((target("ssse3"))) size_t encodeSsse3(const unsigned char* in, size_t n, char* out) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; i + 16 <= n; i += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, spread);
    // The four 6-bit values of each three bytes, one per output byte.
    __m128i ac =
        _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    __m128i bd =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    __m128i idx = _mm_or_si128(ac, bd);
    // 0..25 -> 13 ('A'), 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12.
    __m128i range = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), idx);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    __m128i text = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 3 * 4), text);
  }
  return i;
}

// The decoders' tables, looked up by a symbol's low or high four bits. A
// symbol is in the alphabet when the bits its low and high halves pick from
// kBadLow and kBadHigh do not meet; kShift is what to add to a symbol to get
// its value, by its high half ('/' apart); kPack puts the three bytes of each
// group of four in order.
constexpr int8_t kBadLow[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A};
constexpr int8_t kBadHigh[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
constexpr int8_t kShift[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int8_t kPack[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1};

// Decodes groups of 16 alphabet symbols while at least `keep` symbols remain
// after them; writes 16 bytes for every 12, so the output needs 4 to spare.
// Returns how many symbols were decoded.
__attribute__((target("ssse3"))) size_t decodeSsse3(const unsigned char* in, size_t n, size_t keep,
                                                    char* out) {
  const __m128i badLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBadLow));
  const __m128i badHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBadHigh));
  const __m128i shift = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShift));
  const __m128i nibble = _mm_set1_epi8(0x2f);
  const __m128i pack = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack));
  size_t i = 0;
  for (; i + 16 + keep <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i high = _mm_and_si128(_mm_srli_epi32(v, 4), nibble);
    __m128i low = _mm_and_si128(v, nibble);
    __m128i bad = _mm_and_si128(_mm_shuffle_epi8(badLow, low), _mm_shuffle_epi8(badHigh, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) break;
    __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    __m128i values = _mm_add_epi8(v, _mm_shuffle_epi8(shift, _mm_add_epi8(slash, high)));
    // Pairs of 6-bit values to 12 bits, pairs of those to 24, then the
    // three bytes of each group in order.
    __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 4 * 3), _mm_shuffle_epi8(groups, pack));
  }
  return i;
}

// The same thirty-two symbols at a time with AVX2, where the processor has
// it: each half of a register does what decodeSsse3 does, and the two halves'
// bytes are moved together. Writes 32 bytes for every 24, so the output needs
// 8 to spare.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// A table of sixteen in both halves of a register.
__attribute__((target("avx2"))) __m256i both(const int8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

__attribute__((target("avx2"))) size_t decodeAvx2(const unsigned char* in, size_t n, size_t keep,
                                                  char* out) {
  const __m256i badLow = both(kBadLow);
  const __m256i badHigh = both(kBadHigh);
  const __m256i shift = both(kShift);
  const __m256i nibble = _mm256_set1_epi8(0x2f);
  const __m256i pack = both(kPack);
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  size_t i = 0;
  for (; i + 32 + keep <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    __m256i low = _mm256_and_si256(v, nibble);
    __m256i bad =
        _mm256_and_si256(_mm256_shuffle_epi8(badLow, low), _mm256_shuffle_epi8(badHigh, high));
    if (!_mm256_testz_si256(bad, bad)) break;
    __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
    __m256i values = _mm256_add_epi8(v, _mm256_shuffle_epi8(shift, _mm256_add_epi8(slash, high)));
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack), halves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 4 * 3), bytes);
  }
  return i;
}

// How many of the first symbols are in the alphabet, sixty-four at a time,
// up to the last whole block; the scalar code looks at the rest.
__attribute__((target("avx2"))) size_t alphabetPrefixAvx2(const unsigned char* in, size_t n) {
  const __m256i badLow = both(kBadLow);
  const __m256i badHigh = both(kBadHigh);
  const __m256i nibble = _mm256_set1_epi8(0x2f);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
    __m256i badA = _mm256_and_si256(
        _mm256_shuffle_epi8(badLow, _mm256_and_si256(a, nibble)),
        _mm256_shuffle_epi8(badHigh, _mm256_and_si256(_mm256_srli_epi32(a, 4), nibble)));
    __m256i badB = _mm256_and_si256(
        _mm256_shuffle_epi8(badLow, _mm256_and_si256(b, nibble)),
        _mm256_shuffle_epi8(badHigh, _mm256_and_si256(_mm256_srli_epi32(b, 4), nibble)));
    __m256i either = _mm256_or_si256(badA, badB);
    if (!_mm256_testz_si256(either, either)) break;
  }
  return i;
}
#endif

Status corruptAt(size_t offset) {
  return Status::Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

namespace {

// Writes the (bytes.size() + 2) / 3 * 4 symbols of bytes at o.
void encodeTo(std::string_view bytes, char* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
#if defined(__x86_64__)
  if (kHaveSsse3) {
    i = encodeSsse3(in, bytes.size(), o);
    o += i / 3 * 4;
  }
#endif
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

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
  // Large inputs go through a small buffer a piece at a time: growing out by
  // appending leaves its room as it is, where resizing would clear it first.
  constexpr size_t kPiece = 12 * 1024;  // a whole number of groups
  if (bytes.size() <= 4 * kPiece) {
    size_t at = out.size();
    out.resize(at + (bytes.size() + 2) / 3 * 4);
    encodeTo(bytes, out.data() + at);
    return;
  }
  char piece[kPiece / 3 * 4];
  for (size_t i = 0; i < bytes.size(); i += kPiece) {
    std::string_view in = bytes.substr(i, kPiece);
    encodeTo(in, piece);
    out.append(piece, (in.size() + 2) / 3 * 4);
  }
}

Result<std::string> base64Decode(std::string_view text) {
  std::string out;
  reserveBigBuffer(out, base64DecodedRoom(text.size()));
  out.resize(base64DecodedRoom(text.size()));
  Result<size_t> size = base64DecodeTo(text, out.data());
  if (!size.ok()) return Result<std::string>::Fail(size.status);
  out.resize(size.value);
  return Result<std::string>::Of(std::move(out));
}

Result<size_t> base64DecodeTo(std::string_view text, char* const out) {
  // Written through `o` into room for the largest possible result.
  char* o = out;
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
#if defined(__x86_64__)
      // Thirty-two symbols at a time while 16 more follow, then sixteen while
      // 8 more follow, so that the bytes written beyond each group land in
      // room the buffer has.
      if (kHaveAvx2) {
        size_t done = decodeAvx2(p + i, n - i, 16, o);
        i += done;
        o += done / 4 * 3;
      }
      if (kHaveSsse3) {
        size_t done = decodeSsse3(p + i, n - i, 8, o);
        i += done;
        o += done / 4 * 3;
      }
#endif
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
    if (finished) return Result<size_t>::Fail(corruptAt(i));
    if (c == '=') {
      // Padding may only complete a group of two or three symbols.
      if (have < 2) return Result<size_t>::Fail(corruptAt(i));
      size_t need = 4 - have;  // 1 or 2 '=' characters
      size_t j = i;
      for (size_t got = 0; got < need; ++got) {
        while (j < text.size() && (text[j] == '\r' || text[j] == '\n')) ++j;
        if (j >= text.size() || text[j] != '=') return Result<size_t>::Fail(corruptAt(j));
        ++j;
      }
      uint32_t n = (quad[0] << 18) | (quad[1] << 12) | (have == 3 ? quad[2] << 6 : 0);
      // Bits beyond the last whole byte must be zero.
      if ((have == 2 && (n & 0xFFFF) != 0) || (have == 3 && (n & 0xFF) != 0))
        return Result<size_t>::Fail(corruptAt(quadOffset[have - 1]));
      *o++ = char(n >> 16);
      if (have == 3) *o++ = char((n >> 8) & 0xFF);
      have = 0;
      finished = true;
      i = j;
      continue;
    }
    int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) return Result<size_t>::Fail(corruptAt(i));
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
  if (have != 0) return Result<size_t>::Fail(corruptAt(text.size()));
  return Result<size_t>::Of(size_t(o - out));
}

namespace {

// How many of the first symbols of text are in the alphabet.
size_t alphabetPrefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
#if defined(__x86_64__)
  if (kHaveAvx2) i = alphabetPrefixAvx2(p, text.size());
#endif
  while (i < text.size() && kDecode[p[i]] >= 0) ++i;
  return i;
}

}  // namespace

std::optional<size_t> plainBase64Size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  size_t body = text.size() - 4;
  if (alphabetPrefix(text.substr(0, body)) != body) return std::nullopt;
  std::string_view last = text.substr(body);
  if (last.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  char bytes[base64DecodedRoom(4)];
  Result<size_t> got = base64DecodeTo(last, bytes);
  if (!got.ok()) return std::nullopt;
  return body / 4 * 3 + got.value;
}

void decodePlainBase64(std::string_view text, size_t from, size_t n, char* out) {
  while (n > 0) {
    size_t group = from / 3;
    size_t skip = from % 3;
    if (skip == 0 && n >= 6) {
      // Whole groups straight into out, leaving the decoder's spare room
      // (three bytes at most) inside the piece.
      size_t groups = (n - 3) / 3;
      (void)base64DecodeTo(text.substr(4 * group, 4 * groups), out);
      from += 3 * groups;
      out += 3 * groups;
      n -= 3 * groups;
      continue;
    }
    // A group the piece starts or ends inside, through room of its own.
    char bytes[base64DecodedRoom(4)];
    size_t got = base64DecodeTo(text.substr(4 * group, 4), bytes).value;
    size_t take = std::min(got - skip, n);
    std::memcpy(out, bytes + skip, take);
    from += take;
    out += take;
    n -= take;
  }
}

}  // namespace vessa
