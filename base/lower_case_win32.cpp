// Windows' own tables, the same whatever the user's language (the invariant
// locale); a character beyond the first plane goes as its surrogate pair.
#include "base/lower_case.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

namespace vessa::utf8 {

char32_t lowerCase(char32_t c) {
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
