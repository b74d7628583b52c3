// The host's audio pull, which never waits for the engine, and pausing.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "runtime_state.hpp"

using namespace mirn::plugin;

namespace mirn::plugin {

// One mixer float as a 16-bit sample: clamped to -1..1, scaled by 32767, rounded half away
// from zero.
std::int16_t float_to_sample(float f) {
  // NaN compares false everywhere: it becomes silence rather than an undefined conversion.
  if (!(f == f)) return 0;
  const double c = std::clamp(static_cast<double>(f), -1.0, 1.0);
  return sample_from_scaled(c * 32767.0);
}

std::int16_t sample_from_scaled(double scaled) {
  return static_cast<std::int16_t>(std::clamp(std::round(scaled), -32768.0, 32767.0));
}

}  // namespace mirn::plugin

extern "C" {

std::int32_t tlmirn_render_audio(TLMIRNRuntime* runtime, std::int16_t* out, std::int32_t frames) {
  if (runtime == nullptr || out == nullptr || frames <= 0) return 0;
  // Wide arithmetic: frames * 2 never overflows in size_t.
  const std::size_t samples = static_cast<std::size_t>(frames) * 2;
  const auto silence = [&] {
    std::fill(out, out + samples, std::int16_t{0});
    return frames;
  };
  try {
    if (!runtime->audio.enabled.load()) return silence();
    std::unique_lock<std::mutex> hold(runtime->audio.lock, std::try_to_lock);
    if (!hold.owns_lock()) return silence();
    if (!runtime->audio.mixer) return silence();
    const mirn::audio::Mixer& mixer = *runtime->audio.mixer;
    constexpr std::size_t kChunk = 512;
    std::array<float, kChunk> buffer;
    bool audible = false;
    for (std::size_t done = 0; done < samples;) {
      const std::size_t n = std::min(kChunk, samples - done);
      std::span<float> chunk(buffer.data(), n);
      std::fill(chunk.begin(), chunk.end(), 0.0f);
      mirn::audio::render_mixer(mixer, chunk);
      for (std::size_t i = 0; i < n; ++i) {
        const std::int16_t s = float_to_sample(chunk[i]);
        out[done + i] = s;
        audible = audible || s != 0;
      }
      done += n;
    }
    if (audible) runtime->audio.audible_frames.fetch_add(static_cast<std::uint64_t>(frames));
    return frames;
  } catch (...) {
    return silence();
  }
}

void tlmirn_set_paused(TLMIRNRuntime* runtime, bool paused) {
  locked(runtime, 0, [paused](TLMIRNRuntime& rt) {
    if (paused) {
      rt.paused = true;
      rt.audio.enabled.store(false);
      rt.input.reset();
      rt.timing.step_budget_ms = 0.0;
    } else {
      rt.paused = false;
      rt.audio.enabled.store(rt.settings.sample_rate > 0);
    }
    return 0;
  });
}

}  // extern "C"
