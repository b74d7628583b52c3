// Arbitrary bytes as a novel's script/main.scr, played for 2000 steps the way the gameplay
// screen drives the story, with keys drawn from the input: waits answered or not, transitions
// stepped or finished, delays counted down, choices moved through and answered, silent steps
// while Y is held. The novel folder lives in memory-backed storage when there is one; it holds a
// background, a sprite and a sound the script may name. After every step the session's
// positions and bounded collections must be in range.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mirn/audio/player.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/scene_rebuild.hpp"
#include "mirn/session/session.hpp"

namespace {

using namespace mirn::session;
namespace fs = std::filesystem;

constexpr int kSteps = 2000;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void write(const fs::path& p, const void* data, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Folder {
  fs::path root;
  Folder() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "mirn-fuzz-story-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
    root = tmpl;
    const auto bg = mirn::gfx::encode_png(mirn::gfx::surface_new_filled(300, 200, 0xFF804020));
    const auto sprite = mirn::gfx::encode_png(mirn::gfx::surface_new_filled(16, 24, 0xFF20C040));
    check(bg.has_value() && sprite.has_value());
    write(root / "background/bg.png", bg->data(), bg->size());
    write(root / "foreground/a.png", sprite->data(), sprite->size());
    write(root / "foreground/bad.png", "not an image", 12);
    write(root / "sound/s.wav", "RIFF", 4);
    write(root / "script/other.scr", "text other\nlabel x\ntext x\n", 25);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The keys of each step, from a generator seeded by the input.
struct Keys {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// The text commands before pc, as text_skip must count them.
std::uint32_t texts_before(const Session& s) {
  std::uint32_t n = 0;
  for (std::uint64_t i = 0; i < s.pc && i < s.program->commands.size(); ++i) {
    if (mirn::script::kind_of(s.program->commands[i]) == mirn::script::CommandKind::Text) ++n;
  }
  return n;
}

void check_session(const Session& s) {
  check(s.pc <= s.program->commands.size());
  check(s.delay >= 0);
  check(s.scene.sprites.size() <= mirn::gfx::kMaxSceneSprites);
  check(s.scene.presented.pixels.size() == 256u * 192u);
  check(s.scene.target.pixels.size() == 256u * 192u);
  check(s.log_ring.size() <= kLogRingLimit);
  check(s.recent_ops.size() <= kRecentOpsCapacity);
  check(s.missing_resources.size() <= kMissingResourcesCapacity);
  check(s.choice.options.size() <= kMaxChoiceOptions);
  if (s.choice.active) check(s.choice.selected < s.choice.options.size());
  check(s.text_pane.scroll <= text_pane_bottom(s.text_pane));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  write(folder.root / "script/main.scr", data, size);
  std::error_code ec;
  fs::remove(folder.root / "saves/global.sav", ec);

  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  Keys keys{hash};

  SessionConfig config;
  config.seed = hash;
  config.font_size = static_cast<std::uint8_t>(keys.next());
  config.text_speed = static_cast<std::uint8_t>(keys.next() % 4);
  auto s = create_session(mirn::vfs::Vfs(folder.root, {}, folder.root / "saves"),
                          std::make_unique<mirn::audio::RecordingAudioPort>(), mirn::gfx::FontSet(),
                          config);
  check_session(*s);

  for (int step = 0; step < kSteps; ++step) {
    const std::uint32_t r = keys.next();
    InputState input;
    input.pressed = static_cast<KeyMask>(r & 0x1FFF);
    input.held = static_cast<KeyMask>(input.pressed | (r >> 13 & kKeyY));
    const bool y_held = (input.held & kKeyY) != 0;

    if (s->choice.active) {
      const ChoiceAnswer answer = handle_choice_input(s->choice, input);
      if (answer.chosen) {
        check(answer.number >= 1 && answer.number <= kMaxChoiceOptions);
        set_choice_result(*s, answer.number);
      }
    } else if (s->scene.phase != mirn::gfx::TransitionPhase::Idle) {
      if (y_held) {
        mirn::gfx::finish_transition(s->scene);
      } else {
        mirn::gfx::transition_step(s->scene);
      }
    } else if (s->delay > 0) {
      s->delay = y_held ? 0 : s->delay - 1;
    } else if (s->wait_for_input && (input.pressed & (kKeyA | kKeyB)) == 0 && !y_held) {
      tick_typewriter(s->text_pane);
      handle_backlog_input(s->text_pane, input);
    } else {
      step_one(*s, y_held);
    }
    if ((r & 0xFF) == 0) refresh_choice_translation(*s);
    if ((r & 0xFFF) == 1) reset_session(*s);
    check_session(*s);
    if (step % 64 == 0) check(s->text_skip == texts_before(*s));
  }
  return 0;
}
