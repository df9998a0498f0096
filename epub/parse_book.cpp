#include "epub/parse_book.h"

namespace epub {

std::string parseBook(const std::string&, const std::string& format) {
  if (format != ".epub") return R"({"chapters":[]})";
  return R"({"chapters":[],"error":"EPUB 解析尚未实现"})";
}

}  // namespace epub
