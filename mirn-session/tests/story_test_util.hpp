// Helpers of the story tests: a novel folder made in the test (its files written as given, its
// category archives opened like the engine opens them, saves in a folder of their own), a
// session over it with a recording audio player, and readable forms of what the session logged
// and asked the audio player to do.
#pragma once

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirn/audio/player.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/session.hpp"
#include "mirn/vfs/archive.hpp"
#include "session_test_util.hpp"

namespace mirn::session::testing {

namespace fs = std::filesystem;

// "verbose script: Set script: script/main.scr".
inline std::string describe(const LogRecord& r) {
  return fmt::format("{} {}: {}", vfs::debug_level_word(r.level), r.target, r.message);
}

// "play_sound sound/chime.wav counted 3" and the like.
inline std::string describe(const audio::AudioCommand& c) {
  struct Visitor {
    std::string operator()(const audio::PlayMusicCmd& m) const { return "play_music " + m.path; }
    std::string operator()(const audio::StopMusicCmd&) const { return "stop_music"; }
    std::string operator()(const audio::PlaySoundCmd& p) const {
      const char* mode = p.mode == audio::PlayMode::Once      ? "once"
                         : p.mode == audio::PlayMode::Counted ? "counted"
                                                              : "loop";
      return fmt::format("play_sound {} {} {}", p.path, mode, p.count);
    }
    std::string operator()(const audio::StopSoundCmd&) const { return "stop_sound"; }
    std::string operator()(const audio::ReplaySoundCmd& r) const {
      return "replay_sound " + r.path;
    }
    std::string operator()(const audio::SetMutedCmd& m) const {
      return fmt::format("muted {}", m.muted);
    }
    std::string operator()(const audio::SetMusicVolumeCmd& v) const {
      return fmt::format("music_volume {}", v.volume);
    }
    std::string operator()(const audio::SetSoundVolumeCmd& v) const {
      return fmt::format("sound_volume {}", v.volume);
    }
    std::string operator()(const audio::StopAllCmd&) const { return "stop_all"; }
  };
  return std::visit(Visitor{}, c);
}

inline audio::RecordingAudioPort& recorder(Session& s) {
  return static_cast<audio::RecordingAudioPort&>(*s.audio);
}

// A novel's file system as the engine builds it: the folder, its category archives, the save
// folder.
inline vfs::Vfs novel_vfs(const fs::path& root, const fs::path& saves) {
  std::array<std::optional<vfs::CategoryArchive>, 4> archives;
  for (vfs::ArchiveCategory c : vfs::kArchiveCategories) {
    if (auto opened = vfs::open_novel_archive(root, c); opened && opened->has_value()) {
      archives[static_cast<std::size_t>(c)] = std::move(**opened);
    }
  }
  return vfs::Vfs(root, std::move(archives), saves);
}

// A novel folder with a separate save folder.
class NovelDir {
 public:
  NovelDir() { fs::create_directories(root()); }
  fs::path root() const { return dir_ / "novel"; }
  fs::path saves() const { return dir_ / "saves"; }

  void write(std::string_view rel, std::string_view content) const {
    write_file(root() / rel, content);
  }
  void copy_in(const fs::path& from, std::string_view rel) const {
    fs::create_directories((root() / rel).parent_path());
    fs::copy_file(from, root() / rel, fs::copy_options::overwrite_existing);
  }
  // An opaque image file of one colour (0xAABBGGRR).
  void write_png(std::string_view rel, std::uint32_t w, std::uint32_t h,
                 std::uint32_t colour) const {
    auto png = gfx::encode_png(gfx::surface_new_filled(w, h, colour));
    ASSERT_TRUE(png.has_value());
    write(rel, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  }

  vfs::Vfs make_vfs() const { return novel_vfs(root(), saves()); }

  std::unique_ptr<Session> start(const SessionConfig& config = default_config()) const {
    return create_session(make_vfs(), std::make_unique<audio::RecordingAudioPort>(), gfx::FontSet(),
                          config);
  }

  static SessionConfig default_config() {
    SessionConfig c;
    c.seed = 0;
    c.debug_level = DebugLevel::Verbose;
    c.font_size = 12;
    c.text_speed = 255;  // text shows at once
    c.sound_volume = 100;
    c.music_volume = 50;
    c.background_colour = {2, 2, 6};
    c.text_colour = {31, 31, 31};
    c.active_text_colour = {31, 28, 16};
    return c;
  }

 private:
  TempDir dir_;
};

// What a session did since a mark: its new log records and audio requests.
class Watch {
 public:
  explicit Watch(Session& s)
      : s_(s), log_mark_(s.log_ring.pushed()), audio_mark_(recorder(s).commands().size()) {}

  std::vector<std::string> log() const {
    std::vector<std::string> out;
    const std::uint64_t fresh = s_.log_ring.pushed() - log_mark_;
    const std::size_t held = s_.log_ring.size();
    for (std::size_t i = held - std::min<std::size_t>(held, fresh); i < held; ++i) {
      out.push_back(describe(s_.log_ring[i]));
    }
    return out;
  }
  std::vector<std::string> audio() const {
    std::vector<std::string> out;
    const auto& commands = recorder(s_).commands();
    for (std::size_t i = audio_mark_; i < commands.size(); ++i)
      out.push_back(describe(commands[i]));
    return out;
  }

 private:
  Session& s_;
  std::uint64_t log_mark_;
  std::size_t audio_mark_;
};

// Every log record of the session.
inline std::vector<std::string> all_log(const Session& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.log_ring.size(); ++i) out.push_back(describe(s.log_ring[i]));
  return out;
}

inline std::vector<std::string> missing(const Session& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.missing_resources.size(); ++i) {
    out.push_back(s.missing_resources[i]);
  }
  return out;
}

// The texts appended to the pane, oldest first.
inline std::vector<std::string> pane_texts(const Session& s) {
  std::vector<std::string> out;
  for (const PaneMessage& m : s.text_pane.messages) out.push_back(m.raw);
  return out;
}

inline void steps(Session& s, int n, bool silent = false) {
  for (int i = 0; i < n; ++i) step_one(s, silent);
}

inline std::optional<std::string> local_var(const Session& s, std::string_view name) {
  const auto it = s.vars.local.find(name);
  if (it == s.vars.local.end()) return std::nullopt;
  return it->second.text;
}

inline std::uint32_t pixel(const gfx::Surface& s, std::uint32_t x, std::uint32_t y) {
  return s.pixels[std::size_t{y} * s.width + x];
}

}  // namespace mirn::session::testing
