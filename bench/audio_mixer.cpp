// Mixer throughput: 10 s of 48 kHz stereo pulled in 256-frame calls, with a looping 44.1 kHz
// stereo music clip and a counted 22.05 kHz mono sound.
#include <cmath>
#include <memory>

#include "../mirn-audio/src/mixer_state.hpp"
#include "bench_main.hpp"
#include "mirn/audio/mixer.hpp"

namespace {

using namespace mirn::audio;
using namespace mirn::audio::internal;

// Measures the CPU cost of mixing two generated sine clips whose rates both differ from the
// mixer's 48 kHz. tone() makes each clip as interleaved samples, shifting the phase by one radian
// per channel so left and right differ.
AudioClip tone(std::uint32_t rate, std::uint16_t channels, double seconds, double hz) {
  auto c = std::make_shared<DecodedAudio>();
  c->sample_rate = rate;
  c->channels = channels;
  const auto frames = static_cast<std::size_t>(rate * seconds);
  c->samples.resize(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t ch = 0; ch < channels; ++ch) {
      c->samples[i * channels + ch] =
          0.5f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + ch));
    }
  }
  return c;
}

void BM_MixTenSeconds(benchmark::State& st) {
  const AudioClip music = tone(44100, 2, 7.3, 440);
  const AudioClip sound = tone(22050, 1, 0.9, 880);
  std::vector<float> buf(512);
  for (auto _ : st) {
    // A new mixer per iteration starts both clips from the beginning, so iterations do equal work.
    Mixer m = create_mixer(48000);
    {
      std::lock_guard lock(m.state->mutex);
      set_music_slot(m.state->state, music);
      // 1000 plays of 0.9 s far outlast the ten seconds, so the sound does not run out.
      set_sound_slot(m.state->state, sound, PlayMode::Counted, 1000);
    }
    // 480000 frames / 256 = 1875 calls exactly; buf's 512 floats hold 256 stereo frames.
    for (int call = 0; call < 48000 * 10 / 256; ++call) {
      render_mixer(m, buf);
      benchmark::DoNotOptimize(buf.data());
    }
  }
}
BENCHMARK(BM_MixTenSeconds)->Unit(benchmark::kMillisecond);

}  // namespace

// One iteration yields ten seconds of output, hence the division by 10: 5 ms of CPU per iteration
// just meets the 0.5 ms limit.
int main(int argc, char** argv) {
  mirn::bench::declare_goal("mixer cpu per second of output");
  auto results = mirn::bench::run_all(argc, argv);
  // CPU time per second of output, in milliseconds.
  mirn::bench::goal_of(
      results, "BM_MixTenSeconds", "mixer cpu per second of output",
      [](const mirn::bench::Result& r) { return r.cpu_ns / 1e6 / 10.0; }, "ms", "<=", 0.5);
  return 0;
}
