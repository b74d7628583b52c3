// Pixel operation speeds, each against a memcpy of the same bytes, the two timed in interleaved
// pairs in the same run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "interleaved_pairs.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace {

using namespace mirn::gfx;

constexpr std::uint32_t W = 256, H = 192;
// 49152 pixels, held as a double for the per-pixel divisions.
constexpr double kPx = double{W} * H;

// Pseudo-random pixels that depend only on the seed, so runs repeat exactly. With opaque set, the
// top byte, alpha, is forced to 255; otherwise alpha varies like the other channels.
Surface noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool opaque) {
  Surface s = surface_new_filled(w, h, 0);
  std::uint32_t x = seed;
  for (auto& p : s.pixels) {
    x = x * 1664525u + 1013904223u;
    p = opaque ? (x | 0xff000000u) : x;
  }
  return s;
}

// A character sprite: transparent around an opaque elliptical body with a two-pixel
// antialiased rim.
Surface sprite() {
  Surface s = surface_new_filled(W, H, 0);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // The body is centred on (128, 100) with radii 70 and 90. The double constants matter: x and
      // y are unsigned, and an integer subtraction would wrap left of or above the centre.
      const double dx = (x - 128.0) / 70.0, dy = (y - 100.0) / 90.0;
      // The distance is scaled by the horizontal radius, so it is exact in pixels along that axis.
      // On row 100, x = 58 gives 0 and alpha 0, x = 59 gives about 1 and alpha about 127, and x =
      // 61 gives about 3, capped at alpha 255.
      const double edge = (1.0 - std::sqrt(dx * dx + dy * dy)) * 70.0;  // pixels inside
      const double a = std::fmin(1.0, std::fmax(0.0, edge / 2.0));
      const auto alpha = static_cast<std::uint32_t>(a * 255.0);
      // The colour is not multiplied by alpha, so even fully transparent pixels carry colour bits.
      s.pixels[y * W + x] = alpha << 24 | (x & 0xff) | (y & 0xff) << 8 | 0x400000u;
    }
  }
  return s;
}

// Each piece of work holds its surfaces, so the same call serves the registered benchmark and
// the interleaved comparison.
struct MemcpyWork {
  // Filling both buffers up front means their memory has been written before the first timed copy.
  explicit MemcpyWork(std::size_t bytes) : a(bytes, 1), b(bytes, 2) {}
  void operator()() {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    // Together with DoNotOptimize on the pointer, this makes the compiler treat the copied bytes
    // as read, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  std::vector<std::uint8_t> a, b;
};

// Two surfaces are read and one is written, which is why the reference copies three surfaces'
// worth of bytes.
struct CrossfadeWork {
  void operator()() {
    crossfade_surfaces(out, a, b, 100);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  Surface a = noise(W, H, 1, false), b = noise(W, H, 2, false);
  Surface out = surface_new_filled(W, H, 0);
};

template <std::uint8_t kOpacity>
struct SpriteBlitWork {
  void operator()() {
    // Full opacity is measured through the plain blit and other values through the opacity
    // variant. The destination is not reset, so each call draws over the result of the one before.
    if (kOpacity == 255) {
      blit(dst, spr, {0, 0, W, H}, 0, 0);
    } else {
      blit_with_opacity(dst, spr, {0, 0, W, H}, 0, 0, kOpacity);
    }
    benchmark::DoNotOptimize(dst.pixels.data());
  }
  Surface spr = sprite();
  Surface dst = noise(W, H, 3, true);
};

struct SmoothDownscaleWork {
  void operator()() {
    blit_scaled(dst, src, {0, 0, 640, 480}, {0, 0, W, H}, true);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
  Surface src = noise(640, 480, 4, true);
  Surface dst = surface_new_filled(W, H, 0xff000000u);
};

// Fade sprites out, crossfade the background, fade sprites in: 16 + 16 + 16 steps.
struct SceneTransitionWork {
  // The source pictures are made once; operator() resets just the state that a transition changes.
  SceneTransitionWork() {
    s.prev_frame = noise(W, H, 5, true);
    s.prev_bg = noise(W, H, 6, true);
    s.bg_layer = noise(W, H, 7, true);
    s.target = noise(W, H, 8, true);
  }
  void operator()() {
    // Every call replays the whole transition from its start. This copy of a full surface is part
    // of the measured time.
    s.presented = s.prev_frame;
    s.phase = TransitionPhase::FadeSpritesOut;
    s.counter = 0;
    s.phase_frames = s.crossfade_frames = 16;
    s.fade_in_after = true;
    // The loop ends when transition_step returns false or when the phase reaches Idle, whichever
    // comes first.
    while (transition_step(s)) {
      if (s.phase == TransitionPhase::Idle) break;
    }
    benchmark::DoNotOptimize(s.presented.pixels.data());
  }
  Scene s = scene_new(9);
};

template <class Work, class... Args>
void register_work(const char* name, Args... args) {
  benchmark::RegisterBenchmark(name, [=](benchmark::State& state) {
    // The work is built inside the benchmark function but before the timed loop, so its setup is
    // not measured and its surfaces are freed when the run ends.
    Work work(args...);
    for (auto _ : state) work();
  });
}

// One operation against a memcpy of the bytes it touches.
struct Comparison {
  const char* name;
  const char* ref;
  double pixels;
  mirn::bench::PairResult (*measure)();
};

// The work is the first side, so the ratio reads as work time over memcpy time. The byte count is
// a template argument so that an instantiation fits the plain function pointer in Comparison.
template <class Work, std::size_t kBytes>
mirn::bench::PairResult measure_against_memcpy() {
  Work work;
  MemcpyWork copy(kBytes);
  return mirn::bench::interleaved_pairs(work, copy);
}

// One surface is 256 x 192 x 4 = 196608 bytes. The downscale adds its 1228800 source bytes, and
// the transition counts three surfaces for each of its 48 steps.
constexpr std::size_t kSurf = std::size_t{W} * H * 4;
constexpr std::size_t kDownscaleBytes = 640 * 480 * 4 + kSurf;
constexpr std::size_t kTransitionBytes = 48 * 3 * kSurf;

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : {"crossfade vs memcpy", "sprite blit vs memcpy", "smooth downscale"}) {
    mirn::bench::declare_goal(name);
  }
  register_work<MemcpyWork>("memcpy_3_surfaces", 3 * kSurf);
  register_work<MemcpyWork>("memcpy_2_surfaces", 2 * kSurf);
  register_work<MemcpyWork>("memcpy_downscale_bytes", kDownscaleBytes);
  register_work<MemcpyWork>("memcpy_transition_bytes", kTransitionBytes);
  register_work<CrossfadeWork>("crossfade_256x192");
  register_work<SpriteBlitWork<255>>("sprite_blit_256x192");
  register_work<SpriteBlitWork<128>>("sprite_blit_opacity_256x192");
  register_work<SmoothDownscaleWork>("smooth_downscale_640x480_to_256x192");
  register_work<SceneTransitionWork>("scene_transition_16_16_16");
  const auto r = mirn::bench::run_all(argc, argv);

