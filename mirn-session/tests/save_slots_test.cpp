#include "mirn/session/save_slots.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/script/global_sav.hpp"
#include "mirn/script/save.hpp"
#include "mirn/test_support/require.hpp"
#include "story_test_util.hpp"

namespace mirn::session {
namespace {

using namespace testing;
using ::testing::ElementsAre;

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFFFF0000;
constexpr std::uint32_t kGrey = 0xFF808080;

// Two scripts with music, backgrounds, sprites, variables and 19 numbered lines; the second is
// reached by a jump after line 9.
void write_story(const NovelDir& novel) {
  novel.write_png("background/room.png", 256, 192, kBlue);
  novel.write_png("background/street.png", 256, 192, kGrey);
  novel.write_png("foreground/red.png", 40, 40, kRed);
  novel.write_png("foreground/green.png", 30, 60, kGreen);
  novel.write("sound/theme.ogg", "OggS");
  novel.write("sound/rain.ogg", "OggS");
  novel.write("sound/chime.wav", "RIFF");
  novel.write("script/main.scr",
              "music theme\n"
              "bgload room\n"
              "setvar who = \"Aiko\"\n"
              "text line 1, $who\n"
              "setimg red 10 20\n"
              "text line 2\n"
              "bgload street\n"
              "setimg red 0 0\n"
              "setimg green 100 50\n"
              "text line 3\n"
              "music rain\n"
              "text line 4\n"
              "setimg ~\n"
              "setimg green -20 150\n"
              "text line 5\n"
              "sound chime\n"
              "text line 6\n"
              "setvar n = 6\n"
              "text line 7 $n\n"
              "bgload room\n"
              "text line 8\n"
              "text line 9\n"
              "jump two.scr\n");
  novel.write("script/two.scr",
              "setimg red 30 30\n"
              "text line 10\n"
              "text line 11\n"
              "setimg green 200 100\n"
              "text line 12\n"
              "text line 13\n"
              "music ~\n"
              "text line 14\n"
              "bgload street\n"
              "text line 15\n"
              "text line 16\n"
              "setimg red 216 152\n"
              "text line 17\n"
              "text line 18\n"
              "text line 19\n");
}

// Plays like the gameplay screen until the pane holds `lines` lines, then lets the running
// transition end.
void play_until(Session& s, std::size_t lines) {
  for (int guard = 0; s.text_pane.messages.size() < lines && guard < 1000; ++guard) {
    if (gfx::transition_step(s.scene)) continue;
    step_one(s, false);
  }
  gfx::finish_transition(s.scene);
}

// Texts of every kind the variables of a save must keep.
const char* const kAwkward[] = {
    "",
    " spaced ",
    "line\nbreak",
    "cr\rcrlf\r\n",
    "\ttab",
    "\"q\" 'a'",
    "A & B &amp; <x/>",
    "]]> --> &#65;",
    "back\\slash",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",          // Japanese
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 abc",  // Arabic and Latin
    "\xF0\x9F\x98\x80",                              // outside the BMP
};

// The visible state of a session.
struct Visible {
  std::string script;
  std::uint32_t text_skip = 0;
  script::VariableBank locals;
  std::string background;
  std::vector<std::tuple<std::string, int, int>> sprites;
  std::optional<std::string> music;
  gfx::Surface screen;
  std::optional<std::string> last_line;
};

Visible visible(const Session& s) {
  Visible v{s.script_name,           s.text_skip, s.vars.local,
            s.scene.background_path, {},          s.audio->current_music(),
            s.scene.presented,       std::nullopt};
  for (const gfx::SceneSprite& sp : s.scene.sprites) v.sprites.emplace_back(sp.path, sp.x, sp.y);
  if (!s.text_pane.messages.empty()) v.last_line = s.text_pane.messages.back().raw;
  return v;
}

script::SaveData save_data(std::string file, std::uint32_t position,
                           std::optional<script::SaveState> state = std::nullopt) {
  script::SaveData data;
  data.file = std::move(file);
  data.position = position;
  data.state = std::move(state);
  return data;
}

LocalDateTime date_of(std::uint8_t slot) {
  return {2025,
          static_cast<std::uint8_t>(1 + slot % 12),
          static_cast<std::uint8_t>(1 + slot),
          static_cast<std::uint8_t>(slot),
          static_cast<std::uint8_t>(3 * slot),
          59};
}

void require_xmllint() { MIRN_REQUIRE_TOOL("xmllint"); }

TEST(SaveSlots, RoundTripEverySlot) {
  require_xmllint();
  NovelDir novel;
  write_story(novel);
  std::vector<Visible> saved;
  for (std::uint8_t slot = 0; slot < kSaveSlotCount; ++slot) {
    auto s = novel.start();
    // Slot 0 is saved before any command ran; slot k after line k.
    play_until(*s, slot);
    for (std::size_t i = 0; i < std::size(kAwkward); ++i) {
      if ((i + slot) % 3 == 0) continue;
      s->vars.local[kAwkward[(i + slot) % std::size(kAwkward)] + std::to_string(i)] =
          script::value_from_typed_text(script::VarKind::Str, kAwkward[i]);
    }
    s->vars.local["negative"] = script::value_from_typed_text(script::VarKind::Int, "-2147483648");
    const std::uint64_t generation = s->save_generation;
    ASSERT_TRUE(save_slot(*s, slot, date_of(slot)).has_value()) << int{slot};
    EXPECT_EQ(s->save_generation, generation + 1);
    EXPECT_EQ(describe(s->log_ring[s->log_ring.size() - 1]),
              fmt::format("message core: Save to slot ({:02}) successful", slot));
    saved.push_back(visible(*s));

    // The file is well-formed XML, and the script library reads back what was on screen.
    const fs::path file = novel.saves() / fmt::format("save{:02}.sav", slot);
    EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0);
    auto data = script::read_save_xml(read_file(file));
    ASSERT_TRUE(data.has_value()) << data.error().message();
    const Visible& v = saved.back();
    EXPECT_EQ(data->file, v.script);
    EXPECT_EQ(data->position, v.text_skip == 0 ? 0u : v.text_skip - 1);
    EXPECT_EQ(data->date,
              fmt::format("{:02}:{:02} 2025/{:02}/{:02}", slot, 3 * slot, 1 + slot % 12, 1 + slot));
    EXPECT_EQ(data->variables, v.locals);
    ASSERT_TRUE(data->state.has_value());
    EXPECT_EQ(data->state->music, v.music);
    EXPECT_EQ(data->state->background.value_or(""), v.background);
    ASSERT_EQ(data->state->sprites.size(), v.sprites.size());
  }
  EXPECT_EQ(saved[3].sprites, (std::vector<std::tuple<std::string, int, int>>{
                                  {"foreground/red", 0, 0}, {"foreground/green", 100, 50}}));
  EXPECT_EQ(saved[12].script, "script/two.scr");
  EXPECT_EQ(saved[4].music, "sound/rain.ogg");

