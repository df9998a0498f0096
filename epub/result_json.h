// The JSON text ParseBook answers with.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "epub/titles.h"
#include "epub/xhtml.h"

namespace epub {

// {"chapters":[{"title":..,"content":..},..],"error":""}
std::string chaptersJson(const std::vector<Chapter>& chapters);

// The same text written one chapter at a time, so a book's chapters need not
// all be held until the end.
class ChaptersJson {
 public:
  explicit ChaptersJson(size_t reserve = 0);
  void add(const Chapter& chapter);
  // A chapter whose content holds stand-ins for these pictures (see
  // PictureText): written as add() would write it with the markers back. A
  // picture shown again is copied from where the answer already holds it.
  void add(const Chapter& chapter, const PictureRefs& pictures, MarkerWriter& markers);
  // A chapter that is one picture, written as its image marker; `mime` must
  // need no escaping in JSON (it comes from the reader's own table).
  void addPicture(std::string_view title, std::string_view mime, std::string_view bytes);
  std::string finish() &&;

 private:
  // Writes a chapter's start up to its content.
  void open(std::string_view title);

  std::string out_;
  bool first_ = true;
  // Where each picture's marker was written first: offset and length.
  std::unordered_map<const PictureRef*, std::pair<size_t, size_t>> written_;
};

// {"chapters":null,"error":..}
std::string errorJson(std::string_view error);

// Appends text as a JSON string literal, each byte that is not part of valid
// UTF-8 written as one U+FFFD.
void appendJsonText(std::string& out, std::string_view text);

}  // namespace epub
