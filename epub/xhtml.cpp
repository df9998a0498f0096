#include "epub/xhtml.h"

#include <re2/re2.h>

#include <cstring>

#include "base/base64.h"
#include "base/utf8.h"
#include "epub/char_refs.h"

using namespace vessa::utf8;

namespace epub {
namespace {

RE2::Options textOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  // Room for the lazy DFA on multi-megabyte chapters, so it does not fall
  // back to the slower (still linear) NFA.
  o.set_max_mem(64 << 20);
  return o;
}

const RE2 kTitle(R"((?is)<title[^>]*>(.*?)</title>)", textOptions());
const RE2 kHeading(R"((?is)<h[1-3][^>]*>(.*?)</h[1-3]>)", textOptions());
const RE2 kRemovals[] = {
    {R"((?is)<script\b[^>]*>.*?</script>)", textOptions()},
    {R"((?is)<style\b[^>]*>.*?</style>)", textOptions()},
    {R"((?is)<head\b[^>]*>.*?</head>)", textOptions()},
    {R"((?is)<nav\b[^>]*>.*?</nav>)", textOptions()},
    {R"((?is)<footer\b[^>]*>.*?</footer>)", textOptions()},
};
const RE2 kBlockEnd(R"((?i)</(p|div|h1|h2|h3|h4|h5|h6|li|tr|section|article|br)\s*>)",
                    textOptions());
const RE2 kTag(R"((?is)<[^>]+>)", textOptions());
const RE2 kPicture(R"((?is)<img\b[^>]*>)", textOptions());
const RE2 kSource(R"((?i)\bsrc\s*=\s*["']([^"']+)["'])", textOptions());

struct MimeType {
  std::string_view ext;
  std::string_view type;
};
constexpr MimeType kMimeTypes[] = {
    {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"}, {".png", "image/png"},
    {".gif", "image/gif"},     {".bmp", "image/bmp"},   {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
};
constexpr std::string_view kDefaultMime = "application/octet-stream";

// The leftmost match of re in text from pos. For the patterns that begin
// with "<" and match often (block ends, tags), every match starts at a "<":
// trying the pattern anchored at the next "<" first spares the search for the
// match's start, and a failed try falls back to the plain search, so the
// time stays linear.
bool nextMatch(const RE2& re, std::string_view text, size_t pos, bool startsWithLt,
               re2::StringPiece* match) {
  re2::StringPiece whole(text.data(), text.size());
  if (startsWithLt) {
    const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
    if (!lt) return false;
    size_t at = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
    if (re.Match(whole, at, text.size(), RE2::ANCHOR_START, match, 1)) return true;
    pos = at + 1;
  }
  return re.Match(whole, pos, text.size(), RE2::UNANCHORED, match, 1);
}

// Replaces every match of re in text, left to right, by what replace(match)
// appends to the output.
template <class Replace>
std::string replaceAll(const RE2& re, std::string_view text, Replace&& replace,
                       bool startsWithLt = false) {
  std::string out;
  re2::StringPiece match;
  size_t pos = 0;
  size_t done = 0;
  bool any = false;
  while (pos <= text.size() && nextMatch(re, text, pos, startsWithLt, &match)) {
    size_t start = static_cast<size_t>(match.data() - text.data());
    size_t end = start + match.size();
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text.substr(done, start - done));
    replace(out, std::string_view(match.data(), match.size()));
    done = end;
    pos = end > start ? end : end + 1;
  }
  if (!any) return std::string(text);
  out.append(text.substr(done));
  return out;
}

std::string replaceAllWith(const RE2& re, std::string_view text, std::string_view with,
                           bool startsWithLt = false) {
  return replaceAll(
      re, text, [&](std::string& out, std::string_view) { out.append(with); }, startsWithLt);
}

// The first group of the first match of re in text, or nothing.
std::string_view firstGroup(const RE2& re, std::string_view text) {
  re2::StringPiece group[2];
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, group,
                2) ||
      !group[1].data()) {
    return {};
  }
  return std::string_view(group[1].data(), group[1].size());
}

// Finds needle (ASCII letters in lower case) in text from pos, ignoring case.
size_t findIgnoringCase(std::string_view text, std::string_view needle, size_t pos) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = pos; i + needle.size() <= text.size(); ++i) {
    i = text.find(needle[0], i);
    if (i == std::string_view::npos || i + needle.size() > text.size()) break;
    size_t k = 1;
    for (; k < needle.size(); ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[k]) break;
    }
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string_view bodyOf(std::string_view text) {
  size_t open = findIgnoringCase(text, "<body", 0);
  if (open == std::string_view::npos) return text;
  size_t gt = text.find('>', open);
  size_t close = findIgnoringCase(text, "</body>", open);
  if (gt == std::string_view::npos || close == std::string_view::npos || gt >= close) return text;
  return text.substr(gt + 1, close - gt - 1);
}

// A stand-in is a line "\uFDD0<index>\uFDD1". It behaves in every later pass
// as the marker would: it holds no white space and none of "<", ">" or "&",
// stands on a line of its own, and so is kept or dropped whole. It is used
// only when the text holds neither noncharacter itself.
constexpr std::string_view kStandInOpen = "\uFDD0";
constexpr std::string_view kStandInClose = "\uFDD1";

