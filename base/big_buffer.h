// Large buffers that are written once from start to end: the Base64 of a
// book decoded, the answer to a parse.
#pragma once

#include <string>

namespace vessa {

// Reserves room for at least `bytes` in out and, for a buffer of megabytes,
// asks the kernel for huge pages where the system lets programs ask for
// them: the buffer is then mapped in a few large pieces rather than in
// thousands of 4 KiB page faults as it is first written. Only a hint. Room
// that may stay partly unwritten is worth it from a few huge pages up (a
// huge page is mapped whole once any byte of it is written); room that
// `fillsWhole` costs no more memory in huge pages, and is worth it sooner.
void reserveBigBuffer(std::string& out, size_t bytes, bool fillsWhole = false);

// The same hint for room not yet written at [data, data + bytes).
void adviseHugePages(char* data, size_t bytes, bool fillsWhole = false);

// Hands memory the allocator keeps back to the system once a buffer of
// `bytes` has been freed, when that is a megabyte or more: after a large
// call the process shrinks back instead of holding on to its peak.
void giveBackAfterFreeing(size_t bytes);

}  // namespace vessa
