#include "epub/parse_book.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_map>

#include "base/base64.h"
#include "base/big_buffer.h"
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
// Beyond what a real book inflates to, or what the page could take.
constexpr std::string_view kTooLarge = "EPUB 内容过大，无法读取";

std::string_view folderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The MIME type of a spine item that is a picture (comics and fixed-layout
// books list their page pictures in the spine), or the empty text: by the
// file's magic bytes, or by a picture's extension.
std::string_view pictureType(std::string_view bytes, std::string_view path) {
  std::string_view byExt = mimeFromExt(path);
  if (byExt.starts_with("image/")) return byExt;
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return {};
}

// One spine item read: a chapter, or a picture whose marker is written
// straight into the answer rather than built and copied (a comic's pages are
// most of its size).
struct SpineItem {
  Chapter chapter;
  // Set when the item is a picture of this type, `page`; its content is empty.
  std::string_view pictureType;
  PictureRef page;
  // The chapter's first heading, when the text still holds it (XhtmlText).
  std::string heading;
  // The pictures of the stand-ins chapter.content still holds, and the
  // content's size with their markers back; no pictures: no stand-ins.
  PictureRefs pictures;
  size_t contentSize = 0;

  // What the item adds to the answer, near enough.
  size_t size() const {
    size_t content = !pictureType.empty() ? page.markerSize()
                     : pictures.empty()   ? chapter.content.size()
                                          : contentSize;
    return chapter.title.size() + heading.size() + content;
  }
  // Puts the markers back in place of their stand-ins.
  void putMarkersBack(MarkerWriter& markers) {
    if (pictures.empty()) return;
    chapter.content = withMarkers(
        PictureText{std::move(chapter.content), std::move(pictures), contentSize}, markers);
    pictures.clear();
  }
  // extractTitleFromText of the content, which reads only its first line: a
  // stand-in there stands for a marker, which is never a title (it is ASCII,
  // longer than a plain title, and begins with no word a title begins with).
  std::optional<std::string> titleFromText() const {
    if (pictureOfFirstLine(chapter.content, pictures)) return std::nullopt;
    return extractTitleFromText(chapter.content);
  }
  // Removes the first line equal to title, keeping contentSize true. Lines
  // are compared with the title: where a stand-in could compare otherwise
  // than its marker, the markers go back first.
  void removeFirstLine(std::string_view title, MarkerWriter& markers) {
    if (couldBeStandInOrMarker(title)) putMarkersBack(markers);
    size_t before = chapter.content.size();
    removeFirstLineOf(chapter.content, title);
    contentSize -= before - chapter.content.size();
  }
  Chapter toChapter(MarkerWriter& markers) && {
    if (!pictureType.empty()) chapter.content = markers.marker(page);
    putMarkersBack(markers);
    return std::move(chapter);
  }
};

// Whether a chapter's title only names the book: the package's own title,
// compared without regard to letter case.
bool namesTheBook(std::string_view title, std::string_view bookTitle) {
  return !bookTitle.empty() && toLower(title) == toLower(bookTitle);
}

// A title that only names the book tells the chapters apart no better than
// none: the chapter's first heading, when its text still holds it, takes its
// place; otherwise a title from its first line, as for a placeholder title.
// Without either the title stays.
void retitle(SpineItem& item, MarkerWriter& markers) {
  Chapter& c = item.chapter;
  if (!item.heading.empty()) {
    item.removeFirstLine(item.heading, markers);
    c.title = std::move(item.heading);
  } else if (auto t = item.titleFromText()) {
    item.removeFirstLine(*t, markers);
    c.title = std::move(*t);
  }
  item.heading.clear();
}

// Titles that name the book rather than the chapter, common where a tool
// writes one title into every chapter file, are as good as none: in a book of
// several text chapters, those titled with the book's own title (at least
// two of them), and those titled with one title that more than half of the
// text chapters share (at least three), are titled anew. A book of one
// chapter keeps the book's title.
void retitleBookWideTitles(std::vector<SpineItem>& items, std::string_view bookTitle,
                           MarkerWriter& markers) {
  std::unordered_map<std::string_view, size_t> uses;
  size_t texts = 0;
  size_t namingTheBook = 0;
  for (const SpineItem& item : items) {
    if (!item.pictureType.empty()) continue;
    ++texts;
    ++uses[item.chapter.title];
    if (namesTheBook(item.chapter.title, bookTitle)) ++namingTheBook;
  }
  std::string shared;
  for (const auto& [title, n] : uses) {
    if (n >= 3 && 2 * n > texts) shared = title;
  }
  for (SpineItem& item : items) {
    if (!item.pictureType.empty()) continue;
    const std::string& title = item.chapter.title;
    if ((namingTheBook >= 2 && namesTheBook(title, bookTitle)) ||
        (!shared.empty() && title == shared)) {
      retitle(item, markers);
    }
  }
}

// One spine item's chapter, or none when the item yields no text.
std::optional<SpineItem> readChapter(const Archive& archive, const std::string& path,
                                     BookCharset& charset, PictureCache& pictures,
                                     MarkerWriter& markers) {
  std::optional<size_t> index = archive.find(path);
  if (!index) return std::nullopt;
  // Read into the pictures' room: a picture leaves it for the next read.
  std::optional<std::string> bytes;
  if (!archive.readInto(*index, pictures.buffer)) return std::nullopt;
  if (std::string_view type = pictureType(pictures.buffer, path); !type.empty()) {
    // A picture becomes a chapter of its image marker alone, under the title
    // its file name gives; one that could not be inlined gives no chapter.
    size_t size = pictures.buffer.size();
    if (size == 0 || size > kMaxPictureBytes) return std::nullopt;
    SpineItem item;
    item.chapter.title = guessTitle(path);
    item.pictureType = type;
    std::shared_ptr<const std::string> kept;
    if (!archive.isStored(*index)) {
      kept = std::make_shared<const std::string>(std::move(pictures.buffer));
      pictures.buffer = std::string();
    }
    item.page = PictureRef{*index, type, size, std::move(kept)};
    return item;
  }
  bytes = std::move(pictures.buffer);
  pictures.buffer = std::string();
  // Valid UTF-8 from here on: bytes no decoder took are each one U+FFFD, as
  // the JSON writer would write them.
  std::string label = detectEncoding(*bytes);
  std::string text = toUtf8(std::move(*bytes), label, &charset);
  bytes.reset();
  SpineItem item;
  Chapter& chapter = item.chapter;
  {
    XhtmlText x = extractXhtml(archive, folderOf(path), std::move(text), &pictures);
    item.heading = std::move(x.heading);
    chapter.title = std::move(x.title);
    PictureText body = bodyWithStandIns(std::move(x));
    chapter.content = std::move(body.text);
    item.pictures = std::move(body.pictures);
    item.contentSize = body.size;
  }
  // The text was cleaned where the file was inflated: markup dense with tags
  // leaves a fraction of that room used. Kept until the answer is written,
  // it gets room of its own, and the room it leaves takes the next file.
  if (chapter.content.capacity() > 2 * chapter.content.size() + 4096) {
    chapter.content.shrink_to_fit();
  }
  if (isBlank(chapter.content)) return std::nullopt;
  if (isPlaceholderTitle(chapter.title)) {
    if (auto t = item.titleFromText()) {
      item.removeFirstLine(*t, markers);
      chapter.title = std::move(*t);
    }
  }
  if (chapter.title.empty()) chapter.title = guessTitle(path);
  return item;
}

std::string parseEpub(std::string_view base64, uint64_t budget, uint64_t answerCap) {
  // Plain Base64, as the page sends it, is read where it stands: each piece
  // of the archive is decoded as it is read. Any other text (line breaks,
  // say) is decoded whole first, into room that is not cleared: every byte
  // used is written.
  std::unique_ptr<char[]> zipBytes;
  std::unique_ptr<Archive> archive;
  if (std::optional<size_t> size = vessa::plainBase64Size(base64)) {
    archive = Archive::openBase64(base64, *size, inflationBudgetFor(*size, budget));
  } else {
    const size_t room = vessa::base64DecodedRoom(base64.size());
    zipBytes.reset(new char[room]);
    vessa::adviseHugePages(zipBytes.get(), room);
    vessa::Result<size_t> zipSize = vessa::base64DecodeTo(base64, zipBytes.get());
    if (!zipSize.ok()) return errorJson(kBadBase64);
    archive = Archive::open(std::string_view(zipBytes.get(), zipSize.value),
                            inflationBudgetFor(zipSize.value, budget));
  }
  if (!archive) return errorJson(kNotZip);
  std::string opfPath = findOpfPath(*archive);
  if (opfPath.empty()) return errorJson(kNoOpf);
  std::optional<std::string> opf = readZipBytes(*archive, opfPath);
  if (!opf || opf->empty()) return errorJson(kUnreadableOpf);
  Package pkg = parseOpf(*opf);
  if (pkg.spine.empty()) return errorJson(kEmptySpine);
  std::string_view opfFolder = folderOf(opfPath);
  // Every chapter is read before any is written: which titles name the book
  // is only known at the end.
  std::vector<SpineItem> items;
  uint64_t answerBytes = 0;
  bool answerTooLarge = false;
  auto emit = [&](SpineItem item) {
    // Every chapter counts, a repeated one each time it is written.
    answerBytes += item.size();
    if (answerBytes > answerCap) {
      answerTooLarge = true;
      return;
    }
    items.push_back(std::move(item));
  };
  // Each chapter file is read once. A spine that lists it again repeats the
  // chapter read the first time, paid for from the archive's budget; a copy
  // is kept only for files the spine lists again later.
  std::vector<std::string> paths;
  std::unordered_map<std::string, size_t> usesLeft;
  for (const std::string& id : pkg.spine) {
    auto item = pkg.manifest.find(id);
    if (item == pkg.manifest.end() || item->second.empty()) continue;
    paths.push_back(resolvePath(opfFolder, item->second));
    ++usesLeft[paths.back()];
  }
  // What the spine's files declare, each time the spine lists them, must fit
  // before anything is inflated. Files declared beyond the entry cap are
  // left out, and count for nothing.
  uint64_t declared = 0;
  for (const std::string& path : paths) {
    std::optional<size_t> index = archive->find(path);
    if (index && !archive->declaredBeyondEntryCap(*index))
      declared += archive->declaredSize(*index);
  }
  if (!archive->fits(declared)) return errorJson(kTooLarge);
  std::unordered_map<std::string, std::optional<SpineItem>> readBefore;
  BookCharset charset;
  PictureCache pictures;
  MarkerWriter markers(*archive);
  for (const std::string& path : paths) {
    if (answerTooLarge) break;
    size_t left = --usesLeft[path];
    if (auto seen = readBefore.find(path); seen != readBefore.end()) {
      std::optional<SpineItem> again = std::move(seen->second);
      if (left == 0) readBefore.erase(seen);
      if (!again) continue;
      if (!archive->spend(again->size())) break;
      if (left > 0) readBefore[path] = again;
      emit(std::move(*again));
      continue;
    }
    auto chapter = readChapter(*archive, path, charset, pictures, markers);
    if (archive->overBudget()) break;
    if (left > 0) readBefore.emplace(path, chapter);
    if (chapter) emit(std::move(*chapter));
  }
  // A book that inflates beyond the budget is no book this reader can hold.
  if (archive->overBudget() || answerTooLarge) return errorJson(kTooLarge);
  // Nothing left to read once the large files were left out: too large, not
  // empty.
  if (items.empty()) return errorJson(archive->leftOutLargeEntry() ? kTooLarge : kNoText);
  // Everything is read. Pictures are read again as they are written: the
  // archive stays for them; a book without any lets its memory go before
  // the chapters are written.
  pictures = PictureCache();
  bool showsPictures = std::any_of(items.begin(), items.end(), [](const SpineItem& item) {
    return !item.pictureType.empty() || !item.pictures.empty();
  });
  if (!showsPictures) {
    archive.reset();
    zipBytes.reset();
  }
  retitleBookWideTitles(items, pkg.title, markers);
  // The answer is about the size of the chapters, escapes aside (a line
  // feed takes two bytes); the transfer text's size for a book of pictures,
  // up to twice that for text. Room that is reserved but never written
  // costs no memory, while outgrowing it would copy the whole answer. Each
  // chapter's text goes as soon as it is written.
  ChaptersJson json(
      std::max<size_t>(base64.size() * 2, answerBytes + answerBytes / 4 + 64 * items.size()));
  // The chapters' text, freed as it is written, would stay with the
  // allocator while the answer grows beside it: it goes back to the system
  // every eighth of the text, so a parse holds about one copy of the book's
  // text rather than two.
  const size_t giveBackEvery = std::max<size_t>(answerBytes / 8, 1u << 20);
  size_t freed = 0;
  auto wrote = [&](size_t bytes) {
    freed += bytes;
    if (freed >= giveBackEvery) {
      vessa::giveBackAfterFreeing(freed);
      freed = 0;
    }
  };
  if (items.size() <= kMaxChaptersToSplit) {
    std::vector<Chapter> chapters;
    for (SpineItem& item : items) chapters.push_back(std::move(item).toChapter(markers));
    items.clear();
    for (Chapter& c : maybeSplitChapters(std::move(chapters))) {
      json.add(c);
      size_t bytes = c.content.capacity();
      // Moved out, not assigned an empty chapter: assigning would keep the
      // room for the text that is gone.
      { Chapter done = std::move(c); }
      wrote(bytes);
    }
    return std::move(json).finish();
  }
  for (SpineItem& item : items) {
    if (!item.pictures.empty()) {
      json.add(item.chapter, item.pictures, markers);
    } else if (item.pictureType.empty()) {
      json.add(item.chapter);
    } else {
      json.addPicture(item.chapter.title, item.pictureType, markers.bytes(item.page));
    }
    size_t bytes = item.chapter.content.capacity();
    { SpineItem done = std::move(item); }
    wrote(bytes);
  }
  return std::move(json).finish();
}

}  // namespace

std::string parseBook(const std::string& base64, const std::string& format, uint64_t budget,
                      uint64_t answerCap) {
  if (format != ".epub") return R"({"chapters":[]})";
  std::string json;
  try {
    json = parseEpub(base64, budget, answerCap);
  } catch (const std::exception&) {
    // Running out of memory on a huge book is reported in the answer: the
    // call itself never fails.
    json = errorJson(kTooLarge);
  }
  // A large book's working memory (the archive, its inflated chapters) goes
  // back to the system rather than staying with the allocator.
  vessa::giveBackAfterFreeing(base64.size());
  return json;
}

}  // namespace epub
