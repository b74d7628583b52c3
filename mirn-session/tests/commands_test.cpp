/*
 * Drives sessions through short scripts, one command per step, and checks what the commands leave
 * behind: log records, audio requests, pane texts, variables, the program counter and files in the
 * save folder. The usual path is to fill a NovelDir, start a session on it, and advance it with
 * step_one or steps. A Watch has to be made after the start, and after any steps whose records
 * should not count, because the expectations list just what came later. Tests that loop over
 * scripts build a new NovelDir and session for each one, so that no variable or log record carries
 * over.
 */
#include "mirn/session/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "mirn/script/global_sav.hpp"
#include "mirn/vfs/novel.hpp"
#include "story_test_util.hpp"

namespace mirn::session {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A script run for a number of steps: the records it logged and the audio requests it made
// after the session was created.
struct RunCase {
  const char* name;
  const char* script;
  // Reaching the end of the script takes a step too: "text a" with 2 steps shows the text and then
  // starts the script over.
  int steps;
  // Compared whole and in order, so an unexpected extra record fails the case just as a missing
  // one does.
  std::vector<std::string> log;
  std::vector<std::string> audio;
};

// The novel gets one sound and one music file whether or not the script uses them. A few header
// bytes are enough, because these cases compare the requests that reach the audio port and not
// decoded audio.
void run_cases(std::span<const RunCase> cases, bool silent = false) {
  for (const RunCase& c : cases) {
    NovelDir novel;
    novel.write("script/main.scr", c.script);
    novel.write("sound/chime.wav", "RIFF");
    novel.write("sound/theme.ogg", "OggS");
    auto s = novel.start();
    Watch w(*s);
    steps(*s, c.steps, silent);
    EXPECT_EQ(w.log(), c.log) << c.name;
    EXPECT_EQ(w.audio(), c.audio) << c.name;
  }
}

TEST(Commands, LogTextsAndAudioRequests) {
  // In the sound rows a count of 3 is passed on as counted 3 and -1 as a loop, while a missing
  // count and a count of 0 both become once 1. The nine "setimg a" lines take nine sprites
  // although they name the same image, so the tenth line is refused. No image file exists in that
  // row, yet none is logged as missing, because setimg by itself does not read the image.
  const RunCase cases[] = {
      {"setvar", "setvar a = 5\n", 1, {"verbose script: setvar a = 5"}, {}},
      {"setvar text", "setvar a = \"x y\"\n", 1, {"verbose script: setvar a = \"x y\""}, {}},
      {"setvar without operator",
       "setvar a\n",
       1,
       {"warning core: setvar :: Unsupported operator '' for target type int"},
       {}},
      {"setvar bad string operator",
       "setvar a = \"x\"\nsetvar a - 1\n",
       2,
       {"verbose script: setvar a = \"x\"",
        "warning core: setvar :: Unsupported operator '-' for target type string"},
       {}},
      {"random", "random r 1 1\n", 1, {}, {}},
      {"goto without label",
       "goto nowhere\ntext a\n",
       1,
       {"error script: goto cannot find label: 'nowhere'"},
       {}},
      {"if without fi",
       "if a == 1\ntext a\n",
       1,
       {"warning script: Invalid nesting of if's. Reached the end of the file before "
        "encountering the required number of fi's"},
       {}},
      {"if with a bad operator",
       "if a =~ 1\ntext a\nfi\n",
       1,
       {"error script: Unknown operator in if expression: '=~'"},
       {}},
      {"label, fi, skip", "label a\nfi\neffect x\n# comment\n", 4, {}, {}},
      {"sound",
       "sound chime\nsound chime 3\nsound chime -1\nsound chime 0\n",
       4,
       {},
       {"play_sound sound/chime.wav once 1", "play_sound sound/chime.wav counted 3",
        "play_sound sound/chime.wav loop -1", "play_sound sound/chime.wav once 1"}},
      {"sound stop", "sound ~\n", 1, {}, {"stop_sound"}},
      {"sound ending in ~ is a name",
       "sound chime~\n",
       1,
       {"missing sound: Sound not found: sound/chime~"},
       {}},
      {"sound without name", "sound\n", 1, {"missing sound: Sound not found: sound/"}, {}},
      {"music", "music theme\nmusic ~\n", 2, {}, {"play_music sound/theme.ogg", "stop_music"}},
      {"music missing", "music rain\n", 1, {"missing sound: Music not found: sound/rain"}, {}},
      {"variables in names",
       "setvar n = \"chime\"\nsound $n\n",
       2,
       {"verbose script: setvar n = \"chime\""},
       {"play_sound sound/chime.wav once 1"}},
      {"endscript", "text a\nendscript\n", 2, {"verbose script: Set script: script/main.scr"}, {}},
      {"end of script", "text a\n", 2, {"verbose script: Set script: script/main.scr"}, {}},
      {"tenth sprite",
       "setimg a 0 0\nsetimg a 0 0\nsetimg a 0 0\nsetimg a 0 0\nsetimg a 0 0\n"
       "setimg a 0 0\nsetimg a 0 0\nsetimg a 0 0\nsetimg a 0 0\nsetimg b 0 0\n",
       10,
       {"warning graphics: Maximum number of sprites reached"},
       {}},
  };
  run_cases(cases);
}

// In a silent step even "sound nothing" leaves no missing-file record, so the whole command is
// passed over and not just its playback. Music requests go through as in a normal step.
TEST(Commands, SilentStepsDropSoundsAndDelaysButPlayMusic) {
  const RunCase cases[] = {
      {"sound", "sound chime\nsound ~\nsound nothing\n", 3, {}, {}},
      {"music", "music theme\nmusic ~\n", 2, {}, {"play_music sound/theme.ogg", "stop_music"}},
  };
  run_cases(cases, true);

  // run_cases compares logs and audio but not the delay, so this needs a session of its own. A
  // normal step would leave 30 here.
  NovelDir novel;
  novel.write("script/main.scr", "delay 30\n");
  auto s = novel.start();
  step_one(*s, true);
  EXPECT_EQ(s->delay, 0);
}

TEST(Commands, NameLookupUnderSound) {
  // The name is tried as written and with a fixed set of extensions, which does not include flac.
  // Case is ignored when matching files, but the request carries the spelling of the script:
  // THEME.M4A on disk is reported as sound/theme.m4a.
  struct Case {
    std::vector<const char*> files;  // under sound/
    const char* found;               // nullptr: not found
  } cases[] = {
      {{"theme"}, "sound/theme"},
      {{"theme.mp3"}, "sound/theme.mp3"},
      {{"theme.ogg"}, "sound/theme.ogg"},
      {{"theme.aac"}, "sound/theme.aac"},
      {{"theme.m4a"}, "sound/theme.m4a"},
      {{"theme.wav"}, "sound/theme.wav"},
      {{"theme.raw"}, "sound/theme.raw"},
      {{"theme.flac"}, nullptr},
      // Earlier names win.
      {{"theme.raw", "theme.wav", "theme.ogg"}, "sound/theme.ogg"},
      {{"theme.mp3", "theme"}, "sound/theme"},
      {{"THEME.M4A", "theme.raw"}, "sound/theme.m4a"},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    // Both commands ask for the same name, which shows that music and sounds share one lookup.
    novel.write("script/main.scr", "music theme\nsound theme\n");
    for (const char* f : c.files) novel.write(std::string("sound/") + f, "data");
    auto s = novel.start();
    Watch w(*s);
    steps(*s, 2);
    if (c.found) {
      EXPECT_THAT(w.audio(), ElementsAre(std::string("play_music ") + c.found,
                                         std::string("play_sound ") + c.found + " once 1"))
          << c.files[0];
      EXPECT_THAT(w.log(), IsEmpty());
    } else {
      EXPECT_THAT(w.audio(), IsEmpty());
      EXPECT_THAT(w.log(), ElementsAre("missing sound: Music not found: sound/theme",
                                       "missing sound: Sound not found: sound/theme"));
      // Two records were logged, but the list of missing files holds the path once, since both
      // commands failed on the same one.
      EXPECT_THAT(missing(*s), ElementsAre("sound/theme"));
    }
  }
}

// A file that exists but fails to read gives two records: a warning with the path that was found
// and the reason, then the usual missing record with the name from the script. So "sound s" warns
// about sound/s.ogg and then reports sound/s. A file that is simply absent gives just the second
// record.
TEST(Commands, AFileThatIsThereButCannotBeReadIsLoggedWithItsReason) {
  using ::testing::Matcher;
  using ::testing::StartsWith;
  // The damaged archives belong to the fixtures of mirn-vfs, so the path climbs out of this
  // module's own fixture folder.
  const fs::path archives = fs::path(MIRN_FIXTURES) / "../../../mirn-vfs/tests/fixtures/zip";
  // A file whose reading fails with an I/O error, whoever runs the test (permission bits would
  // not stop root): one too large to read. Sparse, so it takes no disk space.
  const auto unreadable = [](const NovelDir& novel, std::string_view rel) {
    fs::create_directories((novel.root() / rel).parent_path());
    // Creates an empty file. The temporary stream is closed at the end of the statement, so
    // resize_file finds an existing file to grow.
    std::ofstream(novel.root() / rel).flush();
    fs::resize_file(novel.root() / rel, vfs::kMaxNovelFileBytes + 1);
  };
  struct Case {
    const char* name;
    // Runs before the session is started, so the files are in place when it first looks at the
    // novel.
    std::function<void(const NovelDir&)> setup;
    const char* script;
    // Matchers instead of plain strings, because some reasons go on with an absolute path or other
    // detail that the test does not pin down.
    std::vector<Matcher<std::string>> log;
  };
  const Case cases[] = {
      {"an archive entry with a bad CRC",
       [&](const NovelDir& n) { n.copy_in(archives / "patched_bad_crc.zip", "background.zip"); },
       "bgload bg01.png\ntext a\n",
       {"warning graphics: Failed to read image 'background/bg01.png': I/O error: invalid "
        "checksum",
        "missing graphics: Image not found: background/bg01.png"}},
      {"an archive entry past its limit",
       [&](const NovelDir& n) { n.copy_in(archives / "patched_size_huge.zip", "background.zip"); },
       "bgload bg01.png\ntext a\n",
       {StartsWith("warning graphics: Failed to read image 'background/bg01.png': ZIP entry "),
        "missing graphics: Image not found: background/bg01.png"}},
      {"a sprite found by its extension",
       [&](const NovelDir& n) { unreadable(n, "foreground/f.png"); },
       "setimg f 0 0\ntext a\n",
       {StartsWith("warning graphics: Failed to read image 'foreground/f.png': I/O error at "),
        "missing graphics: Image not found: foreground/f"}},
      {"a sound",
       [&](const NovelDir& n) { unreadable(n, "sound/s.wav"); },
       "sound s.wav\ntext a\n",
       {StartsWith("warning sound: Failed to read sound 'sound/s.wav': I/O error at "),
        "missing sound: Sound not found: sound/s.wav"}},
      {"a sound found by its extension",
       [&](const NovelDir& n) { unreadable(n, "sound/s.ogg"); },
       "sound s\ntext a\n",
       {StartsWith("warning sound: Failed to read sound 'sound/s.ogg': I/O error at "),
        "missing sound: Sound not found: sound/s"}},
      {"music",
       [&](const NovelDir& n) { unreadable(n, "sound/m.ogg"); },
       "music m.ogg\ntext a\n",
       {StartsWith("warning sound: Failed to read music 'sound/m.ogg': I/O error at "),
        "missing sound: Music not found: sound/m.ogg"}},
      {"a plain missing file",
       [](const NovelDir&) {},
       "sound gone\ntext a\n",
       {"missing sound: Sound not found: sound/gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NovelDir novel;
    c.setup(novel);
    novel.write("script/main.scr", c.script);
    auto s = novel.start();
    Watch w(*s);
    // The second step matters for the image rows: the text line shows the pending scene, and a
    // failed image read is logged by then. The sound and music rows take the same two steps so
    // that one loop serves all.
    steps(*s, 2);
    EXPECT_THAT(w.log(), ::testing::ElementsAreArray(c.log));
  }
}

// Here the files are found and read, and it is the decoder that refuses them. Music and sounds
// report this differently: music gives a warning, a sound effect an error.
TEST(Commands, MusicOrASoundThatDoesNotDecodeIsLoggedWithItsReason) {
  NovelDir novel;
  // The first four bytes are those of a real Ogg or WAV file, but what follows is not valid
  // content, so decoding has to fail.
  novel.write("sound/broken.ogg", "OggS and nothing more");
  novel.write("sound/broken.wav", "RIFF and nothing more");
  novel.write("script/main.scr", "music broken.ogg\nsound broken.wav\ntext a\n");
  // Created directly instead of through novel.start(), so that a real mixer sits behind the
  // session and the files are actually decoded.
  auto s = create_session(novel.make_vfs(),
                          std::make_unique<audio::MixerAudioPort>(audio::create_mixer(48000)),
                          gfx::FontSet(), NovelDir::default_config());
  steps(*s, 3);
  // The music is decoded on its own thread; its failure comes back through the steps' polls.
  const std::string music = "warning sound: Failed to decode music 'sound/broken.ogg': ";
  // Searches the whole log on each call, because the music failure may already have arrived during
  // the three steps above.
  const auto logged = [&] {
    const std::vector<std::string> log = all_log(*s);
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.starts_with(music); });
  };
  // Gives the decoding thread at least ten seconds (10000 rounds of 1 ms) and stops as soon as the
  // record is there. If it does not arrive, the loop just ends and the expectation below fails
  // instead of the test hanging.
  for (int i = 0; i < 10000 && !logged(); ++i) {
    poll_audio(*s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(all_log(*s), ::testing::Contains(::testing::StartsWith(music)));
  // Contains is used for both records because the order in which they arrive depends on the music
  // thread.
  EXPECT_THAT(all_log(*s), ::testing::Contains(::testing::StartsWith(
                               "error sound: Failed to play SFX 'sound/broken.wav': ")));
}

// The sound lies in se/ and the music inside sound.zip, yet both requests name a path under
// sound/. Callers see one folder, whatever the source of the file.
TEST(Commands, SoundsAlsoComeFromTheArchiveAndTheOtherFolder) {
  NovelDir novel;
  novel.write("script/main.scr", "sound chime\nmusic theme\n");
  novel.write("se/chime.wav", "RIFF");
  novel.copy_in(fs::path(MIRN_FIXTURES) / "images/sound.zip", "sound.zip");
  auto s = novel.start();
  Watch w(*s);
  steps(*s, 2);
  EXPECT_THAT(w.audio(),
              ElementsAre("play_sound sound/chime.wav once 1", "play_music sound/theme.ogg"));
}

TEST(Commands, Variables) {
  NovelDir novel;
  novel.write("script/main.scr",
              "setvar a = 2\nsetvar a + 3\nsetvar s = \"x\"\nsetvar s . $a\ngsetvar g = 7\n"
              "gsetvar g + 1\nsetvar ~ ~\n");
  auto s = novel.start();
  // Stops before the last line, which would clear the local variables. By now a is 2 + 3 = 5, s is
  // "x" followed by the text of a, and g is 7 + 1 = 8.
  steps(*s, 6);
  EXPECT_EQ(local_var(*s, "a"), "5");
  EXPECT_EQ(local_var(*s, "s"), "x5");
  EXPECT_EQ(s->vars.global.at("g").text, "8");
  // Every gsetvar wrote global.sav.
  EXPECT_EQ(s->save_generation.load(), 2u);
  // Reads the file back from disk, so the check covers what a later session would load and not
  // just the value in memory.
  auto saved = script::read_global_sav(read_file(novel.saves() / "global.sav"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->at("g").text, "8");
  // Runs "setvar ~ ~", which empties the local variables.
  step_one(*s, false);
  EXPECT_TRUE(s->vars.local.empty());
}

// "gsetvar g" has no operator, so nothing can be assigned. The file is written all the same, and
// the generation goes up by one as after a successful assignment.
TEST(Commands, GsetvarWritesGlobalSavEvenWhenTheAssignmentFails) {
  NovelDir novel;
  novel.write("script/main.scr", "gsetvar g\n");
  auto s = novel.start();
  step_one(*s, false);
  EXPECT_TRUE(std::filesystem::exists(novel.saves() / "global.sav"));
  EXPECT_EQ(s->save_generation.load(), 1u);
}

TEST(Commands, GsetvarAfterADamagedGlobalSavKeepsItsWholeVariables) {
  NovelDir novel;
  script::VariableBank bank;
  for (int i = 0; i < 100; ++i) {
    // The numbers are padded to two digits so that sorting the names as text gives the same order
    // as the numbers. The cut below then removes the highest ones and leaves a run starting at
    // v00.
    bank[fmt::format("v{:02}", i)] =
        script::value_from_typed_text(script::VarKind::Int, std::to_string(i));
  }
  const std::string whole = script::write_global_sav(bank);
  const std::string cut = whole.substr(0, whole.size() * 2 / 3);
  // Written before the session starts, so the session meets the damaged file as one left by an
  // earlier run.
  write_file(novel.saves() / "global.sav", cut);
  novel.write("script/main.scr", "gsetvar added = 1\n");
  auto s = novel.start();
  step_one(*s, false);
  auto kept = script::read_global_sav(read_file(novel.saves() / "global.sav"));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->size(), 67u);  // 66 whole variables of the cut file and the new one
  // Counting from v00, the 66th and last whole variable is v65.
  EXPECT_TRUE(kept->contains("v65"));
  EXPECT_TRUE(kept->contains("added"));
  // The damaged bytes are kept unchanged in a second file, because the write by gsetvar replaces
  // global.sav and would otherwise lose the part that could not be read.
  EXPECT_EQ(read_file(novel.saves() / "global.sav.damaged"), cut);
}

TEST(Commands, GsetvarReportsAFailedWrite) {
  NovelDir novel;
  novel.write("script/main.scr", "gsetvar g = 1\n");
  // The path leads out of the novel folder to the place of the save folder. With a plain file
  // there, neither the folder nor a file inside it can be created.
  novel.write("../saves", "a file where the save folder should be");
  auto s = novel.start();
  Watch w(*s);
  step_one(*s, false);
  const auto log = w.log();
  // Has to be an ASSERT: the next check reads log[1], which does not exist in a shorter log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].starts_with("error core: Failed to persist global.sav: VFS error: "))
      << log[1];
  // The generation counts successful writes, so a failed one leaves it where it was.
  EXPECT_EQ(s->save_generation.load(), 0u);
}

TEST(Commands, IfAndFi) {
  struct Case {
    const char* name;
    const char* script;
    // Also tells the loop below when to stop: it steps until this many texts are in the pane, or
    // gives up after 100 steps. In the last row n becomes 1, "run 1" is shown, and the false if
    // without a fi goes to the end. The script starts over with n kept, which gives "run 2".
    std::vector<std::string> shown;
  } cases[] = {
      {"true", "setvar a = 1\nif a == 1\ntext in\nfi\ntext after\n", {"in", "after"}},
      {"false", "if a == 1\ntext in\ntext in2\nfi\ntext after\n", {"after"}},
      {"nested, outer false",
       "setvar a = 1\nif a == 2\nif a == 1\ntext x\nfi\ntext y\nfi\ntext z\n",
       {"z"}},
      {"nested, inner false",
       "setvar a = 1\nif a == 1\nif a == 2\ntext x\nfi\ntext y\nfi\ntext z\n",
       {"y", "z"}},
      {"texts", "setvar w = \"rain\"\nif w == \"rain\"\ntext wet\nfi\n", {"wet"}},
      {"bad operator counts as false", "if a =~ 1\ntext x\nfi\ntext y\n", {"y"}},
      {"if without fi ends the script",
       "setvar n + 1\ntext run $n\nif n == 0\ntext never\n",
       {"run 1", "run 2"}},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    novel.write("script/main.scr", c.script);
    auto s = novel.start();
    while (pane_texts(*s).size() < c.shown.size() && s->step_count < 100) step_one(*s, false);
    EXPECT_EQ(pane_texts(*s), c.shown) << c.name;
  }
}

// Texts inside a skipped block count towards text_skip just like shown ones, so the number depends
// on the place in the script and not on the branch taken.
TEST(Commands, FalseIfCountsTheTextsItPassesOver) {
  NovelDir novel;
  novel.write("script/main.scr", "text one\nif a == 1\ntext x\ntext y\ntext z\nfi\ntext two\n");
  auto s = novel.start();
  steps(*s, 2);
  // The lines count from 0, so fi is 5 and the false if lands just behind it. text_skip is 1 for
  // the shown text plus 3 for those passed over.
  EXPECT_EQ(s->pc, 6u);
  EXPECT_EQ(s->text_skip, 4u);
  step_one(*s, false);
  EXPECT_EQ(s->text_skip, 5u);
  EXPECT_EQ(pane_texts(*s), (std::vector<std::string>{"one", "two"}));
}

TEST(Commands, GotoAndJump) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // besides script/main.scr
    const char* main;
    // The label counts as a step, because a jump lands on it and not behind it: in the first row
    // text, goto, label and text make 4.
    int steps;
    std::vector<std::string> shown;
    // The path as the jump resolved it: backslashes become slashes and a missing prefix or
    // extension is added, but a given spelling is kept, as in SCRIPTS/OTHER.SCR.
    const char* script_name;
    // Counts the text lines of the current script up to the present place, including those jumped
    // over. In the first row that is a, skipped and b, so 3. Changing the script or starting over
    // begins again from 0.
    std::uint32_t text_skip;
    bool waiting;
  } cases[] = {
      {"goto",
       {},
       "text a\ngoto end\ntext skipped\nlabel end\ntext b\n",
       4,
       {"a", "b"},
       "script/main.scr",
       3,
       true},
      {"goto by variable",
       {},
       "setvar t = \"end\"\ngoto $t\ntext skipped\nlabel end\ntext b\n",
       4,
       {"b"},
       "script/main.scr",
       2,
       true},
      {"goto missing label",
       {},
       "text a\ngoto nowhere\ntext b\ntext c\n",
       4,
       {"a", "a"},
       "script/main.scr",
       1,
       true},
      {"jump with label",
       {{"script/other.scr", "text o1\nlabel L\ntext o2\n"}},
       "jump other.scr L\n",
       3,
       {"o2"},
       "script/other.scr",
       2,
       true},
      {"jump without label",
       {{"script/other.scr", "text o1\n"}},
       "jump other.scr\n",
       2,
       {"o1"},
       "script/other.scr",
       1,
       true},
      {"jump without extension",
       {{"script/other.scr", "text o1\n"}},
       "jump other\n",
       2,
       {"o1"},
       "script/other.scr",
       1,
       true},
      {"jump to a label of this script",
       {},
       "jump L\ntext no\nlabel L\ntext yes\n",
       3,
       {"yes"},
       "script/main.scr",
       2,
       true},
      {"a label comes before the name with extension",
       {{"script/L.scr", "text file\n"}},
       "jump L\ntext no\nlabel L\ntext yes\n",
       3,
       {"yes"},
       "script/main.scr",
       2,
       true},
      {"a file of exactly that name comes before the label",
       {{"script/L", "text file\n"}},
       "jump L\ntext no\nlabel L\ntext yes\n",
       2,
       {"file"},
       "script/L",
       1,
       true},
      {"jump with a label to a file without extension",
       {{"script/other.scr", "text o1\nlabel L\ntext o2\n"}},
       "jump other L\n",
       3,
       {"o2"},
       "script/other.scr",
       2,
       true},
      {"jump prefixed, any case",
       {{"scripts/other.scr", "text o1\n"}},
       "jump SCRIPTS/OTHER.SCR\n",
       2,
       {"o1"},
       "SCRIPTS/OTHER.SCR",
       1,
       true},
      {"jump with backslashes",
       {{"script/sub/other.scr", "text o1\n"}},
       "jump sub\\other.scr\n",
       2,
       {"o1"},
       "script/sub/other.scr",
       1,
       true},
      {"jump to nothing", {}, "jump nothing\ntext no\n", 1, {}, "script/nothing", 0, true},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    novel.write("script/main.scr", c.main);
    for (const auto& [path, text] : c.files) novel.write(path, text);
    auto s = novel.start();
    steps(*s, c.steps);
    EXPECT_EQ(pane_texts(*s), c.shown) << c.name;
    EXPECT_EQ(s->script_name, c.script_name) << c.name;
    EXPECT_EQ(s->text_skip, c.text_skip) << c.name;
    EXPECT_EQ(s->wait_for_input, c.waiting) << c.name;
  }
}

// A failed jump does not stay in the old script. The session takes the name of the missing one
// with an empty program and waits for input, so that the message can be read.
TEST(Commands, JumpToAMissingScriptReportsThePathWithoutExtension) {
  NovelDir novel;
  novel.write("script/main.scr", "jump nothing\n");
  auto s = novel.start();
  Watch w(*s);
  step_one(*s, false);
  EXPECT_THAT(w.log(), ElementsAre("error script: Unable to open script file: script/nothing\n"
                                   "Press A to continue."));
  EXPECT_THAT(missing(*s), ElementsAre("script/nothing"));
  EXPECT_TRUE(s->wait_for_input);
  // The next step reaches the end of the empty program and starts the main script over.
  step_one(*s, false);
  EXPECT_EQ(s->script_name, "script/main.scr");
}

TEST(Commands, GotoMissingLabelGoesToTheEnd) {
  NovelDir novel;
  novel.write("script/main.scr", "text a\ngoto nowhere\ntext b\ntext c\n");
  auto s = novel.start();
  steps(*s, 2);
  // One past the last of the four commands, whose indexes run from 0 to 3. The texts b and c are
  // counted as passed over, which makes text_skip 3.
  EXPECT_EQ(s->pc, 4u);
  EXPECT_EQ(s->text_skip, 3u);
  step_one(*s, false);
  // The end of the script is recorded as an operation of its own, and this step resets both the
  // position and the text count.
  EXPECT_EQ(s->recent_ops.back().op_name, "eof");
  EXPECT_EQ(s->pc, 0u);
  EXPECT_EQ(s->text_skip, 0u);
}

TEST(Commands, EndscriptAndEndOfScriptStartOverWithTheVariables) {
  for (const char* script :
       {"setvar n + 1\ntext $n\nendscript\ntext never\n", "setvar n + 1\ntext $n\n"}) {
    NovelDir novel;
    novel.write("script/main.scr", script);
    auto s = novel.start();
    // One pass takes three steps in both scripts: setvar, text, and either endscript or the end of
    // the file. Nine steps are three passes, and n goes on counting because starting over keeps
    // the variables.
    steps(*s, 9);
    EXPECT_EQ(pane_texts(*s), (std::vector<std::string>{"1", "2", "3"})) << script;
  }
}

TEST(Commands, TextModes) {
  NovelDir novel;
  novel.write("script/main.scr", "text plain\ntext @auto\ntext ~\ntext !\ntext $v end\n");
  auto s = novel.start();
  // State after each line. "@" shows the text without waiting, "~" adds a blank message without
  // waiting, and "!" waits without adding a message, so the count stays at 3 there.
  struct Step {
    bool waiting;
    std::size_t messages;
  } expected[] = {{true, 1}, {false, 2}, {false, 3}, {true, 3}, {true, 4}};
  // Set by hand and not by the script, which keeps each step of the script a text line.
  s->vars.local["v"] = script::parse_value_literal("\"value\"");
  for (const Step& e : expected) {
    step_one(*s, false);
    EXPECT_EQ(s->wait_for_input, e.waiting) << s->pc;
    EXPECT_EQ(s->text_pane.messages.size(), e.messages) << s->pc;
  }
  EXPECT_EQ(pane_texts(*s), (std::vector<std::string>{"plain", "auto", "", "value end"}));
  // All five text lines count here, whatever their mode, while line_serial below goes up just for
  // the three that show words.
  EXPECT_EQ(s->text_skip, 5u);
  EXPECT_EQ(s->line_serial, 3u);
  EXPECT_EQ(s->shown_line, "value end");
}

TEST(Commands, ClearText) {
  NovelDir novel;
  novel.write("script/main.scr", "text a\nchoice x|y\ncleartext\ncleartext !\n");
  auto s = novel.start();
  steps(*s, 2);
  EXPECT_TRUE(s->choice.active);
  step_one(*s, false);
  // Soft: blank messages push the text out of view, the backlog keeps it.
  EXPECT_EQ(s->text_pane.messages.size(), 2 + s->text_pane.rows);
  // The pane shows the lines from scroll onwards. Scrolled to the bottom, exactly rows lines
  // remain in view, and the blank messages fill them.
  EXPECT_EQ(s->text_pane.scroll, text_pane_bottom(s->text_pane));
  EXPECT_EQ(s->text_pane.lines.size() - s->text_pane.scroll, s->text_pane.rows);
  // A soft clear leaves an open choice alone. The "!" form in the next step removes both the
  // messages and the choice.
  EXPECT_TRUE(s->choice.active);
  step_one(*s, false);
  EXPECT_TRUE(s->text_pane.messages.empty());
  EXPECT_FALSE(s->choice.active);
  EXPECT_TRUE(s->choice.options.empty());
}

TEST(Commands, ChoiceAndAnswer) {
  NovelDir novel;
  novel.write("script/main.scr",
              "setvar who = \"Aiko\"\nchoice Run|Wait for $who|Hide\nif selected == 2\n"
              "text waited\nfi\n");
  auto s = novel.start();
  steps(*s, 2);
  ASSERT_TRUE(s->choice.active);
  // Variables in the options are replaced when the choice opens, so the stored texts are ready to
  // show.
  EXPECT_EQ(s->choice.options, (std::vector<std::string>{"Run", "Wait for Aiko", "Hide"}));
  // Stands in for the player's answer. The number is stored unchanged in the variable selected,
  // which the if of the script then compares with 2.
  set_choice_result(*s, 2);
  EXPECT_EQ(local_var(*s, "selected"), "2");
  // The if, which holds, and the text inside it.
  steps(*s, 2);
  EXPECT_EQ(pane_texts(*s), std::vector<std::string>{"waited"});
}

TEST(Commands, Delays) {
  // A plain number is taken as it is, and a number with s is multiplied by 60, so 1.5s gives 90.
  // 40000000s would be 2400000000, which is beyond the signed 32-bit range and is held at its top
  // value.
  struct Case {
    const char* script;
    std::int32_t delay;
  } cases[] = {
      {"delay 30\n", 30},
      {"delay 1.5s\n", 90},
      {"delay 0\n", 0},
      {"delay -5\n", 0},
      // The count is kept within the session's signed range: a huge delay still waits.
      {"delay 40000000s\n", 2147483647},
      {"delay 4294967295\n", 2147483647},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    novel.write("script/main.scr", c.script);
    auto s = novel.start();
    // A step sets the delay but does not wait for it. Counting it down is left to the caller.
    step_one(*s, false);
    EXPECT_EQ(s->delay, c.delay) << c.script;
    // The next step clears it whatever is left.
    step_one(*s, false);
    EXPECT_EQ(s->delay, 0) << c.script;
  }
}

TEST(Commands, DelayShowsPendingSceneChangesFirst) {
  NovelDir novel;
  // A plain colour needs no image file, so the scene change cannot fail here.
  novel.write("script/main.scr", "bgload #ff0000\ndelay 3\n");
  auto s = novel.start();
  step_one(*s, false);
  EXPECT_TRUE(s->scene.dirty);
  step_one(*s, false);
  // The delay has to start the transition itself. Otherwise the new background would stay hidden
  // until after the wait.
  EXPECT_FALSE(s->scene.dirty);
  EXPECT_EQ(s->scene.phase, gfx::TransitionPhase::CrossfadeBg);
  EXPECT_EQ(s->delay, 3);
  // A caller counting the delay down waits three steps before the next command.
  int waited = 0;
  while (s->delay > 0) {
    --s->delay;
    ++waited;
  }
  EXPECT_EQ(waited, 3);
}

// A draw is the low bound plus the generator's output modulo the width of the range. From state 0
// the first output is 16294208416658607535 in decimal, and modulo 100 that gives 35.
TEST(Commands, RandomWithAFixedSeed) {
  auto values = [](std::uint64_t seed, const char* script, int n) {
    NovelDir novel;
    novel.write("script/main.scr", script);
    SessionConfig config = NovelDir::default_config();
    config.seed = seed;
    auto s = novel.start(config);
    std::vector<std::string> out;
    // A script with one random line is started over as needed, and the end of the script takes a
    // step. With n = 40 that makes 20 draws, and each value is listed twice because r survives the
    // restart.
    for (int i = 0; i < n; ++i) {
      step_one(*s, false);
      out.push_back(*local_var(*s, "r"));
    }
    return std::pair{out, s->rng_state};
  };
  // SplitMix64 from state 0 gives 0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f.
  EXPECT_EQ(values(0, "random r 0 99\nrandom r 0 99\nrandom r 0 99\n", 3).first,
            (std::vector<std::string>{"35", "0", "79"}));
  // The same seed replays the same numbers; another seed does not.
  const auto a = values(42, "random r -3 3\n", 40);
  EXPECT_EQ(a, values(42, "random r -3 3\n", 40));
  // Compares just the numbers. The final states of two seeds differ in any case and would make the
  // check pass without showing anything.
  EXPECT_NE(a.first, values(43, "random r -3 3\n", 40).first);
  std::set<std::string> seen(a.first.begin(), a.first.end());
  EXPECT_EQ(seen, (std::set<std::string>{"-3", "-2", "-1", "0", "1", "2", "3"}));
  // Empty ranges give the low bound and still move the generator on.
  const auto low = values(7, "random r 5 5\nrandom r 9 2\n", 2);
  EXPECT_EQ(low.first, (std::vector<std::string>{"5", "9"}));
  // SplitMix64 adds this constant to its state once per draw, so two draws add it twice. The sum
  // wraps around at 64 bits, as the unsigned type does.
  EXPECT_EQ(low.second, 7 + 2 * 0x9E3779B97F4A7C15ull);
  // The widest range.
  const auto wide = values(1, "random r -2147483648 2147483647\n", 1);
  // This range holds 4294967296 values, one more than fits in 32 bits, so the width must be
  // computed in a wider type. The test asks just for some value.
  EXPECT_FALSE(wide.first[0].empty());
}

TEST(Commands, TextLongerThanTheBoundIsCutWithOneWarning) {
  NovelDir novel;
  std::string script = "setvar a = \"0123456789abcdef\"\n";
  // The text doubles on each line: 16 bytes times 2 to the 16th is 1048576, exactly the bound, so
  // building the variable causes no warning yet.
  for (int i = 0; i < 16; ++i) script += "setvar a . $a\n";  // 1 MiB
  script += "text {$a}{$a}\nchoice {$a}{$a}|{$a}{$a}\n";
  novel.write("script/main.scr", script);
  auto s = novel.start();
  steps(*s, 17);
  // Made after the 17 setvar steps to leave their records out. The next line of the script is the
  // 18th, which is the number in the warning.
  Watch w(*s);
  step_one(*s, false);
  // One warning for the substitution; the line then also goes over the pane's bound.
  EXPECT_THAT(w.log(), ElementsAre("warning script: Text cut at 1048576 bytes while substituting "
                                   "variables",
                                   "warning script: script/main.scr:18: Text line cut at 65536 "
                                   "bytes"));
  Watch w2(*s);
  // The four references in the two options would take 4 MiB, yet the substitution warns once for
  // the whole command.
  step_one(*s, false);
  EXPECT_THAT(w2.log(), ElementsAre("warning script: Text cut at 1048576 bytes while "
                                    "substituting variables"));
}

TEST(Commands, ATextLineLongerThanThePaneBoundIsCutWithAWarningNamingItsLine) {
  const std::string whole(kMaxPaneMessageBytes, 'a');
  // "é" would straddle the bound and is left out whole.
  const std::string straddling = std::string(kMaxPaneMessageBytes - 1, 'a') +
                                 "\xC3\xA9"
                                 "b";
  // 17 x 4096 bytes substituted from a variable.
  std::string from_variable = "setvar a = \"" + std::string(4096, 'v') + "\"\ntext ";
  for (int i = 0; i < 17; ++i) from_variable += "{$a}";
  struct Case {
    const char* name;
    std::string script;  // the long line is the last one
    int steps;
    std::string shown;
    std::vector<std::string> log;
  };
  // Formatted twice: the doubled braces survive this first pass as a placeholder for the script
  // line, which the rows fill in. Since the result is not a constant, they have to go through
  // fmt::runtime.
  const std::string warning = fmt::format(
      "warning script: script/main.scr:{{}}: Text line cut at "
      "{} bytes",
      kMaxPaneMessageBytes);
  const Case cases[] = {
      // Still far above the pane's allowance, and kept whole.
      {"at the bound", "text " + whole, 1, whole, {}},
      {"one byte over", "text " + whole + "b", 1, whole, {fmt::format(fmt::runtime(warning), 1)}},
      {"a character across the bound",
       "text " + straddling,
       1,
       straddling.substr(0, kMaxPaneMessageBytes - 1),
       {fmt::format(fmt::runtime(warning), 1)}},
      {"substituted",
       from_variable,
       2,
       std::string(kMaxPaneMessageBytes, 'v'),
       {fmt::format(fmt::runtime(warning), 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NovelDir novel;
    novel.write("script/main.scr", c.script + "\n");
    auto s = novel.start();
    // Runs what comes before the long line, which is nothing in the one-line scripts. The Watch
    // then sees the long line alone, without the record of the setvar.
    steps(*s, c.steps - 1);
    Watch w(*s);
    step_one(*s, false);
    EXPECT_EQ(pane_texts(*s), std::vector<std::string>{c.shown});
    EXPECT_EQ(w.log(), c.log);
  }
}

}  // namespace
}  // namespace mirn::session
