/*
 * Checks how the preferences move between an ini file and the Preferences struct, in both
 * directions. Parsed text becomes a struct through preferences_from_ini, which fills gaps with
 * defaults and forces numbers into range. On the way back preferences_to_ini merges the struct
 * into existing entries, and write_ini_atomic reads the old file, merges and replaces it. Reading
 * and writing have to agree on two special forms, the text speed stored as 0 and the escaped
 * characters, so several tests write a file and read it back. The file tests work in a temporary
 * folder of their own.
 */
#include "mirn/vfs/preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "mirn/vfs/ini.hpp"
#include "vfs_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Goes through the real parser, so a case also covers trimming and unescaping. Keys missing from
// the line keep their defaults.
Preferences read_one(std::string_view line) { return preferences_from_ini(parse_ini(line)); }

TEST(Preferences, EmptyFileGivesDefaults) {
  const Preferences p = preferences_from_ini(IniFile{});
  EXPECT_EQ(p, default_preferences());
  EXPECT_EQ(p.skin, "default");
  EXPECT_EQ(p.font_size, 12);
  EXPECT_EQ(p.text_speed, 2);
  EXPECT_EQ(p.sound_volume, 127);
  EXPECT_EQ(p.music_volume, 64);
  EXPECT_EQ(p.debug_level, DebugLevel::Warning);
  EXPECT_TRUE(p.wait_input_anim);
}

// Text that is no number reads as 0 and is then clamped like one: "big" gives the font minimum 6,
// while "18pt" keeps its leading 18. Text speed differs at the low end: 0, negatives and words all
// become 255, yet 500 stops at 127, so 128 to 254 do not come out of these reads.
TEST(Preferences, NumbersAreClamped) {
  struct U8Case {
    std::string_view line;
    // A pointer to member lets one table cover several fields. The expected value is an int, since
    // a std::uint8_t would be printed as a character when a check fails.
    std::uint8_t Preferences::* field;
    int want;
  };
  const U8Case cases[] = {
      {"fontsize=3", &Preferences::font_size, 6},
      {"fontsize=30", &Preferences::font_size, 24},
      {"fontsize=big", &Preferences::font_size, 6},
      {"fontsize=18pt", &Preferences::font_size, 18},
      {"textspeed=0", &Preferences::text_speed, 255},
      {"textspeed=-5", &Preferences::text_speed, 255},
      {"textspeed=fast", &Preferences::text_speed, 255},
      {"textspeed=500", &Preferences::text_speed, 127},
      {"textspeed=1", &Preferences::text_speed, 1},
      {"textspeed=127", &Preferences::text_speed, 127},
      {"textspeed=128", &Preferences::text_speed, 127},
      {"soundvolume=-1", &Preferences::sound_volume, 0},
      {"soundvolume=99", &Preferences::sound_volume, 99},
      {"musicvolume=200", &Preferences::music_volume, 127},
      {"musicvolume=", &Preferences::music_volume, 0},
  };
  for (const U8Case& c : cases) {
    EXPECT_EQ(read_one(c.line).*c.field, c.want) << c.line;
  }
}

TEST(Preferences, DebugLevelAndFlags) {
  struct Case {
    std::string_view text;
    DebugLevel want;
  };
  // Words match in any letter case and with blanks around them. Digits are not taken as level
  // numbers: "2" and "3" fall back to Warning like any unknown word.
  const Case cases[] = {
      {"message", DebugLevel::Message}, {" ERROR \t", DebugLevel::Error},
      {"Warning", DebugLevel::Warning}, {"missing", DebugLevel::Missing},
      {"VERBOSE", DebugLevel::Verbose}, {"3", DebugLevel::Warning},
      {"debug", DebugLevel::Warning},   {"", DebugLevel::Warning},
      {"2", DebugLevel::Warning},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_debug_level(c.text), c.want) << c.text;
  }
  EXPECT_EQ(read_one("debuglevel= ERROR ").debug_level, DebugLevel::Error);
  EXPECT_EQ(debug_level_word(DebugLevel::Missing), "missing");
  // A value cast from a bare number must still give a word that can be written, here the one of
  // the default level.
  EXPECT_EQ(debug_level_word(static_cast<DebugLevel>(3)), "warning");

  EXPECT_FALSE(read_one("waitinputanim=0").wait_input_anim);
  // The flag is read as a number, not as a word: "true" and "yes" count as 0 and switch it off,
  // while any of the nonzero values here, even -1, switches it on.
  EXPECT_FALSE(read_one("waitinputanim=true").wait_input_anim);
  EXPECT_FALSE(read_one("waitinputanim=yes").wait_input_anim);
  EXPECT_TRUE(read_one("waitinputanim=2").wait_input_anim);
  EXPECT_TRUE(read_one("waitinputanim=-1").wait_input_anim);
}

