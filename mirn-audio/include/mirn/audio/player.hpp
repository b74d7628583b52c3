// The audio-player interface through which the story and the screens drive sound, with a
// mixer-backed implementation, one that only records what it was asked to do, and the factory
// that makes fresh players of either kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mirn/audio/error.hpp"
#include "mirn/audio/mixer.hpp"

namespace mirn::audio {

namespace internal {
struct RecordingAudioPortAccess;
}  // namespace internal

// How often a sound plays. Any other value loops as well, as the mixer reads the mode.
enum class PlayMode : std::int32_t {
  Once = 0,     // one play; the count is ignored
  Counted = 1,  // `count` plays (1 when the count is 0)
  Loop = 2,     // until stopped
};

// A music file the decode thread could not decode, kept for the player's owner to report.
struct MusicDecodeFailure {
  std::string path;
  AudioError error;
  bool operator==(const MusicDecodeFailure&) const = default;
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  [[nodiscard]] virtual AudioResult<void> play_music(std::string path,
                                                     std::vector<std::uint8_t> bytes) = 0;
  virtual void stop_music() = 0;
  virtual std::optional<std::string> current_music() const = 0;
  // `count` is read by PlayMode::Counted only.
  [[nodiscard]] virtual AudioResult<void> play_sound(std::string path,
                                                     std::vector<std::uint8_t> bytes, PlayMode mode,
                                                     std::int32_t count) = 0;
  virtual void stop_sound() = 0;
  [[nodiscard]] virtual AudioResult<bool> replay_sound() = 0;
  virtual void set_muted(bool muted) = 0;
  virtual bool is_muted() const = 0;
  virtual void set_music_volume(std::uint8_t volume) = 0;
  virtual std::uint8_t music_volume() const = 0;
  virtual void set_sound_volume(std::uint8_t volume) = 0;
  virtual std::uint8_t sound_volume() const = 0;
  virtual void stop_all() = 0;
  virtual void poll() = 0;
  virtual void forget_last_sound() = 0;
  // The newest music whose decoding failed since the last call, taken. Music decodes on its
  // own thread, so its failure cannot be the result of play_music.
  virtual std::optional<MusicDecodeFailure> take_music_failure() = 0;
};

// Plays through the shared two-voice mixer.
class MixerAudioPort final : public AudioPlayer {
 public:
  explicit MixerAudioPort(Mixer mixer) : mixer_(std::move(mixer)) {}
  [[nodiscard]] AudioResult<void> play_music(std::string path,
                                             std::vector<std::uint8_t> bytes) override;
  void stop_music() override;
  std::optional<std::string> current_music() const override { return music_path_; }
  [[nodiscard]] AudioResult<void> play_sound(std::string path, std::vector<std::uint8_t> bytes,
                                             PlayMode mode, std::int32_t count) override;
  void stop_sound() override;
  [[nodiscard]] AudioResult<bool> replay_sound() override;
  void set_muted(bool muted) override;
  bool is_muted() const override;
  void set_music_volume(std::uint8_t volume) override;
  std::uint8_t music_volume() const override;
  void set_sound_volume(std::uint8_t volume) override;
  std::uint8_t sound_volume() const override;
  void stop_all() override;
  void poll() override {}
  void forget_last_sound() override;
  std::optional<MusicDecodeFailure> take_music_failure() override;

