// The two audio players and their factory.
#include "mirn/audio/player.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "mixer_state.hpp"

namespace mirn::audio {

namespace {
// Caps a volume at 127 and leaves lower values alone: 200 becomes 127, 64 stays 64. Both players
// pass every volume they set through here.
std::uint8_t limit_volume(std::uint8_t v) { return std::min<std::uint8_t>(v, 127); }

// One of the mixer's two volumes, read or set under its lock.
using VolumeField = std::uint8_t internal::SharedAudioState::*;
// The member pointer picks the volume, so one locked read serves music and sound alike. The value
// is copied out before the lock is released.
std::uint8_t volume_of(const Mixer& mixer, VolumeField field) {
  std::lock_guard lock(mixer.state->mutex);
  return mixer.state->state.*field;
}
void set_volume_of(const Mixer& mixer, VolumeField field, std::uint8_t volume) {
  std::lock_guard lock(mixer.state->mutex);
  mixer.state->state.*field = limit_volume(volume);
}
}  // namespace

using internal::is_stop_token;
using internal::is_usable_clip;
using internal::SharedAudioState;
using internal::SlotState;
using internal::take_slot;

// ---- MixerAudioPort -------------------------------------------------------------------------

AudioResult<void> MixerAudioPort::play_music(std::string path, std::vector<std::uint8_t> bytes) {
  // Tested while `path` still holds its text, since the path is moved from two lines down. A stop
  // token leaves no current music path. The call itself always succeeds; a failed music decode is
  // collected later through take_music_failure.
  const bool stop = is_stop_token(path);
  internal::start_music(mixer_, path, std::move(bytes));
  music_path_ = stop ? std::nullopt : std::optional<std::string>(std::move(path));
  return {};
}

void MixerAudioPort::stop_music() {
  // The generation moves on before the slot is emptied, so by the time the voice is silent the old
  // number is already out of date. stop_all keeps the same order.
  mixer_.music_generation->fetch_add(1);
  AudioClip old;  // released after the unlock
  {
    std::lock_guard lock(mixer_.state->mutex);
    old = take_slot(mixer_.state->state.music);
  }
  music_path_.reset();
}

AudioResult<void> MixerAudioPort::play_sound(std::string path, std::vector<std::uint8_t> bytes,
                                             PlayMode mode, std::int32_t count) {
  // The mixer reads the count as its unsigned bit pattern.
  return internal::play_sound_now(mixer_, path, bytes, mode, static_cast<std::uint32_t>(count));
}

void MixerAudioPort::stop_sound() {
  AudioClip old;  // released after the unlock
  // Locals are destroyed in reverse order, so the lock must stay declared below `old`: the mutex
  // is released first and the clip after it. replay_sound relies on the same order.
  std::lock_guard lock(mixer_.state->mutex);
  old = take_slot(mixer_.state->state.sound);
}

// Starts the last sound again for one play, whatever mode it was first played in. True means a
// last sound was held, even if its clip is unusable and the voice is left empty.
AudioResult<bool> MixerAudioPort::replay_sound() {
  AudioClip old;  // released after the unlock
  std::lock_guard lock(mixer_.state->mutex);
  SharedAudioState& s = mixer_.state->state;
  if (!s.last_sound) return false;
  // Reached only when there is something to replay, so a call that returns false changes neither
  // the mute nor the sound now playing.
  s.muted = 0;
  old = take_slot(s.sound);
  s.sound.position = 0.0;
  if (is_usable_clip(*s.last_sound)) {
    s.sound.clip = s.last_sound;
    s.sound.state = SlotState::Counted;
    // The count includes the current play, so 1 means play once and end.
    s.sound.remaining = 1;
  }
  return true;
}

void MixerAudioPort::set_muted(bool muted) {
  std::lock_guard lock(mixer_.state->mutex);
  mixer_.state->state.muted = muted ? 1 : 0;
}

bool MixerAudioPort::is_muted() const {
  std::lock_guard lock(mixer_.state->mutex);
  return mixer_.state->state.muted != 0;
}

void MixerAudioPort::set_music_volume(std::uint8_t volume) {
  set_volume_of(mixer_, &internal::SharedAudioState::music_volume, volume);
}

std::uint8_t MixerAudioPort::music_volume() const {
  return volume_of(mixer_, &internal::SharedAudioState::music_volume);
}

void MixerAudioPort::set_sound_volume(std::uint8_t volume) {
  set_volume_of(mixer_, &internal::SharedAudioState::sound_volume, volume);
}

std::uint8_t MixerAudioPort::sound_volume() const {
  return volume_of(mixer_, &internal::SharedAudioState::sound_volume);
}

// Unlike stop_music and stop_sound together, this also drops the last sound, so replay_sound
// returns false until another sound is installed.
void MixerAudioPort::stop_all() {
  mixer_.music_generation->fetch_add(1);
  internal::ReleasedClips old;
  {
    std::lock_guard lock(mixer_.state->mutex);
    old = internal::stop_all_voices(mixer_.state->state);
  }
  music_path_.reset();
}

void MixerAudioPort::forget_last_sound() { internal::forget_last_sound(mixer_); }

std::optional<MusicDecodeFailure> MixerAudioPort::take_music_failure() {
  std::lock_guard lock(mixer_.state->mutex);
  // Reads and clears in one locked step, so a failure is handed out once and one stored in between
  // cannot be lost.
  return std::exchange(mixer_.state->music_failure, std::nullopt);
}

// ---- RecordingAudioPort ---------------------------------------------------------------------

AudioResult<void> RecordingAudioPort::play_music(std::string path, std::vector<std::uint8_t>) {
  if (is_stop_token(path)) {
    music_path_.reset();
    commands_.emplace_back(StopMusicCmd{});
  } else {
    music_path_ = path;
    commands_.emplace_back(PlayMusicCmd{std::move(path)});
  }
  return {};
}

void RecordingAudioPort::stop_music() {
  music_path_.reset();
  commands_.emplace_back(StopMusicCmd{});
}

AudioResult<void> RecordingAudioPort::play_sound(std::string path, std::vector<std::uint8_t>,
                                                 PlayMode mode, std::int32_t count) {
  // A stop token clears the current sound but keeps `last_sound_path_`, so a replay still works
  // afterwards.
  if (is_stop_token(path)) {
    current_sound_.reset();
    commands_.emplace_back(StopSoundCmd{});
  } else {
    last_sound_path_ = path;
    current_sound_ = CurrentSound{path, mode, count};
    commands_.emplace_back(PlaySoundCmd{std::move(path), mode, count});
  }
  return {};
}

void RecordingAudioPort::stop_sound() {
  current_sound_.reset();
  commands_.emplace_back(StopSoundCmd{});
}

AudioResult<bool> RecordingAudioPort::replay_sound() {
  if (!last_sound_path_) return false;
  muted_ = 0;
  // The count of 0 has no effect on playing, as only Counted mode reads it.
  current_sound_ = CurrentSound{*last_sound_path_, PlayMode::Once, 0};
  commands_.emplace_back(ReplaySoundCmd{*last_sound_path_});
  return true;
}

void RecordingAudioPort::set_muted(bool muted) {
  muted_ = muted ? 1 : 0;
  commands_.emplace_back(SetMutedCmd{muted});
}

void RecordingAudioPort::set_music_volume(std::uint8_t volume) {
  music_volume_ = limit_volume(volume);
  // Records the limited volume, not the one asked for: a request for 200 is logged as 127.
  commands_.emplace_back(SetMusicVolumeCmd{music_volume_});
}

void RecordingAudioPort::set_sound_volume(std::uint8_t volume) {
  sound_volume_ = limit_volume(volume);
  commands_.emplace_back(SetSoundVolumeCmd{sound_volume_});
}

void RecordingAudioPort::stop_all() {
  music_path_.reset();
  last_sound_path_.reset();
  current_sound_.reset();
  commands_.emplace_back(StopAllCmd{});
}

void RecordingAudioPort::poll() {
  // Stops at the largest value instead of wrapping round to 0.
  if (poll_count_ != std::numeric_limits<std::uint64_t>::max()) ++poll_count_;
}

// ---- AudioPortFactory ------------------------------------------------------------------------

std::unique_ptr<AudioPlayer> AudioPortFactory::operator()() const& {
  // Copies the mixer, so the factory can be called again.
  if (mixer_) return std::make_unique<MixerAudioPort>(*mixer_);
  return std::make_unique<RecordingAudioPort>();
}

std::unique_ptr<AudioPlayer> AudioPortFactory::operator()() && {
  // Moves the mixer out, so a factory used this way is spent.
  if (mixer_) return std::make_unique<MixerAudioPort>(std::move(*mixer_));
  return std::make_unique<RecordingAudioPort>();
}

AudioPortFactory make_mixer_audio_port(Mixer mixer) { return AudioPortFactory(std::move(mixer)); }

AudioPortFactory make_recording_audio_port() { return AudioPortFactory(std::nullopt); }

}  // namespace mirn::audio
