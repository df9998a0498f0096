#include "epub/titles.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/utf8.h"

using namespace vessa::utf8;

namespace epub {
namespace {

// "　" in the classes below is U+3000 IDEOGRAPHIC SPACE.
const RE2 kPlaceholder(R"(^(chapter|section|part|page|index)\s*\d*$)");
const RE2 kFrontMatter(R"(^[\s　]*(目录|版权信息|Copyright|Table of Contents)[\s　]*)");
const RE2 kNumberedHeading(
    R"(第[\s　]*[一二三四五六七八九十百千万零0-9０-９]+[\s　]*[章回卷部集篇册节])");
const RE2 kNamedSection(R"(^[\s　]*(楔子|序章|前言|引言|后记|尾声))");
const RE2 kSectionWord(R"([章回卷部集篇册节])");
// The words of the named-section pattern.
constexpr std::string_view kSectionNames[] = {"楔子", "序章", "前言", "引言", "后记", "尾声"};

// Whether s has at least n characters, counting no further than that.
bool hasAtLeastChars(std::string_view s, size_t n) {
  if (s.size() < n) return false;
  if (s.size() >= 4 * n) return true;  // a character takes at most four bytes
  return charCount(s) >= n;
}

constexpr std::string_view kPlaceholders[] = {
    "未知", "unknown",           "untitled", "无标题",   "未命名",    "contents",
    "目录", "table of contents", "toc",      "版权信息", "copyright", "cover",
};

bool isSentenceStop(char32_t c) {
  switch (c) {
    case '\n':
    case '!':
    case '.':
    case '?':
    case 0x3002:
    case 0xFF01:
    case 0xFF1F:
      return true;
    default:
      return false;
  }
}

// Whether a line reads as a sentence rather than a heading: it holds a full
// stop (。 or ．; headings end without one), or a ！ or ？ that more text
// follows. The ASCII marks are left out: in real books they stand inside
// headings for characters lost to a conversion.
bool runsIntoSentence(std::string_view line) {
  bool exclaimed = false;
  for (size_t i = 0; i < line.size();) {
    char32_t c = nextChar(line, i);
    switch (c) {
      case 0x3002:  // 。
      case 0xFF0E:  // ．
        return true;
      case 0xFF01:  // ！
      case 0xFF1F:  // ？
        exclaimed = true;
        break;
      // What may stand after a closing ！ or ？.
      case 0x300D:  // 」
      case 0x300F:  // 』
      case 0x201D:  // ”
      case 0xFF09:  // ）
      case 0x2026:  // …
      case 0x2014:  // —
      case '"':
      case ')':
        break;
      default:
        if (exclaimed && !isUnicodeSpace(c)) return true;
    }
  }
  return false;
}

struct Match {
  size_t start;
  size_t end;
};

std::optional<Match> firstMatch(const RE2& re, std::string_view text, size_t from = 0) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &m,
                1)) {
    return std::nullopt;
  }
  size_t start = static_cast<size_t>(m.data() - text.data());
  return Match{start, start + m.size()};
}

std::string_view firstGroup(const RE2& re, std::string_view text) {
  re2::StringPiece g[2];
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, g,
                2) ||
      !g[1].data()) {
    return {};
  }
  return std::string_view(g[1].data(), g[1].size());
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Lines [from, to) joined by line feeds. The lines are splitLines' of one
// text, so that is the stretch of the text from the first to the last.
std::string joinLines(const std::vector<std::string_view>& lines, long from, long to) {
  if (from < 0) from = 0;
  if (to > static_cast<long>(lines.size())) to = static_cast<long>(lines.size());
  if (from >= to) return {};
  std::string_view first = lines[static_cast<size_t>(from)];
  std::string_view last = lines[static_cast<size_t>(to - 1)];
  return std::string(first.data(), static_cast<size_t>(last.data() + last.size() - first.data()));
}

// Rules shared by extractTitleFromText and isChapterTitleLine: a compound
// heading, a numbered heading at the start, a named section.
std::optional<std::string> headingTitle(std::string_view line) {
  if (auto t = extractCompoundTitle(line)) return t;
  if (auto m = firstMatch(kNumberedHeading, line); m && m->start == 0) {
    std::string_view h = line.substr(0, m->end);
    return std::string(h) + trimPunctSuffix(afterKeyword(line, h), kMaxTitleTailChars);
  }
  if (std::string_view w = firstGroup(kNamedSection, line); !w.empty()) {
    return std::string(w) + trimPunctSuffix(afterKeyword(line, w), kMaxTitleTailChars);
  }
  return std::nullopt;
}

}  // namespace

bool isPlaceholderTitle(std::string_view title) {
  std::string lower = toLower(title);
  std::string_view t = trim(lower);
  if (t.empty()) return true;
  for (std::string_view p : kPlaceholders) {
    if (t == p) return true;
  }
  return RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), kPlaceholder);
}

std::string trimPunctSuffix(std::string_view s, size_t most) {
  s = trim(s);
  if (s.empty()) return {};
  size_t i = 0;
  size_t count = 0;
  while (i < s.size() && count < most) {
    size_t j = i;
    if (isSentenceStop(nextChar(s, j))) break;
    i = j;
    ++count;
  }
  if (count == 0) return {};
  return " " + std::string(s.substr(0, i));
}

std::string afterKeyword(std::string_view line, std::string_view keyword) {
  size_t at = line.find(keyword);
  if (at == std::string_view::npos) return {};
  return std::string(trim(line.substr(at + keyword.size())));
}

