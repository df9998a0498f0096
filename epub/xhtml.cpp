#include "epub/xhtml.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
// The element names of kRemovals, in the same order.
constexpr std::string_view kRemovalNames[] = {"script", "style", "head", "nav", "footer"};
static_assert(std::size(kRemovalNames) == sizeof(kRemovals) / sizeof(kRemovals[0]));

// The start of each removal pattern: one pass over a chapter tells which of
// them can match at all, so the others need no pass of their own.
const RE2::Set& removalStarts() {
  static const RE2::Set* set = [] {
    auto* s = new RE2::Set(textOptions(), RE2::UNANCHORED);
    for (std::string_view name : kRemovalNames) {
      s->Add("(?i)<" + std::string(name) + "\\b", nullptr);
    }
    s->Compile();
    return s;
  }();
  return *set;
}

bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
}

// Adds to `found` the bit of each removal whose start ("<" the name, any
// case, then a word boundary) stands at t[i], a "<". False when a byte beyond
// ASCII makes it unsure: case folding lets some of those stand for a letter.
bool noteRemovalStart(std::string_view t, size_t i, unsigned& found) {
  if (i + 1 >= t.size()) return true;
  auto first = static_cast<unsigned char>(t[i + 1]);
  if (first >= 0x80) return false;
  // The names of kRemovals[from, to) begin with this letter; a switch costs
  // a third of what trying each name does.
  size_t from = 0, to = 0;
  switch (first | 0x20) {
    case 's':
      from = 0, to = 2;
      break;
    case 'h':
      from = 2, to = 3;
      break;
    case 'n':
      from = 3, to = 4;
      break;
    case 'f':
      from = 4, to = 5;
      break;
    default:
      return true;
  }
  for (size_t r = from; r < to; ++r) {
    std::string_view name = kRemovalNames[r];
    size_t end = i + 1 + name.size();
    if (end > t.size()) continue;
    size_t k = 1;
    for (; k < name.size(); ++k) {
      auto c = static_cast<unsigned char>(t[i + 1 + k]);
      if (c >= 0x80) return false;
      if ((c | 0x20) != name[k]) break;
    }
    if (k == name.size() && (end == t.size() || !isAsciiWordByte(t[end]))) found |= 1u << r;
  }
  return true;
}

// Which of kRemovals can match in t at all, as removalStarts() would tell, by
// looking at each "<" (sixteen bytes at a time where that can be done): a
// regular expression set takes several times as long over markup dense with
// tags. Nothing when a byte beyond ASCII makes it unsure.
std::optional<unsigned> removalStartsIn(std::string_view t) {
  unsigned found = 0;
  size_t i = 0;
#if defined(__x86_64__)
  const __m128i lt = _mm_set1_epi8('<');
  for (; i + 16 <= t.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    for (auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt))); m; m &= m - 1) {
      if (!noteRemovalStart(t, i + static_cast<size_t>(__builtin_ctz(m)), found)) {
        return std::nullopt;
      }
    }
  }
#endif
  for (; i < t.size(); ++i) {
    if (t[i] == '<' && !noteRemovalStart(t, i, found)) return std::nullopt;
  }
  return found;
}

// The indexes of the removals that can match in t, in order.
std::vector<int> removalsIn(std::string_view t) {
  std::vector<int> removals;
  if (std::optional<unsigned> found = removalStartsIn(t)) {
    for (int r = 0; r < static_cast<int>(std::size(kRemovalNames)); ++r) {
      if (*found & (1u << r)) removals.push_back(r);
    }
  } else if (removalStarts().Match(re2::StringPiece(t.data(), t.size()), &removals)) {
    std::sort(removals.begin(), removals.end());
  }
  return removals;
}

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

// Replaces every match of re in text, left to right, by what replace(match)
// appends to the output. Text without a match comes back as it is.
template <class Replace>
std::string replaceAll(const RE2& re, std::string text, Replace&& replace) {
  std::string out;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  size_t pos = 0;
  size_t done = 0;
  bool any = false;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - text.data());
    size_t end = start + match.size();
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text, done, start - done);
    replace(out, std::string_view(match.data(), match.size()));
    done = end;
    pos = end > start ? end : end + 1;
  }
  if (!any) return text;
  out.append(text, done);
  return out;
}

