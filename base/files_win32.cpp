// files.h on Windows. Paths are UTF-8 in the host and wide (UTF-16) at every
// Windows call, so any user name and any book title work; '/' and '\' both
// separate folders. The atomic replace is Windows' own: the temporary file is
// flushed with FlushFileBuffers and moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), waiting out a reader
// that has the target open.
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/files.h"
// clang-format off
#include "base/windows_text.h"
// clang-format on

#include <fcntl.h>
#include <shlobj.h>
#include <sys/stat.h>

namespace vessa {
namespace {

// A Windows file name holds at most 255 UTF-16 units; counting UTF-8 bytes
// keeps well within that.
constexpr size_t kNameMax = 255;

std::string reasonText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = char(s[0] - 'A' + 'a');
  return s;
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string folderOf(const std::string& path) {
  size_t slash = lastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The C library's errno for the calling thread's last Windows error.
int errnoOfLastError() { return errnoOf(::GetLastError()); }

int openFile(const char* path, int flags, mode_t mode) {
  std::wstring wide = widePath(path);
  if (wide.empty() && *path != '\0') {
    errno = EINVAL;
    return -1;
  }
  return ::_wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode & (_S_IREAD | _S_IWRITE));
}

ssize_t writeFile(int fd, const void* data, size_t size) {
  unsigned chunk = size > (1u << 30) ? (1u << 30) : unsigned(size);
  return ::_write(fd, data, chunk);
}

// Windows keeps no Unix mode; a read-only target refuses the replace itself.
int keepMode(int, mode_t) { return 0; }

int flushFile(int fd) {
  auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!::FlushFileBuffers(handle)) {
    errno = errnoOfLastError();
    return -1;
  }
  return 0;
}

int closeFile(int fd) { return ::_close(fd); }

// Windows refuses to replace a file while anyone has it open, even a reader
// that shares it for deletion, as this host's own reads do; such a reader
// holds it for one read. So a refused replace is tried again for a while,
// unless the target is read-only, which no wait changes.
constexpr DWORD kReplaceWaitMs = 2000;

int replaceFile(const char* from, const char* to) {
  std::wstring source = widePath(from), target = widePath(to);
  ULONGLONG start = ::GetTickCount64();
  for (DWORD pause = 1;; pause = pause < 32 ? pause * 2 : pause) {
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    DWORD err = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    bool inUse = (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) &&
                 attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
    if (!inUse || ::GetTickCount64() - start >= kReplaceWaitMs) {
      errno = errnoOf(err);
      return -1;
    }
    ::Sleep(pause);
  }
}

int deleteFile(const char* path) {
  if (!::DeleteFileW(widePath(path).c_str())) {
    errno = errnoOfLastError();
    return -1;
  }
  return 0;
}

constexpr WriteCalls kSystemCalls = {openFile,  writeFile,   keepMode,  flushFile,
                                     closeFile, replaceFile, deleteFile};
std::atomic<const WriteCalls*> gCalls{&kSystemCalls};

constexpr std::string_view kTmpMarker = ".tmp-";

Status writeAll(const WriteCalls& sys, int fd, std::string_view data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = sys.write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path, errno);
    }
    done += size_t(n);
  }
  return Status::Ok();
}

// Whether a file name is one of a write's temporary names: "." + a name +
// ".tmp-" + digits + "-" + digits.
bool isTemporaryName(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return false;
  size_t marker = name.rfind(kTmpMarker);
  if (marker == std::string_view::npos || marker == 0) return false;
  std::string_view rest = name.substr(marker + kTmpMarker.size());
  size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  return true;
}

// How many taken temporary names a write tries past before it gives up.
constexpr int kTemporaryNameTries = 64;

bool isFolder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

const WriteCalls& systemWriteCalls() { return kSystemCalls; }

void setWriteCalls(const WriteCalls* calls) { gCalls.store(calls ? calls : &kSystemCalls); }

std::string temporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string suffix = std::string(kTmpMarker) + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(counter.fetch_add(1));
  std::string base = baseOf(path);
  size_t room = kNameMax - 1 - suffix.size();
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return joinPath(folderOf(path), "." + base + suffix);
}

int removeStaleTemporaryFiles(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((widePath(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    std::string name = utf8Of(found.cFileName);
    if (!isTemporaryName(name)) continue;
    if (::DeleteFileW(widePath(joinPath(folder, name)).c_str())) ++removed;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return removed;
}

Status systemError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += reasonText(err);
  return Status::Error(std::move(msg));
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/' && out.back() != '\\') out += '/';
  out += name;
  return out;
}

// %USERPROFILE%, else the profile folder the shell knows.
std::string homeDirectory() {
  if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile && *profile)
    return utf8Of(profile);
  PWSTR known = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known))) out = utf8Of(known);
  ::CoTaskMemFree(known);
  return out;
}

