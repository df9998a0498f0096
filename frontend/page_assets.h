// The built page, embedded in the executable: index.html, one script, one
// style sheet and the images, each under its URL path ("/index.html",
// "/assets/index-1a2b3c.js").
#pragma once

#include <span>
#include <string_view>

namespace page {

struct Asset {
  std::string_view path;      // URL path, starting with '/'
  std::string_view mimeType;  // Content-Type to send
  std::string_view bytes;
};

std::span<const Asset> allAssets();

// The asset at `path` ("/" means "/index.html"), or null.
const Asset* findAsset(std::string_view path);

}  // namespace page
