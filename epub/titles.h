// Chapter titles and the splitting of books that came as one or two long
// files. Texts are cleaned chapter texts: trimmed lines joined by line feeds,
// none empty. Lengths count characters (code points).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace epub {

struct Chapter {
  std::string title;
  std::string content;
};

inline constexpr size_t kMaxPlainTitleChars = 25;
inline constexpr size_t kMaxTitleTailChars = 18;
inline constexpr size_t kMaxCompoundTailChars = 12;
// The longest heading line; real novels' headings stay under 30 characters.
inline constexpr size_t kMaxLooseHeadingChars = 40;
inline constexpr size_t kMaxChaptersToSplit = 2;
inline constexpr size_t kMinBookCharsToSplit = 2000;
inline constexpr size_t kMinChapterCharsToSplit = 1000;
inline constexpr size_t kMergedPreambleBelowChars = 200;
inline constexpr size_t kOwnPreambleFromChars = 500;

// "cover", "目录", "Chapter 7", the empty text and the like count as no title.
bool isPlaceholderTitle(std::string_view title);

// A title from the first non-blank line: front matter, a compound or
// numbered heading, a named section, or a short line as a whole.
std::optional<std::string> extractTitleFromText(std::string_view text);

// The text without the first line whose trimmed form equals title.
std::string removeFirstLine(std::string_view text, std::string_view title);
// The same, in place.
void removeFirstLineOf(std::string& text, std::string_view title);

// A title from a chapter file's name: lower-cased, without .xhtml, .html,
// .htm or .xml; other names as they are.
std::string guessTitle(std::string_view path);

// A book of at most two chapters with enough text is cut at its heading
// lines; other books come back as they are.
std::vector<Chapter> maybeSplitChapters(std::vector<Chapter> chapters);
std::vector<Chapter> splitLongChapter(const std::string& title, const std::string& text);

// The title a trimmed line gives when it is a chapter heading. A line of more
// than kMaxLooseHeadingChars characters, or one that runs on into a sentence
// (a full stop, or more text after a ！ or ？), is no heading.
std::optional<std::string> isChapterTitleLine(std::string_view line);
std::optional<std::string> extractCompoundTitle(std::string_view line);
std::string afterKeyword(std::string_view line, std::string_view keyword);
std::string trimPunctSuffix(std::string_view s, size_t most);

}  // namespace epub
