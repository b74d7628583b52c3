// The two-voice mixer through its public player interface: random clips, rates, play modes,
// volumes and buffer sizes; every rendered float is hashed by its bit pattern.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "mirn/audio/mixer.hpp"
#include "mirn/audio/player.hpp"
#include "mixer_state.hpp"

namespace mirn::crosscheck {
namespace {

using audio::AudioClip;
using audio::DecodedAudio;

std::uint32_t random_rate(Rng& rng) {
  static constexpr std::uint32_t kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
  if (rng.chance(70)) return kRates[rng.below(7)];
  return 1 + rng.below(400000);  // odd ratios, and steps of many source frames per output frame
}

AudioClip random_clip(Rng& rng, std::uint32_t max_frames) {
  auto clip = std::make_shared<DecodedAudio>();
  clip->channels = static_cast<std::uint16_t>(1 + rng.below(3));
  clip->sample_rate = random_rate(rng);
  const std::uint32_t frames = 1 + rng.below(max_frames);
  clip->samples.resize(std::size_t{frames} * clip->channels);
  for (float& s : clip->samples) s = rng.signed_unit();
  // A loud first frame: the check sees the music start by its first output frame.
  clip->samples[0] = clip->samples[0] < 0.0f ? -0.75f : 0.75f;
  return clip;
}

// Renders `count` floats and hashes them.
void render(const audio::Mixer& mixer, Hash& hash, std::size_t count) {
  std::vector<float> out(count, 123.0f);  // every float must be written
  audio::render_mixer(mixer, out);
  for (const float v : out) hash.f32(v);
}

// Starts the music voice and waits for the music thread to install it: rendering one frame
// at a time until the first non-silent one (hashed), so the positions stay deterministic.
bool start_music(audio::AudioPlayer& player, const audio::Mixer& mixer, Hash& hash) {
  auto started = player.play_music("music.ogg", {});
  if (!started) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    float frame[2] = {0.0f, 0.0f};
    audio::render_mixer(mixer, frame);
    if (frame[0] != 0.0f || frame[1] != 0.0f) {
      hash.f32(frame[0]);
      hash.f32(frame[1]);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "crosscheck: the music thread never started the music\n");
  return false;
}

}  // namespace

bool check_mixer() {
  Rng rng(0x4D495845u);
  Hash hash;
  constexpr std::uint32_t kCases = 40;
  for (std::uint32_t i = 0; i < kCases; ++i) {
    const std::uint32_t out_rate = random_rate(rng);
    const AudioClip music = random_clip(rng, 3000);
    AudioClip sound;
    auto decode =
        [&](std::string_view path,
            std::span<const std::uint8_t>) -> std::expected<AudioClip, audio::AudioError> {
      return path == "music.ogg" ? music : sound;
    };
    const audio::Mixer mixer = audio::internal::create_mixer_with_decoder(out_rate, decode);
    audio::MixerAudioPort player(mixer);
    player.set_music_volume(static_cast<std::uint8_t>(1 + rng.below(127)));
    if (!start_music(player, mixer, hash)) return false;
    for (std::uint32_t step = 0; step < 24; ++step) {
      switch (rng.below(8)) {
        case 0: {
          sound = random_clip(rng, 2000);
          const auto mode = static_cast<std::int32_t>(rng.below(4)) - 1;  // -1 loops as well
          const auto count = static_cast<std::int32_t>(rng.below(5));
          if (!player.play_sound("sound.wav", {}, static_cast<audio::PlayMode>(mode), count)) {
            return false;
          }
          break;
        }
        case 1: {
          const auto volume = static_cast<std::uint8_t>(rng.below(256));
          player.set_music_volume(volume);
          break;
        }
        case 2: {
          const auto volume = static_cast<std::uint8_t>(rng.below(256));
          player.set_sound_volume(volume);
          break;
        }
        case 3:
          if (rng.chance(20)) {
            player.set_muted(!player.is_muted());
          } else if (!player.replay_sound()) {
            return false;
          }
          break;
        default:
          render(mixer, hash, rng.below(4000));  // odd sizes too: the last float is then 0
          break;
      }
    }
    render(mixer, hash, 4096);
  }
  report("mixer.render", kCases, hash);
  return true;
}

}  // namespace mirn::crosscheck
