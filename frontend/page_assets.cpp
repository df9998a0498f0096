/*
 * Finds an embedded asset by URL path by scanning allAssets in order; the first exact match wins.
 */
#include "frontend/page_assets.h"

namespace page {

const Asset* findAsset(std::string_view path) {
  // An empty path is also served as the index page.
  if (path.empty() || path == "/") path = "/index.html";
  for (const Asset& a : allAssets())
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace page
