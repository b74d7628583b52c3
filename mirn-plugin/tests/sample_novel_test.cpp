// The sample novel in samples/ (made by tools/make_sample_novel.sh): its scripts parse without a
// warning, use every command kind the parser produces, name only files and labels that exist,
// hold text in Latin, Japanese and Arabic that its fonts cover, every file of it decodes, the
// story plays through the session to its end on each answer of its choice without a missing
// resource, and the folder stays small enough to commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mirn/app/font_chain.hpp"
#include "mirn/audio/decoder.hpp"
#include "mirn/audio/player.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/gfx/text/font.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/script/global_sav.hpp"
#include "mirn/script/parser.hpp"
#include "mirn/script/vars.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/session.hpp"
#include "mirn/test_support/require.hpp"
#include "mirn/vfs/preferences.hpp"
#include "plugin_test_util.hpp"

namespace mirn::plugin {
namespace {

namespace fs = std::filesystem;
using script::CommandKind;
using script::ScriptProgram;
using testing::TempDir;
namespace cmd = script::cmd;

const fs::path kSamples = MIRN_SAMPLES_DIR;
// The host's fallback font for the Japanese text (scripts/setup-deps installs fonts-noto-cjk).
const fs::path kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every script of the novel, parsed, by file name.
std::map<std::string, ScriptProgram> parse_samples() {
  std::map<std::string, ScriptProgram> scripts;
  for (const auto& e : fs::directory_iterator(kSamples / "script")) {
    if (e.path().extension() == ".scr") {
      scripts[e.path().filename().string()] = script::parse_script(read_bytes(e.path()));
    }
  }
  return scripts;
}

// A sound or music name as the session resolves it: as written, then with the known extensions.
bool sound_exists(const std::string& name) {
  for (const char* ext : {"", ".mp3", ".ogg", ".aac", ".m4a", ".wav", ".raw"}) {
    if (fs::is_regular_file(kSamples / "sound" / (name + ext))) return true;
  }
  return false;
}

// The script a jump loads: the path as written under script/, else with ".scr" added.
std::string jump_target(std::string_view path) {
  std::string name(path);
  if (fs::is_regular_file(kSamples / "script" / name)) return name;
  return name + ".scr";
}

TEST(SampleNovel, ScriptsParseWithoutWarnings) {
  const auto scripts = parse_samples();
  ASSERT_TRUE(scripts.contains("main.scr"));
  for (const auto& [name, program] : scripts) {
    EXPECT_FALSE(program.commands.empty()) << name;
    for (const auto& w : program.warnings) {
      ADD_FAILURE() << name << ":" << w.line << ": " << w.message;
    }
  }
}

TEST(SampleNovel, UsesEveryCommandKindTheParserMakes) {
  std::set<CommandKind> seen;
  for (const auto& [name, program] : parse_samples()) {
    for (const auto& c : program.commands) seen.insert(script::kind_of(c));
  }
  // Eof is the session's marker past the last command; no script line makes it.
  for (int k = 0; k < static_cast<int>(CommandKind::Eof); ++k) {
    EXPECT_TRUE(seen.contains(static_cast<CommandKind>(k))) << "command kind " << k;
  }
}

TEST(SampleNovel, EveryFileAndLabelItNamesExists) {
  const auto scripts = parse_samples();
  for (const auto& [name, program] : scripts) {
    for (std::size_t i = 0; i < program.commands.size(); ++i) {
      const auto& c = program.commands[i];
      const std::string where = name + ":" + std::to_string(i + 1);
      if (const auto* b = std::get_if<cmd::Bgload>(&c)) {
        EXPECT_TRUE(fs::is_regular_file(kSamples / "background" / b->path)) << where;
      } else if (const auto* s = std::get_if<cmd::Setimg>(&c); s && s->path != "~") {
        EXPECT_TRUE(fs::is_regular_file(kSamples / "foreground" / s->path)) << where;
      } else if (const auto* so = std::get_if<cmd::Sound>(&c); so && so->path != "~") {
        EXPECT_TRUE(sound_exists(so->path)) << where;
      } else if (const auto* m = std::get_if<cmd::Music>(&c); m && m->path != "~") {
        EXPECT_TRUE(sound_exists(m->path)) << where;
      } else if (const auto* j = std::get_if<cmd::Jump>(&c)) {
        const auto target = scripts.find(jump_target(j->path()));
        ASSERT_NE(target, scripts.end()) << where << ": " << j->path();
        if (j->label()) {
          EXPECT_TRUE(target->second.labels.contains(*j->label())) << where;
        }
      } else if (const auto* g = std::get_if<cmd::Goto>(&c)) {
        EXPECT_TRUE(program.labels.contains(g->label)) << where;
      }
    }
  }
}

// The texts the story shows: its lines and the options of its choices.
std::vector<std::string> story_texts() {
  std::vector<std::string> texts;
  for (const auto& [name, program] : parse_samples()) {
    for (const auto& c : program.commands) {
      if (const auto* t = std::get_if<cmd::Text>(&c)) texts.push_back(t->mode.text);
      if (const auto* ch = std::get_if<cmd::Choice>(&c)) {
        texts.insert(texts.end(), ch->options.begin(), ch->options.end());
      }
    }
  }
  return texts;
}

// Every variable a line of the story shows is one the story sets, read the way the engine reads
// a reference: "$name" runs to the next blank or line end, so "$route." would name "route." and
// show nothing. Each variable the scripts set (setvar, gsetvar, random, and "selected" after a
// choice) holds one marker character; every reference of a text must turn into one marker.
TEST(SampleNovel, EveryVariableItShowsIsOneItSets) {
  constexpr char kMarker = '\x01';
  const script::VarValue marked{std::string(1, kMarker), 0, script::VarKind::Str};
  script::ScriptVars vars;
  vars.local["selected"] = marked;
  for (const auto& [name, program] : parse_samples()) {
    for (const auto& c : program.commands) {
      if (const auto* s = std::get_if<cmd::Setvar>(&c)) vars.local[std::string(s->name())] = marked;
      if (const auto* g = std::get_if<cmd::Gsetvar>(&c)) {
        vars.global[std::string(g->name())] = marked;
      }
      if (const auto* r = std::get_if<cmd::Random>(&c)) vars.local[r->name] = marked;
    }
  }
  int references = 0;
  for (const std::string& text : story_texts()) {
    // Each '$' but the pairs "$$" (one '$' shown) opens a reference.
    std::size_t wanted = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '$') continue;
      if (i + 1 < text.size() && text[i + 1] == '$') {
        ++i;
      } else {
        ++wanted;
      }
    }
    const std::string shown = script::interpolate_vars(vars, text);
    EXPECT_EQ(static_cast<std::size_t>(std::count(shown.begin(), shown.end(), kMarker)), wanted)
        << "a reference names no variable the story sets (punctuation after $name belongs to "
           "the name; write {$name}): "
        << text;
    references += static_cast<int>(wanted);
  }
  EXPECT_GE(references, 3);
}

