// A ZIP library source that reads an archive straight from its plain Base64
// text (base/base64.h): the pieces asked for are decoded as they are read,
// so the archive's bytes are never held whole.
#pragma once

#include <zip.h>

#include <string_view>

namespace epub {

// A seekable, read-only source of the `size` bytes plain Base64 text decodes
// to (plainBase64Size); it keeps a view of the text, which must outlive it.
// Null, with error set, when the library cannot make one.
zip_source_t* plainBase64Source(std::string_view text, size_t size, zip_error_t* error);

}  // namespace epub
