// The engine's two-voice software mixer (one music voice, one sound voice) and its music decode
// thread. Whole clips are resampled on the fly by linear interpolation into interleaved stereo
// float at the host's output rate. Voices are driven through an AudioPlayer (player.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace mirn::audio {

namespace internal {
struct LockedAudioState;  // the voices and settings behind their lock
struct BgmWorkerSlot;     // the music thread's sender and handle
}  // namespace internal

// A cheap handle of three shared parts; every copy addresses the same mixer. Dropping the last
// copy ends the music thread (after a decode in progress).
struct Mixer {
  std::shared_ptr<internal::LockedAudioState> state;
  std::shared_ptr<std::atomic<std::uint64_t>> music_generation;
  std::shared_ptr<internal::BgmWorkerSlot> worker;
};

// Empty voices, not muted, music volume 64, sound volume 127, no music thread yet. Rate 0 is
// taken as 1.
[[nodiscard]] Mixer create_mixer(std::uint32_t rate);

// Writes exactly out.size() floats (interleaved stereo, each in -1..1; an odd last float is 0),
// under the mixer's lock. Never fails.
void render_mixer(const Mixer& mixer, std::span<float> out);

}  // namespace mirn::audio
