// Reads every entry of a 200-entry deflate script archive (about 20 MB of novel-like text, made
// with the zip tool at start) and compares, in the same run and interleaved round by round:
// - in-process: vfs_read of every entry against the floor of that work, raw inflate plus CRC-32
//   (zlib) of the same entries from memory into a ready buffer;
// - whole process against whole process: mirn-unzip (our reader, tools/mirn_unzip.cpp) writing
//   every entry to standard output, against `unzip -p` and `bsdtar -xOf`, by CPU time.
// Each figure is the median of the rounds' ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "interleaved_pairs.hpp"
#include "mirn/base/bytes.hpp"
#include "mirn/vfs/archive.hpp"
#include "mirn/vfs/novel.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using mirn::base::load_le16;
using mirn::base::load_le32;
using mirn::vfs::ArchiveCategory;

constexpr int kEntries = 200;
constexpr std::size_t kEntryBytes = 100 * 1000;
constexpr int kRounds = 15;

// One entry as the floor reads it: its deflate stream, size and CRC-32.
struct RawEntry {
  std::vector<std::uint8_t> deflated;
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

struct Fixture {
  fs::path dir;
  fs::path archive;
  std::unique_ptr<mirn::vfs::Vfs> vfs;
  std::vector<std::string> paths;
  std::vector<RawEntry> raw;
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

// The deflate streams of the archive's entries, found by its central directory (the archive is
// the zip tool's: one end record without comment, plain local headers).
std::vector<RawEntry> raw_entries(const fs::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::uint8_t* end = b + s.size() - 22;
  if (load_le32(end) != 0x06054b50) std::abort();
  std::vector<RawEntry> out;
  const std::uint8_t* c = b + load_le32(end + 16);
  for (unsigned i = 0; i < load_le16(end + 10); ++i) {
    if (load_le32(c) != 0x02014b50) std::abort();
    const std::uint8_t* local = b + load_le32(c + 42);
    const std::uint8_t* data = local + 30 + load_le16(local + 26) + load_le16(local + 28);
    RawEntry e;
    e.crc = load_le32(c + 16);
    e.size = load_le32(c + 24);
    if (load_le16(c + 10) == 8) {
      e.deflated.assign(data, data + load_le32(c + 20));
      out.push_back(std::move(e));
    }
    c += 46 + load_le16(c + 28) + load_le16(c + 30) + load_le16(c + 32);
  }
  return out;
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
    x.raw = raw_entries(x.archive);
    if (x.raw.size() != static_cast<std::size_t>(kEntries)) std::abort();
    std::array<std::optional<mirn::vfs::CategoryArchive>, 4> archives;
    auto opened = mirn::vfs::open_novel_archive(x.dir / "novel", ArchiveCategory::Script);
    if (!opened || !*opened) std::abort();
    archives[2] = std::move(**opened);
    x.vfs = std::make_unique<mirn::vfs::Vfs>(x.dir / "novel", std::move(archives));
    return x;
  }();
  return f;
}

// One pass of each side; false when something read wrong.
bool pass_vfs_read(const Fixture& f) {
  std::size_t bytes = 0;
  for (const std::string& p : f.paths) {
    auto r = mirn::vfs::vfs_read(*f.vfs, p);
    if (!r) return false;
    bytes += r->size();
    benchmark::DoNotOptimize(r->data());
  }
  return bytes == f.total_bytes;
}

bool pass_zip_entry(const Fixture& f) {
  const mirn::vfs::CategoryArchive& archive = *f.vfs->archives[2];
  std::size_t bytes = 0;
  for (const std::string& p : f.paths) {
    auto r = mirn::vfs::read_zip_entry(archive, p);
    if (!r) return false;
    bytes += r->size();
    benchmark::DoNotOptimize(r->data());
  }
  return bytes == f.total_bytes;
}

bool pass_raw_inflate(const Fixture& f, std::vector<std::uint8_t>& buffer) {
  for (const RawEntry& e : f.raw) {
    if (buffer.size() < e.size) buffer.resize(e.size);
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(e.deflated.data());
    zs.avail_in = static_cast<uInt>(e.deflated.size());
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(e.size);
    const int ret = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if (ret != Z_STREAM_END || zs.total_out != e.size) return false;
    if (crc32_z(0, buffer.data(), e.size) != e.crc) return false;
    benchmark::DoNotOptimize(buffer.data());
  }
  return true;
}

void set_rate(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.total_bytes));
}

