#include "epub/result_json.h"

#include "base/big_buffer.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "epub/xhtml.h"

using namespace vessa::utf8;

namespace epub {

// Titles come from file names and markup that may hold any bytes; each byte
// that is not part of valid UTF-8 becomes one U+FFFD.
void appendJsonText(std::string& out, std::string_view text) {
  vessa::appendJsonString(out, replaceInvalidBytes(text));
}

std::string errorJson(std::string_view error) {
  std::string out = R"({"chapters":null,"error":)";
  appendJsonText(out, error);
  out += '}';
  return out;
}

ChaptersJson::ChaptersJson(size_t reserve) {
  vessa::reserveBigBuffer(out_, reserve + 32);
  out_ += R"({"chapters":[)";
}

void ChaptersJson::open(std::string_view title) {
  if (!first_) out_ += ',';
  first_ = false;
  out_ += R"({"title":)";
  appendJsonText(out_, title);
  out_ += R"(,"content":)";
}

void ChaptersJson::add(const Chapter& chapter) {
  open(chapter.title);
  // Chapter text is valid UTF-8 once decoded.
  vessa::appendValidJsonString(out_, chapter.content);
  out_ += '}';
}

void ChaptersJson::add(const Chapter& chapter, const PictureRefs& pictures, MarkerWriter& markers) {
  open(chapter.title);
  // Each piece of text is written as a string of its own whose quotes are
  // then taken off again: the opening one by writing it over the byte it was
  // put in place of, the closing one by dropping it. A marker needs no
  // escaping (Base64, its MIME type and "[[IMG:data:;,]]"), so it goes in as
  // it is.
  out_ += '"';
  forEachPiece(
      chapter.content, pictures,
      [&](std::string_view text) {
        size_t at = out_.size() - 1;
        char last = out_.back();
        out_.pop_back();
        vessa::appendValidJsonString(out_, text);
        out_[at] = last;
        out_.pop_back();
      },
      [&](const PictureRef& picture) {
        auto [at, isNew] = written_.try_emplace(&picture, out_.size(), 0);
        if (!isNew) {
          out_.append(out_, at->second.first, at->second.second);
          return;
        }
        markers.append(out_, picture);
        at->second.second = out_.size() - at->second.first;
      });
  out_ += R"("})";
}

void ChaptersJson::addPicture(std::string_view title, std::string_view mime,
                              std::string_view bytes) {
  open(title);
  out_ += '"';
  appendPictureMarker(out_, mime, bytes);
  out_ += R"("})";
}

std::string ChaptersJson::finish() && {
  out_ += R"(],"error":""})";
  return std::move(out_);
}

std::string chaptersJson(const std::vector<Chapter>& chapters) {
  size_t size = 0;
  for (const Chapter& c : chapters) size += c.title.size() + c.content.size() + 32;
  ChaptersJson json(size + size / 8);
  for (const Chapter& c : chapters) json.add(c);
  return std::move(json).finish();
}

}  // namespace epub
