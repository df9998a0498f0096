// EPUB import benchmark: our ParseBook per book beside the floor (only
// inflating every entry with the same ZIP library) and beside a peer's
// figures measured by bench/epub-peer.mjs. Times are CPU seconds, best of the
// repeats, so other work on the machine does not blur them. Memory is
// measured in a child process per book.
//   vessa-bench-epub [--repeats N] [--peer FILE] DIR...   table over the .epub files
//   vessa-bench-epub --make-books CORPUS_TXT OUT          writes the generated books
//   vessa-bench-epub --peak FILE                          memory of one parse
//   vessa-bench-epub --wall FILE N                        median wall ms of N parses
//   vessa-bench-epub --answers DIR...                     each answer's size and digest
#include <malloc.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "bench/epub/make_books.h"
#include "epub/parse_book.h"

namespace {

// The per-book goal, and the goal over all books; the memory a parse adds
// should stay within its answer's size plus the file's.
constexpr double kBookGoal = 3.0;
constexpr double kTotalGoal = 2.0;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
double bestSeconds(int repeats, F&& f) {
  double best = 1e100;
  for (int i = 0; i < repeats; ++i) {
    double t0 = cpuSeconds();
    f();
    best = std::min(best, cpuSeconds() - t0);
  }
  return best;
}

// The best times of f and g run in turns, so that a slower stretch of the
// machine weighs on both alike rather than on whichever ran in it.
template <class F, class G>
std::pair<double, double> bestSecondsInTurns(int repeats, F&& f, G&& g) {
  std::pair<double, double> best{1e100, 1e100};
  for (int i = 0; i < repeats; ++i) {
    best.first = std::min(best.first, bestSeconds(1, f));
    best.second = std::min(best.second, bestSeconds(1, g));
  }
  return best;
}

// Opens the archive from memory and inflates every entry, nothing else.
size_t inflateAll(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!zip) {
    zip_source_free(src);
    return 0;
  }
  size_t total = 0;
  std::vector<char> buf(1 << 16);
  zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!f) continue;
    zip_int64_t got;
    while ((got = zip_fread(f, buf.data(), buf.size())) > 0) total += static_cast<size_t>(got);
    zip_fclose(f);
  }
  zip_discard(zip);
  return total;
}

// The process's peak resident size since the last resetPeak.
long peakRssKb() {
  long kb = 0;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
  }
  return kb;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

long rssKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Prints "ADDED_MB KEPT_MB RESULT_BYTES": the parse's peak added to the
// process (its result included), and what stays resident once the result is
// dropped.
int peak(const char* file) {
  std::string base64 = vessa::base64Encode(readFile(file));
  malloc_trim(0);
  long before = rssKb();
  resetPeak();
  size_t size = 0;
  {
    std::string json = epub::parseBook(base64, ".epub");
    size = json.size();
  }
  long added = peakRssKb() - before;
  long left = rssKb() - before;
  std::printf("%.2f %.2f %zu\n", added / 1024.0, left / 1024.0, size);
  return 0;
}

double wallMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Prints the median wall time of n parses, as the bridge's callers see time.
int wall(const char* file, int n) {
  std::string base64 = vessa::base64Encode(readFile(file));
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    double t0 = wallMs();
    (void)epub::parseBook(base64, ".epub");
    times.push_back(wallMs() - t0);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f\n", times[times.size() / 2]);
  return 0;
}

// A 64-bit FNV-1a digest: enough to tell whether an answer changed at all.
uint64_t digest(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::vector<std::filesystem::path> epubFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".epub") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Prints "file<TAB>answer bytes<TAB>digest" for every book: the answers must
// stay byte for byte what the page and the stored caches know.
int answers(const std::vector<std::filesystem::path>& dirs) {
  for (const auto& dir : dirs) {
    for (const auto& path : epubFiles(dir)) {
      std::string json = epub::parseBook(vessa::base64Encode(readFile(path)), ".epub");
      std::printf("%s\t%zu\t%016llx\n", path.filename().c_str(), json.size(),
                  static_cast<unsigned long long>(digest(json)));
    }
  }
  return 0;
}

struct Memory {
  double added = 0;
  double left = 0;
  double answerBytes = 0;
};

Memory childPeak(const char* self, const std::filesystem::path& file) {
  std::string cmd = std::string("'") + self + "' --peak '" + file.string() + "'";
  Memory m;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf %lf", &m.added, &m.left, &m.answerBytes) != 3) m = {};
    pclose(p);
  }
  return m;
}

// The peer's figures: "file<TAB>ms" lines, "-" where it failed.
std::map<std::string, std::string> readPeer(const char* file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  std::string name, ms;
  while (in >> name >> ms) out[name] = ms;
  return out;
}

