// EPUB import benchmark over the corpus: our ParseBook per book beside the
// floor (inflating every entry with the same ZIP library) and pandoc. Times
// are CPU seconds (best of the repeats; pandoc once), so other work on the
// machine does not blur them.
//   vessa-bench-epub DIR [REPEATS]   table of times and ratios
//   vessa-bench-epub --peak FILE     peak memory of one parse
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "epub/parse_book.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// CPU time, not wall time: the machine may be shared with other work.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double childCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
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

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int peak(const char* file) {
  std::string bytes = readFile(file);
  std::string base64 = vessa::base64Encode(bytes);
  long before = maxRssKb();
  std::string json = epub::parseBook(base64, ".epub");
  long after = maxRssKb();
  double mb = static_cast<double>(bytes.size()) / (1 << 20);
  std::printf(
      "peak memory, %s (%.2f MB): process peak %.1f MB = %.1fx the file; "
      "added by the parse %.1f MB = %.1fx the file (result %.1f MB)\n",
      std::filesystem::path(file).filename().c_str(), mb, after / 1024.0, after / 1024.0 / mb,
      (after - before) / 1024.0, (after - before) / 1024.0 / mb,
      static_cast<double>(json.size()) / (1 << 20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [REPEATS] | --peak FILE\n", argv[0]);
    return 2;
  }
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  bool pandoc = std::system("command -v pandoc >/dev/null 2>&1") == 0;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    if (e.path().extension() == ".epub") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::printf("%-60s %8s %9s %8s %9s %8s %10s %9s\n", "book", "MB", "ours ms", "MB/s", "floor ms",
              "ours/fl", "pandoc ms", "pandoc/us");
  double sumBytes = 0, sumOurs = 0, sumFloor = 0, sumPandoc = 0;
  for (const auto& path : files) {
    std::string bytes = readFile(path);
    std::string base64 = vessa::base64Encode(bytes);
    size_t jsonSize = 0;
    double ours = bestSeconds(repeats, [&] { jsonSize = epub::parseBook(base64, ".epub").size(); });
    double floor = bestSeconds(repeats, [&] { inflateAll(bytes); });
    double pan = 0;
    if (pandoc) {
      std::string cmd = "pandoc -f epub -t plain '" + path.string() + "' -o /dev/null 2>/dev/null";
      double t0 = childCpuSeconds();
      (void)std::system(cmd.c_str());
      pan = childCpuSeconds() - t0;
    }
    double mb = static_cast<double>(bytes.size()) / (1 << 20);
    sumBytes += mb;
    sumOurs += ours;
    sumFloor += floor;
    sumPandoc += pan;
    std::printf("%-60s %8.2f %9.2f %8.1f %9.2f %8.2f %10.1f %9.1f\n",
                path.filename().string().substr(0, 60).c_str(), mb, ours * 1e3, mb / ours,
                floor * 1e3, ours / floor, pan * 1e3, pandoc ? pan / ours : 0.0);
  }
  std::printf("%-60s %8.2f %9.2f %8.1f %9.2f %8.2f %10.1f %9.1f\n", "TOTAL", sumBytes,
              sumOurs * 1e3, sumBytes / sumOurs, sumFloor * 1e3, sumOurs / sumFloor,
              sumPandoc * 1e3, pandoc ? sumPandoc / sumOurs : 0.0);
  std::printf("goal: ours/floor within 3x (now %.2fx); pandoc/ours above 20x (now %s)\n",
              sumOurs / sumFloor,
              pandoc ? std::to_string(sumPandoc / sumOurs).c_str() : "pandoc missing");
  return 0;
}
