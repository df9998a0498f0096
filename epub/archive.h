// Archive access: a ZIP archive read from memory, entries looked up by their
// raw name bytes, and the relative-path rules of an EPUB's references.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip_source;

namespace epub {

// The most one entry may hold, so a crafted archive cannot exhaust memory.
// Real chapters and pictures are a few megabytes at most. An entry that
// declares more is left out and the rest of the book is read (a book may
// carry a large file it does not need, a video say); one found larger while
// inflating, its declared size a lie, makes the book too large to read.
inline constexpr uint64_t kMaxEntryBytes = 128ull << 20;

// What all reads from one archive may inflate together, at most, so that many
// entries, or one entry read many times, cannot exhaust memory either.
inline constexpr uint64_t kMaxArchiveBytes = 1ull << 30;

// How many times its compressed size an entry, and the whole book (every
// read counted, repeats included), may inflate to. Real books stay far
// below: 11 for the most compressible entry and 4.5 for the most
// compressible book of the corpus, and rarely above 10 and 5 anywhere; a
// ZIP bomb is built on ratios in the hundreds or more. Below the floors any
// ratio is accepted (a small file of markup compresses well).
inline constexpr uint64_t kMaxInflationRatio = 100;
inline constexpr uint64_t kRatioFloorEntryBytes = 1ull << 20;
inline constexpr uint64_t kRatioFloorArchiveBytes = 64ull << 20;

// The inflation budget for an archive of `archiveBytes`: the ratio's bound,
// at least its floor and at most `cap`.
uint64_t inflationBudgetFor(uint64_t archiveBytes, uint64_t cap = kMaxArchiveBytes);

class Archive {
 public:
  // Opens the bytes as a ZIP archive; nullptr when they are not one. The
  // archive keeps a view of the bytes: they must outlive it.
  static std::unique_ptr<Archive> open(std::string_view bytes, uint64_t budget = kMaxArchiveBytes);
  // The same for the `size` bytes plain Base64 text decodes to
  // (base/base64.h), decoded a piece at a time as entries are read: the
  // archive's bytes are never held whole. The archive keeps a view of the
  // text.
  static std::unique_ptr<Archive> openBase64(std::string_view text, size_t size,
                                             uint64_t budget = kMaxArchiveBytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The entries' names as stored (raw bytes, whatever the archive's UTF-8
  // flag says), in the archive's own order.
  const std::vector<std::string>& names() const { return names_; }

  // The index of the first entry, in the archive's order, whose name equals
  // name byte for byte.
  std::optional<size_t> find(std::string_view name) const;

  // Reads the entry at index whole. None when its compression method is
  // neither stored nor deflated, it is encrypted, it is too large (below),
  // or reading fails (a checksum mismatch included). Too large: larger than
  // kMaxEntryBytes, than what is left of the archive's budget, or than
  // kMaxInflationRatio times its compressed size (above the floor); checked
  // on the declared size before inflating and on the bytes while inflating,
  // which stops at the limit. Every read spends its bytes from the budget.
  // Too large makes the archive over budget, except for an entry that
  // declares more than kMaxEntryBytes: that one is only left out.
  // Not for use by two threads at once.
  std::optional<std::string> read(size_t index) const;
  // The same into out, whose room is used again (a buffer read into time
  // after time is not cleared and mapped anew); false where read() gives
  // none. With `spend` false the read neither spends nor is limited by the
  // budget: for reading again what a read has already paid for (and
  // checked: a stored entry's checksum is not computed again).
  bool readInto(size_t index, std::string& out, bool spend = true) const;

  // Whether the entry is stored as it is, not compressed: reading it again
  // costs a copy, not inflating it again.
  bool isStored(size_t index) const;

  // The entry's uncompressed size as the archive declares it; 0 when it
  // declares none. A hint only: read() checks the real bytes.
  uint64_t declaredSize(size_t index) const;

  // Whether the entry declares more than kMaxEntryBytes: read() leaves it
  // out without inflating anything.
  bool declaredBeyondEntryCap(size_t index) const { return declaredSize(index) > kMaxEntryBytes; }

  // True once a read has left an entry out for declaring more than
  // kMaxEntryBytes.
  bool leftOutLargeEntry() const { return leftOutLargeEntry_; }

  // Spends `bytes` from the budget for data used again without a read; false
  // when they are not left.
  bool spend(uint64_t bytes) const;

  // Spends nothing, but marks the archive too large when `bytes` are more
  // than the budget has left.
  bool fits(uint64_t bytes) const;

  // True once a read, a spend or a fit has been refused for size: the book
  // is too large to read.
  bool overBudget() const { return overBudget_; }

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl, std::vector<std::string> names);
  // Takes the source over, null included.
  static std::unique_ptr<Archive> openSource(zip_source* source, uint64_t budget);
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> names_;
  mutable uint64_t budgetLeft_ = kMaxArchiveBytes;
  mutable bool overBudget_ = false;
  mutable bool leftOutLargeEntry_ = false;
};

// The bytes of the first entry whose name equals name byte for byte, or none
// when there is no such entry or it cannot be read.
std::optional<std::string> readZipBytes(const Archive& archive, std::string_view name);

// Resolves href against the folder base: the "#" fragment is cut, the two are
// joined by "/", empty and "." segments are dropped and ".." drops the
// segment before it (ignored at the top). Nothing is decoded.
std::string resolvePath(std::string_view base, std::string_view href);

}  // namespace epub
