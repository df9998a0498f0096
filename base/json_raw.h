// Reading a JSON object while keeping each member's value as the exact text
// it has in the input, byte for byte (white space inside the value included).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vessa {

struct RawMember {
  std::string key;         // the key, unescaped
  std::string_view value;  // the value's raw text, a view into the input
};

// How deep arrays and objects may nest in a text the host reads. Real texts
// nest a handful of levels; the parse takes no stack for nesting either way.
inline constexpr int kMaxJsonDepth = 512;

// Parses `text` as exactly one JSON object (white space around it allowed)
// and returns its members in input order, duplicates included. Returns
// nothing when the text is not one well-formed JSON object or nests deeper
// than kMaxJsonDepth; `tooDeep`, when given, tells the second case.
std::optional<std::vector<RawMember>> parseRawObjectMembers(std::string_view text,
                                                            bool* tooDeep = nullptr);

// Whether `text` is exactly one JSON object (white space around it allowed),
// valid UTF-8 throughout and nested no deeper than kMaxJsonDepth: such text
// may be handed on as the JSON value it is, as any JSON parser reads it.
// Reads the text in place; it must end in a NUL (a std::string's does), and
// a NUL within it makes the answer false.
bool isJsonObjectText(const std::string& text);

// Rewrites, in place, every \u escape of half a surrogate pair that has no
// other half right beside it (\ud800 alone, \udc00 alone, a low half before
// a high one) as \ufffd, the replacement character. JavaScript's
// JSON.stringify writes exactly these escapes for a string with a broken
// pair; as they stand, no parser makes UTF-8 of them. The text keeps its
// length and every other byte. Returns how many escapes were rewritten.
size_t mendLoneSurrogateEscapes(char* text, size_t size);

}  // namespace vessa
