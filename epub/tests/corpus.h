// The shared corpus of real books. A missing corpus fails the test loudly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace epub::testing {

inline std::filesystem::path corpusDir() { return VESSA_CORPUS_DIR; }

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