TEST(Preferences, KeysAreCaseSensitiveAndSkinIsVerbatim) {
  EXPECT_EQ(read_one("Skin=dark").skin, "default");
  // A key that is present but empty replaces the default; only an absent key leaves "default"
  // standing.
  EXPECT_EQ(read_one("skin=").skin, "");
  // The doubled backslash puts the two characters \t in the ini text, and the parser turns them
  // into one tab.
  EXPECT_EQ(read_one("skin=My Skin\\t").skin, "My Skin\t");
  EXPECT_EQ(read_one("FontSize=20").font_size, 12);
}

TEST(Preferences, WrittenForms) {
  Preferences p;
  struct Case {
    std::uint8_t text_speed;
    std::string_view written;
  };
  // Speeds from 128 up are written as "0", which reads back as 255. The highest speed written as
  // itself is 127.
  const Case speeds[] = {{0, "0"}, {1, "1"}, {127, "127"}, {128, "0"}, {200, "0"}, {255, "0"}};
  for (const Case& c : speeds) {
    p.text_speed = c.text_speed;
    EXPECT_EQ(ini_get(preferences_to_ini(p), "textspeed"), c.written) << int{c.text_speed};
  }
  // A struct filled in by hand can hold values outside the ranges, so writing clamps as well: font
  // size 2 becomes 6 and volume 200 becomes 127.
  p.font_size = 2;
  p.sound_volume = 200;
  p.music_volume = 255;
  p.debug_level = DebugLevel::Verbose;
  p.wait_input_anim = false;
  const IniFile ini = preferences_to_ini(p);
  EXPECT_EQ(ini_get(ini, "fontsize"), "6");
  EXPECT_EQ(ini_get(ini, "soundvolume"), "127");
  EXPECT_EQ(ini_get(ini, "musicvolume"), "127");
  EXPECT_EQ(ini_get(ini, "debuglevel"), "verbose");
  EXPECT_EQ(ini_get(ini, "waitinputanim"), "0");
  p.font_size = 40;
  EXPECT_EQ(ini_get(preferences_to_ini(p), "fontsize"), "24");
}

TEST(Preferences, ToIniKeepsExistingOrderAndLeavesItAlone) {
  const IniFile existing = parse_ini("volume=3\nfontsize=9\nSkin=x");
  const IniFile copy = existing;
  // An existing key gets its new value in place, so fontsize stays second, and missing keys are
  // added at the end. "Skin" is a different key from "skin" and survives beside it.
  const IniFile ini = preferences_to_ini(default_preferences(), existing);
  EXPECT_EQ(existing, copy);
  const IniFile want{{{"volume", "3"},
                      {"fontsize", "12"},
                      {"Skin", "x"},
                      {"skin", "default"},
                      {"textspeed", "2"},
                      {"soundvolume", "127"},
                      {"musicvolume", "64"},
                      {"debuglevel", "warning"},
                      {"waitinputanim", "1"}}};
  EXPECT_EQ(ini, want);
}

TEST(WriteIniAtomic, DefaultsIntoMissingFile) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the write has to create it.
  const fs::path path = dir.path() / "sub" / "config.ini";
  ASSERT_TRUE(write_ini_atomic(path, default_preferences()));
  EXPECT_EQ(read_file(path),
            "skin=default\nfontsize=12\ntextspeed=2\nsoundvolume=127\nmusicvolume=64\n"
            "debuglevel=warning\nwaitinputanim=1\n");
  for (const auto& e : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(e.path().filename(), "config.ini");  // no temporary file left
  }
}

TEST(WriteIniAtomic, KeepsUnknownKeysAndDropsComments) {
  TempDir dir;
  const fs::path path = dir.path() / "config.ini";
  // The spaces around '=' and the CRLF line ends are not kept either: the file is built again from
  // its parsed entries with plain line feeds.
  write_file(path, "volume = 3\r\n# a comment\r\nskin=old\r\n");
  Preferences p;
  p.skin = "new";
  ASSERT_TRUE(write_ini_atomic(path, p));
  EXPECT_EQ(read_file(path),
            "volume=3\nskin=new\nfontsize=12\ntextspeed=2\nsoundvolume=127\nmusicvolume=64\n"
            "debuglevel=warning\nwaitinputanim=1\n");
}

