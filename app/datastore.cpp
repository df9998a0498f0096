// The page's persistent data: whole JSON texts stored verbatim in the config
// folder, plus the one-time cut of the old single-file book cache.
#include <filesystem>
#include <map>

#include "app/app.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/json_raw.h"

namespace vessa {
namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kBookshelfFile = "bookshelf.json";
constexpr const char* kCacheFolder = "bookcache";
constexpr const char* kOldCacheFile = "bookcache.json";
constexpr const char* kDisguiseIconFile = "disguise.ico";
constexpr const char* kFontFolder = "fonts";

// The largest custom icon accepted; real icons are a few kilobytes.
constexpr size_t kMaxIconBytes = 1 << 20;

bool looksLikeIcon(std::string_view b) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view kIco("\0\0\1\0", 4);
  // An .ico names at least one image after its type.
  bool ico = b.size() >= 6 && b.substr(0, 4) == kIco && (b[4] != 0 || b[5] != 0);
  return ico || b.substr(0, kPng.size()) == kPng;
}

// A book id names a file in the cache folder; an id that could name nothing,
// or something outside that folder, is refused.
bool isUsableBookId(const std::string& id) {
  return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
         id.find("..") == std::string::npos && id.find('\0') == std::string::npos;
}

Status badBookId(const std::string& id) { return Status::Error("invalid book id \"" + id + "\""); }

// A font's file name names a file in the fonts folder, by the same rule.
Status badFontName(const std::string& name) {
  return Status::Error("invalid font file name \"" + name + "\"");
}

// Missing file: empty text, no error. Other failures: empty text and error.
Result<std::string> loadOptional(const std::string& path) {
  ReadOutcome r = readWholeFile(path);
  if (r.status.ok()) return Result<std::string>::Of(std::move(r.data));
  if (r.notFound) return Result<std::string>::Of("");
  return Result<std::string>::Fail(r.status);
}

// The old file's members with the last of a repeated key winning.
std::optional<std::map<std::string, std::string_view>> oldCacheEntries(std::string_view text) {
  auto members = parseRawObjectMembers(text);
  if (!members) return std::nullopt;
  std::map<std::string, std::string_view> byId;
  for (auto& m : *members) byId[m.key] = m.value;
  return byId;
}

}  // namespace

std::string App::cacheFolder() const { return joinPath(configDir, kCacheFolder); }

App::WriteInProgress::WriteInProgress(App& app) : app_(app) {
  MutexLock lock(app_.writesMu_);
  ++app_.writesInProgress_;
}

App::WriteInProgress::~WriteInProgress() {
  {
    MutexLock lock(app_.writesMu_);
    --app_.writesInProgress_;
  }
  app_.writesDone_.notify_all();
}

bool App::waitForWrites(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lock(writesMu_);
  while (writesInProgress_ > 0) {
    if (writesDone_.wait_until(writesMu_, deadline) == std::cv_status::timeout) {
      return writesInProgress_ == 0;
    }
  }
  return true;
}

void App::cleanStaleTemporaryFiles() {
  (void)removeStaleTemporaryFiles(configDir);
  (void)removeStaleTemporaryFiles(cacheFolder());
}

Status App::SaveSettings(const std::string& text) {
  WriteInProgress writing(*this);
  return writeWholeFile(joinPath(configDir, kSettingsFile), text);
}

Result<std::string> App::LoadSettings() { return loadOptional(joinPath(configDir, kSettingsFile)); }

Status App::SaveBookshelf(const std::string& text) {
  WriteInProgress writing(*this);
  return writeWholeFile(joinPath(configDir, kBookshelfFile), text);
}

Result<std::string> App::LoadBookshelf() {
  return loadOptional(joinPath(configDir, kBookshelfFile));
}

Status App::SaveBookCache(const std::string& bookId, const std::string& entry) {
  if (!isUsableBookId(bookId)) return badBookId(bookId);
  // A save that landed in the middle of the migration could be replaced by
  // the old value; wait for it to finish first.
  migrateOldBookCache();
  WriteInProgress writing(*this);
  std::string folder = cacheFolder();
  if (Status s = makeFolders(folder); !s.ok()) return s;
  return writeWholeFile(joinPath(folder, bookId + ".json"), entry);
}

Result<std::string> App::LoadBookCache(const std::string& bookId) {
  using R = Result<std::string>;
  if (!isUsableBookId(bookId)) return R::Fail(badBookId(bookId));
  // The migration may be moving this very entry from the old file to its own
  // file; looking while it runs could find it in neither place.
  migrateOldBookCache();

  std::string own = joinPath(cacheFolder(), bookId + ".json");
  ReadOutcome r = readWholeFile(own);
  if (r.status.ok()) return R::Of(std::move(r.data));
  if (!r.notFound) return R::Fail(r.status);

  ReadOutcome old = readWholeFile(joinPath(configDir, kOldCacheFile));
  if (!old.status.ok()) return old.notFound ? R::Of("") : R::Fail(old.status);
  auto entries = oldCacheEntries(old.data);
  if (!entries) return R::Of("");
  auto it = entries->find(bookId);
  if (it == entries->end()) return R::Of("");

  std::string value(it->second);
  // The book gets its own file on the way. When that cannot be written (a
  // full disk), the book is still read from the old file, which stays.
  WriteInProgress writing(*this);
  if (makeFolders(cacheFolder()).ok()) (void)writeWholeFile(own, value);
  return R::Of(std::move(value));
}

