#include "epub/char_refs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

using namespace vessa::utf8;

namespace epub {
namespace {

struct NamedRef {
  std::string_view name;  // without the '&'; ends with ';' unless legacy
  std::string_view text;  // UTF-8
};

constexpr NamedRef kNamedRefs[] = {
#include "epub/char_ref_table.inc"
};

constexpr size_t kLongestName = [] {
  size_t n = 0;
  for (const auto& r : kNamedRefs) n = std::max(n, r.name.size());
  return n;
}();

const NamedRef* findName(std::string_view name) {
  auto it = std::lower_bound(std::begin(kNamedRefs), std::end(kNamedRefs), name,
                             [](const NamedRef& r, std::string_view n) { return r.name < n; });
  return it != std::end(kNamedRefs) && it->name == name ? it : nullptr;
}

// What the numeric references 0x80..0x9F stand for (windows-1252); zero where
// the number is kept as it is.
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the numeric reference after "&#" at text[i]; returns how many bytes
// of text it used from i, or 0 when there is no reference.
size_t numericRef(std::string_view text, size_t i, std::string& out) {
  bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  size_t p = i + (hex ? 1 : 0);
  size_t start = p;
  uint32_t value = 0;
  bool tooBig = false;
  for (; p < text.size(); ++p) {
    int d = hex ? hexValue(text[p]) : (text[p] >= '0' && text[p] <= '9' ? text[p] - '0' : -1);
    if (d < 0) break;
    if (!tooBig) {
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (value > 0x10FFFF) tooBig = true;
    }
  }
  if (p == start) return 0;
  if (p < text.size() && text[p] == ';') ++p;
  char32_t c = value;
  if (tooBig || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
    c = 0xFFFD;
  } else if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80]) {
    c = kC1Replacements[value - 0x80];
  }
  appendUtf8(out, c);
  return p - i;
}

// Decodes the named reference after "&" at text[i]; returns how many bytes it
// used, or 0 when no name matches.
size_t namedRef(std::string_view text, size_t i, std::string& out) {
  size_t run = 0;
  while (i + run < text.size() && run < kLongestName && isAlnum(text[i + run])) ++run;
  if (run == 0) return 0;
  if (i + run < text.size() && text[i + run] == ';') {
    if (const NamedRef* r = findName(text.substr(i, run + 1))) {
      out.append(r->text);
      return run + 1;
    }
  }
  // Otherwise the longest legacy name (one without a semicolon) that begins
  // the run.
  for (size_t len = std::min<size_t>(run, kLongestName); len > 0; --len) {
    if (const NamedRef* r = findName(text.substr(i, len))) {
      out.append(r->text);
      return len;
    }
  }
  return 0;
}

}  // namespace

std::string decodeCharRefs(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(done, amp - done));
    size_t i = amp + 1;
    size_t used = 0;
    if (i < text.size() && text[i] == '#') {
      used = numericRef(text, i + 1, out);
      if (used) ++used;
    } else {
      used = namedRef(text, i, out);
    }
    if (used) {
      done = i + used;
    } else {
      out += '&';
      done = i;
    }
    amp = text.find('&', done);
  }
  out.append(text.substr(done));
  return out;
}

void decodeCharRefsOf(std::string& text) {
  size_t amp = text.find('&');
  if (amp == std::string::npos) return;
  // Written over the text itself: a reference's text is never longer than the
  // reference, but for two names (&nGt; and &nLt;), where the rest is decoded
  // into a copy instead.
  char* d = text.data();
  const std::string_view all(text);
  size_t w = amp;
  size_t r = amp;
  std::string ref;
  while (amp != std::string::npos) {
    std::memmove(d + w, d + r, amp - r);
    w += amp - r;
    size_t i = amp + 1;
    size_t used = 0;
    ref.clear();
    if (i < all.size() && all[i] == '#') {
      used = numericRef(all, i + 1, ref);
      if (used) ++used;
    } else {
      used = namedRef(all, i, ref);
    }
    if (!used) {
      d[w++] = '&';
      r = i;
    } else if (w + ref.size() <= i + used) {
      std::memcpy(d + w, ref.data(), ref.size());
      w += ref.size();
      r = i + used;
    } else {
      std::string rest = decodeCharRefs(all.substr(amp));
      text.resize(w);
      text += rest;
      return;
    }
    amp = all.find('&', r);
  }
  std::memmove(d + w, d + r, all.size() - r);
  w += all.size() - r;
  text.resize(w);
}

}  // namespace epub
