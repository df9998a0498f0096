#include "epub/package.h"

#include <expat.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/utf8.h"

using namespace vessa::utf8;

namespace epub {
namespace {

// container.xml is searched as bytes, without decoding.
const RE2 kFullPath(R"((?i)full-path\s*=\s*["']([^"']+)["'])", RE2::Latin1);

// Expat joins a namespace URI and a local name with this separator; it cannot
// occur in an XML name.
constexpr char kNsSep = '\x01';

std::string_view localName(const XML_Char* name) {
  std::string_view s(name);
  size_t sep = s.rfind(kNsSep);
  return sep == std::string_view::npos ? s : s.substr(sep + 1);
}

// Whether a, lower-cased by Unicode's simple mapping (so "İTEM" counts as
// "item"), equals lowerB.
bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) {
  if (a.size() < lowerB.size() || a.size() > 2 * lowerB.size()) return false;
  return toLower(a) == lowerB;
}

// The value of the first attribute whose local name is name in any case.
std::string_view attribute(const XML_Char** atts, std::string_view name) {
  for (size_t i = 0; atts[i]; i += 2) {
    if (equalsIgnoringCase(localName(atts[i]), name)) return atts[i + 1];
  }
  return {};
}

constexpr std::string_view kDublinCoreTitle = "http://purl.org/dc/elements/1.1/\x01title";

struct Reading {
  Package pkg;
  int titleDepth = 0;  // inside the first dc:title: elements open there, plus one
  bool titleDone = false;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* reading = static_cast<Reading*>(data);
  Package* pkg = &reading->pkg;
  if (reading->titleDepth > 0) {
    ++reading->titleDepth;
  } else if (!reading->titleDone && std::string_view(name) == kDublinCoreTitle) {
    reading->titleDepth = 1;
  }
  std::string_view local = localName(name);
  if (equalsIgnoringCase(local, "item")) {
    std::string_view id = attribute(atts, "id");
    std::string_view href = attribute(atts, "href");
    if (!id.empty() && !href.empty()) pkg->manifest[std::string(id)] = std::string(href);
  } else if (equalsIgnoringCase(local, "itemref")) {
    std::string_view idref = attribute(atts, "idref");
    if (!idref.empty()) pkg->spine.emplace_back(idref);
  }
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  auto* reading = static_cast<Reading*>(data);
  if (reading->titleDepth > 0 && --reading->titleDepth == 0) reading->titleDone = true;
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  auto* reading = static_cast<Reading*>(data);
  // A title is a line of text; a runaway one is cut rather than kept whole.
  constexpr size_t kMostTitleBytes = 4096;
  std::string& title = reading->pkg.title;
  if (reading->titleDepth > 0 && title.size() < kMostTitleBytes) {
    title.append(text, std::min(static_cast<size_t>(length), kMostTitleBytes - title.size()));
  }
}

// The title with every run of white space made one space, and trimmed.
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = nextChar(s, i);
    if (isUnicodeSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(s.substr(at, i - at));
  }
  return out;
}

}  // namespace

std::string findOpfPath(const Archive& archive) {
  if (auto container = readZipBytes(archive, "META-INF/container.xml");
      container && !container->empty()) {
    std::string path;
    if (RE2::PartialMatch(*container, kFullPath, &path)) return path;
  }
  for (const std::string& name : archive.names()) {
    if (name.size() >= 4 && asciiLower(std::string_view(name).substr(name.size() - 4)) == ".opf") {
      return name;
    }
  }
  return {};
}

Package parseOpf(std::string_view opf) {
  Reading reading;
  XML_Parser parser = XML_ParserCreateNS(nullptr, kNsSep);
  if (!parser) return std::move(reading.pkg);
  // Entity expansion stays bounded: expat's amplification limit, on by
  // default since 2.4, rejects a document that expands far beyond its size.
  XML_SetUserData(parser, &reading);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  // Fed in pieces so a huge document never needs one int-sized call; a
  // rejected token stops the parse and keeps what was gathered.
  constexpr size_t kChunk = 1 << 20;
  size_t pos = 0;
  for (;;) {
    size_t n = std::min(kChunk, opf.size() - pos);
    bool last = pos + n == opf.size();
    if (XML_Parse(parser, opf.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) break;
    pos += n;
    if (last) break;
  }
  XML_ParserFree(parser);
  reading.pkg.title = collapseSpace(reading.pkg.title);
  return std::move(reading.pkg);
}

}  // namespace epub
