// A new, empty, uniquely named folder in the system's temporary folder, for
// one test; the same on Linux and Windows.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace vessa::testing {

inline std::string makeTempFolder(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 (prefix + "-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path.generic_string();
    if (ec) throw std::filesystem::filesystem_error("create_directory", path, ec);
  }
}

}  // namespace vessa::testing
