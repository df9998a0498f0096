#include "epub/encoding.h"

#include <re2/re2.h>
#include <strings.h>
#include <uchardet.h>

#include <cerrno>
#include <vector>

#include "base/mutex.h"
#include "base/utf8.h"

using namespace vessa::utf8;

namespace epub {
namespace {

// Searched over raw bytes: the file's start need not be valid UTF-8.
const RE2 kCharset(R"((?i)(?:encoding|charset)\s*=\s*["']([A-Za-z0-9_\-]+)["'])", RE2::Latin1);

}  // namespace

std::string detectEncoding(std::string_view bytes) {
  std::string label;
  RE2::PartialMatch(bytes.substr(0, 1024), kCharset, &label);
  return label;
}

std::optional<std::string> decodeByLabel(std::string_view label, std::string_view bytes) {
  std::string l = asciiLower(trim(label));
  for (const char* gb :
       {"gbk", "x-gbk", "gb2312", "gb18030", "hzgb2312", "x-gb2312", "hz-gb-2312"}) {
    if (l == gb) return decodeGb18030(bytes);
  }
  for (const char* big5 : {"big5", "csbig5", "x-big5", "cn-big5", "big5-hkscs"}) {
    if (l == big5) return decodeBig5(bytes);
  }
  return std::nullopt;
}

bool isUtf8Label(std::string_view label) {
  std::string l = asciiLower(trim(label));
  for (const char* utf8 : {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                           "x-unicode20utf8"}) {
    if (l == utf8) return true;
  }
  return false;
}

bool isAlmostUtf8(std::string_view bytes) {
  size_t multi = 0;
  size_t bad = 0;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t run = 1;
    size_t len = sequenceLength(bytes, i, &run);
    if (len > 0) {
      ++multi;
      i += len;
      continue;
    }
    ++bad;
    i += run;
    // Stop as soon as the rest could not bring the rate down far enough.
    if (bad * kUtf8SlipRate > multi + (n - i) / 2) return false;
  }
  return bad * kUtf8SlipRate <= multi;
}

// A detector holds dozens of probers: one is made only when every one made
// before is in use, and each is reset for the next chapter. (Not one per
// thread: a thread_local detector is deleted as its thread ends, and with
// mingw-w64's static runtime that delete reads storage Windows has already
// freed.)
class DetectorPool {
 public:
  uchardet_t take() EXCLUDES(mu_) {
    {
      vessa::MutexLock lock(mu_);
      if (!idle_.empty()) {
        uchardet_t d = idle_.back();
        idle_.pop_back();
        return d;
      }
    }
    return uchardet_new();
  }
  void giveBack(uchardet_t d) EXCLUDES(mu_) {
    vessa::MutexLock lock(mu_);
    idle_.push_back(d);
  }

 private:
  vessa::Mutex mu_;
  std::vector<uchardet_t> idle_ GUARDED_BY(mu_);
};

bool detectorSaysBig5(std::string_view bytes) {
  static DetectorPool* pool = new DetectorPool;  // lives as long as the process
  uchardet_t detector = pool->take();
  if (!detector) return false;
  uchardet_reset(detector);
  bool big5 = false;
  if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(detector);
    const char* charset = uchardet_get_charset(detector);
    big5 = charset && strcasecmp(charset, "BIG5") == 0;
  }
  pool->giveBack(detector);
  return big5;
}

Big5Shape big5ShapeOf(std::string_view bytes) {
  Big5Shape shape;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) continue;
    if (c == 0x80 || c == 0xFF || i + 1 == n) return {};
    auto t = static_cast<unsigned char>(bytes[++i]);
    bool low = t >= 0x40 && t <= 0x7E;
    if (!low && !(t >= 0xA1 && t <= 0xFE)) return {};
    ++shape.pairs;
    shape.lowTrails += low;
  }
  shape.ok = true;
  return shape;
}

