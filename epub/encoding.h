// Character sets of chapter files: the declared label, and turning the bytes
// into UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace epub {

// The value of the first encoding="..." or charset='...' declaration in the
// first 1024 bytes (the quotes are required), or the empty text.
std::string detectEncoding(std::string_view bytes);

// Decodes bytes by a GB18030 or Big5 label (trimmed, any case); none when the
// label is not one of those. Unmappable sequences become U+FFFD.
std::optional<std::string> decodeByLabel(std::string_view label, std::string_view bytes);

// The bytes as UTF-8 text: valid UTF-8 as it is; UTF-8 with U+FFFD for each
// invalid byte when the label says UTF-8; else by a GB18030 or Big5 label;
// else UTF-8 again when the bytes are UTF-8 but for a rare invalid sequence
// (isAlmostUtf8); else Big5 when the character-set detector says Big5 of a
// sample of the bytes and all of them are clean Big5; else GB18030. The result is always valid
// UTF-8.
std::string toUtf8(std::string_view bytes, std::string_view label);
// The same, handing back the bytes themselves when they are UTF-8 already.
std::string toUtf8(std::string&& bytes, std::string_view label);

// One invalid sequence in this many multi-byte characters still reads as
// UTF-8: a downloaded text with a damaged byte. GB18030 or Big5 text read as
// UTF-8 has an invalid sequence every few characters.
inline constexpr size_t kUtf8SlipRate = 10000;

// Whether bytes are UTF-8 apart from at most one invalid sequence per
// kUtf8SlipRate multi-byte characters.
bool isAlmostUtf8(std::string_view bytes);

// Whether a declared character set names UTF-8 (trimmed, any case).
bool isUtf8Label(std::string_view label);

// The decoders themselves, with U+FFFD for what they cannot map. `clean`
// tells whether no replacement was needed. Without the C library's decoder
// the bytes come back with each invalid byte replaced.
std::string decodeGb18030(std::string_view bytes, bool* clean = nullptr);
std::string decodeBig5(std::string_view bytes, bool* clean = nullptr);

// What the detector is shown of a chapter's bytes: all of them when they are
// few, else a piece from the start and one from the middle, cut between
// characters.
std::string detectionSample(std::string_view bytes);

// Whether the character-set detector takes the bytes for Big5.
bool detectorSaysBig5(std::string_view bytes);

}  // namespace epub