size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Appends the picture's marker, or its stand-in when pictures is given.
void appendPicture(const Archive& archive, std::string_view folder, std::string_view element,
                   std::string& out, std::vector<std::string>* pictures) {
  std::string_view src = trim(firstGroup(kSource, element));
  if (src.empty()) return;
  if (asciiLower(src.substr(0, 5)) == "data:") {
    out += "\n[[IMG:";
    out.append(src);
    out += "]]\n";
    return;
  }
  std::string path = resolvePath(folder, src);
  std::optional<std::string> bytes = readZipBytes(archive, path);
  if (!bytes || bytes->empty() || bytes->size() > kMaxPictureBytes) return;
  std::string marker = "[[IMG:data:";
  marker.append(mimeFromExt(path));
  marker += ";base64,";
  marker += vessa::base64Encode(*bytes);
  marker += "]]";
  out += '\n';
  if (pictures) {
    out.append(kStandInOpen);
    out += std::to_string(pictures->size());
    out.append(kStandInClose);
    pictures->push_back(std::move(marker));
  } else {
    out += marker;
  }
  out += '\n';
}

std::string inlinePictures(const Archive& archive, std::string_view folder, std::string_view markup,
                           std::vector<std::string>* pictures) {
  return replaceAll(kPicture, markup, [&](std::string& out, std::string_view element) {
    appendPicture(archive, folder, element, out, pictures);
  });
}

}  // namespace

std::string_view mimeFromExt(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\' && path[i - 1] != '.') --i;
  if (i == 0 || path[i - 1] != '.') return kDefaultMime;
  std::string ext = toLower(path.substr(i - 1));
  for (const auto& m : kMimeTypes) {
    if (m.ext == ext) return m.type;
  }
  return kDefaultMime;
}

std::string cleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string line;
  auto flush = [&](std::string_view l) {
    std::string_view t = trim(l);
    if (t.empty()) return;
    if (!out.empty()) out += '\n';
    out.append(t);
  };
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (piece.find('\r') != std::string_view::npos) {
      line.clear();
      for (char c : piece) {
        if (c != '\r') line += c;
      }
      flush(line);
    } else {
      flush(piece);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string inlineEpubImages(const Archive& archive, std::string_view folder,
                             std::string_view markup) {
  return inlinePictures(archive, folder, markup, nullptr);
}

std::string bodyText(const XhtmlText& x) {
  std::string text = cleanText(x.body);
  if (x.pictures.empty()) return text;
  size_t size = text.size();
  for (const std::string& p : x.pictures) size += p.size();
  std::string out;
  out.reserve(size);
  size_t done = 0;
  for (size_t at = text.find(kStandInOpen); at != std::string::npos;
       at = text.find(kStandInOpen, done)) {
    size_t digits = at + kStandInOpen.size();
    size_t close = text.find(kStandInClose, digits);
    size_t index = std::stoul(text.substr(digits, close - digits));
    out.append(text, done, at - done);
    out += x.pictures[index];
    done = close + kStandInClose.size();
  }
  out.append(text, done);
  return out;
}

XhtmlText extractXhtml(const Archive& archive, std::string_view folder, std::string_view text) {
  XhtmlText result;
  result.title = cleanText(firstGroup(kTitle, text));
  if (result.title.empty()) result.title = cleanText(firstGroup(kHeading, text));

  std::string body(bodyOf(text));
  if (!result.title.empty()) {
    re2::StringPiece m[2];
    if (kHeading.Match(body, 0, body.size(), RE2::UNANCHORED, m, 2)) {
      std::string heading = cleanText(std::string_view(m[1].data(), m[1].size()));
      const std::string& title = result.title;
      if (!heading.empty() && (heading == title || title.find(heading) != std::string::npos ||
                               heading.find(title) != std::string::npos)) {
        body.erase(static_cast<size_t>(m[0].data() - body.data()), m[0].size());
      }
    }
  }
  // Steps 4 to 8; with stand-ins unless the text could fake one.
  auto passes = [&](std::vector<std::string>* pictures) {
    std::string out = inlinePictures(archive, folder, body, pictures);
    for (const RE2& removal : kRemovals) out = replaceAllWith(removal, out, " ");
    out = replaceAllWith(kBlockEnd, out, "\n", /*startsWithLt=*/true);
    out = replaceAllWith(kTag, out, "", /*startsWithLt=*/true);
    size_t before = count(out, kStandInOpen) + count(out, kStandInClose);
    std::string decoded = decodeCharRefs(out);
    bool faked = count(decoded, kStandInOpen) + count(decoded, kStandInClose) != before;
    return std::make_pair(std::move(decoded), faked);
  };
  if (body.find(kStandInOpen) == std::string::npos &&
      body.find(kStandInClose) == std::string::npos) {
    auto [out, faked] = passes(&result.pictures);
    if (!faked) {
      result.body = std::move(out);
      return result;
    }
    result.pictures.clear();
  }
  result.body = passes(nullptr).first;
  return result;
}

}  // namespace epub
