// Inputs the fuzzer once crashed on, replayed through the same entry.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "epub/fuzz/fuzz_input.h"

namespace epub {
namespace {

// Each file in the regression directory, a macro-supplied path, is read as raw bytes and passed to
// parseFuzzInput. The answer must parse as JSON and carry both a chapters and an error member;
// files whose names start with a dot are skipped.
TEST(FuzzRegressionTest, EveryFoundInputGetsAJsonAnswer) {
  std::filesystem::path dir = VESSA_EPUB_REGRESSION_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    // Streams the whole file through its buffer, so bytes such as zero or a line break come
    // through unchanged.
    bytes << in.rdbuf();
    std::string input = bytes.str();
    std::string json =
        fuzz::parseFuzzInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_TRUE(doc.HasMember("chapters") && doc.HasMember("error"));
  }
}

}  // namespace
}  // namespace epub
