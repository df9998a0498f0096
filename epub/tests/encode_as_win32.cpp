#include <cstring>

#include "epub/tests/encode_as.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

namespace epub {

std::string encodeAs(const char* charset, const std::string& utf8) {
  UINT codePage = std::strcmp(charset, "BIG5") == 0  ? 950
                  : std::strcmp(charset, "GBK") == 0 ? 936
                                                     : 0;
  if (codePage == 0 || !::IsValidCodePage(codePage)) return {};
  std::wstring wide = vessa::widePath(utf8);
  std::string out;
  // A character at a time, so that one the set has not is dropped rather
  // than replaced; a pair of surrogates goes together.
  for (size_t i = 0; i < wide.size();) {
    int units = (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size()) ? 2 : 1;
    char bytes[8];
    BOOL usedDefault = FALSE;
    int n = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data() + i, units, bytes,
                                  sizeof bytes, nullptr, &usedDefault);
    if (n > 0 && !usedDefault) out.append(bytes, size_t(n));
    i += size_t(units);
  }
  return out;
}

}  // namespace epub
