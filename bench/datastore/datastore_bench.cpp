// Saves and loads one 50 MB cache entry through the data store and prints
// the times beside a plain `cp` of the same file, measured in the same run.
// Usage: vessa-bench-datastore [size in MB]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/files.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double medianMs(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  char tmpl[] = "/tmp/vessa-bench-XXXXXX";
  std::string home = mkdtemp(tmpl);
  vessa::App app(home + "/.vessa-reader");
  std::filesystem::create_directories(app.configDir);

  // A cache entry shaped like the real thing: paragraphs of CJK text.
  std::string entry = "{\"chapters\":[{\"title\":\"第一回\",\"content\":\"\",\"paragraphs\":[";
  const std::string para = "\"话说天下大势，分久必合，合久必分。周末七国分争，并入于秦。\",";
  while (entry.size() < mb * 1000 * 1000) entry += para;
  entry.back() = ']';
  entry += "}],\"heights\":[]}";

  const int kRuns = 5;
  double save = medianMs(kRuns, [&] {
    if (!app.SaveBookCache("b1", entry).ok()) std::exit(1);
  });
  std::string loaded;
  double load = medianMs(kRuns, [&] { loaded = app.LoadBookCache("b1").value; });
  if (loaded != entry) {
    std::fprintf(stderr, "round trip changed the entry\n");
    return 1;
  }

  std::string src = app.configDir + "/bookcache/b1.json";
  std::string dst = home + "/copy.json";
  double cp = medianMs(kRuns, [&] { run("cp " + src + " " + dst); });
  double cpSync = medianMs(kRuns, [&] { run("cp " + src + " " + dst + " && sync " + dst); });
  double cat = medianMs(kRuns, [&] { run("cat " + src + " > /dev/null"); });
  // Any load hands back a fresh buffer of the entry's size; on some virtual
  // machines touching that much new memory costs more than the read itself.
  double touch = medianMs(kRuns, [&] {
    std::string buffer(entry.size(), '\0');
    if (buffer[buffer.size() / 2] != 0) std::abort();
  });

  std::printf("cache entry: %.1f MB, median of %d runs\n", entry.size() / 1e6, kRuns);
  std::printf("SaveBookCache  %8.1f ms   cp          %8.1f ms   ratio %.2f\n", save, cp, save / cp);
  std::printf("SaveBookCache  %8.1f ms   cp + sync   %8.1f ms   ratio %.2f\n", save, cpSync,
              save / cpSync);
  std::printf("LoadBookCache  %8.1f ms   cat         %8.1f ms   ratio %.2f\n", load, cat,
              load / cat);
  std::printf("LoadBookCache  %8.1f ms   cat + fresh buffer %5.1f ms   ratio %.2f\n", load,
              cat + touch, load / (cat + touch));
  std::filesystem::remove_all(home);
  return 0;
}
