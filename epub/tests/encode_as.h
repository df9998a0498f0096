// Test text in the legacy character sets, made from UTF-8 by the system's own
// converter (the C library's iconv, or Windows' code pages).
#pragma once

#include <string>

namespace epub {

// UTF-8 text in "BIG5" or "GBK", dropping the characters the set has not;
// empty when the system cannot convert to it.
std::string encodeAs(const char* charset, const std::string& utf8);

}  // namespace epub
