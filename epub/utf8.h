// UTF-8 helpers for the EPUB reader's texts: trimming Unicode white space,
// counting characters, lower-casing, and making bytes valid UTF-8 one
// replacement character per bad byte.
#pragma once

#include <string>
#include <string_view>

namespace epub {

// Unicode white space (the White_Space property): tab to carriage return,
// space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000. Not U+200B nor U+FEFF.
bool isUnicodeSpace(char32_t c);

// Removes Unicode white space from both ends. The text must be valid UTF-8.
std::string_view trim(std::string_view s);
inline bool isBlank(std::string_view s) { return trim(s).empty(); }

// Number of code points of valid UTF-8 text.
size_t charCount(std::string_view s);

// Byte length of the first n characters of s (all of s when it is shorter).
size_t prefixBytes(std::string_view s, size_t n);

// Lower-cases every character by its simple Unicode mapping (so "İ" gives
// "i" and the Kelvin sign gives "k"); bytes that are not valid UTF-8 stay.
std::string toLower(std::string_view s);

// ASCII-only lower case.
std::string asciiLower(std::string_view s);

bool isValidUtf8(std::string_view s);

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, one replacement per byte.
std::string replaceInvalidBytes(std::string_view s);

// Appends c as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// Decodes the character at s[i] of valid UTF-8 text; advances i.
char32_t nextChar(std::string_view s, size_t& i);

}  // namespace epub
