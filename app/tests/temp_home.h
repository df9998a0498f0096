// A fresh temporary folder used as the user's home for one test, and file
// helpers that take the host's UTF-8 paths on every system.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/testing/temp_folder.h"
#ifdef _WIN32
// clang-format off
#include "base/windows_text.h"
// clang-format on
#endif

namespace vessa::testing {

// The host's UTF-8 path as the file system library takes it (on Windows a
// narrow path would be read in the system's code page).
inline std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A file's name as UTF-8.
inline std::string nameOf(const std::filesystem::path& path) {
  std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

class TempHome {
 public:
  TempHome() : path_(makeTempFolder("vessa-home")) {}
  ~TempHome() {
    // Give back permissions a test took away so the folder can be removed.
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(fsPath(path_), ec))
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms(0755), ec);
    fs::permissions(fsPath(path_), fs::perms(0755), ec);
    std::filesystem::remove_all(fsPath(path_), ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Points the variable the host finds the home folder by (HOME; USERPROFILE
// on Windows) at `path` until this goes.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& path) {
#ifdef _WIN32
    if (const wchar_t* old = ::_wgetenv(L"USERPROFILE")) saved_ = utf8Of(old);
    ::_wputenv_s(L"USERPROFILE", widePath(path).c_str());
#else
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", path.c_str(), 1);
#endif
  }
  ~ScopedHome() {
#ifdef _WIN32
    ::_wputenv_s(L"USERPROFILE", widePath(saved_).c_str());
#else
    ::setenv("HOME", saved_.c_str(), 1);
#endif
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::string saved_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string& path, const std::string& data) {
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(fsPath(path)); }

inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace vessa::testing
