// The audio-player interface through which the story and the screens drive sound, with a
// mixer-backed implementation and one that only records what it was asked to do.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mirn/audio/decoder.hpp"
#include "mirn/audio/mixer.hpp"

namespace mirn::audio {

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  virtual std::expected<void, AudioError> play_music(std::string path,
                                                     std::vector<std::uint8_t> bytes) = 0;
  virtual void stop_music() = 0;
  virtual std::optional<std::string> current_music() const = 0;
  // mode: 0 once, 1 counted, anything else loops; count is read by mode 1 only.
  virtual std::expected<void, AudioError> play_sound(std::string path,
                                                     std::vector<std::uint8_t> bytes,
                                                     std::int32_t mode, std::int32_t count) = 0;
  virtual void stop_sound() = 0;
  virtual std::expected<bool, AudioError> replay_sound() = 0;
  virtual void set_muted(bool muted) = 0;
  virtual bool is_muted() const = 0;
  virtual void set_music_volume(std::uint8_t volume) = 0;
  virtual std::uint8_t music_volume() const = 0;
  virtual void set_sound_volume(std::uint8_t volume) = 0;
  virtual std::uint8_t sound_volume() const = 0;
  virtual void stop_all() = 0;
  virtual void poll() = 0;
  virtual void forget_last_sound() = 0;
};

// Plays through the shared two-voice mixer.
class MixerAudioPort final : public AudioPlayer {
 public:
  explicit MixerAudioPort(Mixer mixer) : mixer_(std::move(mixer)) {}
  std::expected<void, AudioError> play_music(std::string path,
                                             std::vector<std::uint8_t> bytes) override;
  void stop_music() override;
  std::optional<std::string> current_music() const override { return music_path_; }
  std::expected<void, AudioError> play_sound(std::string path, std::vector<std::uint8_t> bytes,
                                             std::int32_t mode, std::int32_t count) override;
  void stop_sound() override;
  std::expected<bool, AudioError> replay_sound() override;
  void set_muted(bool muted) override;
  bool is_muted() const override;
  void set_music_volume(std::uint8_t volume) override;
  std::uint8_t music_volume() const override;
  void set_sound_volume(std::uint8_t volume) override;
  std::uint8_t sound_volume() const override;
  void stop_all() override;
  void poll() override {}
  void forget_last_sound() override;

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
  std::int32_t mode = 0;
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
  std::int32_t mode = 0;
  std::int32_t count = 0;
  bool operator==(const CurrentSound&) const = default;
};

// Makes no sound; keeps the same logical state and records every request.
class RecordingAudioPort final : public AudioPlayer {
 public:
  std::expected<void, AudioError> play_music(std::string path,
                                             std::vector<std::uint8_t> bytes) override;
  void stop_music() override;
  std::optional<std::string> current_music() const override { return music_path_; }
  std::expected<void, AudioError> play_sound(std::string path, std::vector<std::uint8_t> bytes,
                                             std::int32_t mode, std::int32_t count) override;
  void stop_sound() override;
  std::expected<bool, AudioError> replay_sound() override;
  void set_muted(bool muted) override;
  bool is_muted() const override { return muted_ != 0; }
  void set_music_volume(std::uint8_t volume) override;
  std::uint8_t music_volume() const override { return music_volume_; }
  void set_sound_volume(std::uint8_t volume) override;
  std::uint8_t sound_volume() const override { return sound_volume_; }
  void stop_all() override;
  void poll() override;
  void forget_last_sound() override {}

  const std::vector<AudioCommand>& commands() const { return commands_; }
  const std::optional<std::string>& last_sound_path() const { return last_sound_path_; }
  const std::optional<CurrentSound>& current_sound() const { return current_sound_; }
  std::uint64_t poll_count() const { return poll_count_; }
  void set_poll_count_for_test(std::uint64_t n) { poll_count_ = n; }

 private:
  std::vector<AudioCommand> commands_;
  std::optional<std::string> music_path_;
  std::optional<std::string> last_sound_path_;
  std::optional<CurrentSound> current_sound_;
  std::uint64_t poll_count_ = 0;
  std::uint8_t muted_ = 0;
  std::uint8_t music_volume_ = 64;
  std::uint8_t sound_volume_ = 127;
};

// Factories of fresh players. The mixer one holds clones of the mixer's parts.
class MixerAudioPortFactory {
 public:
  explicit MixerAudioPortFactory(Mixer mixer) : mixer_(std::move(mixer)) {}
  std::unique_ptr<AudioPlayer> make() const { return std::make_unique<MixerAudioPort>(mixer_); }
  // The consuming variant: the factory's own clones go with the player.
  std::unique_ptr<AudioPlayer> into_player() && {
    return std::make_unique<MixerAudioPort>(std::move(mixer_));
  }

 private:
  Mixer mixer_;
};

std::unique_ptr<AudioPlayer> make_mixer_audio_port(const Mixer& mixer);
std::unique_ptr<AudioPlayer> make_recording_audio_port();

}  // namespace mirn::audio