ReadOutcome readWholeFile(const std::string& path) {
  ReadOutcome out;
  std::wstring wide = widePath(path);
  if (isFolder(wide)) {
    out.status = systemError("read", path, EISDIR);
    return out;
  }
  // Others may go on reading, writing and even replacing the file meanwhile,
  // as on Linux.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    int err = errnoOfLastError();
    out.notFound = err == ENOENT;
    out.status = systemError("open", path, err);
    return out;
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) out.data.reserve(size_t(size.QuadPart));
  char chunk[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      out.status = systemError("read", path, errnoOfLastError());
      out.data.clear();
      break;
    }
    if (n == 0) break;
    out.data.append(chunk, n);
  }
  ::CloseHandle(file);
  return out;
}

Status writeWholeFile(const std::string& path, std::string_view data) {
  const WriteCalls& sys = *gCalls.load();
  std::string tmp = temporaryPathFor(path);
  if (isFolder(widePath(path))) return systemError("open", path, EISDIR);

  int fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  // A name left by an earlier process that had this process's id is not
  // ours to take.
  for (int tries = 1; fd < 0 && errno == EEXIST && tries < kTemporaryNameTries; ++tries) {
    tmp = temporaryPathFor(path);
    fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  }
  if (fd < 0) return systemError("open", path, errno);
  Status s = writeAll(sys, fd, data, path);
  // On disk before it takes the target's name: a crash after the move must
  // find the new content, not an empty file.
  if (s.ok() && sys.fsync(fd) != 0) s = systemError("sync", path, errno);
  if (sys.close(fd) != 0 && s.ok()) s = systemError("close", path, errno);
  if (s.ok() && sys.rename(tmp.c_str(), path.c_str()) != 0) s = systemError("rename", path, errno);
  if (!s.ok()) sys.unlink(tmp.c_str());
  return s;
}

// The lock is a named kernel object of this session whose name is made from
// the folder's final path (links followed, letter case folded), so every
// spelling of one folder meets the same name. Creating it is atomic: the
// process that creates it holds the lock while its handle stays open, and
// Windows closes that handle when the process ends, so a crashed instance
// never blocks the next. No file in the folder takes part, so nothing planted
// there can hold the lock or be written through, and no process id is kept:
// a second start reaches the first through its window.
InstanceLock lockFolderForThisProcess(const std::string& folder) {
  InstanceLock out;
  HANDLE dir = ::CreateFileW(widePath(folder).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    out.status = systemError("open", folder, errnoOfLastError());
    return out;
  }
  std::wstring final(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(dir, final.data(), DWORD(final.size()), 0);
  DWORD err = ::GetLastError();
  ::CloseHandle(dir);
  if (n == 0 || n >= final.size()) {
    out.status = systemError("lock", folder, n == 0 ? errnoOf(err) : ENAMETOOLONG);
    return out;
  }
  final.resize(n);
  ::CharUpperBuffW(final.data(), n);
  // FNV-1a over the UTF-16 units: a name within the kernel's limits.
  unsigned long long hash = 14695981039346656037ull;
  for (wchar_t c : final) {
    hash ^= static_cast<unsigned long long>(c);
    hash *= 1099511628211ull;
  }
  wchar_t name[64];
  ::swprintf(name, 64, L"Local\\VessaReader.Instance.%016llx", hash);
  HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, name);
  err = ::GetLastError();
  if (held == nullptr) {
    out.status = systemError("lock", folder, errnoOf(err));
  } else if (err == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(held);  // another holder's
  } else {
    out.acquired = true;  // the handle stays open, and the lock held
  }
  return out;
}

Status makeFolders(const std::string& path) {
  if (path.empty()) return Status::Ok();
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find_first_of("/\\", pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    pos = next + 1;
    // A leading separator, or a drive ("C:").
    if (partial.empty() || partial.back() == ':' ||
        partial.find_first_not_of("/\\") == std::string::npos)
      continue;
    std::wstring wide = widePath(partial);
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_ALREADY_EXISTS && isFolder(wide)) continue;
      return systemError("mkdir", partial, err == ERROR_ALREADY_EXISTS ? ENOTDIR : errnoOf(err));
    }
  }
  return Status::Ok();
}

Status removeFile(const std::string& path, bool missingOk) {
  if (::DeleteFileW(widePath(path).c_str())) return Status::Ok();
  int err = errnoOfLastError();
  if (err == ENOENT && missingOk) return Status::Ok();
  return systemError("remove", path, err);
}

}  // namespace vessa
