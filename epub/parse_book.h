// EPUB import: turns a Base64 EPUB into chapters.
#pragma once

#include <cstdint>
#include <string>

#include "epub/archive.h"

namespace epub {

// Returns the JSON text {"chapters":[{"title":..,"content":..},...]} with,
// when something went wrong, an "error" text. Never fails the call.
// Any format other than ".epub" gives {"chapters":[]}. `budget` is what the
// whole parse may inflate (see Archive); a book that needs more is refused
// as no valid EPUB.
std::string parseBook(const std::string& base64, const std::string& format,
                      uint64_t budget = kMaxArchiveBytes);

}  // namespace epub