std::optional<std::string> extractCompoundTitle(std::string_view line) {
  std::vector<Match> matches;
  size_t pos = 0;
  while (pos <= line.size()) {
    auto m = firstMatch(kNumberedHeading, line, pos);
    if (!m) break;
    matches.push_back(*m);
    pos = m->end;
  }
  if (matches.size() < 2) return std::nullopt;
  if (matches.front().start != 0 && !isBlank(line.substr(0, matches.front().start))) {
    return std::nullopt;
  }
  size_t e = matches.back().end;
  std::string title =
      std::string(trim(line.substr(0, e))) + trimPunctSuffix(line.substr(e), kMaxCompoundTailChars);
  return std::string(trim(title));
}

std::optional<std::string> extractTitleFromText(std::string_view text) {
  // Only the first line that is not blank is read, however long the text.
  std::string_view line;
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    std::string_view l = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!isBlank(l)) {
      line = trim(l);
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (line.empty()) return std::nullopt;
  if (std::string_view w = firstGroup(kFrontMatter, line); !w.empty()) return std::string(w);
  if (auto t = headingTitle(line)) return t;
  if (charCount(line) <= kMaxPlainTitleChars) return std::string(line);
  return std::nullopt;
}

void removeFirstLineOf(std::string& text, std::string_view title) {
  if (title.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (trim(std::string_view(text).substr(start, end - start)) == title) {
      // The line and the line feed after it; the last line takes the one
      // before it instead.
      if (nl != std::string::npos) {
        text.erase(start, nl + 1 - start);
      } else {
        text.erase(start > 0 ? start - 1 : 0);
      }
      return;
    }
    if (nl == std::string::npos) return;
    start = nl + 1;
  }
}

std::string removeFirstLine(std::string_view text, std::string_view title) {
  std::string out(text);
  removeFirstLineOf(out, title);
  return out;
}

std::string guessTitle(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string lower = toLower(name);
  for (std::string_view ext : {".xhtml", ".html", ".htm", ".xml"}) {
    if (lower.ends_with(ext)) {
      lower.resize(lower.size() - ext.size());
      if (lower.ends_with(ext)) lower.resize(lower.size() - ext.size());
      return lower;
    }
  }
  return std::string(name);
}

std::optional<std::string> isChapterTitleLine(std::string_view line) {
  // A line longer than any heading is text that happens to begin like one
  // (told first: most lines of a book are, and that costs no search).
  if (hasAtLeastChars(line, kMaxLooseHeadingChars + 1)) return std::nullopt;
  // Every rule needs 第 or a section name somewhere in the line.
  if (line.find("第") == std::string_view::npos &&
      std::none_of(std::begin(kSectionNames), std::end(kSectionNames),
                   [&](std::string_view w) { return line.find(w) != std::string_view::npos; })) {
    return std::nullopt;
  }
  // So is one that runs on into a sentence.
  if (runsIntoSentence(line)) return std::nullopt;
  if (auto t = headingTitle(line)) return t;
  if (line.starts_with("第") &&
      RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), kSectionWord)) {
    return std::string(line);
  }
  return std::nullopt;
}

std::vector<Chapter> splitLongChapter(const std::string& title, const std::string& text) {
  if (!hasAtLeastChars(text, kMinChapterCharsToSplit)) return {{title, text}};
  std::vector<std::string_view> lines = splitLines(text);
  struct SplitPos {
    long idx;
    std::string title;
  };
  std::vector<SplitPos> heads;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    if (t.empty()) continue;
    if (auto h = isChapterTitleLine(t)) heads.push_back({static_cast<long>(i), std::move(*h)});
  }
  const long end = static_cast<long>(lines.size());
  if (heads.empty()) {
    if (isPlaceholderTitle(title)) {
      if (auto t = extractTitleFromText(text)) return {{*t, removeFirstLine(text, *t)}};
    }
    return {{title, text}};
  }
  if (heads.size() == 1 && isPlaceholderTitle(title)) {
    std::string rest = joinLines(lines, heads[0].idx + 1, end);
    if (isBlank(rest)) return {{title, text}};
    return {{heads[0].title, std::move(rest)}};
  }
  std::vector<Chapter> pieces;
  for (size_t k = 0; k < heads.size(); ++k) {
    long next = k + 1 < heads.size() ? heads[k + 1].idx : end;
    std::string piece = joinLines(lines, heads[k].idx + 1, next);
    if (isBlank(piece)) continue;
    if (pieces.empty() && heads[k].idx != 0) {
      std::string preamble = joinLines(lines, 0, heads[k].idx);
      size_t n = charCount(preamble);
      if (n < kMergedPreambleBelowChars) {
        piece = preamble + "\n" + piece;
      } else if (n >= kOwnPreambleFromChars) {
        pieces.push_back({title, std::move(preamble)});
      }
    }
    pieces.push_back({heads[k].title, std::move(piece)});
  }
  if (pieces.empty()) return {{title, text}};
  return pieces;
}

std::vector<Chapter> maybeSplitChapters(std::vector<Chapter> chapters) {
  if (chapters.empty() || chapters.size() > kMaxChaptersToSplit) return chapters;
  size_t total = 0;
  for (const Chapter& c : chapters) {
    total += hasAtLeastChars(c.content, kMinBookCharsToSplit) ? kMinBookCharsToSplit
                                                              : charCount(c.content);
  }
  if (total < kMinBookCharsToSplit) return chapters;
  std::vector<Chapter> out;
  for (const Chapter& c : chapters) {
    for (Chapter& piece : splitLongChapter(c.title, c.content)) out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace epub