// Characters that match an ASCII letter of a case-insensitive pattern beside
// its two cases: U+017F LATIN SMALL LETTER LONG S folds to "s" (and U+212A
// KELVIN SIGN to "k", which the names below do not hold).
size_t letterAt(std::string_view t, size_t i, char lower) {
  if (i >= t.size()) return 0;
  char c = t[i];
  if (c == lower || c == lower - 'a' + 'A') return 1;
  if (lower == 's' && t.substr(i, 2) == "\xC5\xBF") return 2;
  return 0;
}

bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Length of the block end tag </p>, </div>, </h1>..</h6>, </li>, </tr>,
// </section>, </article> or </br> (any case, white space before the ">")
// at t[i], or 0.
size_t blockEndAt(std::string_view t, size_t i) {
  static constexpr std::string_view kNames[] = {"p",  "div", "h1", "h2",      "h3",      "h4", "h5",
                                                "h6", "li",  "tr", "section", "article", "br"};
  if (t.substr(i, 2) != "</") return 0;
  if (i + 2 >= t.size()) return 0;
  // Most end tags are of other elements: their first letter tells, and it
  // tells which names to try ([first, last) of kNames).
  size_t first, last;
  switch (t[i + 2] | 0x20) {
    case 'p':
      first = 0, last = 1;
      break;
    case 'd':
      first = 1, last = 2;
      break;
    case 'h':
      first = 2, last = 8;
      break;
    case 'l':
      first = 8, last = 9;
      break;
    case 't':
      first = 9, last = 10;
      break;
    case 's':
    case ('\xC5' | 0x20):  // the first byte of U+017F, a long s
      first = 10, last = 11;
      break;
    case 'a':
      first = 11, last = 12;
      break;
    case 'b':
      first = 12, last = 13;
      break;
    default:
      return 0;
  }
  for (size_t k = first; k < last; ++k) {
    size_t p = i + 2;
    bool ok = true;
    for (char c : kNames[k]) {
      size_t n = c >= 'a' && c <= 'z' ? letterAt(t, p, c) : (p < t.size() && t[p] == c);
      if (!n) {
        ok = false;
        break;
      }
      p += n;
    }
    if (!ok) continue;
    while (p < t.size() && isPatternSpace(t[p])) ++p;
    if (p < t.size() && t[p] == '>') return p + 1 - i;
  }
  return 0;
}

// The first "<" at or after `from` in [d, d + n), or n.
size_t nextLessThan(const char* d, size_t from, size_t n) {
  size_t k = from;
#if defined(__x86_64__)
  const __m128i lt = _mm_set1_epi8('<');
  for (; k + 16 <= n; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
    auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt)));
    if (m) return k + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  const void* at = std::memchr(d + k, '<', n - k);
  return at ? static_cast<size_t>(static_cast<const char*>(at) - d) : n;
}

// The first "<" or ">" at or after `from` in [d, d + n), or n.
size_t nextAngle(const char* d, size_t from, size_t n) {
  size_t k = from;
#if defined(__x86_64__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  for (; k + 16 <= n; k += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
    auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
    if (m) return k + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; k < n; ++k) {
    if (d[k] == '<' || d[k] == '>') return k;
  }
  return n;
}

// Replaces every block end tag by a line feed, in place.
void blockEndsToLineFeeds(std::string& t) {
  size_t out = 0;
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    const void* lt = std::memchr(t.data() + i, '<', n - i);
    size_t at = lt ? static_cast<size_t>(static_cast<const char*>(lt) - t.data()) : n;
    std::memmove(t.data() + out, t.data() + i, at - i);
    out += at - i;
    if (at == n) break;
    if (size_t len = blockEndAt(t, at)) {
      t[out++] = '\n';
      i = at + len;
    } else {
      t[out++] = '<';
      i = at + 1;
    }
  }
  t.resize(out);
}

