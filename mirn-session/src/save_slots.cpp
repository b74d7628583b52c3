#include "mirn/session/save_slots.hpp"

#include <fmt/format.h>

#include <span>
#include <string_view>
#include <utility>

#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/script/save.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/scene_rebuild.hpp"
#include "mirn/session/session.hpp"

namespace mirn::session {

namespace {

namespace cmd = script::cmd;

// The most the listing reads of a save: a whole save of this size or less is read as a load
// reads it; of a larger one, the date must lie within it.
constexpr std::size_t kSlotHeadBytes = 65536;

std::string sav_path(std::uint64_t slot) { return fmt::format("save/save{:02}.sav", slot); }
std::string img_path(std::uint64_t slot) { return fmt::format("save/save{:02}.img", slot); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

script::SaveData make_save_data(const Session& s, const LocalDateTime& now) {
  script::SaveData data;
  data.file = s.script_name;
  // The number of lines a load replays before it reaches the save's line or choice again:
  // a line is shown once more, a choice comes after the lines before it.
  if (s.resume_position) {
    data.position = *s.resume_position;
  } else if (s.choice.active) {
    data.position = s.text_skip;
  } else {
    data.position = s.text_skip == 0 ? 0 : s.text_skip - 1;
  }
  data.date =
      fmt::format("{:02}:{:02} {}/{:02}/{:02}", now.hour, now.minute, now.year, now.month, now.day);
  data.variables = s.vars.local;
  script::SaveState state;
  state.music = s.audio->current_music();
  if (!s.scene.background_path.empty()) state.background = s.scene.background_path;
  state.sprites.reserve(s.scene.sprites.size());
  for (const gfx::SceneSprite& sprite : s.scene.sprites) {
    state.sprites.push_back({sprite.path, sprite.x, sprite.y});
  }
  data.state = std::move(state);
  return data;
}

// The slot's save read and parsed. Read failures keep the storage error.
struct ReadSave {
  std::expected<script::SaveData, script::ScriptError> parsed;
};

std::expected<ReadSave, vfs::VfsError> read_save(const Session& s, std::uint64_t slot) {
  auto bytes = vfs::vfs_read(s.vfs, sav_path(slot));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return ReadSave{script::read_save_xml(base::to_valid_utf8(raw))};
}

SlotFileReader vfs_reader(const Session& s) {
  return [&s](std::string_view path, std::size_t max_bytes) {
    return vfs::vfs_read_head(s.vfs, path, max_bytes);
  };
}

// Replays the first `position` text commands of the freshly loaded script, silently and
// without their scene rebuilds; every other command is passed over.
void replay_text(Session& s, std::uint32_t position) {
  while (s.text_skip < position) {
    const script::ScriptCommand& command = fetch_command(s, s.pc);
    s.pc = base::sat_add<std::uint64_t>(s.pc, 1);
    if (const auto* text = std::get_if<cmd::Text>(&command)) {
      base::sat_inc(s.text_skip);
      run_text_command(s, *text, true, true);
    } else if (std::holds_alternative<cmd::Eof>(command)) {
      return;
    }
  }
}

void restore_state(Session& s, const script::SaveState& state) {
  gfx::Scene& scene = s.scene;
  if (state.background && !state.background->empty()) {
    if (*state.background != scene.background_path) scene.bg_changed = true;
    scene.background_path = *state.background;
    scene.bg_fade_frames = 0;
    scene.sprites.clear();
    scene.dirty = true;
  }
  for (const script::SpriteState& sprite : state.sprites) {
    if (scene.sprites.size() >= gfx::kMaxSceneSprites) break;
    scene.sprites.push_back({sprite.path, sprite.x, sprite.y});
    scene.dirty = true;
  }
  rebuild_scene(s, true);
  if (state.music && !state.music->empty()) resolve_and_play_music(s, *state.music);
}

}  // namespace

std::expected<void, EngineError> save_slot(Session& s, std::uint64_t slot,
                                           const LocalDateTime& now) {
  if (slot >= kSaveSlotCount) return std::unexpected(EngineError::invalid_save_slot(slot));
  if (s.script_name.empty()) {
    return std::unexpected(EngineError::missing_script_file("current script filename is empty"));
  }
  const std::string xml = script::write_save_xml(make_save_data(s, now));
  // Everything that can fail without touching the slot comes first, so such a failure leaves
  // the old slot whole.
  auto thumbnail = gfx::encode_thumbnail_bgr555(s.scene.presented);
  if (!thumbnail) return std::unexpected(EngineError::graphics(std::move(thumbnail.error())));

  const std::string sav = sav_path(slot);
  // The old save is kept in memory so that a thumbnail that cannot be written does not leave a
  // new save beside the old slot's thumbnail.
  auto old_save = vfs::vfs_read(s.vfs, sav);
  if (auto written = vfs::vfs_write(s.vfs, sav, as_bytes(xml)); !written) {
    return std::unexpected(EngineError::vfs(std::move(written.error())));
  }
  if (auto written = vfs::vfs_write(s.vfs, img_path(slot), *thumbnail); !written) {
    if (old_save) {
      if (auto restored = vfs::vfs_write(s.vfs, sav, *old_save); !restored) {
        log_record(s.log_ring, DebugLevel::Error, kTargetCore,
                   fmt::format("Failed to restore {}: {}", sav, restored.error().message()));
      }
    }
    return std::unexpected(EngineError::vfs(std::move(written.error())));
  }
  s.save_generation.fetch_add(1);
  log_record(s.log_ring, DebugLevel::Message, kTargetCore,
             fmt::format("Save to slot ({:02}) successful", slot));
  return {};
}

std::expected<void, EngineError> load_slot(Session& s, std::uint64_t slot) {
  if (slot >= kSaveSlotCount) return std::unexpected(EngineError::invalid_save_slot(slot));
  auto read = read_save(s, slot);
  if (!read) {
    log_record(s.log_ring, DebugLevel::Error, kTargetCore,
               fmt::format("Error loading savefile \"{}\". File not found.", sav_path(slot)));
    return std::unexpected(EngineError::save_slot_not_found(slot));
  }
  if (!read->parsed) return std::unexpected(EngineError::script(std::move(read->parsed.error())));
  script::SaveData& save = *read->parsed;
  // A novel updated after the save may have lost the script: the running story must not be
  // wiped for a load that cannot take place.
  if (!vfs::vfs_exists(s.vfs, save.file)) {
    log_record(s.log_ring, DebugLevel::Error, kTargetScript,
               fmt::format("Unable to open script file: {}", save.file));
    return std::unexpected(EngineError::missing_script_file(save.file));
  }

  reset_session(s);
  s.vars.local = std::move(save.variables);
  load_script(s, save.file);
  replay_text(s, save.position);
  if (save.state) restore_state(s, *save.state);
  s.resume_position = save.position;
  look_ahead_images(s);
  return {};
}

SaveSlotInfo read_slot_info(std::uint64_t slot, const SlotFileReader& read) {
  SaveSlotInfo info;
  info.slot = static_cast<std::uint16_t>(slot);
  auto head = read(sav_path(slot), kSlotHeadBytes);
  if (!head) return info;
  info.used = true;
  const std::string_view raw(reinterpret_cast<const char*>(head->bytes.data()), head->bytes.size());
  const std::string text = base::to_valid_utf8(raw);
  if (head->whole) {
    if (auto parsed = script::read_save_xml(text)) info.date = std::move(parsed->date);
  } else if (auto date = script::read_save_date_head(text, kMaxListedDateBytes)) {
    info.date = std::move(*date);
  }
  info.date.resize(base::utf8_cut(info.date, kMaxListedDateBytes));
  // One byte more than a thumbnail tells a file of another length.
  auto bytes = read(img_path(slot), gfx::kThumbnailBytes + 1);
  if (bytes && bytes->whole && bytes->bytes.size() == gfx::kThumbnailBytes) {
    auto image = gfx::decode_dta(bytes->bytes, std::nullopt, 64, 48, gfx::DtaFormat::Bgr555);
    if (image) info.thumbnail = std::move(*image);
  }
  return info;
}

SaveSlotInfo read_slot_info(const Session& s, std::uint64_t slot) {
  return read_slot_info(slot, vfs_reader(s));
}

std::vector<SaveSlotInfo> list_save_slots(const SlotFileReader& read) {
  std::vector<SaveSlotInfo> slots;
  slots.reserve(kSaveSlotCount);
  for (std::uint64_t i = 0; i < kSaveSlotCount; ++i) slots.push_back(read_slot_info(i, read));
  return slots;
}

std::vector<SaveSlotInfo> list_save_slots(const Session& session) {
  return list_save_slots(vfs_reader(session));
}

}  // namespace mirn::session
