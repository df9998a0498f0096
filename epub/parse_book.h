// EPUB import: turns a Base64 EPUB into chapters.
#pragma once

#include <cstdint>
#include <string>

#include "epub/archive.h"

namespace epub {

// The most a parse's answer may hold: every chapter counted each time the
// spine lists it. The page could not take more (a script's string holds
// about 2^29 characters at most).
inline constexpr uint64_t kMaxAnswerBytes = 512ull << 20;

// Returns the JSON text {"chapters":[{"title":..,"content":..},...]} with,
// when something went wrong, an "error" text. Never fails the call.
// Any format other than ".epub" gives {"chapters":[]}. `budget` caps what the
// whole parse may inflate (see Archive and inflationBudgetFor); a book that
// needs more, or whose answer would be larger than `answerCap`, is refused
// as too large to read, the answer's cap found out before the answer is
// written.
std::string parseBook(const std::string& base64, const std::string& format,
                      uint64_t budget = kMaxArchiveBytes, uint64_t answerCap = kMaxAnswerBytes);

}  // namespace epub
