/*
 * Reads a ZIP archive held in memory, either as raw bytes or as plain Base64 text decoded piece by
 * piece through a libzip source callback, and bounds how much its reads may inflate. open and
 * openBase64 each build a zip source and hand it to openSource, which opens it read-only, lists
 * the raw entry names and sets the byte budget. The constructor then maps each name to its first
 * index. readInto checks an entry's declared size and compression ratio before inflating, grows
 * its buffer by doubling up to the limit, and spends the bytes read from the budget shared by the
 * archive's reads.
 */
#include "epub/archive.h"

#include <zip.h>

#include <algorithm>
#include <unordered_map>

#include "base/base64.h"
#include "base/big_buffer.h"
#include "epub/base64_source.h"

namespace epub {
namespace {

// State of one Base64 source: a view of the text (which must outlive it), the decoded size, and
// the read position, counted in decoded bytes rather than text characters.
struct Base64Source {
  std::string_view text;
  zip_uint64_t size = 0;
  zip_uint64_t at = 0;
  zip_error_t error;
};

// Called by libzip for each source operation. The state belongs to the source from creation on and
// is deleted on ZIP_SOURCE_FREE.
zip_int64_t base64SourceCall(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<Base64Source*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Clamped to what is left: with size 1000, at 900 and len 4096, n is 100; the next read
      // returns 0, the end of the data.
      zip_uint64_t n = std::min(len, s->size - s->at);
      vessa::decodePlainBase64(s->text, s->at, n, static_cast<char*>(data));
      s->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    // Reports the bytes as stored and unencrypted, so libzip takes them as they stand, with the
    // decoded size as both sizes.
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = s->size;
      st->comp_size = s->size;
      st->comp_method = ZIP_CM_STORE;
      st->encryption_method = ZIP_EM_NONE;
      st->valid =
          ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Anywhere from the start to the end; before or beyond is an error.
      zip_int64_t to = zip_source_seek_compute_offset(s->at, s->size, data, len, &s->error);
      if (to < 0) return -1;
      s->at = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->at);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// If creating the source fails, FREE is never called, so the state is freed here instead.
zip_source_t* plainBase64Source(std::string_view text, size_t size, zip_error_t* error) {
  auto* state = new Base64Source{text, size, 0, {}};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function_create(base64SourceCall, state, error);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

struct Archive::Impl {
  zip_t* zip = nullptr;
  // The first index of each name, for lookups that behave like a walk of the
  // entries from the start.
  std::unordered_map<std::string_view, size_t> firstIndex;
  // Discards rather than closes: the archive is opened read-only, so there is nothing to write.
  ~Impl() {
    if (zip) zip_discard(zip);
  }
};

Archive::Archive(std::unique_ptr<Impl> impl, std::vector<std::string> names)
    : impl_(std::move(impl)), names_(std::move(names)) {
  // emplace keeps an existing key, so a repeated name maps to its first index. The keys view the
  // strings in names_, which stay unchanged for the archive's life.
  for (size_t i = 0; i < names_.size(); ++i) impl_->firstIndex.emplace(names_[i], i);
}

Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::open(std::string_view bytes, uint64_t budget) {
  if (bytes.empty()) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // The error detail is not kept; a null source is turned into nullptr by openSource.
  zip_error_fini(&error);
  return openSource(source, budget);
}

std::unique_ptr<Archive> Archive::openBase64(std::string_view text, size_t size, uint64_t budget) {
  if (size == 0) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = plainBase64Source(text, size, &error);
  zip_error_fini(&error);
  return openSource(source, budget);
}

// On failure libzip leaves the source to the caller, so it is freed here; on success the zip owns
// it.
std::unique_ptr<Archive> Archive::openSource(zip_source_t* source, uint64_t budget) {
  if (!source) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip) {
    zip_source_free(source);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->zip = zip;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  std::vector<std::string> names;
  // A negative count, an error, reserves nothing and lists no names.
  names.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // A missing name becomes an empty string, so indices in names_ still match the archive's.
    names.emplace_back(name ? name : "");
  }
  auto archive = std::unique_ptr<Archive>(new Archive(std::move(impl), std::move(names)));
  archive->budgetLeft_ = budget;
  return archive;
}

// A refused spend leaves the budget unchanged and marks the archive over budget.
bool Archive::spend(uint64_t bytes) const {
  if (bytes > budgetLeft_) {
    overBudget_ = true;
    return false;
  }
  budgetLeft_ -= bytes;
  return true;
}

std::optional<size_t> Archive::find(std::string_view name) const {
  auto it = impl_->firstIndex.find(name);
  if (it == impl_->firstIndex.end()) return std::nullopt;
  return it->second;
}

// The cap / ratio test keeps the multiplication from overflowing. A 5 MiB archive gives 500 MiB; a
// 100 KiB archive gives about 10 MiB, raised to the 64 MiB floor; anything over about 10 MiB gives
// the 1 GiB cap.
uint64_t inflationBudgetFor(uint64_t archiveBytes, uint64_t cap) {
  uint64_t byRatio =
      archiveBytes > cap / kMaxInflationRatio ? cap : archiveBytes * kMaxInflationRatio;
  return std::min(cap, std::max(byRatio, kRatioFloorArchiveBytes));
}

bool Archive::fits(uint64_t bytes) const {
  if (bytes <= budgetLeft_) return true;
  overBudget_ = true;
  return false;
}

bool Archive::isStored(size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  return zip_stat_index(impl_->zip, index, ZIP_FL_UNCHANGED, &st) == 0 &&
         (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
}

uint64_t Archive::declaredSize(size_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->zip, index, ZIP_FL_UNCHANGED, &st) != 0) return 0;
  return (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
}

bool Archive::readInto(size_t index, std::string& out, bool spendIt) const {
  zip_t* zip = impl_->zip;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, index, ZIP_FL_UNCHANGED, &st) != 0) return false;
  // A method other than stored or deflated is refused; it does not touch the budget.
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE) {
    return false;
  }
  // An entry declared beyond the cap is left out before anything else is
  // looked at: the book may still be read without it.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxEntryBytes) {
    leftOutLargeEntry_ = true;
    return false;
  }
  // What this entry may inflate to: the entry cap, the budget left, and the
  // ratio to its compressed bytes.
  uint64_t limit = spendIt ? std::min(kMaxEntryBytes, budgetLeft_) : kMaxEntryBytes;
  if (st.valid & ZIP_STAT_COMP_SIZE) {
    // A 200 KiB entry may inflate to about 19.5 MiB; a 2 KiB entry gets 200 KiB, raised to the 1
    // MiB floor.
    uint64_t byRatio = st.comp_size > kMaxEntryBytes / kMaxInflationRatio
                           ? kMaxEntryBytes
                           : st.comp_size * kMaxInflationRatio;
    limit = std::min(limit, std::max(byRatio, kRatioFloorEntryBytes));
  }
  // The declared size is checked before any byte is inflated.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) {
    // A read that does not spend leaves the archive's over-budget mark alone.
    if (spendIt) overBudget_ = true;
    return false;
  }
  // Read again, a stored entry is copied as it stands: its checksum was
  // checked by the read that paid for it.
  bool again = !spendIt && (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
               (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE;
  // ZIP_FL_COMPRESSED on a stored, unencrypted entry yields its bytes unchanged, without
  // inflating.
  zip_file_t* file = zip_fopen_index(zip, index, again ? ZIP_FL_COMPRESSED : 0);
  if (!file) return false;
  // The declared size is only a hint: never trust it for more than a modest
  // first allocation.
  uint64_t hint = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  // One byte past the hint: an entry of exactly 1000 declared bytes fills 1000 of 1001, and the
  // next fread returns 0 without growing the buffer.
  size_t first = static_cast<size_t>(std::min<uint64_t>(hint, 16u << 20)) + 1;
  if (out.capacity() < first) {
    // Fresh room, not the old bytes copied over: a chapter of megabytes is
    // mapped in huge pages where the system allows (the read fills it).
    out.clear();
    vessa::reserveBigBuffer(out, first, /*fillsWhole=*/true);
  }
  out.resize(first);
  size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == out.size()) {
      if (out.size() > limit) {
        ok = false;
        break;
      }
      // Growth stops at limit + 1, so at most one byte past the limit is inflated before the read
      // is refused.
      out.resize(std::min<size_t>(out.size() * 2, limit + 1));
    }
    zip_int64_t n = zip_fread(file, out.data() + used, out.size() - used);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (zip_fclose(file) != 0) ok = false;
  if (used > limit) {
    if (spendIt) overBudget_ = true;  // the declared size lied
    return false;
  }
  // The budget pays for the bytes actually read, and only after the whole entry has been read.
  if (!ok || (spendIt && !spend(used))) return false;
  out.resize(used);
  return true;
}

std::optional<std::string> Archive::read(size_t index) const {
  std::string out;
  if (!readInto(index, out)) return std::nullopt;
  return out;
}

std::optional<std::string> readZipBytes(const Archive& archive, std::string_view name) {
  std::optional<size_t> index = archive.find(name);
  if (!index) return std::nullopt;
  return archive.read(*index);
}

// With base "OEBPS/text" and href "../img/a.png#x", the join is "OEBPS/text/../img/a.png", and the
// result is "OEBPS/img/a.png". An empty base adds no slash, and a leading "/" is lost as an empty
// segment.
std::string resolvePath(std::string_view base, std::string_view href) {
  size_t hash = href.find('#');
  if (hash != std::string_view::npos) href = href.substr(0, hash);
  std::string joined;
  if (!base.empty()) {
    joined.reserve(base.size() + 1 + href.size());
    joined.append(base);
    joined += '/';
  }
  joined.append(href);
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    // ".." at the top is dropped, so the result never climbs above the archive's root.
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  out.reserve(joined.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out.append(kept[i]);
  }
  return out;
}

}  // namespace epub
