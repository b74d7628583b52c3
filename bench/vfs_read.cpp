// Reads every entry of a 200-entry deflate script archive (about 20 MB of novel-like text,
// made with the zip tool at start) through vfs_read, and compares with `unzip -p` over the same
// archive, measured in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/vfs/archive.hpp"
#include "mirn/vfs/novel.hpp"

namespace {

namespace fs = std::filesystem;
using mirn::vfs::ArchiveCategory;

constexpr int kEntries = 200;
constexpr std::size_t kEntryBytes = 100 * 1000;

struct Fixture {
  fs::path dir;
  fs::path archive;
  std::unique_ptr<mirn::vfs::Vfs> vfs;
  std::vector<std::string> paths;
  std::uint64_t total_bytes = 0;
};

// Script-like lines: commands, names and dialogue from a small vocabulary, seeded.
std::string novel_text(std::mt19937& rng) {
  static const char* const kWords[] = {
      "the",
      "rain",
      "station",
      "platform",
      "she",
      "said",
      "nothing",
      "and",
      "looked",
      "away",
      "train",
      "late",
      "again",
      "umbrella",
      "why",
      "didn't",
      "you",
      "call",
      "me",
      "yesterday",
      "\xe9\x9b\xa8",
      "\xe9\xa7\x85",
      "\xe5\xbd\xbc\xe5\xa5\xb3",
      "\xe3\x81\xaf",
      "\xe4\xbd\x95\xe3\x82\x82",
      "\xe8\xa8\x80\xe3\x82\x8f\xe3\x81\xaa\xe3\x81\x8b\xe3\x81\xa3\xe3\x81\x9f"};
  constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  std::uniform_int_distribution<std::size_t> word(0, kWordCount - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> num(0, 99);
  std::string s;
  while (s.size() < kEntryBytes) {
    switch (kind(rng)) {
      case 0:
        s += "bgload background/bg" + std::to_string(num(rng)) + ".png 30\n";
        break;
      case 1:
        s += "setimg foreground/chara" + std::to_string(num(rng)) + ".png " +
             std::to_string(num(rng)) + " 0\n";
        break;
      case 2:
        s += "if flag" + std::to_string(num(rng)) + " == 1\n  jump s" + std::to_string(num(rng)) +
             ".scr\nfi\n";
        break;
      default: {
        s += "text ";
        const int n = 6 + num(rng) % 14;
        for (int i = 0; i < n; ++i) {
          s += kWords[word(rng)];
          s += ' ';
        }
        s += "\n";
      }
    }
  }
  s.resize(kEntryBytes);
  return s;
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    std::string tmpl = (fs::temp_directory_path() / "mirn-vfs-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    x.dir = tmpl;
    const fs::path src = x.dir / "src";
    fs::create_directories(src / "script");
    std::mt19937 rng(20240601);
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "script/s" + std::to_string(i) + ".scr";
      std::ofstream(src / name, std::ios::binary) << novel_text(rng);
      x.paths.push_back(name);
      x.total_bytes += kEntryBytes;
    }
    fs::create_directories(x.dir / "novel");
    x.archive = x.dir / "novel" / "script.zip";
    const std::string cmd =
        "cd '" + src.string() + "' && zip -q -r '" + x.archive.string() + "' script";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::array<std::optional<mirn::vfs::CategoryArchive>, 4> archives;
    auto opened = mirn::vfs::open_novel_archive(x.dir / "novel", ArchiveCategory::Script);
    if (!opened || !*opened) std::abort();
    archives[2] = std::move(**opened);
    x.vfs = std::make_unique<mirn::vfs::Vfs>(x.dir / "novel", std::move(archives));
    return x;
  }();
  return f;
}

void BM_VfsReadArchive(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& p : f.paths) {
      auto r = mirn::vfs::vfs_read(*f.vfs, p);
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      bytes += r->size();
      benchmark::DoNotOptimize(r->data());
    }
    if (bytes != f.total_bytes) state.SkipWithError("wrong byte count");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.total_bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(f.total_bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VfsReadArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Best wall time of `unzip -p` over the archive, in nanoseconds.
double unzip_best_ns(const Fixture& f, int runs) {
  const std::string cmd = "unzip -p '" + f.archive.string() + "' > /dev/null";
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return 0;
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  Fixture& f = fixture();
  const auto results = mirn::bench::run_all(argc, argv);
  const double unzip_ns = unzip_best_ns(f, 15);
  const mirn::bench::Result* ours = nullptr;
  for (const auto& [name, r] : results) {
    if (name.starts_with("BM_VfsReadArchive")) ours = &r;
  }
  std::error_code ec;
  fs::remove_all(f.dir, ec);
  if (ours == nullptr || unzip_ns <= 0) {
    std::printf("vfs_read benchmark or unzip did not run\n");
    return 1;
  }
  const double mb = static_cast<double>(f.total_bytes) / 1e6;
  std::printf("vfs_read: %.1f MB/s; unzip -p: %.1f MB/s (%.2f ms vs %.2f ms per pass)\n",
              mb / (ours->real_ns / 1e9), mb / (unzip_ns / 1e9), ours->real_ns / 1e6,
              unzip_ns / 1e6);
  mirn::bench::goal("vfs_read vs unzip", ours->real_ns / unzip_ns, "x", "<=", 1.0);
  return 0;
}