void BM_VfsReadArchive(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!pass_vfs_read(f)) state.SkipWithError("vfs_read failed");
  }
  set_rate(state, f);
}
BENCHMARK(BM_VfsReadArchive)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadZipEntry(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!pass_zip_entry(f)) state.SkipWithError("read_zip_entry failed");
  }
  set_rate(state, f);
}
BENCHMARK(BM_ReadZipEntry)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RawInflateCrc(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    if (!pass_raw_inflate(f, buffer)) state.SkipWithError("raw inflate failed");
  }
  set_rate(state, f);
}
BENCHMARK(BM_RawInflateCrc)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// User plus system CPU seconds of one whole process with standard output to /dev/null, or a
// negative value when it could not run or failed.
double process_cpu_seconds(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Runs the sides `rounds` times, each round in an order rotated by one, and gives every side's
// times; empty when any run failed.
std::vector<std::vector<double>> interleaved(const std::vector<std::function<double()>>& sides,
                                             int rounds) {
  std::vector<std::vector<double>> times(sides.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % sides.size();
      const double t = sides[i]();
      if (t < 0) return {};
      times[i].push_back(t);
    }
  }
  return times;
}

double median_ratio(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  return mirn::bench::median(ratios);
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : {"vfs_read vs raw inflate+crc", "mirn-unzip vs unzip -p (process CPU)",
                           "mirn-unzip vs bsdtar -xOf (process CPU)"}) {
    mirn::bench::declare_goal(name);
  }
  Fixture& f = fixture();
  (void)mirn::bench::run_all(argc, argv);
  const double mb = static_cast<double>(f.total_bytes) / 1e6;
  int status = 0;

  // In-process: our reads against the floor, in interleaved pairs. A failed read stops the
  // program: no figure is given for wrong work.
  std::vector<std::uint8_t> buffer;
  auto raw = [&] {
    if (!pass_raw_inflate(f, buffer)) std::abort();
  };
  auto vfs = [&] {
    if (!pass_vfs_read(f)) std::abort();
  };
  auto zip = [&] {
    if (!pass_zip_entry(f)) std::abort();
  };
  const auto vfs_pairs = mirn::bench::interleaved_pairs(vfs, raw, kRounds, 0.1);
  const auto zip_pairs = mirn::bench::interleaved_pairs(zip, raw, kRounds, 0.1);
  std::printf(
      "in-process, CPU per pass (median of %d pairs): vfs_read %.2f ms (%.0f MB/s) vs raw "
      "inflate+crc %.2f ms; read_zip_entry %.2f ms (%.3f x raw inflate+crc)\n",
      kRounds, vfs_pairs.a_ns / 1e6, mb / (vfs_pairs.a_ns / 1e9), vfs_pairs.b_ns / 1e6,
      zip_pairs.a_ns / 1e6, zip_pairs.ratio);
  mirn::bench::goal("vfs_read vs raw inflate+crc", vfs_pairs.ratio, "x", "<=", 1.5);

  // Whole processes, CPU time, interleaved.
  const std::string archive = f.archive.string();
  const auto processes =
      interleaved({[&] { return process_cpu_seconds({MIRN_UNZIP_TOOL, archive}); },
                   [&] { return process_cpu_seconds({"unzip", "-p", archive}); },
                   [&] { return process_cpu_seconds({"bsdtar", "-xOf", archive}); }},
                  kRounds);
  if (processes.empty()) {
    std::printf("a whole-process reader failed or is missing (mirn-unzip, unzip, bsdtar)\n");
    status = 1;
  } else {
    std::printf(
        "whole process, CPU (median of %d rounds): mirn-unzip %.2f ms, unzip -p %.2f ms, "
        "bsdtar -xOf %.2f ms\n",
        kRounds, mirn::bench::median(processes[0]) * 1e3, mirn::bench::median(processes[1]) * 1e3,
        mirn::bench::median(processes[2]) * 1e3);
    mirn::bench::goal("mirn-unzip vs unzip -p (process CPU)",
                      median_ratio(processes[0], processes[1]), "x", "<=", 1.0);
    mirn::bench::goal("mirn-unzip vs bsdtar -xOf (process CPU)",
                      median_ratio(processes[0], processes[2]), "x", "<=", 1.1);
  }

  std::error_code ec;
  fs::remove_all(f.dir, ec);
  return status;
}
