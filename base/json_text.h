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

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the bytes
// there do not start one; then `invalidRun`, when given, receives the length
// of the maximal invalid subsequence at s[i] (at least 1), which a decoder
// replaces by one U+FFFD.
size_t utf8SequenceLength(std::string_view s, size_t i, size_t* invalidRun = nullptr);

// The text with each maximal invalid UTF-8 subsequence replaced by U+FFFD
// (as the WHATWG UTF-8 decoder does).
std::string toValidUtf8(std::string_view text);

}  // namespace vessa