 private:
  Mixer mixer_;
  std::optional<std::string> music_path_;
};

// One request recorded by RecordingAudioPort, variants in this order.
struct PlayMusicCmd {
  std::string path;
  bool operator==(const PlayMusicCmd&) const = default;
};
struct StopMusicCmd {
  bool operator==(const StopMusicCmd&) const = default;
};
struct PlaySoundCmd {
  std::string path;
  PlayMode mode = PlayMode::Once;
  std::int32_t count = 0;
  bool operator==(const PlaySoundCmd&) const = default;
};
struct StopSoundCmd {
  bool operator==(const StopSoundCmd&) const = default;
};
struct ReplaySoundCmd {
  std::string path;
  bool operator==(const ReplaySoundCmd&) const = default;
};
struct SetMutedCmd {
  bool muted = false;
  bool operator==(const SetMutedCmd&) const = default;
};
struct SetMusicVolumeCmd {
  std::uint8_t volume = 0;
  bool operator==(const SetMusicVolumeCmd&) const = default;
};
struct SetSoundVolumeCmd {
  std::uint8_t volume = 0;
  bool operator==(const SetSoundVolumeCmd&) const = default;
};
struct StopAllCmd {
  bool operator==(const StopAllCmd&) const = default;
};
using AudioCommand =
    std::variant<PlayMusicCmd, StopMusicCmd, PlaySoundCmd, StopSoundCmd, ReplaySoundCmd,
                 SetMutedCmd, SetMusicVolumeCmd, SetSoundVolumeCmd, StopAllCmd>;

struct CurrentSound {
  std::string path;
  PlayMode mode = PlayMode::Once;
  std::int32_t count = 0;
  bool operator==(const CurrentSound&) const = default;
};

// Makes no sound; keeps the same logical state and records every request.
class RecordingAudioPort final : public AudioPlayer {
 public:
  [[nodiscard]] AudioResult<void> play_music(std::string path,
                                             std::vector<std::uint8_t> bytes) override;
  void stop_music() override;
  std::optional<std::string> current_music() const override { return music_path_; }
  [[nodiscard]] AudioResult<void> play_sound(std::string path, std::vector<std::uint8_t> bytes,
                                             PlayMode mode, std::int32_t count) override;
  void stop_sound() override;
  [[nodiscard]] AudioResult<bool> replay_sound() override;
  void set_muted(bool muted) override;
  bool is_muted() const override { return muted_ != 0; }
  void set_music_volume(std::uint8_t volume) override;
  std::uint8_t music_volume() const override { return music_volume_; }
  void set_sound_volume(std::uint8_t volume) override;
  std::uint8_t sound_volume() const override { return sound_volume_; }
  void stop_all() override;
  void poll() override;
  void forget_last_sound() override {}
  // It decodes nothing, so nothing fails.
  std::optional<MusicDecodeFailure> take_music_failure() override { return std::nullopt; }

  const std::vector<AudioCommand>& commands() const { return commands_; }
  const std::optional<CurrentSound>& current_sound() const { return current_sound_; }
  std::uint64_t poll_count() const { return poll_count_; }

 private:
  friend internal::RecordingAudioPortAccess;
  std::vector<AudioCommand> commands_;
  std::optional<std::string> music_path_;
  std::optional<std::string> last_sound_path_;
  std::optional<CurrentSound> current_sound_;
  std::uint64_t poll_count_ = 0;
  std::uint8_t muted_ = 0;
  std::uint8_t music_volume_ = 64;
  std::uint8_t sound_volume_ = 127;
};

// Makes fresh players: each call returns a new boxed player and never fails. Made by
// make_mixer_audio_port (library mode) or make_recording_audio_port (single-novel mode).
class AudioPortFactory {
 public:
  [[nodiscard]] std::unique_ptr<AudioPlayer> operator()() const&;
  // The consuming call: the factory's own mixer clones go with the player. A consumed factory
  // is not called again.
  [[nodiscard]] std::unique_ptr<AudioPlayer> operator()() &&;

 private:
  friend AudioPortFactory make_mixer_audio_port(Mixer mixer);
  friend AudioPortFactory make_recording_audio_port();
  explicit AudioPortFactory(std::optional<Mixer> mixer) : mixer_(std::move(mixer)) {}
  std::optional<Mixer> mixer_;  // none: the factory of recording players
};

// Each call boxes a new MixerAudioPort over clones of the mixer's handles, with no music path.
[[nodiscard]] AudioPortFactory make_mixer_audio_port(Mixer mixer);
// Each call boxes a new RecordingAudioPort in its initial state.
[[nodiscard]] AudioPortFactory make_recording_audio_port();

}  // namespace mirn::audio
