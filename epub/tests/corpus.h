// The shared corpus of real books, in the folder the build was configured
// with (VESSA_CORPUS_DIR). A test that reads it starts with
// SKIP_WITHOUT_CORPUS(): without the folder the test is skipped, naming it,
// unless VESSA_REQUIRE_CORPUS=1 is set, which makes it fail instead (CI).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace epub::testing {

inline std::filesystem::path corpusDir() { return VESSA_CORPUS_DIR; }

// Why the corpus cannot be read, or the empty text when it can.
inline std::string corpusMissing() {
  std::error_code ec;
  if (std::filesystem::is_directory(corpusDir(), ec)) return {};
  return "test corpus not found at " + corpusDir().string() +
         " (configure with -DVESSA_CORPUS_DIR=<folder>)";
}

inline bool corpusRequired() {
  const char* v = std::getenv("VESSA_REQUIRE_CORPUS");
  return v != nullptr && std::string_view(v) == "1";
}

#define SKIP_WITHOUT_CORPUS()                                                     \
  do {                                                                            \
    if (std::string why = ::epub::testing::corpusMissing(); !why.empty()) {       \
      if (::epub::testing::corpusRequired()) FAIL() << why << "; it is required"; \
      GTEST_SKIP() << why;                                                        \
    }                                                                             \
  } while (0)

// The bytes of a corpus file; fails the calling test when it is missing.
inline std::string readCorpusFile(const std::filesystem::path& relative) {
  std::filesystem::path path = corpusDir() / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "corpus file missing: " << path;
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace epub::testing