// Deletes every tag: a "<", at least one character, and the next ">".
void deleteTags(std::string& t) {
  size_t out = 0;
  size_t i = 0;
  const size_t n = t.size();
  auto keep = [&](size_t from, size_t to) {
    std::memmove(t.data() + out, t.data() + from, to - from);
    out += to - from;
  };
  while (i < n) {
    const void* lt = std::memchr(t.data() + i, '<', n - i);
    size_t at = lt ? static_cast<size_t>(static_cast<const char*>(lt) - t.data()) : n;
    bool empty = at + 1 < n && t[at + 1] == '>';
    size_t gt = at + 1 < n && !empty ? t.find('>', at + 2) : std::string::npos;
    if (gt != std::string::npos) {
      keep(i, at);
      i = gt + 1;
    } else if (empty) {
      keep(i, at + 1);  // "<>" is no tag
      i = at + 1;
    } else {
      // No "<" from here on has a ">" after it.
      keep(i, n);
      break;
    }
  }
  t.resize(out);
}

// blockEndsToLineFeeds and then deleteTags, in one pass over the text in
// place. The text the second would see is this one with each block end tag
// a line feed; the first looks at every "<" (a block end tag holds no other),
// so which ones start a block end tag is known where each stands, and the
// ">" that ends a tag is the next one no block end tag takes.
void blockEndsAndTags(std::string& t) {
  char* const d = t.data();
  const size_t n = t.size();
  size_t out = 0;
  size_t i = 0;
  // False once a "<" was found with no ">" after it: none follows.
  bool tagsLeft = true;
  while (i < n) {
    // Markup dense with tags leaves a few bytes between them: found and
    // moved here rather than by calls that pay off on longer stretches.
    size_t at = nextLessThan(d, i, n);
    if (out != i) {
      if (at - i <= 16) {
        for (size_t k = i; k < at; ++k) d[out + (k - i)] = d[k];
      } else {
        std::memmove(d + out, d + i, at - i);
      }
    }
    out += at - i;
    if (at == n) break;
    if (size_t len = blockEndAt(t, at)) {
      d[out++] = '\n';
      i = at + len;
      continue;
    }
    // "<>" is no tag; the ">" stays as text.
    if (!tagsLeft || at + 1 >= n || d[at + 1] == '>') {
      d[out++] = '<';
      i = at + 1;
      continue;
    }
    // A tag holds at least one character: a block end tag right after the
    // "<" is that character, as a line feed.
    size_t k = at + 2;
    if (size_t len = blockEndAt(t, at + 1)) k = at + 1 + len;
    size_t gt = std::string::npos;
    while ((k = nextAngle(d, k, n)) < n) {
      if (d[k] == '>') {
        gt = k;
        break;
      }
      size_t len = blockEndAt(t, k);
      k += len ? len : 1;
    }
    if (gt == std::string::npos) {
      tagsLeft = false;
      d[out++] = '<';
      i = at + 1;
      continue;
    }
    i = gt + 1;  // the tag goes, and any block end inside it
  }
  t.resize(out);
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
#if defined(__x86_64__)
  // Sixteen places at a time, where the first byte and the second (either
  // case) both fit: in markup the first byte alone, "<", is everywhere.
  if (needle.size() >= 2) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i second = _mm_set1_epi8(static_cast<char>(needle[1] | 0x20));
    const __m128i lower = _mm_set1_epi8(0x20);
    for (; pos + 17 <= text.size(); pos += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos + 1));
      __m128i hit =
          _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(_mm_or_si128(b, lower), second));
      if (_mm_movemask_epi8(hit) != 0) break;
    }
  }
#endif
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

// Whether text holds "<h1", "<h2" or "<h3" in any case.
bool hasHeadingStart(std::string_view text) {
  for (size_t i = findIgnoringCase(text, "<h", 0); i != std::string_view::npos;
       i = findIgnoringCase(text, "<h", i + 1)) {
    if (i + 2 < text.size() && text[i + 2] >= '1' && text[i + 2] <= '3') return true;
  }
  return false;
}

// Whether text holds U+FDD0 or U+FDD1 (EF B7 90, EF B7 91): the search
// looks for their first two bytes, which nothing common shares (a lone EF
// starts every full-width comma of Chinese text).
bool holdsStandInCharacter(std::string_view text) {
  for (size_t i = findIgnoringCase(text, "\xEF\xB7", 0); i != std::string_view::npos;
       i = findIgnoringCase(text, "\xEF\xB7", i + 1)) {
    if (i + 2 < text.size() && (text[i + 2] == '\x90' || text[i + 2] == '\x91')) return true;
  }
  return false;
}

