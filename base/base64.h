// Standard Base64 (RFC 4648 alphabet, '=' padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vessa {

std::string base64Encode(std::string_view bytes);

// Appends the Base64 text of bytes to out.
void appendBase64(std::string& out, std::string_view bytes);

// Decodes standard Base64 with padding. Carriage returns and line feeds are
// skipped wherever they occur; any other character outside the alphabet,
// missing or misplaced padding, or non-zero trailing bits fail with a message
// naming the offset of the bad input byte.
Result<std::string> base64Decode(std::string_view text);

// The same decoding written to out, which has room for
// base64DecodedRoom(text.size()) bytes; how many it wrote.
Result<size_t> base64DecodeTo(std::string_view text, char* out);
constexpr size_t base64DecodedRoom(size_t symbols) { return symbols / 4 * 3 + 3; }

// Plain Base64 is whole groups of four symbols of the alphabet, nothing
// between them (no line breaks), padding only in the last group and no bits
// beyond its last byte: what base64Encode writes. Any piece of its bytes
// decodes on its own, without decoding what comes before.
// The size of the bytes plain text decodes to, or none when the text is not
// plain (base64Decode then tells whether it decodes at all).
std::optional<size_t> plainBase64Size(std::string_view text);
// Writes bytes [from, from + n) of what plain text decodes to at out, which
// has room for exactly n; from + n is within plainBase64Size(text).
void decodePlainBase64(std::string_view text, size_t from, size_t n, char* out);

}  // namespace vessa
