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

// What a book's earlier chapters were read as, for its later ones.
struct BookCharset {
  // The last chapter that the detector could have been asked about was read
  // as Big5, or as GB18030.
  bool lastWasBig5 = false;
  bool lastWasGb18030 = false;
};

// The bytes as UTF-8 text: valid UTF-8 as it is; UTF-8 with U+FFFD for each
// invalid byte when the label says UTF-8; else by a GB18030 or Big5 label;
// else UTF-8 again when the bytes are UTF-8 but for a rare invalid sequence
// (isAlmostUtf8); else Big5 when the character-set detector says Big5 of a
// sample of the bytes and all of them are clean Big5; else GB18030. The result is always valid
// UTF-8.
std::string toUtf8(std::string_view bytes, std::string_view label);
// The same for one chapter of a book, handing back the bytes themselves when
// they are UTF-8 already. After a chapter read as Big5, a chapter whose
// sample plainly has Big5's shape (Big5Shape::plainlyBig5) is taken for Big5
// without asking the detector, which costs more than decoding it; after one
// read as GB18030, one whose sample plainly lacks it (plainlyNotBig5) is
// taken for GB18030 so.
std::string toUtf8(std::string&& bytes, std::string_view label, BookCharset* book = nullptr);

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

// How bytes pair up as Big5 characters: `ok` when every byte beyond ASCII is
// a Big5 lead byte followed by a trail byte; how many such pairs there are and
// how many of them end in a trail byte from 0x40 to 0x7E. GB2312 never ends a
// character so and GBK only its rarer ones, while about half of the
// characters of a Big5 text do.
struct Big5Shape {
  bool ok = false;
  size_t pairs = 0;
  size_t lowTrails = 0;
  // Enough pairs, and at least one in kPlainBig5LowTrailShare of them low:
  // Chinese in GB18030 stays far below that (traditional characters in GBK
  // reach about one in seven, and their lead bytes are no Big5).
  bool plainlyBig5() const;
  // Enough pairs and none of them low: about half of a Big5 text's
  // characters end low, where GB2312, most of simplified Chinese, never does.
  bool plainlyNotBig5() const;
};
inline constexpr size_t kPlainBig5MinPairs = 256;
inline constexpr size_t kPlainBig5LowTrailShare = 3;
Big5Shape big5ShapeOf(std::string_view bytes);

// Whether the character-set detector takes the bytes for Big5.
bool detectorSaysBig5(std::string_view bytes);

}  // namespace epub
