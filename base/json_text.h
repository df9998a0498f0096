// Writing JSON text. Strings are written as JSON string literals with every
// byte sequence that is not valid UTF-8 replaced by U+FFFD, so any bytes make
// valid JSON; '<', '>', '&', U+2028 and U+2029 are escaped so the text can be
// embedded in a page's script unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vessa {

void appendJsonString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

// The same for text known to be valid UTF-8 (a book's decoded chapters): it
// is not checked again, so the writer only looks for what it escapes.
void appendValidJsonString(std::string& out, std::string_view text);

}  // namespace vessa
