// Scans a library of 500 novels (each with info.txt, a 32x32 icon and a 100x75 thumbnail, made
// in a temporary folder at start) with list_novels, the page cache warm.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_main.hpp"
#include "mirn/app/library.hpp"
#include "mirn/gfx/codecs/texture.hpp"

namespace {

namespace fs = std::filesystem;

// Times list_novels on a generated folder tree and checks the result against two limits. library()
// builds the tree on its first call, which main makes before run_all so that writing the files is
// not timed. The benchmark and main share that one tree, and main deletes it once run_all has
// returned.
constexpr int kNovels = 500;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string png_of(std::uint32_t w, std::uint32_t h, std::uint32_t colour) {
  mirn::gfx::Surface s = mirn::gfx::surface_new_filled(w, h, colour);
  // Flips colour bits in every seventh pixel so the image is not one flat fill; the mask's zero
  // top byte leaves alpha alone.
  for (std::uint32_t i = 0; i < s.pixels.size(); i += 7) s.pixels[i] ^= 0x00a0a0a0u;
  auto png = mirn::gfx::encode_png(s);
  if (!png) std::abort();
  return std::string(png->begin(), png->end());
}

struct Library {
  fs::path root;
  fs::path novels;
};

const Library& library() {
  static const Library lib = [] {
    Library l;
    std::string tmpl = (fs::temp_directory_path() / "mirn-app-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    l.root = tmpl;
    l.novels = l.root / "novels";
    for (int i = 0; i < kNovels; ++i) {
      const fs::path dir = l.novels / ("novel_" + std::to_string(i));
      fs::create_directories(dir);
      // 7919 shares no factor with 500, so each title number occurs once but out of folder order:
      // novel_1 gets 419, novel_2 gets 338.
      write_bytes(dir / "info.txt", "title=Novel number " + std::to_string((i * 7919) % kNovels) +
                                        "\nfontsize=" + std::to_string(10 + i % 8) + "\n");
      // The shift leaves 24 bits, so alpha stays ff: i = 1 gives 0xff9e3779.
      const auto colour = static_cast<std::uint32_t>(0xff000000u | (i * 2654435761u >> 8));
      write_bytes(dir / "icon.png", png_of(32, 32, colour));
      write_bytes(dir / "thumbnail.png", png_of(100, 75, colour));
    }
    return l;
  }();
  return lib;
}

void BM_ListNovels(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    auto novels = mirn::app::list_novels(lib.novels);
    // A failed or short listing ends the run as an error instead of passing for a fast one.
    if (!novels || novels->size() != kNovels) {
      state.SkipWithError("wrong novel list");
      return;
    }
    benchmark::DoNotOptimize(novels->data());
  }
  state.counters["novels/s"] =
      benchmark::Counter(kNovels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListNovels)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("app_library_scan 500 novels");
  mirn::bench::declare_goal("app_library_scan per novel");
  const Library& lib = library();
  (void)mirn::app::list_novels(lib.novels);  // warm the page cache
  const auto results = mirn::bench::run_all(argc, argv);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing before the goals are reported.
  fs::remove_all(lib.root, ec);
  mirn::bench::goal_of(
      results, "BM_ListNovels", "app_library_scan 500 novels",
      [](const mirn::bench::Result& r) { return r.real_ns / 1e6; }, "ms", "<=", 100.0);
  mirn::bench::goal_of(
      results, "BM_ListNovels", "app_library_scan per novel",
      [](const mirn::bench::Result& r) { return r.real_ns / 1e6 / kNovels; }, "ms", "<=", 0.2);
  return 0;
}