  // One session loads every slot, in an order unlike the saving one.
  auto s = novel.start();
  play_until(*s, 5);
  for (int i = kSaveSlotCount - 1; i >= 0; --i) {
    const int slot = (i * 7) % static_cast<int>(kSaveSlotCount);
    const Visible& want = saved[static_cast<std::size_t>(slot)];
    ASSERT_TRUE(load_slot(*s, static_cast<std::uint64_t>(slot)).has_value()) << slot;
    Visible got = visible(*s);
    EXPECT_EQ(got.script, want.script) << slot;
    EXPECT_EQ(got.locals, want.locals) << slot;
    EXPECT_EQ(got.background, want.background) << slot;
    EXPECT_EQ(got.sprites, want.sprites) << slot;
    EXPECT_EQ(got.music, want.music) << slot;
    EXPECT_EQ(s->scene.phase, gfx::TransitionPhase::Idle) << slot;
    EXPECT_EQ(first_difference(got.screen, want.screen), "") << slot;
    // Play resumes after the line before the saved one: the saved line is shown again.
    EXPECT_EQ(got.text_skip, want.text_skip == 0 ? 0u : want.text_skip - 1) << slot;
    if (slot == 0) continue;
    for (int guard = 0; s->text_skip < want.text_skip && guard < 10; ++guard) step_one(*s, false);
    gfx::finish_transition(s->scene);
    got = visible(*s);
    EXPECT_EQ(got.text_skip, want.text_skip) << slot;
    EXPECT_EQ(got.last_line, want.last_line) << slot;
    EXPECT_EQ(first_difference(got.screen, want.screen), "") << slot;
  }

