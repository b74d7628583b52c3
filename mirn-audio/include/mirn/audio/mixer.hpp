// The engine's two-voice software mixer (one music voice, one sound voice) and the music decode
// thread. Whole clips are resampled on the fly by linear interpolation into interleaved stereo
// float at the host's output rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/audio/decoder.hpp"

namespace mirn::audio {

// Slot states.
inline constexpr std::uint32_t kSlotCounted = 0;
inline constexpr std::uint32_t kSlotLoop = 1;
inline constexpr std::uint32_t kSlotEmpty = 2;

// One voice.
struct AudioSlot {
  std::uint32_t state = kSlotEmpty;
  std::uint32_t remaining = 0;  // plays left, the current one included (counted state only)
  AudioClip clip;               // held only while state is counted or loop
  double position = 0.0;        // read position in source frames
};

// Everything the mixer mixes; guarded by LockedAudioState::mutex.
struct SharedAudioState {
  AudioClip last_sound;
  AudioSlot music;
  AudioSlot sound;
  std::uint32_t out_rate = 1;
  std::uint8_t muted = 0;
  std::uint8_t music_volume = 64;
  std::uint8_t sound_volume = 127;
};

struct LockedAudioState {
  std::mutex mutex;
  SharedAudioState state;
};

// "~" and "sound/~" stop a voice instead of playing it.
bool is_stop_token(std::string_view path);

// A clip has at least one whole frame at a non-zero rate.
bool is_usable_clip(const DecodedAudio& clip);

// Decoder used by the music thread; tests inject their own.
using DecodeFn = std::function<std::expected<AudioClip, AudioError>(
    std::string_view path, std::span<const std::uint8_t> bytes)>;

struct BgmWorkerSlot;  // the music thread's sender and handle (mixer.cpp)

// A cheap handle of three shared parts; every copy addresses the same mixer.
struct Mixer {
  std::shared_ptr<LockedAudioState> state;
  std::shared_ptr<std::atomic<std::uint64_t>> music_generation;
  std::shared_ptr<BgmWorkerSlot> worker;
};

// Rate 0 is taken as 1. `decode` replaces decode_audio for sounds and music (tests).
Mixer create_mixer(std::uint32_t rate, DecodeFn decode = {});

// Whether the music thread has been started for this mixer.
bool music_thread_started(const Mixer& mixer);

// Writes exactly out.size() floats (interleaved stereo; an odd last float is 0).
void render_mixer(const Mixer& mixer, std::span<float> out);

// Clips that the caller releases after unlocking, so a large free never runs under the lock.
struct ReleasedClips {
  AudioClip a;
  AudioClip b;
  AudioClip c;
};

// The mixing loop; the caller holds the state lock. Voices that end hand their clip to `released`.
void mix_into(SharedAudioState& state, std::span<float> out, ReleasedClips& released);

struct SlotFrame {
  float left = 0;
  float right = 0;
  bool playing = false;
};

// One output frame of one voice, advancing it.
SlotFrame next_slot_frame(AudioSlot& slot, std::uint32_t out_rate);

// The stereo view of one source frame (first two channels; mono doubled).
std::pair<float, float> frame_at(const DecodedAudio& clip, std::size_t frame);

// Installs a sound (lock held); returns the old sound clip and the old last sound.
ReleasedClips set_sound_slot(SharedAudioState& state, AudioClip clip, std::uint32_t mode,
                             std::uint32_t count);

// Installs looping music (lock held); returns the old music clip.
AudioClip set_music_slot(SharedAudioState& state, AudioClip clip);

// Empties a slot and hands back its clip.
AudioClip take_slot(AudioSlot& slot);

// Empties both voices and drops the last sound (lock held); hands back what it removed.
ReleasedClips stop_all_voices(SharedAudioState& state);

void forget_last_sound(const Mixer& mixer);

// Decodes on the caller's thread, then installs the sound.
std::expected<void, AudioError> play_sound_now(const Mixer& mixer, std::string_view path,
                                               std::span<const std::uint8_t> bytes,
                                               std::uint32_t mode, std::uint32_t count);

// Silences the old music and hands the file to the "mirn-bgm-dec" thread.
void start_music(const Mixer& mixer, std::string_view path, std::vector<std::uint8_t> bytes);

}  // namespace mirn::audio