bool Big5Shape::plainlyBig5() const {
  return ok && pairs >= kPlainBig5MinPairs && lowTrails * kPlainBig5LowTrailShare >= pairs;
}

bool Big5Shape::plainlyNotBig5() const {
  return ok && pairs >= kPlainBig5MinPairs && lowTrails == 0;
}

namespace {

// The detector is sure of a chapter's character set after about a thousand
// characters and then stops; short of that it runs every prober it has over
// every byte, at a few megabytes a second. So it is shown at most two pieces
// of this size, from the start and from the middle: enough for it to settle,
// and no more.
constexpr size_t kSampleBytes = 4 * 1024;

// A byte below 0x30 is never the second or a later byte of a Big5 or GB18030
// character, so a cut just after one keeps characters whole. The cut at or
// before end, not before floor; or npos.
size_t boundaryBefore(std::string_view bytes, size_t end, size_t floor) {
  for (size_t i = end; i > floor; --i) {
    if (static_cast<unsigned char>(bytes[i - 1]) < 0x30) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string detectionSample(std::string_view bytes) {
  if (bytes.size() <= 2 * kSampleBytes) return std::string(bytes);
  size_t firstEnd = boundaryBefore(bytes, kSampleBytes, 0);
  size_t mid = bytes.size() / 2;
  size_t midStart = boundaryBefore(bytes, mid, mid - kSampleBytes);
  size_t midEnd = midStart == std::string_view::npos
                      ? std::string_view::npos
                      : boundaryBefore(bytes, midStart + kSampleBytes, midStart);
  if (firstEnd == std::string_view::npos || midEnd == std::string_view::npos) {
    return std::string(bytes);
  }
  std::string sample(bytes.substr(0, firstEnd));
  sample.append(bytes.substr(midStart, midEnd - midStart));
  return sample;
}

namespace {

// The bytes as Big5 when the detector calls a sample of them Big5 (or the
// book's chapter before was Big5 and the sample plainly is, and not when the
// chapter before was GB18030 and the sample plainly is not) and Big5 decodes
// all of them without replacement.
std::optional<std::string> readAsBig5(std::string_view bytes, BookCharset* book) {
  std::string sample = detectionSample(bytes);
  Big5Shape shape = big5ShapeOf(sample);
  bool big5 = false;
  if (!shape.ok) {
    big5 = false;
  } else if (book && book->lastWasBig5 && shape.plainlyBig5()) {
    big5 = true;
  } else if (book && book->lastWasGb18030 && shape.plainlyNotBig5()) {
    big5 = false;
  } else {
    big5 = detectorSaysBig5(sample);
  }
  std::optional<std::string> text;
  if (big5) {
    bool clean = false;
    text = decodeBig5(bytes, &clean);
    if (!clean) text.reset();
  }
  if (book) {
    book->lastWasBig5 = text.has_value();
    book->lastWasGb18030 = !text.has_value();
  }
  return text;
}

// toUtf8 for bytes that are not valid UTF-8. The decoders' output always is.
std::string fromOtherEncoding(std::string_view bytes, std::string_view label, BookCharset* book) {
  if (isUtf8Label(label)) return replaceInvalidBytes(bytes);
  if (!label.empty()) {
    if (auto text = decodeByLabel(label, bytes)) return *text;
  }
  if (isAlmostUtf8(bytes)) return replaceInvalidBytes(bytes);
  // Every Big5 text is also well-formed GB18030, so GB18030 alone would read
  // Big5 files as nonsense: the detector decides between the two first.
  if (auto big5 = readAsBig5(bytes, book)) return std::move(*big5);
  return decodeGb18030(bytes);
}

}  // namespace

std::string toUtf8(std::string&& bytes, std::string_view label, BookCharset* book) {
  if (isValidUtf8(bytes)) return std::move(bytes);
  return fromOtherEncoding(bytes, label, book);
}

std::string toUtf8(std::string_view bytes, std::string_view label) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return fromOtherEncoding(bytes, label, nullptr);
}

}  // namespace epub
