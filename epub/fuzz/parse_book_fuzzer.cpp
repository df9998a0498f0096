// libFuzzer entry for the whole ParseBook path (see epub/fuzz/run.sh).
#include <cstdlib>

#include "base/utf8.h"
#include "epub/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string json = epub::fuzz::parseFuzzInput(data, size);
  // Whatever the input, the answer is a JSON object with both keys, in
  // valid UTF-8.
  if (json.rfind("{\"chapters\":", 0) != 0 || json.find("\"error\":") == std::string::npos ||
      !vessa::utf8::isValidUtf8(json)) {
    abort();
  }
  return 0;
}
