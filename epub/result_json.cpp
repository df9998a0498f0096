#include "epub/result_json.h"

#include <array>

#include "base/json_text.h"
#include "base/utf8.h"

using namespace vessa::utf8;

namespace epub {
namespace {

// Bytes a JSON string holds as they are.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();
bool isPlain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

}  // namespace

// A JSON string literal of text, with each stray byte one U+FFFD. Long runs
// of plain ASCII (pictures' Base64 above all) are copied in bulk; everything
// else goes through the shared JSON writer.
void appendJsonText(std::string& out, std::string_view text) {
  constexpr size_t kBulk = 32;
  std::string fixed;
  if (!isValidUtf8(text)) {
    fixed = replaceInvalidBytes(text);
    text = fixed;
  }
  out += '"';
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t plain = i;
    while (plain < n && isPlain(text[plain])) ++plain;
    out.append(text.substr(i, plain - i));
    if (plain == n) break;
    // The rest up to the next long plain run, escaped.
    size_t k = plain;
    while (k < n) {
      if (!isPlain(text[k])) {
        ++k;
        continue;
      }
      size_t r = k;
      while (r < n && r - k < kBulk && isPlain(text[r])) ++r;
      if (r - k == kBulk) break;
      k = r;
    }
    size_t at = out.size();
    vessa::appendJsonString(out, text.substr(plain, k - plain));
    out.erase(at, 1);  // the writer's own quotes
    out.pop_back();
    i = k;
  }
  out += '"';
}

std::string errorJson(std::string_view error) {
  std::string out = R"({"chapters":null,"error":)";
  appendJsonText(out, error);
  out += '}';
  return out;
}

std::string chaptersJson(const std::vector<Chapter>& chapters) {
  size_t size = 32;
  for (const Chapter& c : chapters) size += c.title.size() + c.content.size() + 32;
  std::string out;
  out.reserve(size + size / 8);
  out += R"({"chapters":[)";
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (i) out += ',';
    out += R"({"title":)";
    appendJsonText(out, chapters[i].title);
    out += R"(,"content":)";
    appendJsonText(out, chapters[i].content);
    out += '}';
  }
  out += R"(],"error":""})";
  return out;
}

}  // namespace epub