Status App::RemoveBookCache(const std::string& bookId) {
  if (!isUsableBookId(bookId)) return badBookId(bookId);
  WriteInProgress writing(*this);
  return removeFile(joinPath(cacheFolder(), bookId + ".json"), /*missingOk=*/true);
}

void App::migrateOldBookCache() {
  if (beforeMigration) beforeMigration();
  std::call_once(migrationOnce_, [this] { runMigration(); });
}

void App::runMigration() {
  std::string oldPath = joinPath(configDir, kOldCacheFile);
  ReadOutcome old = readWholeFile(oldPath);
  if (!old.status.ok()) return;
  auto entries = oldCacheEntries(old.data);
  if (!entries) return;
  std::string folder = cacheFolder();
  if (!makeFolders(folder).ok()) return;
  WriteInProgress writing(*this);
  bool allWritten = true;
  for (const auto& [id, value] : *entries) {
    if (!isUsableBookId(id)) continue;  // names no file, now or ever
    std::string own = joinPath(folder, id + ".json");
    // A book's own file is never older than the old cache: the fallback
    // below writes the same bytes, a page save writes newer ones. Only the
    // missing ones are written, which also makes a retry at the next start
    // harmless.
    std::error_code ec;
    if (std::filesystem::exists(std::u8string(own.begin(), own.end()), ec)) continue;
    if (!writeWholeFile(own, value).ok()) allWritten = false;  // left for the next start
  }
  // The old file goes only once every entry has a file of its own: a full
  // disk must not lose the books that could not be written.
  if (allWritten) (void)removeFile(oldPath, /*missingOk=*/true);
}

Result<std::optional<FileInfo>> App::OpenBookFile() {
  using R = Result<std::optional<FileInfo>>;
  Shell::OpenFileOptions options;
  options.title = "导入电子书";
  options.filters = {
      {"电子书 (epub/txt)", "*.epub;*.txt"},
      {"EPUB 文件", "*.epub"},
      {"TXT 文本", "*.txt"},
  };
  options.showHiddenFiles = false;

  Result<std::string> picked = waitForContext().openFileDialog(options);
  if (!picked.ok()) return R::Fail(picked.status);
  const std::string& path = picked.value;
  if (path.empty()) return R::Of(std::nullopt);

  ReadOutcome file = readWholeFile(path);
  if (!file.status.ok()) return R::Fail(file.status);

  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string format = dot == std::string::npos ? "" : name.substr(dot);

  FileInfo info{
      {"name", name}, {"path", path}, {"format", format}, {"content", base64Encode(file.data)}};
  return R::Of(std::move(info));
}

Status App::SaveFont(const std::string& fileName, const std::string& base64) {
  if (!isUsableBookId(fileName)) return badFontName(fileName);
  std::string folder = joinPath(configDir, kFontFolder);
  std::string path = joinPath(folder, fileName);
  // Written once: a font of that name stays as it was first added.
  std::error_code ec;
  if (std::filesystem::exists(std::u8string(path.begin(), path.end()), ec)) return Status::Ok();
  Result<std::string> bytes = base64Decode(base64);
  if (!bytes.ok()) return bytes.status;
  if (bytes.value.empty()) return Status::Error("the font file is empty");
  WriteInProgress writing(*this);
  if (Status s = makeFolders(folder); !s.ok()) return s;
  return writeWholeFile(path, bytes.value);
}

Result<std::string> App::LoadFont(const std::string& fileName) {
  using R = Result<std::string>;
  if (!isUsableBookId(fileName)) return R::Fail(badFontName(fileName));
  ReadOutcome r = readWholeFile(joinPath(joinPath(configDir, kFontFolder), fileName));
  if (r.notFound) return R::Fail(Status::Error("no font file \"" + fileName + "\""));
  if (!r.status.ok()) return R::Fail(r.status);
  return R::Of(base64Encode(r.data));
}

Result<std::string> App::SaveDisguiseIcon(const std::string& base64) {
  using R = Result<std::string>;
  const Status tooLarge = Status::Error("the icon is larger than 1 MiB");
  if (base64.size() / 4 * 3 > kMaxIconBytes + 3) return R::Fail(tooLarge);  // before decoding it
  Result<std::string> bytes = base64Decode(base64);
  if (!bytes.ok()) return R::Fail(bytes.status);
  if (bytes.value.size() > kMaxIconBytes) return R::Fail(tooLarge);
  if (!looksLikeIcon(bytes.value))
    return R::Fail(Status::Error("the icon is neither an .ico nor a .png file"));
  WriteInProgress writing(*this);
  std::string path = joinPath(configDir, kDisguiseIconFile);
  if (Status s = writeWholeFile(path, bytes.value); !s.ok()) return R::Fail(s);
  return R::Of(path);
}

}  // namespace vessa
