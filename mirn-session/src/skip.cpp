#include "mirn/session/skip.hpp"

#include <optional>
#include <string>
#include <vector>

#include "mirn/base/saturating.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/image_ahead.hpp"
#include "mirn/session/scene_rebuild.hpp"

namespace mirn::session {

namespace {

namespace cmd = script::cmd;
using script::CommandKind;

// The audio player is polled whenever pc reaches a multiple of this, so it keeps up with queued
// work during a long skip.
constexpr std::uint64_t kPollInterval = 32;

// What the skipped scene and music commands asked for, shown and played once at the end.
struct CollectedScene {
  std::optional<std::string> background;
  std::vector<gfx::SceneSprite> sprites;  // at most kMaxSceneSprites
  // The last music met, "sound/~" for a stop: only it is read and decoded.
  std::optional<std::string> music;
};

void collect_setimg(Session& s, CollectedScene& scene, const cmd::Setimg& c) {
  std::string name = substitute_vars(s, c.path);
  if (name.empty() || name == "~") {
    scene.sprites.clear();
  } else if (scene.sprites.size() < gfx::kMaxSceneSprites) {
    scene.sprites.push_back({"foreground/" + name, c.x, c.y});
  } else {
    log_record_str(s.log_ring, DebugLevel::Warning, kTargetGraphics,
                   "Maximum number of sprites reached");
  }
}

void show_collected(Session& s, CollectedScene& collected) {
  gfx::Scene& scene = s.scene;
  if (collected.background) {
    if (*collected.background != scene.background_path) scene.bg_changed = true;
    scene.background_path = std::move(*collected.background);
    scene.bg_fade_frames = 0;
    scene.sprites.clear();
    scene.dirty = true;
  }
  for (gfx::SceneSprite& sprite : collected.sprites) {
    if (scene.sprites.size() >= gfx::kMaxSceneSprites) break;
    scene.sprites.push_back(std::move(sprite));
    scene.dirty = true;
  }
  rebuild_scene(s, true);
}

}  // namespace

std::uint32_t skip_to_choice(Session& s) {
  const bool muted = s.audio->is_muted();
  s.audio->stop_sound();
  s.audio->set_muted(true);
  s.quickread_active = true;
  s.delay = 0;

  CollectedScene collected;
  // gsetvar only changes the bank here; global.sav is written once when the skip ends.
  bool globals_changed = false;
  std::uint32_t n = 0;
  while (n < kSkipCommandLimit) {
    ++n;
    const std::uint64_t i = s.pc;
    const script::ScriptCommand& command = fetch_command(s, i);
    record_recent_op(s, i, command);
    s.pc = base::sat_add<std::uint64_t>(i, 1);
    base::sat_inc(s.step_count);
    if (s.pc % kPollInterval == 0) s.audio->poll();

    const CommandKind kind = script::kind_of(command);
    switch (kind) {
      case CommandKind::Bgload:
        collected.background =
            "background/" + substitute_vars(s, std::get<cmd::Bgload>(command).path);
        collected.sprites.clear();
        continue;
      case CommandKind::Setimg:
        collect_setimg(s, collected, std::get<cmd::Setimg>(command));
        continue;
      case CommandKind::Music:
        collected.music = "sound/" + substitute_vars(s, std::get<cmd::Music>(command).path);
        continue;
      case CommandKind::Text:
        base::sat_inc(s.text_skip);
        run_text_command(s, std::get<cmd::Text>(command), true, true);
        continue;
      case CommandKind::Gsetvar:
        if (s.resume_position) continue;  // ran before the slot just loaded was saved
        apply_assignment(s, std::get<cmd::Gsetvar>(command), true);
        globals_changed = true;
        continue;
      default:
        break;
    }
    // The command may be replaced with the program (jump, endscript, end of file): the kind
    // was read before.
    execute_command(s, command, i, true, true);
    if (kind == CommandKind::Choice || kind == CommandKind::Jump ||
        kind == CommandKind::Endscript || kind == CommandKind::Eof) {
      break;
    }
  }

  if (globals_changed) persist_global_vars(s);
  show_collected(s, collected);
  if (collected.music) resolve_and_play_music(s, *collected.music);
  s.audio->set_muted(muted);
  s.wait_for_input = false;
  s.quickread_active = false;
  reveal_all_text(s.text_pane);
  look_ahead_images(s);
  return n;
}

}  // namespace mirn::session
