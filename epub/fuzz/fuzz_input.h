// Turns arbitrary bytes into a ParseBook call, for the fuzzer and for the
// regression cases it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace epub::fuzz {

// The first byte picks what the rest is: a whole ZIP archive, one chapter
// file of a fixed book, the OPF of a fixed book, or the Base64 text itself.
// Returns parseBook's JSON.
std::string parseFuzzInput(const uint8_t* data, size_t size);

}  // namespace epub::fuzz