// Cuts text down to what stands inside its body element, when it has one.
void keepBody(std::string& text) {
  size_t open = findIgnoringCase(text, "<body", 0);
  if (open == std::string_view::npos) return;
  size_t gt = text.find('>', open);
  size_t close = findIgnoringCase(text, "</body>", open);
  if (gt == std::string_view::npos || close == std::string_view::npos || gt >= close) return;
  text.erase(close);
  text.erase(0, gt + 1);
}

// A stand-in is a line "\uFDD0<index>\uFDD1". It behaves in every later pass
// as the marker would: it holds no white space and none of "<", ">" or "&",
// stands on a line of its own, and so is kept or dropped whole. It is used
// only when the text holds neither noncharacter itself.
using detail::kStandInClose;
using detail::kStandInOpen;

size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The picture at `path`, or null when it is missing, empty or too large:
// from the cache when it holds the picture (spending what a read would),
// else read (which checks it whole) and offered to the cache.
std::shared_ptr<const PictureRef> readPicture(const Archive& archive, const std::string& path,
                                              PictureCache* cache) {
  if (const PictureCache::Picture* seen = cache ? cache->find(path) : nullptr) {
    if (!archive.spend(seen->readBytes)) return nullptr;
    return seen->ref;
  }
  std::optional<size_t> index = archive.find(path);
  if (!index) return nullptr;
  std::string ownBuffer;
  std::string& bytes = cache ? cache->buffer : ownBuffer;
  if (!archive.readInto(*index, bytes)) return nullptr;
  std::shared_ptr<const PictureRef> ref;
  size_t size = bytes.size();
  if (size > 0 && size <= kMaxPictureBytes) {
    std::shared_ptr<const std::string> kept;
    if (!archive.isStored(*index)) kept = std::make_shared<const std::string>(std::move(bytes));
    ref = std::make_shared<const PictureRef>(
        PictureRef{*index, mimeFromExt(path), size, std::move(kept)});
  }
  if (cache) cache->keep(path, PictureCache::Picture{size, ref});
  return ref;
}

// Appends the picture's marker, or its stand-in when pictures is given.
void appendPicture(const Archive& archive, std::string_view folder, std::string_view element,
                   std::string& out, PictureRefs* pictures, PictureCache* cache) {
  std::string_view src = trim(firstGroup(kSource, element));
  if (src.empty()) return;
  if (asciiLower(src.substr(0, 5)) == "data:") {
    out += "\n[[IMG:";
    out.append(src);
    out += "]]\n";
    return;
  }
  std::shared_ptr<const PictureRef> picture = readPicture(archive, resolvePath(folder, src), cache);
  if (!picture) return;
  out += '\n';
  if (pictures) {
    out.append(kStandInOpen);
    out += std::to_string(pictures->size());
    out.append(kStandInClose);
    pictures->push_back(std::move(picture));
  } else {
    MarkerWriter(archive).append(out, *picture);
  }
  out += '\n';
}

std::string inlinePictures(const Archive& archive, std::string_view folder, std::string markup,
                           PictureRefs* pictures, PictureCache* cache) {
  if (findIgnoringCase(markup, "<img", 0) == std::string_view::npos) return markup;
  return replaceAll(kPicture, std::move(markup), [&](std::string& out, std::string_view element) {
    appendPicture(archive, folder, element, out, pictures, cache);
  });
}

}  // namespace

namespace {
constexpr std::string_view kMarkerOpen = "[[IMG:data:";
constexpr std::string_view kMarkerBase64 = ";base64,";
constexpr std::string_view kMarkerClose = "]]";
}  // namespace

const PictureCache::Picture* PictureCache::find(const std::string& path) const {
  auto it = pictures_.find(path);
  return it == pictures_.end() ? nullptr : &it->second;
}

void PictureCache::keep(const std::string& path, Picture picture) {
  pictures_.emplace(path, std::move(picture));
}

void MarkerWriter::append(std::string& out, const PictureRef& picture) {
  appendPictureMarker(out, picture.mime, bytes(picture));
}

std::string_view MarkerWriter::bytes(const PictureRef& picture) {
  if (picture.kept) return *picture.kept;
  if (!archive_.readInto(picture.index, buffer_, /*spend=*/false) ||
      buffer_.size() != picture.bytes) {
    throw std::runtime_error("a picture could not be read again");
  }
  return buffer_;
}

std::string MarkerWriter::marker(const PictureRef& picture) {
  std::string out;
  out.reserve(picture.markerSize());
  append(out, picture);
  return out;
}

