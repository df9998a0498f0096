// big_buffer.h on Windows: large pages need a privilege the reader does not
// ask for, and the C runtime's heap returns freed memory by itself, so both
// hints are nothing here.
#include "base/big_buffer.h"

namespace vessa {

void reserveBigBuffer(std::string& out, size_t bytes, bool) { out.reserve(bytes); }

void adviseHugePages(char*, size_t, bool) {}

void giveBackAfterFreeing(size_t) {}

}  // namespace vessa
