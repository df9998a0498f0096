#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vessa {
namespace {

// strerror's text with a lower-case first letter, as error texts read in
// the middle of a sentence.
std::string reasonText(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string s = text ? text : "unknown error";
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = char(s[0] - 'A' + 'a');
  return s;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr WriteCalls kSystemCalls = {openFile, ::write,  ::fchmod, ::fsync,
                                     ::close,  ::rename, ::unlink};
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

// Whether a name is one temporaryPathFor gives: "." + name + ".tmp-" +
// digits + "-" + digits.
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

}  // namespace

const WriteCalls& systemWriteCalls() { return kSystemCalls; }

void setWriteCalls(const WriteCalls* calls) { gCalls.store(calls ? calls : &kSystemCalls); }

std::string temporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string suffix = std::string(kTmpMarker) + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1));
  std::string base = baseOf(path);
  // Keep the name within NAME_MAX: cut the target's part, never the suffix,
  // at a UTF-8 character boundary.
  size_t room = NAME_MAX - 1 - suffix.size();
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return joinPath(folderOf(path), "." + base + suffix);
}

int removeStaleTemporaryFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(dir)) {
    if (!isTemporaryName(e->d_name)) continue;
    std::string path = joinPath(folder, e->d_name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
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
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? size_t(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

ReadOutcome readWholeFile(const std::string& path) {
  ReadOutcome out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.notFound = errno == ENOENT;
    out.status = systemError("open", path, errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    out.status = systemError("read", path, EISDIR);
    return out;
  }
  if (st.st_size > 0) out.data.reserve(size_t(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.status = systemError("read", path, errno);
      out.data.clear();
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    out.data.append(chunk, size_t(n));
  }
  ::close(fd);
  return out;
}

Status writeWholeFile(const std::string& path, std::string_view data) {
  const WriteCalls& sys = *gCalls.load();
  std::string tmp = temporaryPathFor(path);

  mode_t mode = 0644;
  bool keepMode = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return systemError("open", path, EISDIR);
    mode = st.st_mode & 07777;
    keepMode = true;
  }

  int fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // A name left by an earlier process with this process's id (one that ran
  // in a namespace of its own, as this one may) is not ours to take.
  for (int tries = 1; fd < 0 && errno == EEXIST && tries < kTemporaryNameTries; ++tries) {
    tmp = temporaryPathFor(path);
    fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    // Report the target, not our temporary name: that is what the user knows.
    return systemError("open", path, errno);
  }
  Status s = writeAll(sys, fd, data, path);
  if (s.ok() && keepMode && sys.fchmod(fd, mode) != 0) s = systemError("chmod", path, errno);
  // On disk before it takes the target's name: a crash after the rename must
  // find the new content, not an empty file.
  if (s.ok() && sys.fsync(fd) != 0) s = systemError("sync", path, errno);
  if (sys.close(fd) != 0 && s.ok()) s = systemError("close", path, errno);
  if (s.ok() && sys.rename(tmp.c_str(), path.c_str()) != 0) s = systemError("rename", path, errno);
  if (!s.ok()) sys.unlink(tmp.c_str());
  return s;
}

InstanceLock lockFolderForThisProcess(const std::string& folder) {
  InstanceLock out;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out.status = systemError("open", folder, errno);
    return out;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    out.acquired = true;  // kept open, and so locked, until the process ends
    return out;
  }
  if (errno != EWOULDBLOCK) out.status = systemError("lock", folder, errno);
  ::close(fd);
  return out;
}

namespace {

constexpr const char* kKnockSocketName = "instance.sock";

// The socket's address: its path, or, where that is longer than an address
// holds, the same file reached through an open handle of the folder.
struct KnockAddress {
  sockaddr_un addr{};
  int folderFd = -1;
  bool ok = false;
  explicit KnockAddress(const std::string& folder) {
    addr.sun_family = AF_UNIX;
    std::string path = joinPath(folder, kKnockSocketName);
    if (path.size() >= sizeof addr.sun_path) {
      folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folderFd < 0) return;
      path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + kKnockSocketName;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ok = true;
  }
  ~KnockAddress() {
    if (folderFd >= 0) ::close(folderFd);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

}  // namespace

int listenForComeForward(const std::string& folder) {
  KnockAddress where(folder);
  if (!where.ok) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // What is there is a stale socket of a holder that has gone (or something
  // planted): the lock says no other instance can be using it.
  ::unlink(where.addr.sun_path);
  if (::bind(fd, where.get(), sizeof where.addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  ::chmod(where.addr.sun_path, 0600);
  return fd;
}

int takeComeForwardKnocks(int listener) {
  int taken = 0;
  for (;;) {
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return taken;
    }
    ::close(c);
    ++taken;
  }
}

bool askHolderToComeForward(const std::string& folder) {
  KnockAddress where(folder);
  if (!where.ok) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, where.get(), sizeof where.addr) == 0;
  ::close(fd);
  return ok;
}

Status makeFolders(const std::string& path) {
  if (path.empty()) return Status::Ok();
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;  // leading '/'
    if (::mkdir(partial.c_str(), 0755) != 0) {
      int err = errno;
      struct stat st {};
      if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return systemError("mkdir", partial, err == EEXIST ? ENOTDIR : err);
    }
  }
  return Status::Ok();
}

Status removeFile(const std::string& path, bool missingOk) {
  if (::unlink(path.c_str()) == 0) return Status::Ok();
  if (errno == ENOENT && missingOk) return Status::Ok();
  return systemError("remove", path, errno);
}

}  // namespace vessa
