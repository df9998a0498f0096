// EPUB import: turns a Base64 EPUB into chapters.
#pragma once

#include <string>

namespace epub {

// Returns the JSON text {"chapters":[{"title":..,"content":..},...]} with,
// when something went wrong, an "error" text. Never fails the call.
// Any format other than ".epub" gives {"chapters":[]}.
std::string parseBook(const std::string& base64, const std::string& format);

}  // namespace epub
