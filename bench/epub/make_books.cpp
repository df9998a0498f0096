// Writes the benchmark's EPUB books, one of each kind an import meets: many
// small chapters, one huge chapter that gets split, many inlined pictures,
// GB18030 and Big5 chapters, tag-dense nested markup, a comic whose spine
// lists pictures, UTF-8 chapters with a stray byte, a few pictures shown
// hundreds of times, large chapters of markup that is mostly tags and
// indentation, and vertical Japanese with ruby throughout. The text comes from the corpus's TXT
// novels; pictures are random bytes behind a JPEG header (like real JPEG data they do not
// compress). Everything is deterministic.
#include "bench/epub/make_books.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace bench {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("corpus file missing: " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The non-blank lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string::npos && line.size() - lead > 6) out.push_back(line.substr(lead));
    start = nl + 1;
  }
  return out;
}

// Deals out lines in order, round and round.
class Lines {
 public:
  explicit Lines(std::vector<std::string> all) : all_(std::move(all)) {}
  const std::string& next() { return all_[next_++ % all_.size()]; }

 private:
  std::vector<std::string> all_;
  size_t next_ = 0;
};

// At most n bytes of the start of s, cut between characters.
std::string head(std::string_view s, size_t n) {
  if (n >= s.size()) return std::string(s);
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

uint64_t rng(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

std::string jpeg(size_t size, uint64_t seed) {
  std::string out = "\xFF\xD8\xFF\xE0";
  out.reserve(size);
  uint64_t s = seed * 2654435761u + 1;
  while (out.size() < size) out += static_cast<char>(rng(s));
  out.resize(size);
  return out;
}

struct Item {
  std::string name;  // below OEBPS/
  std::string data;
  bool inSpine = true;
};

void writeEpub(const std::filesystem::path& file, const std::vector<Item>& items,
               std::string_view spineAttributes = {}) {
  std::string manifest, spine;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string id = "i" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + items[i].name + "\"/>\n";
    if (items[i].inSpine) spine += "<itemref idref=\"" + id + "\"/>\n";
  }
  std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" "
       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
       "<rootfile full-path=\"OEBPS/content.opf\" "
       "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
      {"OEBPS/content.opf",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n<metadata/>\n"
       "<manifest>\n" +
           manifest + "</manifest>\n<spine" + std::string(spineAttributes) + ">\n" + spine +
           "</spine>\n</package>\n"},
  };
  for (const Item& item : items) entries.emplace_back("OEBPS/" + item.name, item.data);
  int error = 0;
  std::filesystem::remove(file);
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!zip) throw std::runtime_error("cannot write " + file.string());
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add " + name);
    bool store = name == "mimetype" || name.ends_with(".jpg");
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                             store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + file.string());
}

std::string xhtml(std::string_view title, std::string_view body,
                  std::string_view declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>") {
  std::string out(declaration);
  out += "\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
  out += title;
  out +=
      "</title><link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>"
      "<style>p { text-indent: 2em; }</style></head>\n<body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

std::string paragraphs(Lines& source, size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    out += "<p>";
    out += source.next();
    out += "</p>\n";
  }
  return out;
}

// Whole lines of a legacy-encoded novel (the line ends are ASCII in GB18030
// and Big5, so cutting there keeps characters whole).
class RawLines {
 public:
  explicit RawLines(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 6) all_.push_back(line);
      start = nl + 1;
    }
  }
  std::string paragraphs(size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      out += "<p>";
      out += all_[next_++ % all_.size()];
      out += "</p>\n";
    }
    return out;
  }

 private:
  std::vector<std::string> all_;
  size_t next_ = 0;
};

}  // namespace

