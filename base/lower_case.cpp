// The C library's Unicode tables, through the C.UTF-8 locale.
#include "base/lower_case.h"

#include <clocale>
#include <cwctype>

namespace vessa::utf8 {

char32_t lowerCase(char32_t c) {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

}  // namespace vessa::utf8
