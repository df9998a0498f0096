// The page's persistent data: whole JSON texts stored verbatim in the config
// folder, plus the one-time cut of the old single-file book cache.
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

// A book id names a file in the cache folder; an id that could name nothing,
// or something outside that folder, is refused.
bool isUsableBookId(const std::string& id) {
  return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
         id.find("..") == std::string::npos && id.find('\0') == std::string::npos;
}

Status badBookId(const std::string& id) { return Status::Error("invalid book id \"" + id + "\""); }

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

Status App::SaveSettings(const std::string& text) {
  return writeWholeFile(joinPath(configDir, kSettingsFile), text);
}

Result<std::string> App::LoadSettings() { return loadOptional(joinPath(configDir, kSettingsFile)); }

Status App::SaveBookshelf(const std::string& text) {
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
  if (Status s = makeFolders(cacheFolder()); !s.ok()) return R::Fail(s);
  if (Status s = writeWholeFile(own, value); !s.ok()) return R::Fail(s);
  return R::Of(std::move(value));
}

Status App::RemoveBookCache(const std::string& bookId) {
  if (!isUsableBookId(bookId)) return badBookId(bookId);
  return removeFile(joinPath(cacheFolder(), bookId + ".json"), /*missingOk=*/true);
}

void App::migrateOldBookCache() {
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
  for (const auto& [id, value] : *entries) {
    if (!isUsableBookId(id)) continue;
    (void)writeWholeFile(joinPath(folder, id + ".json"), value);  // a failed write is skipped
  }
  (void)removeFile(oldPath, /*missingOk=*/true);
}

Result<std::optional<FileInfo>> App::OpenBookFile() {
  using R = Result<std::optional<FileInfo>>;
  shell::OpenFileOptions options;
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

Result<std::string> App::SaveDisguiseIcon(const std::string& base64) {
  using R = Result<std::string>;
  Result<std::string> bytes = base64Decode(base64);
  if (!bytes.ok()) return R::Fail(bytes.status);
  std::string path = joinPath(configDir, kDisguiseIconFile);
  if (Status s = writeWholeFile(path, bytes.value); !s.ok()) return R::Fail(s);
  return R::Of(path);
}

}  // namespace vessa
