// Chapter text: an XHTML chapter file's title candidate and plain text, with
// pictures turned into image markers that carry the picture itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "epub/archive.h"

namespace epub {

// A picture larger than this is left out.
inline constexpr size_t kMaxPictureBytes = 4u << 20;

size_t pictureMarkerSize(std::string_view mime, size_t bytes);

// A picture a chapter shows, by its place in the archive: it is read and
// checked once as the chapter is read, then read again and encoded only as
// the answer is written, straight into it.
struct PictureRef {
  size_t index = 0;  // the archive's entry
  std::string_view mime;
  size_t bytes = 0;
  // The bytes as first read, kept for a compressed entry rather than
  // inflated a second time.
  std::shared_ptr<const std::string> kept;
  size_t markerSize() const { return pictureMarkerSize(mime, bytes); }
};
using PictureRefs = std::vector<std::shared_ptr<const PictureRef>>;

// Writes pictures' markers, reading each from the archive through one buffer
// used again and again.
class MarkerWriter {
 public:
  explicit MarkerWriter(const Archive& archive) : archive_(archive) {}
  // Appends the picture's marker to out; throws when the archive no longer
  // gives the picture.
  void append(std::string& out, const PictureRef& picture);
  std::string marker(const PictureRef& picture);
  // The picture's bytes, valid until the next call.
  std::string_view bytes(const PictureRef& picture);

 private:
  const Archive& archive_;
  std::string buffer_;
};

// The pictures of one book's parse, each read from the archive once however
// often the chapters show it. A picture used again spends its size from the
// archive's budget as a second read would.
class PictureCache {
 public:
  struct Picture {
    size_t readBytes = 0;                   // what a read of the file spends
    std::shared_ptr<const PictureRef> ref;  // null: too large or empty
  };
  const Picture* find(const std::string& path) const;
  void keep(const std::string& path, Picture picture);
  // Room for reading pictures, used again.
  std::string buffer;

 private:
  std::unordered_map<std::string, Picture> pictures_;
};

struct XhtmlText {
  std::string title;  // from the title element or the first h1..h3; may be empty
  // The first h1..h3 of the body when it differs from the title and so stays
  // in the text; empty otherwise.
  std::string heading;
  // Still to be passed through cleanText. A picture read from the archive
  // stands here as a short stand-in line until bodyText puts its marker back,
  // so the later passes need not copy the picture's Base64 again and again.
  std::string body;
  // The pictures the stand-ins stand for (shared with the parse's cache),
  // and the archive they are in.
  PictureRefs pictures;
  const Archive* archive = nullptr;
};

// Cuts the document to its body, drops the heading that repeats the title,
// inlines pictures, removes scripts, styles, head, navigation and footers,
// turns block ends into line feeds, strips tags and decodes character
// references. The text must be valid UTF-8. Pictures come from `cache` when
// one is given, and go into it.
XhtmlText extractXhtml(const Archive& archive, std::string_view folder, std::string_view text,
                       PictureCache* cache = nullptr);
// The same, cutting the body out of the text itself rather than a copy.
XhtmlText extractXhtml(const Archive& archive, std::string_view folder, std::string&& text,
                       PictureCache* cache = nullptr);

// The chapter's text: cleanText of the body with the picture markers back.
std::string bodyText(const XhtmlText& x);
// The same, cleaning the body where it stands when it holds no pictures.
std::string bodyText(XhtmlText&& x);

// A chapter's cleaned text whose pictures may still stand as stand-ins, so
// that a marker is copied once, into the answer, rather than through every
// later step. Each stand-in is a line of its own that no title or heading
// test takes for anything; `size` is what the text is with the markers back.
struct PictureText {
  std::string text;
  PictureRefs pictures;  // empty: no stand-ins
  size_t size = 0;
};
PictureText bodyWithStandIns(XhtmlText&& x);
// The picture of the stand-in that is the text's first line, or null.
const PictureRef* pictureOfFirstLine(std::string_view text, const PictureRefs& pictures);
// Whether a title could equal a stand-in or a marker line.
bool couldBeStandInOrMarker(std::string_view title);
// Calls text(piece) for each piece of plain text and picture(p) for each
// stand-in's picture, in order; without pictures, text(whole text) once.
template <class Text, class Picture>
void forEachPiece(std::string_view t, const PictureRefs& pictures, Text&& text, Picture&& picture);
// The text with the markers back.
std::string withMarkers(const PictureText& p, MarkerWriter& markers);

// Replaces every <img> element by "\n[[IMG:data URI]]\n", or by nothing when
// it has no usable source or its file is missing, empty or too large.
std::string inlineEpubImages(const Archive& archive, std::string_view folder,
                             std::string_view markup);

// The MIME type of a picture by its file name's extension.
std::string_view mimeFromExt(std::string_view path);

// The image marker "[[IMG:data:<mime>;base64,...]]" of a picture's bytes.
std::string pictureMarker(std::string_view mime, std::string_view bytes);
// The same marker appended to out; its length is pictureMarkerSize.
void appendPictureMarker(std::string& out, std::string_view mime, std::string_view bytes);

namespace detail {
inline constexpr std::string_view kStandInOpen = "\uFDD0";
inline constexpr std::string_view kStandInClose = "\uFDD1";
}  // namespace detail

template <class Text, class Picture>
void forEachPiece(std::string_view t, const PictureRefs& pictures, Text&& text, Picture&& picture) {
  if (pictures.empty()) {
    text(t);
    return;
  }
  size_t done = 0;
  for (size_t at = t.find(detail::kStandInOpen); at != std::string_view::npos;
       at = t.find(detail::kStandInOpen, done)) {
    size_t digits = at + detail::kStandInOpen.size();
    size_t close = t.find(detail::kStandInClose, digits);
    size_t index = 0;
    for (size_t k = digits; k < close; ++k) index = index * 10 + static_cast<size_t>(t[k] - '0');
    text(t.substr(done, at - done));
    picture(*pictures[index]);
    done = close + detail::kStandInClose.size();
  }
  text(t.substr(done));
}

// Drops carriage returns, trims every line, drops empty lines and joins the
// rest with single line feeds.
std::string cleanText(std::string_view text);
// The same, in place.
void cleanTextOf(std::string& text);

}  // namespace epub
