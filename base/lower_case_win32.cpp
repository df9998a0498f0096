// Windows' own tables, the same whatever the user's language (the invariant
// locale); a character beyond the first plane goes as its surrogate pair.
// Those tables leave out the simple mappings that cross into ASCII or
// another block (Unicode's İ, the Kelvin, Ohm and Ångström signs), which the
// C library's tables have; they are added here so both systems agree.
#include "base/lower_case.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

namespace vessa::utf8 {

char32_t lowerCase(char32_t c) {
  switch (c) {
    case 0x0130:
      return U'i';
    case 0x212A:
      return U'k';
    case 0x2126:
      return 0x03C9;
    case 0x212B:
      return 0x00E5;
    default:
      break;
  }
  wchar_t in[2];
  int n = 1;
  if (c >= 0x10000) {
    in[0] = wchar_t(0xD800 + ((c - 0x10000) >> 10));
    in[1] = wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = wchar_t(c);
  }
  wchar_t out[2];
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, n, nullptr, nullptr, 0) !=
      n)
    return c;
  if (n == 2) return 0x10000 + ((char32_t(out[0]) - 0xD800) << 10) + (char32_t(out[1]) - 0xDC00);
  return out[0];
}

}  // namespace vessa::utf8