  const std::vector<SaveSlotInfo> slots = list_save_slots(*s);
  ASSERT_EQ(slots.size(), kSaveSlotCount);
  for (std::uint8_t slot = 0; slot < kSaveSlotCount; ++slot) {
    EXPECT_EQ(slots[slot].slot, slot);
    EXPECT_TRUE(slots[slot].used);
    EXPECT_EQ(slots[slot].date,
              fmt::format("{:02}:{:02} 2025/{:02}/{:02}", slot, 3 * slot, 1 + slot % 12, 1 + slot));
    EXPECT_TRUE(slots[slot].thumbnail.has_value());
  }
}

TEST(SaveSlots, LoadReplaysOnlyTextCommands) {
  NovelDir novel;
  write_story(novel);
  auto s = novel.start();
  play_until(*s, 7);
  ASSERT_TRUE(save_slot(*s, 2, date_of(2)).has_value());
  auto other = novel.start();
  const std::uint64_t steps_before = other->step_count;
  Watch w(*other);
  ASSERT_TRUE(load_slot(*other, 2).has_value());
  // Lines 1 to 6 are the backlog; line 7's variable comes from the save, not from a replayed
  // setvar; the sound command was passed over and the saved music started once.
  EXPECT_THAT(pane_texts(*other),
              ElementsAre("line 1, Aiko", "line 2", "line 3", "line 4", "line 5", "line 6"));
  EXPECT_EQ(local_var(*other, "n"), "6");
  EXPECT_EQ(other->step_count, steps_before);
  EXPECT_EQ(other->recent_ops.size(), 0u);
  EXPECT_THAT(w.audio(), ElementsAre("stop_all", "play_music sound/rain.ogg"));
  EXPECT_EQ(other->shown_line, "line 6");
}

// Plays until the pane holds `lines` lines or, with 0, until a choice is open.
void reach(Session& s, std::size_t lines) {
  if (lines > 0) return play_until(s, lines);
  for (int guard = 0; !s.choice.active && guard < 1000; ++guard) {
    if (!gfx::transition_step(s.scene)) step_one(s, false);
  }
  gfx::finish_transition(s.scene);
}

// Answers an open choice with its first option, then plays to the next line; that line.
std::string play_on(Session& s) {
  if (s.choice.active) {
    const ChoiceAnswer answer = handle_choice_input(s.choice, keys_pressed(kKeyA));
    if (answer.chosen) set_choice_result(s, answer.number);
  }
  play_until(s, s.text_pane.messages.size() + 1);
  return pane_texts(s).back();
}

// After a save and a load the story reaches the saved line or choice with the variables it had
// at the save, and goes on as it would have; a save made there, or before the story moved
// after the load, is the same save again.
TEST(SaveSlots, LoadRunsNoVariableChangeTwice) {
  struct Case {
    const char* name;
    const char* script;
    std::size_t lines;  // the save is made while the pane holds this many lines; 0: at the choice
  };
  const Case cases[] = {
      {"setvar", "setvar hp = 10\ntext one\nsetvar hp + 5\ntext HP is $hp now\ntext $hp\n", 2},
      {"gsetvar", "gsetvar g = 10\ntext one\ngsetvar g + 5\ntext G is $g now\ntext $g\n", 2},
      {"random",
       "random r 1 1000000000\ntext one\nrandom r 1 1000000000\ntext R is $r now\n"
       "text $r\n",
       2},
      {"at a choice",
       "setvar n = 1\ntext zero\ntext pick\nsetvar n + 1\nchoice Yes|No\ntext n is $n\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NovelDir novel;
    novel.write("script/main.scr", c.script);
    auto s = novel.start();
    reach(*s, c.lines);
    ASSERT_TRUE(save_slot(*s, 0, date_of(0)).has_value());
    const std::string saved = read_file(novel.saves() / "save00.sav");
    const std::vector<std::string> shown = pane_texts(*s);
    const script::ScriptVars vars = s->vars;
    const std::string next = play_on(*s);

    auto t = novel.start();
    for (const std::uint64_t slot : {0, 1}) {
      ASSERT_TRUE(load_slot(*t, slot).has_value());
      ASSERT_TRUE(save_slot(*t, 1, date_of(0)).has_value());
      EXPECT_EQ(read_file(novel.saves() / "save01.sav"), saved)
          << "saved again after load " << slot;
    }
    ASSERT_TRUE(load_slot(*t, 0).has_value());
    const std::uint64_t rng = t->rng_state;
    reach(*t, c.lines);
    EXPECT_EQ(pane_texts(*t).back(), shown.back());
    EXPECT_EQ(t->choice.active, c.lines == 0);
    EXPECT_EQ(t->vars.local, vars.local);
    EXPECT_EQ(t->vars.global, vars.global);
    EXPECT_EQ(script::read_global_sav(read_file(novel.saves() / "global.sav"))
                  .value_or(script::VariableBank{}),
              vars.global);
    EXPECT_EQ(t->rng_state, rng);
    ASSERT_TRUE(save_slot(*t, 2, date_of(0)).has_value());
    EXPECT_EQ(read_file(novel.saves() / "save02.sav"), saved);
    EXPECT_EQ(play_on(*t), next);
  }
}

TEST(SaveSlots, ThumbnailIsTheTopScreenShrunk) {
  NovelDir novel;
  novel.write_png("background/room.png", 256, 192, kBlue);
  novel.write_png("foreground/red.png", 128, 96, kRed);
  novel.write("script/main.scr", "bgload room\nsetimg red 128 96\ntext hello\n");
  auto s = novel.start();
  play_until(*s, 1);
  ASSERT_TRUE(save_slot(*s, 9, date_of(9)).has_value());
  EXPECT_EQ(read_file(novel.saves() / "save09.img").size(), gfx::kThumbnailBytes);
  const SaveSlotInfo info = read_slot_info(*s, 9);
  ASSERT_TRUE(info.thumbnail.has_value());
  ASSERT_EQ(info.thumbnail->width, 64u);
  ASSERT_EQ(info.thumbnail->height, 48u);
  // The sprite covers the bottom-right quarter of the screen, the background the rest.
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint32_t want = (x >= 32 && y >= 24) ? kRed : kBlue;
      ASSERT_EQ(pixel(*info.thumbnail, x, y) | 0xFF000000u, want) << x << "," << y;
    }
  }
}

