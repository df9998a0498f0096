// Whole-file operations on the local file system.
//
// Every failure is returned as a Status whose message is the system's text
// for the failed operation on that path, in the form "<op> <path>: <reason>",
// e.g. "open /home/u/.vessa-reader/settings.json: permission denied".
// All functions are safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vessa {

// Joins two path pieces with one '/'. An empty first piece gives the second.
std::string joinPath(std::string_view dir, std::string_view name);

// The user's home directory: $HOME, else the password database; empty when
// neither knows it.
std::string homeDirectory();

struct ReadOutcome {
  std::string data;
  bool notFound = false;  // the file (or a folder on its path) does not exist
  Status status;          // not ok for every failure, notFound included
};

// Reads the whole file in one pass.
ReadOutcome readWholeFile(const std::string& path);

// Replaces the file's content with `data` so that a reader, or a crash at any
// moment, sees either the old content or the new one, never a mix or a
// truncated file: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary file is renamed over the target. A new
// file gets permissions 0644 (less the umask); an existing one keeps its own.
// The folder must exist.
Status writeWholeFile(const std::string& path, std::string_view data);

// The system calls writeWholeFile makes, in this order: open (the temporary
// file), write (as often as needed), fchmod (only to keep an existing file's
// mode), fsync, close, rename (over the target); unlink removes the temporary
// file after any failure. Each behaves as the POSIX call of its name.
struct WriteCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};
const WriteCalls& systemWriteCalls();
// Replaces the calls of every later writeWholeFile, so that a test can watch
// their order or make one fail; null restores the system's. Not while a write
// is running.
void setWriteCalls(const WriteCalls* calls);

// The temporary file a write to `path` by this process uses: a hidden name
// in the same folder, "." + the target's name + ".tmp-" + process id + "-" +
// a counter, with the target's name cut short where that is needed for the
// whole to fit in a file name wherever the target's own name fits.
std::string temporaryPathFor(const std::string& path);

// Deletes the temporary files of writes that never finished (a crash or a
// kill in the middle) from `folder`: those whose process is gone. Returns
// how many were removed; failures are skipped.
int removeStaleTemporaryFiles(const std::string& folder);

// One running instance per folder: an exclusive lock on the file
// "instance.lock" in it, held until the process ends (the system drops it
// then, so a crashed instance never blocks the next). The holder writes its
// process id into the file.
struct InstanceLock {
  bool acquired = false;  // this process holds the lock
  int holder = 0;         // when not acquired: the holder's process id, 0 if unknown
  Status status;          // not ok when the lock file could not be used at all
};
InstanceLock lockFolderForThisProcess(const std::string& folder);

// The signal a second start sends the lock's holder to bring its window
// forward. Not SIGUSR1: WebKit's JavaScript engine suspends threads with it
// for its garbage collector, and a window that took SIGUSR1 over would hang
// the first time the engine collected in the window's process.
#ifndef _WIN32
inline constexpr int kComeForwardSignal = SIGUSR2;
#endif

// Creates the folder and any missing parents with permissions 0755 (less the
// umask). An existing folder is success.
Status makeFolders(const std::string& path);

// Deletes one file. `missingOk` turns a missing file into success.
Status removeFile(const std::string& path, bool missingOk);

// The message for errno `err` after operation `op` on `path`.
Status systemError(std::string_view op, std::string_view path, int err);

}  // namespace vessa