int table(const char* self, int repeats, const char* peerFile,
          const std::vector<std::filesystem::path>& dirs) {
  std::map<std::string, std::string> peer;
  if (peerFile) peer = readPeer(peerFile);
  std::printf("%-44s %7s %9s %9s %7s %9s %7s %8s %8s %7s %7s\n", "book", "MB", "ours ms",
              "floor ms", "/floor", "epub2 ms", "/ours", "mem MB", "answ MB", "/a+file", "kept MB");
  double sumBytes = 0, sumOurs = 0, sumFloor = 0, worstBook = 0, worstMemory = 0;
  std::string worstName, worstMemoryName;
  for (const auto& dir : dirs) {
    std::vector<std::filesystem::path> files = epubFiles(dir);
    double dirOurs = 0, dirFloor = 0;
    for (const auto& path : files) {
      std::string bytes = readFile(path);
      std::string base64 = vessa::base64Encode(bytes);
      auto [ours, floor] = bestSecondsInTurns(
          repeats, [&] { (void)epub::parseBook(base64, ".epub"); }, [&] { inflateAll(bytes); });
      Memory mem = childPeak(self, path);
      double mb = static_cast<double>(bytes.size()) / (1 << 20);
      std::string name = path.filename().string();
      auto p = peer.find(name);
      // A book missing from the peer's figures is one it never finished.
      std::string peerMs = p != peer.end() ? p->second : peerFile ? "-" : "";
      double peerRatio =
          peerMs.empty() || peerMs == "-" ? 0 : std::atof(peerMs.c_str()) / 1e3 / ours;
      sumBytes += mb;
      sumOurs += ours;
      sumFloor += floor;
      dirOurs += ours;
      dirFloor += floor;
      // Books under 10 KB inflate in microseconds: their ratios are noise.
      if (bytes.size() >= 10240 && ours / floor > worstBook) {
        worstBook = ours / floor;
        worstName = name;
      }
      double answerMb = mem.answerBytes / (1 << 20);
      double memoryRatio = mem.added / (answerMb + mb);
      if (memoryRatio > worstMemory && bytes.size() >= (1 << 20)) {
        worstMemory = memoryRatio;
        worstMemoryName = name;
      }
      std::printf("%-44s %7.2f %9.2f %9.2f %7.2f %9s %7s %8.1f %8.1f %7.2f %7.1f\n",
                  name.substr(0, 44).c_str(), mb, ours * 1e3, floor * 1e3, ours / floor,
                  peerMs.empty() ? "" : peerMs.c_str(),
                  peerRatio ? (std::to_string(peerRatio).substr(0, 4) + "x").c_str() : "",
                  mem.added, answerMb, memoryRatio, mem.left);
    }
    std::printf("%-44s %7s %9.2f %9.2f %7.2f\n", ("  subtotal " + dir.filename().string()).c_str(),
                "", dirOurs * 1e3, dirFloor * 1e3, dirOurs / dirFloor);
  }
  std::printf("%-44s %7.2f %9.2f %9.2f %7.2f\n", "TOTAL", sumBytes, sumOurs * 1e3, sumFloor * 1e3,
              sumOurs / sumFloor);
  std::printf(
      "goal: total CPU <= %.0fx the floor (now %.2fx); no book above %.0fx (worst %.2fx, %s)\n",
      kTotalGoal, sumOurs / sumFloor, kBookGoal, worstBook, worstName.c_str());
  std::printf(
      "goal: memory added by a parse <= its answer plus the file (worst of the books over 1 MB "
      "%.2fx, %s)\n",
      worstMemory, worstMemoryName.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--peak") return peak(argv[2]);
  if (args.size() == 3 && args[0] == "--wall") return wall(argv[2], std::atoi(argv[3]));
  if (args.size() >= 2 && args[0] == "--answers") {
    return answers(std::vector<std::filesystem::path>(args.begin() + 1, args.end()));
  }
  if (args.size() == 3 && args[0] == "--make-books") {
    for (const auto& book : bench::makeBooks(args[1], args[2])) std::printf("%s\n", book.c_str());
    return 0;
  }
  int repeats = 5;
  const char* peerFile = nullptr;
  std::vector<std::filesystem::path> dirs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--repeats" && i + 1 < args.size()) {
      repeats = std::atoi(argv[++i + 1]);
    } else if (args[i] == "--peer" && i + 1 < args.size()) {
      peerFile = argv[++i + 1];
    } else {
      dirs.emplace_back(args[i]);
    }
  }
  if (dirs.empty()) {
    std::fprintf(stderr,
                 "usage: %s [--repeats N] [--peer FILE] DIR... | --make-books CORPUS_TXT OUT | "
                 "--peak FILE\n",
                 argv[0]);
    return 2;
  }
  return table(argv[0], repeats, peerFile, dirs);
}