TEST(SaveSlots, SaveFailures) {
  NovelDir novel;
  write_story(novel);
  auto s = novel.start();
  play_until(*s, 3);
  const LocalDateTime now = date_of(1);
  EXPECT_EQ(save_slot(*s, 18, now).error().message(), "Invalid save slot 18 (must be 0..18)");
  EXPECT_EQ(load_slot(*s, 18).error().message(), "Invalid save slot 18 (must be 0..18)");

  ASSERT_TRUE(save_slot(*s, 1, now).has_value());
  const std::string old_sav = read_file(novel.saves() / "save01.sav");
  const std::string old_img = read_file(novel.saves() / "save01.img");
  play_until(*s, 6);
  const std::uint64_t generation = s->save_generation;

  // A thumbnail that cannot be encoded fails before anything is written.
  gfx::Surface presented = std::move(s->scene.presented);
  s->scene.presented = gfx::Surface{};
  auto failed = save_slot(*s, 1, now);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), EngineErrorKind::Graphics);
  EXPECT_EQ(read_file(novel.saves() / "save01.sav"), old_sav);
  EXPECT_EQ(read_file(novel.saves() / "save01.img"), old_img);
  s->scene.presented = std::move(presented);

  // A thumbnail that cannot be written leaves the old save in place.
  fs::remove(novel.saves() / "save01.img");
  fs::create_directories(novel.saves() / "save01.img");
  failed = save_slot(*s, 1, now);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), EngineErrorKind::Vfs);
  EXPECT_EQ(read_file(novel.saves() / "save01.sav"), old_sav);
  EXPECT_EQ(s->save_generation, generation);

  s->script_name.clear();
  EXPECT_EQ(save_slot(*s, 2, now).error().message(),
            "Missing script file: current script filename is empty");
  EXPECT_FALSE(fs::exists(novel.saves() / "save02.sav"));
  EXPECT_EQ(s->save_generation, generation);
}

// A session part way into its story, to check that a failed load leaves it as it was.
struct Untouched {
  std::string script;
  std::uint64_t pc;
  std::vector<std::string> pane;
  std::string background;
  script::VariableBank locals;
  bool operator==(const Untouched&) const = default;
};
Untouched untouched(const Session& s) {
  return {s.script_name, s.pc, pane_texts(s), s.scene.background_path, s.vars.local};
}