TEST(WriteIniAtomic, FastestTextSpeedSurvives) {
  TempDir dir;
  const fs::path path = dir.path() / "config.ini";
  Preferences p;
  p.text_speed = 255;
  ASSERT_TRUE(write_ini_atomic(path, p));
  auto ini = read_text_file(path);
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini_get(*ini, "textspeed"), "0");
  EXPECT_EQ(preferences_from_ini(*ini).text_speed, 255);
}

TEST(WriteIniAtomic, ExistingUtf16FileIsRewrittenAsUtf8) {
  TempDir dir;
  const fs::path path = dir.path() / "config.ini";
  // The explicit length 8 (two mark bytes and three 2-byte characters) is needed because the text
  // holds NULs. The literal is split so that \xFE does not swallow the 'a' as a hex digit and \0
  // does not join the '1' into one octal escape.
  write_file(path, std::string_view("\xFF\xFE"
                                    "a\0=\0"
                                    "1\0",
                                    8));
  ASSERT_TRUE(write_ini_atomic(path, default_preferences()));
  // 17 bytes cover "a=1\n" (4) and "skin=default\n" (13): the old entry comes first and no byte
  // order mark is left before it.
  EXPECT_EQ(read_file(path).substr(0, 17), "a=1\nskin=default\n");
}

TEST(WriteIniAtomic, UnreadableExistingFileCountsAsEmpty) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo" / "config.ini";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO to read blocks until a writer appears, so an implementation that opened this
  // one would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(write_ini_atomic(fifo, default_preferences()));  // replaced, never opened
  EXPECT_TRUE(fs::is_regular_file(fifo));
  EXPECT_EQ(read_file(fifo).substr(0, 13), "skin=default\n");
}

TEST(WriteIniAtomic, ValuesWithEscapesAndLineBreaksReadBack) {
  TempDir dir;
  const fs::path path = dir.path() / "config.ini";
  // Unknown values as they stand after reading: an escaped path, tabs, a form feed.
  write_file(path,
             "path=C:\\\\new\\\\data\n"
             "tabbed=\\tx\\t\n"
             "mixed=a\\r\\nb\\fc\n"
             "quote=say \\\"hi\\\"\n");
  Preferences p;
  // A skin name from the host holding a line break must not inject a key.
  p.skin = "evil\nfontsize=99\\n";
  ASSERT_TRUE(write_ini_atomic(path, p));

  auto ini = read_text_file(path);
  ASSERT_TRUE(ini);
  // The backslashes have to be doubled again on writing. Written singly, "C:\new" would come back
  // with a line feed in place of "\n".
  EXPECT_EQ(ini_get(*ini, "path"), "C:\\new\\data");
  EXPECT_EQ(ini_get(*ini, "tabbed"), "\tx\t");
  EXPECT_EQ(ini_get(*ini, "mixed"), "a\r\nb\fc");
  EXPECT_EQ(ini_get(*ini, "quote"), "say \"hi\"");
  EXPECT_EQ(ini_get(*ini, "skin"), "evil\nfontsize=99\\n");
  EXPECT_EQ(ini_get(*ini, "fontsize"), "12");
  // Four unknown keys and seven preferences make 11; a key slipped in through the skin name would
  // raise the count or change fontsize.
  EXPECT_EQ(ini->entries.size(), 11u);

  // Plain values are written byte for byte.
  const std::string text = read_file(path);
  // Quotes need no escape to read back, so the \" of the old file becomes a plain quote. In the
  // skin name the line feed turns into \n and the real backslash is doubled, which keeps the two
  // apart.
  EXPECT_NE(text.find("\nquote=say \"hi\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nskin=evil\\nfontsize=99\\\\n\n"), std::string::npos);

  // A second write changes nothing more.
  ASSERT_TRUE(write_ini_atomic(path, p));
  EXPECT_EQ(read_file(path), text);
}

TEST(WriteIniAtomic, WriteFailureIsReported) {
  TempDir dir;
  const fs::path blocker = dir.path() / "file";
  write_file(blocker, "x");
  // The parent of the target is a regular file, so no folder can be made there. Unlike a
  // permission bit, this also fails for root.
  auto r = write_ini_atomic(blocker / "config.ini", default_preferences());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::Io);
  EXPECT_EQ(read_file(blocker), "x");
}

}  // namespace
}  // namespace mirn::vfs