  // The ratios come from interleaved pairs run after the benchmarks above, so that one noisy
  // round cannot decide a verdict; only operations that ran (see --benchmark_filter) are compared.
  const Comparison comparisons[] = {
      {"crossfade_256x192", "memcpy_3_surfaces", kPx,
       measure_against_memcpy<CrossfadeWork, 3 * kSurf>},
      {"sprite_blit_256x192", "memcpy_2_surfaces", kPx,
       measure_against_memcpy<SpriteBlitWork<255>, 2 * kSurf>},
      {"sprite_blit_opacity_256x192", "memcpy_2_surfaces", kPx,
       measure_against_memcpy<SpriteBlitWork<128>, 2 * kSurf>},
      {"smooth_downscale_640x480_to_256x192", "memcpy_downscale_bytes", kPx,
       measure_against_memcpy<SmoothDownscaleWork, kDownscaleBytes>},
      {"scene_transition_16_16_16", "memcpy_transition_bytes", 48 * kPx,
       measure_against_memcpy<SceneTransitionWork, kTransitionBytes>},
  };
  std::map<std::string, mirn::bench::PairResult> paired;
  for (const Comparison& c : comparisons) {
    if (!r.count(c.name)) continue;
    const mirn::bench::PairResult p = c.measure();
    paired[c.name] = p;
    // For the transition, pixels is 48 surfaces' worth, so its figure is the time per pixel and
    // step.
    std::printf(
        "%s: %.3f ns/px, %.2f x memcpy of the same bytes (%s), median of %d interleaved pairs\n",
        c.name, p.a_ns / c.pixels, p.ratio, c.ref, p.pairs);
  }
  const auto ratio_goal = [&paired](const char* goal, const char* work, double bound) {
    // The count check comes first because operator[] would insert an empty result whose ratio of 0
    // would pass as met.
    if (paired.count(work)) {
      mirn::bench::goal(goal, paired[work].ratio, "x", "<=", bound);
    } else {
      mirn::bench::goal_not_measured(goal);
    }
  };
  ratio_goal("crossfade vs memcpy", "crossfade_256x192", 3);
  ratio_goal("sprite blit vs memcpy", "sprite_blit_256x192", 4);
  // This goal is an absolute time per destination pixel rather than a ratio: 10 ns over 49152
  // pixels allows about 0.49 ms per call.
  if (paired.count("smooth_downscale_640x480_to_256x192")) {
    mirn::bench::goal("smooth downscale", paired["smooth_downscale_640x480_to_256x192"].a_ns / kPx,
                      "ns/px", "<=", 10);
  } else {
    mirn::bench::goal_not_measured("smooth downscale");
  }
  return 0;
}
