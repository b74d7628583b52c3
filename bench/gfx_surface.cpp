// Pixel operation speeds, each against a memcpy of the same bytes measured in the same run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_main.hpp"
#include "mirn/gfx/scene.hpp"
#include "mirn/gfx/surface.hpp"

namespace {

using namespace mirn::gfx;

constexpr std::uint32_t W = 256, H = 192;
constexpr double kPx = double{W} * H;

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
      const double dx = (x - 128.0) / 70.0, dy = (y - 100.0) / 90.0;
      const double edge = (1.0 - std::sqrt(dx * dx + dy * dy)) * 70.0;  // pixels inside
      const double a = std::fmin(1.0, std::fmax(0.0, edge / 2.0));
      const auto alpha = static_cast<std::uint32_t>(a * 255.0);
      s.pixels[y * W + x] = alpha << 24 | (x & 0xff) | (y & 0xff) << 8 | 0x400000u;
    }
  }
  return s;
}

void memcpy_bytes(benchmark::State& state, std::size_t bytes) {
  std::vector<std::uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

void BM_Crossfade(benchmark::State& state) {
  const Surface a = noise(W, H, 1, false), b = noise(W, H, 2, false);
  Surface out = surface_new_filled(W, H, 0);
  for (auto _ : state) {
    crossfade_surfaces(out, a, b, 100);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

void BM_SpriteBlit(benchmark::State& state) {
  const Surface spr = sprite();
  Surface dst = noise(W, H, 3, true);
  for (auto _ : state) {
    blit(dst, spr, {0, 0, W, H}, 0, 0);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
}

void BM_SpriteBlitOpacity(benchmark::State& state) {
  const Surface spr = sprite();
  Surface dst = noise(W, H, 3, true);
  for (auto _ : state) {
    blit_with_opacity(dst, spr, {0, 0, W, H}, 0, 0, 128);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
}

void BM_SmoothDownscale(benchmark::State& state) {
  const Surface src = noise(640, 480, 4, true);
  Surface dst = surface_new_filled(W, H, 0xff000000u);
  for (auto _ : state) {
    blit_scaled(dst, src, {0, 0, 640, 480}, {0, 0, W, H}, true);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
}

// Fade sprites out, crossfade the background, fade sprites in: 16 + 16 + 16 steps.
void BM_SceneTransition(benchmark::State& state) {
  Scene s = scene_new(9);
  s.prev_frame = noise(W, H, 5, true);
  s.prev_bg = noise(W, H, 6, true);
  s.bg_layer = noise(W, H, 7, true);
  s.target = noise(W, H, 8, true);
  for (auto _ : state) {
    s.presented = s.prev_frame;
    s.phase = TransitionPhase::FadeSpritesOut;
    s.counter = 0;
    s.phase_frames = s.crossfade_frames = 16;
    s.fade_in_after = true;
    while (transition_step(s)) {
      if (s.phase == TransitionPhase::Idle) break;
    }
    benchmark::DoNotOptimize(s.presented.pixels.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t surf = std::size_t{W} * H * 4;
  benchmark::RegisterBenchmark("memcpy_3_surfaces", memcpy_bytes, 3 * surf);
  benchmark::RegisterBenchmark("memcpy_2_surfaces", memcpy_bytes, 2 * surf);
  benchmark::RegisterBenchmark("memcpy_downscale_bytes", memcpy_bytes, 640 * 480 * 4 + surf);
  benchmark::RegisterBenchmark("memcpy_transition_bytes", memcpy_bytes, 48 * 3 * surf);
  benchmark::RegisterBenchmark("crossfade_256x192", BM_Crossfade);
  benchmark::RegisterBenchmark("sprite_blit_256x192", BM_SpriteBlit);
  benchmark::RegisterBenchmark("sprite_blit_opacity_256x192", BM_SpriteBlitOpacity);
  benchmark::RegisterBenchmark("smooth_downscale_640x480_to_256x192", BM_SmoothDownscale);
  benchmark::RegisterBenchmark("scene_transition_16_16_16", BM_SceneTransition);
  auto r = mirn::bench::run_all(argc, argv);
  auto ns = [&](const char* name) { return r.count(name) ? r[name].real_ns : 0.0; };
  auto report = [&](const char* name, double pixels, const char* ref) {
    const double t = ns(name), m = ns(ref);
    std::printf("%s: %.3f ns/px, %.2f x memcpy of the same bytes (%s)\n", name, t / pixels,
                m > 0 ? t / m : 0.0, ref);
    return m > 0 ? t / m : 0.0;
  };
  const double cf = report("crossfade_256x192", kPx, "memcpy_3_surfaces");
  const double sb = report("sprite_blit_256x192", kPx, "memcpy_2_surfaces");
  report("sprite_blit_opacity_256x192", kPx, "memcpy_2_surfaces");
  report("smooth_downscale_640x480_to_256x192", kPx, "memcpy_downscale_bytes");
  report("scene_transition_16_16_16", 48 * kPx, "memcpy_transition_bytes");
  if (r.count("crossfade_256x192")) mirn::bench::goal("crossfade vs memcpy", cf, "x", "<=", 3);
  if (r.count("sprite_blit_256x192")) mirn::bench::goal("sprite blit vs memcpy", sb, "x", "<=", 4);
  if (r.count("smooth_downscale_640x480_to_256x192")) {
    mirn::bench::goal("smooth downscale", ns("smooth_downscale_640x480_to_256x192") / kPx, "ns/px",
                      "<=", 10);
  }
  return 0;
}
