// Standard Base64 (RFC 4648 alphabet, '=' padding).
#pragma once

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
size_t base64DecodedRoom(size_t symbols);

}  // namespace vessa
