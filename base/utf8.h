// UTF-8 text: the one place that decides what a valid sequence is. Decoding
// with replacement, trimming Unicode white space, counting characters and
// lower-casing by Unicode, for the EPUB reader, the boss-key chords and the
// JSON writer alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa::utf8 {

// Length of the valid UTF-8 sequence that starts at s[i] (1 for ASCII), or 0
// when the bytes there do not start one: a stray continuation byte, a lead
// byte that is never valid (C0, C1, F5..FF), an overlong form, a surrogate, a
// code point above U+10FFFF, or a sequence cut short. Then `invalidRun`, when
// given, receives the length of the maximal invalid subsequence at s[i] (at
// least 1), which a WHATWG decoder replaces by one U+FFFD.
size_t sequenceLength(std::string_view s, size_t i, size_t* invalidRun = nullptr);

// Decodes the character at s[i] and advances i past it. A byte that does not
// start a valid sequence decodes to U+FFFD and advances i by one.
char32_t nextChar(std::string_view s, size_t& i);

// Appends c as UTF-8.
void appendUtf8(std::string& out, char32_t c);

bool isValidUtf8(std::string_view s);

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, one replacement per byte.
std::string replaceInvalidBytes(std::string_view s);

// Unicode white space (the White_Space property): tab to carriage return,
// space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000. Not U+200B nor U+FEFF.
bool isUnicodeSpace(char32_t c);

// Removes Unicode white space from both ends. Bytes that are not valid UTF-8
// are not white space and stay.
std::string_view trim(std::string_view s);
inline bool isBlank(std::string_view s) { return trim(s).empty(); }

// Number of code points of valid UTF-8 text.
size_t charCount(std::string_view s);

// Lower-cases every character by its simple Unicode mapping (so "İ" gives
// "i" and the Kelvin sign gives "k"); bytes that are not valid UTF-8 stay.
std::string toLower(std::string_view s);

// ASCII-only lower case.
std::string asciiLower(std::string_view s);

}  // namespace vessa::utf8