std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> cps;
  base::decode_utf8_all(text, cps);
  return cps;
}

TEST(SampleNovel, ShowsLatinJapaneseAndArabicText) {
  bool latin = false, japanese = false, arabic = false;
  for (const std::string& text : story_texts()) {
    for (char32_t cp : code_points(text)) {
      latin |= (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z');
      japanese |= cp >= 0x3040 && cp <= 0x30FF;  // kana
      arabic |= cp >= 0x0600 && cp <= 0x06FF;
    }
  }
  EXPECT_TRUE(latin);
  EXPECT_TRUE(japanese);
  EXPECT_TRUE(arabic);
  int choices = 0;
  for (const auto& [name, program] : parse_samples()) {
    for (const auto& c : program.commands) {
      if (const auto* ch = std::get_if<cmd::Choice>(&c)) {
        ++choices;
        EXPECT_GE(ch->options.size(), 2u);
      }
    }
  }
  EXPECT_EQ(choices, 1);
}

TEST(SampleNovel, IsASmallSingleNovel) {
  EXPECT_TRUE(fs::is_regular_file(kSamples / "info.txt"));
  EXPECT_TRUE(fs::is_regular_file(kSamples / "script" / "main.scr"));
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(kSamples)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  EXPECT_LT(total, 2u << 20);
}

// Every image and sound of the folder decodes, and its font parses.
TEST(SampleNovel, EveryAssetDecodes) {
  int images = 0, sounds = 0;
  for (const char* folder : {"background", "foreground"}) {
    for (const auto& e : fs::directory_iterator(kSamples / folder)) {
      const auto image = gfx::decode_image(e.path().filename().string(), read_bytes(e.path()));
      ASSERT_TRUE(image.has_value()) << e.path() << ": " << image.error().message();
      EXPECT_GT(image->width, 0u);
      ++images;
    }
  }
  for (const auto& e : fs::directory_iterator(kSamples / "sound")) {
    const auto clip = audio::decode_audio(e.path().filename().string(), read_bytes(e.path()));
    ASSERT_TRUE(clip.has_value()) << e.path() << ": " << clip.error().message();
    EXPECT_GE((*clip)->samples.size(), std::size_t{(*clip)->sample_rate} / 4) << e.path();
    ++sounds;
  }
  EXPECT_EQ(images, 5);
  EXPECT_EQ(sounds, 4);
  const auto font = gfx::parse_font_face(read_bytes(kSamples / "default.ttf"));
  ASSERT_TRUE(font.has_value());
}

// The novel's own font (default.ttf, first in its font chain) draws the Latin and the Arabic
// text; with the host's CJK fallback font after it, every character the story shows has a glyph.
TEST(SampleNovel, ItsFontChainCoversEveryCharacter) {
  MIRN_REQUIRE_FILES(kCjkFont);
  const std::vector<fs::path> fallback = {kCjkFont};
  app::SkinSources sources;
  sources.game_root = kSamples;
  sources.fallback_font_files = fallback;
  const gfx::FontSet fonts = app::load_novel_fonts(vfs::Vfs(kSamples), sources);
  ASSERT_EQ(fonts.entry_count(), 2u);
  const gfx::FontRef own = fonts.entry_font(0);
  ASSERT_NE(own, nullptr);
  for (char32_t c : {U'A', U'z', U'\u2014', U'\u0627', U'\uFE8E' /* alef, final form */}) {
    EXPECT_TRUE(own->glyph_index(c).has_value()) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_FALSE(own->glyph_index(U'\u3053').has_value()) << "kana come from the fallback";

  for (const std::string& text : story_texts()) {
    for (char32_t cp : code_points(text)) {
      if (cp == U' ') continue;
      bool found = false;
      for (std::size_t i = 0; i < fonts.entry_count() && !found; ++i) {
        const gfx::FontRef f = fonts.entry_font(i);
        found = f != nullptr && f->glyph_index(cp).has_value();
      }
      EXPECT_TRUE(found) << "no glyph for U+" << std::hex << static_cast<std::uint32_t>(cp)
                         << " in: " << text;
    }
  }
}

// ---- the story played through the session ----------------------------------------------------

std::vector<std::string> problems(const session::Session& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.log_ring.size(); ++i) {
    const session::LogRecord& r = s.log_ring[i];
    if (r.level != vfs::DebugLevel::Verbose) {
      out.push_back(std::string(vfs::debug_level_word(r.level)) + " " + std::string(r.target) +
                    ": " + r.message);
    }
  }
  return out;
}

struct Played {
  std::set<std::string> sounds;  // every file the story asked the audio player to play
  std::string route;             // the local variable route when the finale begins
  std::vector<std::string> finale_texts;
};

// Plays from the start until endscript has sent the story back to its main script, answering
// the choice with option `answer`: each step advances a running transition, counts a delay down
// or runs the next command, as the gameplay screen does.
Played play_story(session::Session& s, std::uint64_t answer) {
  Played played;
  bool answered = false, in_finale = false;
  for (int guard = 0; guard < 20000; ++guard) {
    if (s.choice.active) {
      EXPECT_FALSE(answered) << "a second choice";
      for (std::uint64_t i = 1; i < answer; ++i) {
        (void)session::handle_choice_input(
            s.choice, session::InputState{false, 0, 0, session::kKeyDown, session::kKeyDown, 0});
      }
      const session::ChoiceAnswer a = session::handle_choice_input(
          s.choice, session::InputState{false, 0, 0, session::kKeyA, session::kKeyA, 0});
      EXPECT_TRUE(a.chosen);
      EXPECT_EQ(a.number, answer);
      session::set_choice_result(s, a.number);
      answered = true;
      continue;
    }
    if (gfx::transition_step(s.scene)) continue;
    if (s.delay > 0) {
      --s.delay;
      continue;
    }
    session::step_one(s, false);
    if (!in_finale && s.script_name == "script/finale.scr") {
      in_finale = true;
      const auto it = s.vars.local.find("route");
      if (it != s.vars.local.end()) played.route = it->second.text;
    }
    if (in_finale && s.script_name == "script/main.scr") break;
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(in_finale && s.script_name == "script/main.scr") << "the story did not end";
  for (const session::PaneMessage& m : s.text_pane.messages) played.finale_texts.push_back(m.raw);
  for (const auto& c : static_cast<audio::RecordingAudioPort&>(*s.audio).commands()) {
    if (const auto* m = std::get_if<audio::PlayMusicCmd>(&c)) played.sounds.insert(m->path);
    if (const auto* p = std::get_if<audio::PlaySoundCmd>(&c)) played.sounds.insert(p->path);
  }
  return played;
}

struct RouteCase {
  std::uint64_t answer;
  const char* route;
  std::set<std::string> sounds;
  friend void PrintTo(const RouteCase& rc, std::ostream* os) { *os << "answer " << rc.answer; }
};

class SampleStory : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SampleStory, PlaysToItsEndWithoutAMissingResource) {
  const RouteCase& rc = GetParam();
  TempDir saves;
  session::SessionConfig config;
  config.debug_level = vfs::DebugLevel::Verbose;
  config.text_speed = 255;
  std::unique_ptr<session::Session> s = session::create_session(
      vfs::Vfs(kSamples, {}, saves.path()), std::make_unique<audio::RecordingAudioPort>(),
      gfx::FontSet(), config);
  const Played played = play_story(*s, rc.answer);

  EXPECT_EQ(problems(*s), std::vector<std::string>{});
  EXPECT_EQ(s->missing_resources.size(), 0u) << s->missing_resources.back();
  EXPECT_EQ(played.route, rc.route);
  EXPECT_EQ(played.finale_texts, std::vector<std::string>{"おしまい — النهاية — The end."});
  EXPECT_EQ(played.sounds, rc.sounds);
  for (const std::string& path : played.sounds) {
    const auto clip = audio::decode_audio(path, read_bytes(kSamples / path));
    EXPECT_TRUE(clip.has_value()) << path;
  }

  // The global counter outlives the story in global.sav.
  std::ifstream in(saves.path() / "global.sav", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto global = script::read_global_sav(text);
  ASSERT_TRUE(global.has_value());
  ASSERT_TRUE(global->contains("plays"));
  EXPECT_EQ(global->at("plays").text, "1");
}

INSTANTIATE_TEST_SUITE_P(
    EachAnswer, SampleStory,
    ::testing::Values(
        RouteCase{1, "1 done", {"sound/theme.ogg", "sound/chime.wav", "sound/night.mp3"}},
        RouteCase{2, "2 done", {"sound/theme.ogg", "sound/chime.wav", "sound/waves.mp3"}},
        RouteCase{3, "3 done", {"sound/theme.ogg", "sound/chime.wav", "sound/night.mp3"}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) {
      return "Answer" + std::to_string(info.param.answer);
    });

}  // namespace
}  // namespace mirn::plugin
