// The mixer's inside: the voices and settings behind their lock, the helpers that run with the
// lock held, and the steps the mixer-backed player is built from.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/audio/decoder.hpp"
#include "mirn/audio/mixer.hpp"
#include "mirn/audio/player.hpp"

namespace mirn::audio::internal {

// What a voice is doing. The values are the ones the mixing rules are written in.
enum class SlotState : std::uint32_t { Counted = 0, Loop = 1, Empty = 2 };

// One voice.
struct AudioSlot {
  SlotState state = SlotState::Empty;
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
  // Left by the music thread, taken by the player (take_music_failure); the newest wins.
  std::optional<MusicDecodeFailure> music_failure;
};

// "~" and "sound/~" stop a voice instead of playing it.
bool is_stop_token(std::string_view path);

// A clip has at least one whole frame at a non-zero rate.
bool is_usable_clip(const DecodedAudio& clip);

// Decoder used for sounds and music; tests inject their own.
using DecodeFn = std::function<AudioResult<AudioClip>(std::string_view path,
                                                      std::span<const std::uint8_t> bytes)>;

// create_mixer with `decode` in place of decode_audio.
Mixer create_mixer_with_decoder(std::uint32_t rate, DecodeFn decode);

// Whether the music thread has been started for this mixer.
bool music_thread_started(const Mixer& mixer);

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

// Installs a sound (lock held); returns the old sound clip and the old last sound. Modes other
// than Once and Counted loop; `count` is read by Counted only.
ReleasedClips set_sound_slot(SharedAudioState& state, AudioClip clip, PlayMode mode,
                             std::uint32_t count);

// Installs looping music (lock held); returns the old music clip.
AudioClip set_music_slot(SharedAudioState& state, AudioClip clip);

// Empties a slot and hands back its clip.
AudioClip take_slot(AudioSlot& slot);

// Empties both voices and drops the last sound (lock held); hands back what it removed.
ReleasedClips stop_all_voices(SharedAudioState& state);

void forget_last_sound(const Mixer& mixer);

// Decodes on the caller's thread, then installs the sound.
[[nodiscard]] AudioResult<void> play_sound_now(const Mixer& mixer, std::string_view path,
                                               std::span<const std::uint8_t> bytes, PlayMode mode,
                                               std::uint32_t count);

// Silences the old music and hands the file to the "mirn-bgm-dec" thread.
void start_music(const Mixer& mixer, std::string_view path, std::vector<std::uint8_t> bytes);

// Reaches what tests set on a recording player that no operation can reach quickly.
struct RecordingAudioPortAccess {
  static void set_poll_count(RecordingAudioPort& port, std::uint64_t n) { port.poll_count_ = n; }
};

}  // namespace mirn::audio::internal