size_t pictureMarkerSize(std::string_view mime, size_t bytes) {
  return kMarkerOpen.size() + mime.size() + kMarkerBase64.size() + (bytes + 2) / 3 * 4 +
         kMarkerClose.size();
}

void appendPictureMarker(std::string& out, std::string_view mime, std::string_view bytes) {
  out.append(kMarkerOpen);
  out.append(mime);
  out.append(kMarkerBase64);
  vessa::appendBase64(out, bytes);
  out.append(kMarkerClose);
}

std::string pictureMarker(std::string_view mime, std::string_view bytes) {
  std::string marker;
  marker.reserve(pictureMarkerSize(mime, bytes.size()));
  appendPictureMarker(marker, mime, bytes);
  return marker;
}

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

namespace {

// The length of the white space character (as isUnicodeSpace has it) that
// starts at p, or 0: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
size_t spaceAt(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  size_t left = static_cast<size_t>(end - p);
  if (c == 0xC2) return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  switch (c) {
    case 0xE1:
      return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    case 0xE2:
      if (p[1] == 0x80) {
        return (p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3
                                                                                              : 0;
      }
      return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
    case 0xE3:
      return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// The length of the white space character that ends at end, starting no
// earlier than begin, or 0.
size_t spaceBefore(const unsigned char* begin, const unsigned char* end) {
  if (end[-1] < 0x80) return spaceAt(end - 1, end);
  size_t have = static_cast<size_t>(end - begin);
  if (have >= 2 && end[-2] == 0xC2) return spaceAt(end - 2, end);
  if (have >= 3 && end[-3] >= 0xE1 && end[-3] <= 0xE3) return spaceAt(end - 3, end);
  return 0;
}

}  // namespace

void cleanTextOf(std::string& text) {
  if (text.find('\r') != std::string::npos) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  }
  // Written over the text itself: each line kept is never longer than what
  // was read for it, line feed included.
  auto* const d = reinterpret_cast<unsigned char*>(text.data());
  const unsigned char* const e = d + text.size();
  unsigned char* out = d;
  const unsigned char* p = d;
  while (p < e) {
    // White space before the line's first character; a line feed here ends
    // a blank line (markup's indentation makes many).
    while (*p != '\n') {
      if (*p == ' ' || *p == '\t') {
        if (++p == e) break;
        continue;
      }
      size_t s = spaceAt(p, e);
      if (!s) break;
      p += s;
      if (p == e) break;
    }
    if (p == e) break;
    if (*p == '\n') {
      ++p;
      continue;
    }
    const auto* nl =
        static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
    const unsigned char* end = nl ? nl : e;
    while (end > p) {
      size_t s = spaceBefore(p, end);
      if (!s) break;
      end -= s;
    }
    if (out != d) *out++ = '\n';
    std::memmove(out, p, static_cast<size_t>(end - p));
    out += end - p;
    p = nl ? nl + 1 : e;
  }
  text.resize(static_cast<size_t>(out - d));
}

std::string cleanText(std::string_view text) {
  std::string out(text);
  cleanTextOf(out);
  return out;
}

std::string inlineEpubImages(const Archive& archive, std::string_view folder,
                             std::string_view markup) {
  return inlinePictures(archive, folder, std::string(markup), nullptr, nullptr);
}

std::string bodyText(XhtmlText&& x) {
  if (x.pictures.empty()) {
    cleanTextOf(x.body);
    return std::move(x.body);
  }
  return bodyText(static_cast<const XhtmlText&>(x));
}

std::string bodyText(const XhtmlText& x) {
  PictureText p;
  p.text = cleanText(x.body);
  if (x.pictures.empty()) return std::move(p.text);
  p.pictures = x.pictures;
  p.size = p.text.size();
  for (const auto& picture : p.pictures) p.size += picture->markerSize();
  MarkerWriter markers(*x.archive);
  return withMarkers(p, markers);
}

PictureText bodyWithStandIns(XhtmlText&& x) {
  PictureText p;
  cleanTextOf(x.body);
  p.text = std::move(x.body);
  p.size = p.text.size();
  if (x.pictures.empty()) return p;
  p.pictures = std::move(x.pictures);
  // A stand-in inside a removed element (a picture in a script, say) went
  // with it; only those left count.
  size_t size = 0;
  forEachPiece(
      p.text, p.pictures, [&](std::string_view t) { size += t.size(); },
      [&](const PictureRef& picture) { size += picture.markerSize(); });
  p.size = size;
  return p;
}

const PictureRef* pictureOfFirstLine(std::string_view text, const PictureRefs& pictures) {
  if (pictures.empty() || !text.starts_with(kStandInOpen)) return nullptr;
  const PictureRef* first = nullptr;
  size_t end = text.find(kStandInClose);
  forEachPiece(
      text.substr(0, end + kStandInClose.size()), pictures, [](std::string_view) {},
      [&](const PictureRef& picture) { first = &picture; });
  return first;
}

bool couldBeStandInOrMarker(std::string_view title) {
  return title.find(kStandInOpen) != std::string_view::npos ||
         title.find(kMarkerOpen) != std::string_view::npos;
}

std::string withMarkers(const PictureText& p, MarkerWriter& markers) {
  if (p.pictures.empty()) return p.text;
  std::string out;
  out.reserve(p.size);
  forEachPiece(
      p.text, p.pictures, [&](std::string_view t) { out.append(t); },
      [&](const PictureRef& picture) { markers.append(out, picture); });
  return out;
}

XhtmlText extractXhtml(const Archive& archive, std::string_view folder, std::string_view text,
                       PictureCache* cache) {
  return extractXhtml(archive, folder, std::string(text), cache);
}

XhtmlText extractXhtml(const Archive& archive, std::string_view folder, std::string&& text,
                       PictureCache* cache) {
  XhtmlText result;
  result.archive = &archive;
  // The patterns only run where their opening tag occurs at all.
  const bool headings = hasHeadingStart(text);
  if (findIgnoringCase(text, "<title", 0) != std::string_view::npos) {
    result.title = cleanText(firstGroup(kTitle, text));
  }
  if (result.title.empty() && headings) result.title = cleanText(firstGroup(kHeading, text));

  std::string body = std::move(text);
  keepBody(body);
  if (!result.title.empty() && headings) {
    re2::StringPiece m[2];
    if (kHeading.Match(body, 0, body.size(), RE2::UNANCHORED, m, 2)) {
      std::string heading = cleanText(std::string_view(m[1].data(), m[1].size()));
      const std::string& title = result.title;
      if (!heading.empty() && (heading == title || title.find(heading) != std::string::npos ||
                               heading.find(title) != std::string::npos)) {
        body.erase(static_cast<size_t>(m[0].data() - body.data()), m[0].size());
      } else {
        // As the text shows it: tags gone, references decoded, one line.
        blockEndsToLineFeeds(heading);
        deleteTags(heading);
        heading = cleanText(decodeCharRefs(heading));
        if (heading.find('\n') == std::string::npos) result.heading = std::move(heading);
      }
    }
  }
  // Steps 4 to 8; with stand-ins unless the text could fake one.
  auto passes = [&](std::string out, PictureRefs* pictures) {
    out = inlinePictures(archive, folder, std::move(out), pictures, cache);
    for (int r : removalsIn(out)) {
      out = replaceAll(kRemovals[r], std::move(out),
                       [](std::string& o, std::string_view) { o += ' '; });
    }
    blockEndsAndTags(out);
    if (out.find('&') == std::string::npos) return std::make_pair(std::move(out), false);
    if (!pictures || pictures->empty()) {
      decodeCharRefsOf(out);
      return std::make_pair(std::move(out), false);
    }
    size_t before = count(out, kStandInOpen) + count(out, kStandInClose);
    decodeCharRefsOf(out);
    bool faked = count(out, kStandInOpen) + count(out, kStandInClose) != before;
    return std::make_pair(std::move(out), faked);
  };
  if (!holdsStandInCharacter(body)) {
    // Only a numeric character reference can fake a stand-in, and only
    // where there are pictures to stand in for.
    bool mayFake = body.find("&#") != std::string::npos &&
                   findIgnoringCase(body, "<img", 0) != std::string_view::npos;
    auto [out, faked] = passes(mayFake ? body : std::move(body), &result.pictures);
    if (!faked) {
      result.body = std::move(out);
      return result;
    }
    result.pictures.clear();
  }
  result.body = passes(std::move(body), nullptr).first;
  return result;
}

}  // namespace epub