std::vector<std::filesystem::path> makeBooks(const std::filesystem::path& corpusTxt,
                                             const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  Lines hans(lines(readFile(corpusTxt / "zh-Hans_hongloumeng.txt")));
  Lines hant(lines(readFile(corpusTxt / "zh-Hant_shuihuzhuan_pg.txt")));
  std::vector<std::filesystem::path> books;
  auto book = [&](const char* name, const std::vector<Item>& items,
                  std::string_view spineAttributes = {}) {
    books.push_back(out / name);
    writeEpub(books.back(), items, spineAttributes);
  };

  {  // An epic of 2,000 short chapters.
    std::vector<Item> items;
    for (int i = 1; i <= 2000; ++i) {
      std::string title = "第" + std::to_string(i) + "章";
      items.push_back({"c" + std::to_string(i) + ".xhtml",
                       xhtml(title, "<h2>" + title + " " + head(hant.next(), 12) + "</h2>\n" +
                                        paragraphs(hant, 3000))});
    }
    book("many-chapters.epub", items);
  }
  {  // A whole novel in one file, split at its 600 headings.
    std::string body;
    for (int i = 1; i <= 600; ++i) {
      body += "<p>第" + std::to_string(i) + "回 " + head(hans.next(), 15) + "</p>\n";
      body += paragraphs(hans, 9000);
    }
    book("one-long-chapter.epub", {{"text.xhtml", xhtml("Untitled", body)}});
  }
  {  // 30 chapters with 6 pictures each, 40-160 KB.
    std::vector<Item> items;
    uint64_t seed = 1;
    for (int i = 1; i <= 30; ++i) {
      std::string body = "<h1>Chapter " + std::to_string(i) + "</h1>\n";
      for (int k = 0; k < 6; ++k) {
        std::string name = "img" + std::to_string(i) + "_" + std::to_string(k) + ".jpg";
        body += paragraphs(hans, 1500);
        body += "<div class=\"figure\"><img src=\"../images/" + name + "\" alt=\"\"/></div>\n";
        items.push_back({"images/" + name, jpeg(40000 + (rng(seed) % 120000), seed), false});
      }
      items.push_back(
          {"text/c" + std::to_string(i) + ".xhtml", xhtml("Chapter " + std::to_string(i), body)});
    }
    book("pictures.epub", items);
  }
  {  // GB18030 chapters, half declaring their character set, half not.
    RawLines gb(readFile(corpusTxt / "zh-Hans_hongloumeng.gb18030.txt"));
    std::vector<Item> items;
    for (int i = 1; i <= 300; ++i) {
      bool declared = i % 2 == 0;
      items.push_back({"c" + std::to_string(i) + ".xhtml",
                       xhtml("Chapter " + std::to_string(i), gb.paragraphs(6000),
                             declared ? "<?xml version=\"1.0\" encoding=\"gbk\"?>"
                                      : "<?xml version=\"1.0\"?>")});
    }
    book("gb18030.epub", items);
  }
  {  // Big5 chapters that declare nothing: the detector decides.
    RawLines big5(readFile(corpusTxt / "zh-Hant_xiyouji_pg.big5.txt"));
    std::vector<Item> items;
    for (int i = 1; i <= 300; ++i) {
      items.push_back({"c" + std::to_string(i) + ".xhtml",
                       xhtml("Chapter " + std::to_string(i), big5.paragraphs(5000),
                             "<?xml version=\"1.0\"?>")});
    }
    book("big5.epub", items);
  }
  {  // Tag-dense markup: nested sections, every few characters in a span.
    std::vector<Item> items;
    for (int i = 1; i <= 150; ++i) {
      std::string body;
      for (int d = 0; d < 40; ++d) body += "<div class=\"level" + std::to_string(d) + "\">";
      while (body.size() < 40000) {
        body += "<p class=\"para\">";
        std::string_view line = hans.next();
        // Three or so characters per span, cut between characters.
        for (size_t at = 0; at < line.size();) {
          size_t end = std::min(line.size(), at + 9);
          while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
          body += "<span class=\"s\" id=\"w" + std::to_string(at) + "\"><ruby>";
          body += line.substr(at, end - at);
          body += "<rt>x</rt></ruby></span>";
          at = end;
        }
        body += "</p>\n";
      }
      for (int d = 0; d < 40; ++d) body += "</div>";
      items.push_back(
          {"c" + std::to_string(i) + ".xhtml", xhtml("第" + std::to_string(i) + "节", body)});
    }
    book("nested-markup.epub", items);
  }
  {  // A comic: the spine lists the page pictures themselves.
    std::vector<Item> items;
    for (int i = 1; i <= 40; ++i) {
      items.push_back({"pages/p" + std::to_string(i) + ".jpg",
                       jpeg(150000 + 1000 * static_cast<size_t>(i), 1000 + i)});
    }
    book("picture-spine.epub", items);
  }
  {  // UTF-8 chapters that declare UTF-8 and hold one stray byte each.
    std::vector<Item> items;
    for (int i = 1; i <= 300; ++i) {
      std::string body = paragraphs(hans, 6000);
      body.insert(body.find('<', body.size() / 2), "\xFF");
      items.push_back(
          {"c" + std::to_string(i) + ".xhtml", xhtml("第" + std::to_string(i) + "章", body)});
    }
    book("stray-byte.epub", items);
  }
  {  // Ten pictures of 4-16 KB (ornaments, rules, a seal) shown 780 times
     // over 260 chapters of about 13 KB of text.
    std::vector<Item> items;
    uint64_t seed = 7;
    for (int k = 0; k < 10; ++k) {
      items.push_back({"images/orn" + std::to_string(k) + ".jpg",
                       jpeg(4000 + (rng(seed) % 12000), 500 + k), false});
    }
    for (int i = 1; i <= 260; ++i) {
      std::string body = "<h1>Chapter " + std::to_string(i) + "</h1>\n";
      for (int k = 0; k < 3; ++k) {
        std::string name = "orn" + std::to_string((i + 3 * k) % 10) + ".jpg";
        body += "<div class=\"orn\"><img src=\"../images/" + name + "\" alt=\"\"/></div>\n";
        body += paragraphs(hant, 6600);
      }
      items.push_back(
          {"text/c" + std::to_string(i) + ".xhtml", xhtml("Chapter " + std::to_string(i), body)});
    }
    book("repeated-pictures.epub", items);
  }
  {  // Markup a converter wrote: 24 chapters of about 1 MB each, pretty-printed
     // (every element on its own indented line), each character or two of
     // text in spans of long class names, with anchors and empty spacers.
    std::vector<Item> items;
    for (int i = 1; i <= 24; ++i) {
      std::string body;
      std::string indent = "  ";
      for (int d = 0; d < 6; ++d) {
        body += indent + "<div class=\"calibre_section calibre_level" + std::to_string(d) + "\">\n";
        indent += "  ";
      }
      for (size_t n = 0; body.size() < (1u << 20); ++n) {
        body += indent + "<p class=\"calibre_paragraph calibre_indent\" id=\"p" +
                std::to_string(n) + "\">\n";
        std::string_view line = hans.next();
        for (size_t at = 0; at < line.size();) {
          size_t end = std::min(line.size(), at + 3 + 3 * (at % 2));
          while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
          body += indent + "  <span class=\"calibre_text calibre_font_normal\">\n";
          body += indent + "    <span class=\"calibre_inner\">";
          body += line.substr(at, end - at);
          body += "</span>\n" + indent + "  </span>\n";
          at = end;
        }
        body += indent + "  <a id=\"a" + std::to_string(n) + "\" class=\"calibre_anchor\"></a>\n";
        body += indent + "  <span class=\"calibre_spacer\">&#160;</span>\n";
        body += indent + "</p>\n";
      }
      for (int d = 0; d < 6; ++d) {
        indent.resize(indent.size() - 2);
        body += indent + "</div>\n";
      }
      items.push_back(
          {"c" + std::to_string(i) + ".xhtml", xhtml("第" + std::to_string(i) + "章", body)});
    }
    book("dense-markup.epub", items);
  }
  {  // Vertical Japanese: the text is set top to bottom, right to left, and
     // nearly every word carries its reading in ruby.
    static constexpr std::string_view kKana[] = {"か", "き", "く", "け", "こ", "さ", "し", "す",
                                                 "せ", "そ", "た", "ち", "つ", "て", "と", "な",
                                                 "に", "の", "は", "ひ", "ふ", "ま", "み", "も",
                                                 "や", "ゆ", "よ", "ら", "り", "ろ", "わ", "ん"};
    static constexpr std::string_view kParticles[] = {"の", "に", "は", "を",
                                                      "が", "と", "で", "も"};
    uint64_t seed = 11;
    std::vector<Item> items;
    items.push_back({"style.css",
                     "html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; "
                     "-webkit-writing-mode: vertical-rl; }\n"
                     "rt { font-size: 50%; }\n.tcy { text-combine-upright: all; }\n",
                     false});
    for (int i = 1; i <= 120; ++i) {
      std::string body = "<h2 class=\"chapter\">第" + std::to_string(i) + "章</h2>\n";
      while (body.size() < 24000) {
        body += "<p>　";
        std::string_view line = hans.next();
        for (size_t at = 0; at < line.size();) {
          // Two characters (six bytes) or so under each reading.
          size_t end = std::min(line.size(), at + 6);
          while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
          body += "<ruby>";
          body += line.substr(at, end - at);
          body += "<rp>（</rp><rt>";
          for (uint64_t k = 2 + rng(seed) % 3; k > 0; --k) body += kKana[rng(seed) % 32];
          body += "</rt><rp>）</rp></ruby>";
          body += kParticles[rng(seed) % 8];
          at = end;
        }
        body += "</p>\n";
      }
      std::string page =
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ja\" class=\"vrtl\">"
          "<head><title>第" +
          std::to_string(i) +
          "章</title><link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/></head>\n"
          "<body class=\"p-text\">\n<div class=\"main\">\n" +
          body + "</div>\n</body></html>\n";
      items.push_back({"xhtml/p-" + std::to_string(i) + ".xhtml", page});
    }
    book("vertical-ruby.epub", items, " page-progression-direction=\"rtl\"");
  }
  return books;
}

}  // namespace bench
