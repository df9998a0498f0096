// The package level of an EPUB: where the package document (OPF) is, and its
// manifest and spine.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "epub/archive.h"

namespace epub {

struct Package {
  std::unordered_map<std::string, std::string> manifest;  // item id -> href
  std::vector<std::string> spine;                         // item ids in order
  std::string title;  // the first dc:title, white space collapsed; may be empty
};

// The OPF path: the first full-path of META-INF/container.xml, else the first
// entry whose name ends with ".opf" in any letter case; empty when neither.
std::string findOpfPath(const Archive& archive);

// Reads the OPF's items and itemrefs (by local name, wherever they stand) and
// the book's title until the end or the first token the XML reader rejects.
Package parseOpf(std::string_view opf);

}  // namespace epub
