#include "epub/parse_book.h"

#include <exception>
#include <memory>

#include "base/base64.h"
#include "base/utf8.h"
#include "epub/archive.h"
#include "epub/encoding.h"
#include "epub/package.h"
#include "epub/result_json.h"
#include "epub/titles.h"
#include "epub/xhtml.h"

using namespace vessa::utf8;

namespace epub {
namespace {

constexpr std::string_view kBadBase64 = "文件解码失败";
constexpr std::string_view kNotZip = "不是有效的 EPUB 文件";
constexpr std::string_view kNoOpf = "找不到 OPF 元数据";
constexpr std::string_view kUnreadableOpf = "无法读取 OPF";
constexpr std::string_view kEmptySpine = "EPUB 无有效章节";
constexpr std::string_view kNoText = "EPUB 解析后无正文内容";

std::string_view folderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// One spine item's chapter, or none when the item yields no text.
std::optional<Chapter> readChapter(const Archive& archive, const std::string& path) {
  std::optional<std::string> bytes = readZipBytes(archive, path);
  if (!bytes) return std::nullopt;
  std::string text = toUtf8(*bytes, detectEncoding(*bytes));
  bytes.reset();
  // Bytes no decoder took stay as they are; the patterns see each of them as
  // one U+FFFD, as the JSON writer will write it.
  if (!isValidUtf8(text)) text = replaceInvalidBytes(text);
  XhtmlText x = extractXhtml(archive, folderOf(path), text);
  text.clear();
  text.shrink_to_fit();
  Chapter chapter{std::move(x.title), bodyText(x)};
  if (isBlank(chapter.content)) return std::nullopt;
  if (isPlaceholderTitle(chapter.title)) {
    if (auto t = extractTitleFromText(chapter.content)) {
      chapter.content = removeFirstLine(chapter.content, *t);
      chapter.title = std::move(*t);
    }
  }
  if (chapter.title.empty()) chapter.title = guessTitle(path);
  return chapter;
}

std::string parseEpub(std::string_view base64) {
  vessa::Result<std::string> zipBytes = vessa::base64Decode(base64);
  if (!zipBytes.ok()) return errorJson(kBadBase64);
  std::unique_ptr<Archive> archive = Archive::open(zipBytes.value);
  if (!archive) return errorJson(kNotZip);
  std::string opfPath = findOpfPath(*archive);
  if (opfPath.empty()) return errorJson(kNoOpf);
  std::optional<std::string> opf = readZipBytes(*archive, opfPath);
  if (!opf || opf->empty()) return errorJson(kUnreadableOpf);
  Package pkg = parseOpf(*opf);
  if (pkg.spine.empty()) return errorJson(kEmptySpine);
  std::string_view opfFolder = folderOf(opfPath);
  std::vector<Chapter> chapters;
  for (const std::string& id : pkg.spine) {
    auto item = pkg.manifest.find(id);
    if (item == pkg.manifest.end() || item->second.empty()) continue;
    if (auto chapter = readChapter(*archive, resolvePath(opfFolder, item->second))) {
      chapters.push_back(std::move(*chapter));
    }
  }
  if (chapters.empty()) return errorJson(kNoText);
  return chaptersJson(maybeSplitChapters(std::move(chapters)));
}

}  // namespace

std::string parseBook(const std::string& base64, const std::string& format) {
  if (format != ".epub") return R"({"chapters":[]})";
  try {
    return parseEpub(base64);
  } catch (const std::exception&) {
    // Running out of memory on a huge book is reported like any unusable
    // file: the call itself never fails.
    return errorJson(kNotZip);
  }
}

}  // namespace epub