TEST(SaveSlots, FailedLoadsLeaveTheSessionAsItWas) {
  NovelDir novel;
  write_story(novel);
  auto s = novel.start();
  play_until(*s, 8);
  const Untouched before = untouched(*s);

  struct Case {
    const char* name;
    std::optional<std::string> save;  // save05.sav; none: absent
    EngineErrorKind kind;
    std::string message;
    std::string log;  // the record added, if any
  };
  const Case cases[] = {
      {"absent", std::nullopt, EngineErrorKind::SaveSlotNotFound, "Save slot 05 not found",
       "error core: Error loading savefile \"save/save05.sav\". File not found."},
      {"not xml", "not a save", EngineErrorKind::Script, "", ""},
      {"script gone", script::write_save_xml(save_data("script/gone.scr", 3)),
       EngineErrorKind::MissingScriptFile, "Missing script file: script/gone.scr",
       "error script: Unable to open script file: script/gone.scr"},
  };
  for (const Case& c : cases) {
    fs::remove_all(novel.saves() / "save05.sav");
    if (c.save) write_file(novel.saves() / "save05.sav", *c.save);
    Watch w(*s);
    auto loaded = load_slot(*s, 5);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(loaded.error().message(), c.message) << c.name;
    }
    if (!c.log.empty()) {
      EXPECT_THAT(w.log(), ElementsAre(c.log)) << c.name;
    }
    EXPECT_THAT(w.audio(), ::testing::IsEmpty()) << c.name;
    EXPECT_EQ(untouched(*s), before) << c.name;
  }
}

TEST(SaveSlots, LoadEdgeCases) {
  NovelDir novel;
  write_story(novel);
  auto s = novel.start();
  struct Case {
    const char* name;
    script::SaveData save;
    std::uint32_t text_skip;  // after the load
    std::string background;
    std::size_t sprites;
    std::vector<std::string> audio;
  };
  script::SaveState ten_sprites{std::nullopt, "background/street.png", {}};
  for (int i = 0; i < 10; ++i) {
    ten_sprites.sprites.push_back({"foreground/red.png", static_cast<std::int16_t>(i), 0});
  }
  const Case cases[] = {
      {"position 0 replays nothing", save_data("script/main.scr", 0), 0, "", 0, {"stop_all"}},
      {"past the end stops at eof",
       save_data("script/two.scr", 4000000000u,
                 script::SaveState{"sound/theme.ogg", std::nullopt, {}}),
       10,
       "",
       0,
       {"stop_all", "play_music sound/theme.ogg"}},
      {"nine sprites at most",
       save_data("script/main.scr", 2, ten_sprites),
       2,
       "background/street.png",
       9,
       {"stop_all"}},
  };
  for (const Case& c : cases) {
    write_file(novel.saves() / "save07.sav", script::write_save_xml(c.save));
    play_until(*s, 4);
    Watch w(*s);
    ASSERT_TRUE(load_slot(*s, 7).has_value()) << c.name;
    EXPECT_EQ(s->script_name, c.save.file) << c.name;
    EXPECT_EQ(s->text_skip, c.text_skip) << c.name;
    EXPECT_EQ(s->scene.background_path, c.background) << c.name;
    EXPECT_EQ(s->scene.sprites.size(), c.sprites) << c.name;
    EXPECT_EQ(w.audio(), c.audio) << c.name;
    // Without a state block nothing is composed: the reset scene stays black.
    if (!c.save.state) {
      EXPECT_EQ(pixel(s->scene.presented, 128, 96), 0xFF000000u) << c.name;
    }
  }
}

