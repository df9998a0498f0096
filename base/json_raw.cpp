#include "base/json_raw.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstring>

namespace vessa {
namespace {

// A read-only stream over NUL-terminated text. Unlike rapidjson's own string
// stream it is not copied into the parser's local scope while a token is
// read (its traits keep the default, no copy optimisation), so Tell() is
// exact inside handler callbacks.
struct PositionStream {
  using Ch = char;
  explicit PositionStream(const char* text) : src(text), head(text) {}
  Ch Peek() const { return *src; }
  Ch Take() { return *src++; }
  size_t Tell() const { return size_t(src - head); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  const char* src;
  const char* head;
};

// Gathers the top-level members. RapidJSON's SAX reader does not tell where a
// value starts or ends, so the handler asks the stream for its position:
// after a top-level key the stream stands just past the key's closing quote,
// after a scalar value just past the value, and at the end of an array or
// object on its closing bracket.
class MemberCollector {
 public:
  MemberCollector(std::string_view text, const PositionStream& stream)
      : text_(text), stream_(stream) {}

  bool Null() { return scalar(); }
  bool Bool(bool) { return scalar(); }
  bool Int(int) { return scalar(); }
  bool Uint(unsigned) { return scalar(); }
  bool Int64(int64_t) { return scalar(); }
  bool Uint64(uint64_t) { return scalar(); }
  bool Double(double) { return scalar(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(); }
  bool String(const char*, rapidjson::SizeType, bool) { return scalar(); }

  bool StartObject() {
    if (depth_ == 0 && sawRoot_) return false;
    sawRoot_ = true;
    return enter();
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (depth_ == 1) {
      pendingKey_.assign(str, length);
      valueStart_ = skipToValue(stream_.Tell());
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    if (depth_ == 1) finishValue(/*closing=*/true);
    return true;
  }
  bool StartArray() {
    if (depth_ == 0) return false;  // the root must be an object
    return enter();
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    if (depth_ == 1) finishValue(/*closing=*/true);
    return true;
  }

  std::vector<RawMember> members;
  bool tooDeep = false;

 private:
  bool enter() {
    if (depth_ == kMaxJsonDepth) {
      tooDeep = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool scalar() {
    if (depth_ == 0) return false;
    if (depth_ == 1) finishValue();
    return true;
  }
  size_t skipToValue(size_t pos) const {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (pos < text_.size() && space(text_[pos])) ++pos;
    if (pos < text_.size() && text_[pos] == ':') ++pos;
    while (pos < text_.size() && space(text_[pos])) ++pos;
    return pos;
  }
  // The iterative parser reports the end of an array or object while its
  // stream still stands on the closing bracket.
  void finishValue(bool closing = false) {
    size_t end = stream_.Tell() + (closing ? 1 : 0);
    members.push_back({std::move(pendingKey_), text_.substr(valueStart_, end - valueStart_)});
    pendingKey_.clear();
  }

  std::string_view text_;
  const PositionStream& stream_;
  int depth_ = 0;
  bool sawRoot_ = false;
  std::string pendingKey_;
  size_t valueStart_ = 0;
};

// The value of the four hex digits at `p`, or -1.
int hex4(const char* p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The code unit of a \u escape starting at `i`, or -1.
int escapeAt(const char* text, size_t size, size_t i) {
  if (i + 6 > size || text[i] != '\\' || text[i + 1] != 'u') return -1;
  return hex4(text + i + 2);
}

}  // namespace

size_t mendLoneSurrogateEscapes(char* text, size_t size) {
  size_t mended = 0;
  const void* first = std::memchr(text, '\\', size);
  size_t i = first ? size_t(static_cast<const char*>(first) - text) : size;
  while (i < size) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    int unit = escapeAt(text, size, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // any other escape, \\ included, is two characters and what follows
      continue;
    }
    if (unit <= 0xDBFF) {
      int next = escapeAt(text, size, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;  // a whole pair
        continue;
      }
    }
    std::memcpy(text + i + 2, "fffd", 4);
    ++mended;
    i += 6;
  }
  return mended;
}

namespace {

// Only the nesting depth matters; every value is accepted as it comes.
struct DepthCheck : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthCheck> {
  int depth = 0;
  bool Default() { return true; }
  bool StartObject() { return ++depth <= kMaxJsonDepth; }
  bool EndObject(rapidjson::SizeType) { return --depth, true; }
  bool StartArray() { return ++depth <= kMaxJsonDepth; }
  bool EndArray(rapidjson::SizeType) { return --depth, true; }
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool isJsonObjectText(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && isJsonSpace(text[start])) ++start;
  if (start == text.size() || text[start] != '{') return false;
  PositionStream stream(text.c_str());
  DepthCheck check;
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag;
  if (reader.Parse<kFlags>(stream, check).IsError()) return false;
  for (size_t pos = stream.Tell(); pos < text.size(); ++pos)
    if (!isJsonSpace(text[pos])) return false;
  return true;
}

std::optional<std::vector<RawMember>> parseRawObjectMembers(std::string_view text, bool* tooDeep) {
  if (tooDeep) *tooDeep = false;
  // RapidJSON reads NUL-terminated input; a NUL inside the text would end
  // the parse early and make the rest look like trailing garbage, which the
  // final position check below catches.
  std::string owned(text);
  // Broken surrogate pairs as JSON.stringify writes them would fail the
  // parse; mended, they keep every offset.
  mendLoneSurrogateEscapes(owned.data(), owned.size());
  PositionStream stream(owned.c_str());
  MemberCollector collector(owned, stream);
  rapidjson::Reader reader;
  // Iterative: nesting costs heap, not stack, so no text can overflow it.
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
  if (reader.Parse<kFlags>(stream, collector).IsError()) {
    if (tooDeep) *tooDeep = collector.tooDeep;
    return std::nullopt;
  }
  // Only white space may follow the object.
  for (size_t pos = stream.Tell(); pos < owned.size(); ++pos) {
    char c = owned[pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
  }
  // Views must point into the caller's text, not our copy.
  for (auto& m : collector.members) {
    size_t offset = size_t(m.value.data() - owned.data());
    m.value = text.substr(offset, m.value.size());
  }
  return std::move(collector.members);
}

}  // namespace vessa
