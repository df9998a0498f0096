// The EPUB benchmark's generated books.
#pragma once

#include <filesystem>
#include <vector>

namespace bench {

// Writes one book of each kind into out, from the corpus's TXT novels in
// corpusTxt, and returns their paths.
std::vector<std::filesystem::path> makeBooks(const std::filesystem::path& corpusTxt,
                                             const std::filesystem::path& out);

}  // namespace bench