TEST(SaveSlots, SlotInfo) {
  NovelDir novel;
  write_story(novel);
  auto s = novel.start();
  play_until(*s, 2);
  ASSERT_TRUE(save_slot(*s, 0, date_of(0)).has_value());
  ASSERT_TRUE(save_slot(*s, 1, date_of(1)).has_value());
  write_file(novel.saves() / "save01.img", std::string(gfx::kThumbnailBytes - 1, '\0'));
  write_file(novel.saves() / "save02.sav", "<broken");
  write_file(novel.saves() / "save02.img", std::string(gfx::kThumbnailBytes, '\0'));

  const std::vector<SaveSlotInfo> slots = list_save_slots(*s);
  ASSERT_EQ(slots.size(), 18u);
  EXPECT_TRUE(slots[0].used);
  EXPECT_EQ(slots[0].date, "00:00 2025/01/01");
  EXPECT_TRUE(slots[0].thumbnail.has_value());
  // A thumbnail of another length shows no thumbnail.
  EXPECT_TRUE(slots[1].used);
  EXPECT_FALSE(slots[1].thumbnail.has_value());
  // A save that does not parse is used with an empty date.
  EXPECT_TRUE(slots[2].used);
  EXPECT_EQ(slots[2].date, "");
  EXPECT_TRUE(slots[2].thumbnail.has_value());
  for (std::uint16_t i = 3; i < 18; ++i) {
    EXPECT_EQ(slots[i].slot, i);
    EXPECT_FALSE(slots[i].used);
    EXPECT_EQ(slots[i].date, "");
    EXPECT_FALSE(slots[i].thumbnail.has_value());
  }
}

// A slot's listing reads no more of its files than it shows: the date, cut to what one line of
// the menu can hold, and a thumbnail of its exact size. Its cost grows neither with the date's
// length nor with the file's size.
TEST(SaveSlots, ListingReadsOnlyTheHeadOfItsFiles) {
  NovelDir novel;
  novel.write("script/main.scr", "text hello\n");
  auto s = novel.start();
  const std::string shown = "12:34 2026/03/04";
  const auto save_text = [](std::string_view date, std::string_view after) {
    return fmt::format(
        "<save>\n  <script><file>script/main.scr</file><position>0</position></script>\n"
        "  <date>{}</date>\n  <variables>\n{}  </variables>\n</save>\n",
        date, after);
  };
  std::string long_date = shown;
  while (long_date.size() < (std::size_t{2} << 20)) long_date += " and tea";
  std::string many_vars;
  for (int i = 0; many_vars.size() < (std::size_t{4} << 20); ++i) {
    many_vars += fmt::format("    <var name=\"v{}\" type=\"int\" value=\"{}\"/>\n", i, i);
  }
  write_file(novel.saves() / "save00.sav", save_text(shown, ""));
  write_file(novel.saves() / "save01.sav", save_text(long_date, ""));
  write_file(novel.saves() / "save02.sav", save_text(shown, many_vars));
  // A file padded after its end, and a thumbnail far too large.
  write_file(novel.saves() / "save03.sav", save_text(shown, ""));
  fs::resize_file(novel.saves() / "save03.sav", std::uintmax_t{96} << 20);  // sparse
  write_file(novel.saves() / "save03.img", "");
  fs::resize_file(novel.saves() / "save03.img", std::uintmax_t{96} << 20);
  // The date lies beyond any head worth reading: shown as a damaged save is.
  write_file(novel.saves() / "save04.sav",
             save_text(shown, "").insert(30, std::string(std::size_t{1} << 20, 'a')));

  std::uint64_t bytes_read = 0;
  const SlotFileReader counting = [&](std::string_view path, std::size_t max_bytes) {
    auto head = vfs::vfs_read_head(s->vfs, path, max_bytes);
    if (head) bytes_read += head->bytes.size();
    return head;
  };
  const std::vector<SaveSlotInfo> slots = list_save_slots(counting);
  EXPECT_LT(bytes_read, std::uint64_t{1} << 20);
  for (std::size_t i : {0, 2, 3}) {
    EXPECT_TRUE(slots[i].used) << i;
    EXPECT_EQ(slots[i].date, shown) << i;
    EXPECT_FALSE(slots[i].thumbnail.has_value()) << i;
  }
  EXPECT_TRUE(slots[1].used);
  // Compared whole, not printed: the long date is megabytes.
  EXPECT_TRUE(slots[1].date == long_date.substr(0, kMaxListedDateBytes)) << slots[1].date.size();
  EXPECT_TRUE(slots[4].used);
  EXPECT_EQ(slots[4].date, "");
  // Through the session's own file system alike.
  const std::vector<SaveSlotInfo> again = list_save_slots(*s);
  for (std::size_t i = 0; i < kSaveSlotCount; ++i) {
    EXPECT_EQ(again[i].date, slots[i].date) << i;
    EXPECT_EQ(again[i].used, slots[i].used) << i;
  }
}

}  // namespace
}  // namespace mirn::session
