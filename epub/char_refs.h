// HTML character references.
#pragma once

#include <string>
#include <string_view>

namespace epub {

// Decodes named, decimal and hexadecimal character references as the HTML
// standard does in text: the longest known name wins, legacy names need no
// semicolon, numbers map per the standard (0, surrogates and values beyond
// U+10FFFF give U+FFFD; 0x80..0x9F follow windows-1252; other control
// characters are kept). Anything that is no reference stays as written.
std::string decodeCharRefs(std::string_view text);
// The same, in place.
void decodeCharRefsOf(std::string& text);

}  // namespace epub
