/*
 * Checks the readers for a skin's ini settings and for a novel's screen size. read_skin_ini
 * applies parsed entries onto settings that are already filled in, so the tests start from
 * recognisable preset values and look at which fields changed, also after an error. Colours go
 * through parse_rgb5, which is strict and reports the whole text on failure. The screen size works
 * the other way: read_img_ini accepts loose text and falls back to 256x192 where it finds no size,
 * and load_screen_size adds the file lookup, decoding and size limit of the Vfs.
 */
#include "mirn/vfs/skin.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "mirn/vfs/ini.hpp"
#include "vfs_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Settings as a skin loader would preset them, so that untouched fields are visible.
SkinIniSettings preset() {
  // Every field differs from its neighbours, so a value stored in the wrong field shows as well.
  SkinIniSettings s;
  s.select_font_size = 11;
  s.about_font_size = 12;
  s.savemenu_font_size = 13;
  s.label_font_size = 14;
  s.background_color = {1, 1, 1};
  s.text_color = {2, 2, 2};
  s.active_text_color = {3, 3, 3};
  return s;
}

TEST(ReadSkinIni, AllKeysIgnoringCase) {
  SkinIniSettings s = preset();
  // Font sizes are clamped to a byte: 300 becomes 255 and -4 becomes 0. "textcolor" and
  // "TextColor" are the same key here, and the later line wins.
  const IniFile ini = parse_ini(
      "version=1.0\nSELECTFONTSIZE=9\naboutfontsize=10\nsavemenufontsize=300\n"
      "labelFontSize=-4\nbackgroundcolor=31,31,31\ntextcolor=1,2,3\nTextColor=4,5,6\n"
      "activetextcolor= 1 , 2 , 3 \n");
  ASSERT_TRUE(read_skin_ini(s, ini));
  EXPECT_EQ(s.select_font_size, 9);
  EXPECT_EQ(s.about_font_size, 10);
  EXPECT_EQ(s.savemenu_font_size, 255);
  EXPECT_EQ(s.label_font_size, 0);
  EXPECT_EQ(s.background_color, (Rgb5{31, 31, 31}));
  EXPECT_EQ(s.text_color, (Rgb5{4, 5, 6}));
  EXPECT_EQ(s.active_text_color, (Rgb5{1, 2, 3}));
}

// An absent key and an unreadable value differ: the sizes not mentioned keep their presets, while
// "large" overwrites 12 with 0.
TEST(ReadSkinIni, AbsentKeysKeepTheirFieldsAndWordsReadAsZero) {
  SkinIniSettings s = preset();
  ASSERT_TRUE(read_skin_ini(s, parse_ini("aboutfontsize=large\nother=1")));
  SkinIniSettings want = preset();
  want.about_font_size = 0;
  EXPECT_EQ(s, want);
}

TEST(ReadSkinIni, Versions) {
  struct Case {
    std::string_view version;
    bool ok;
  };
  // The results fit a comparison of the text character by character with "1.0", not of numbers:
  // "01.5" passes because '0' sorts before '1', and "10" is refused because '0' sorts after '.'. A
  // trailing blank does not count.
  const Case cases[] = {
      {"1.0", true},    {"0.9", true},  {"1", true},   {"01.5", true}, {"", true},
      {"1.0.1", false}, {"1.1", false}, {"10", false}, {"2", false},   {"1.0 ", true},
  };
  for (const Case& c : cases) {
    SkinIniSettings s = preset();
    // The font size stands before the version in the text, yet a refused version leaves it at 11:
    // the version is judged before any setting is applied.
    auto r = read_skin_ini(s, parse_ini("selectfontsize=20\nversion=" + std::string(c.version)));
    EXPECT_EQ(r.has_value(), c.ok) << c.version;
    EXPECT_EQ(s.select_font_size, c.ok ? 20 : 11) << c.version;
  }
  SkinIniSettings s = preset();
  auto r = read_skin_ini(s, parse_ini("version=1.0.1\nselectfontsize=20"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::SkinVersionTooNew);
  EXPECT_EQ(r.error().message(),
            "skin version '1.0.1' is newer than maximum supported version '1.0'");
  EXPECT_EQ(s, preset());
}

TEST(ReadSkinIni, BadColourStopsAfterWhatWasApplied) {
  SkinIniSettings s = preset();
  // Settings are applied in a fixed order, not in that of the lines. The label size and background
  // come after the bad text colour in the file but are already set when it fails, while the active
  // colour, first in the file, is not reached.
  auto r = read_skin_ini(s, parse_ini("activetextcolor=9,9,9\ntextcolor=32,0,0\n"
                                      "backgroundcolor=7,8,9\nlabelfontsize=20"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::InvalidColor);
  EXPECT_EQ(r.error().message(),
            "invalid 5-bit RGB color '32,0,0' (expected 'r,g,b' with components in 0..=31)");
  EXPECT_EQ(s.label_font_size, 20);
  EXPECT_EQ(s.background_color, (Rgb5{7, 8, 9}));
  EXPECT_EQ(s.text_color, (Rgb5{2, 2, 2}));
  EXPECT_EQ(s.active_text_color, (Rgb5{3, 3, 3}));
}

TEST(ParseRgb5, Table) {
  struct Case {
    std::string_view text;
    bool ok;
    Rgb5 rgb;
  };
  // Blanks around an item, a sign and leading zeros are accepted, so "-0" is 0 and "+07" is 7.
  // Out-of-range numbers are refused, not clamped, and a trailing comma counts as an empty fourth
  // item.
  const Case cases[] = {
      {"31,31,31", true, {31, 31, 31}},
      {"0,0,0", true, {0, 0, 0}},
      {" 1 , 2 , 3 ", true, {1, 2, 3}},
      {"-0,+07,\t5", true, {0, 7, 5}},
      {"32,0,0", false, {}},
      {"1,2", false, {}},
      {"1,2,3,", false, {}},
      {"1,2,3,4", false, {}},
      {"1, ,3", false, {}},
      {"-1,0,0", false, {}},
      {"1.0,2,3", false, {}},
      {"1a,2,3", false, {}},
      {"+,2,3", false, {}},
      {"99999999999,2,3", false, {}},
      {"1 2,3,4", false, {}},
      {"", false, {}},
      {",,", false, {}},
  };
  for (const Case& c : cases) {
    auto r = parse_rgb5(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.rgb) << c.text;
    } else {
      EXPECT_EQ(r.error().kind, VfsErrorKind::InvalidColor) << c.text;
      EXPECT_EQ(r.error().color, c.text);  // the whole value, not the item
    }
  }
  // The first argument serves the error alone: " 40 " is the item being read and exceeds 31, but
  // the error names "whole".
  auto item = parse_rgb5_component("whole", " 40 ");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().color, "whole");
  EXPECT_EQ(parse_rgb5_component("whole", "+31"), 31);
}

TEST(ReadImgIni, Table) {
  struct Case {
    std::string_view text;
    ScreenSize size;
  };
  // The last member tells whether the text gave a size, so a file that really says 256x192 can be
  // told from the fallback.
  const ScreenSize def{256, 192, false};
  // In the text search "width\nheight=192" gives 192 twice, since the first '=' after "width" is
  // the one of the height. In the "image width" case the 400 before the '=' is passed over and 300
  // is taken from the next line. Both sizes must be found and positive, so "width = 320" alone
  // gives the default. A number too large for an int is capped at 2147483647.
  const Case cases[] = {
      // Keys.
      {"width=320\nheight=240", {320, 240, true}},
      {"WIDTH=320\r\nHEIGHT=240\r\n", {320, 240, true}},
      {"\xEF\xBB\xBFwidth=320\nheight=240", {320, 240, true}},
      {"Width=100\nwidth=320\nWIDTH=200\nheight=240", {320, 240, true}},  // exact key first
      {"Width=100\nWIDTH=200\nheight=240", {200, 240, true}},             // else the last
      {"width = 320", def},
      {"width=0\nheight=240", def},
      // Text search: the word, then the first '=' after it anywhere.
      {"width\nheight=192", {192, 192, true}},
      {"image width: 400 =\n 300\nheight=200", {300, 200, true}},
      {"width: 400\nheight: 300", def},
      // Size lines.
      {"320x240", {320, 240, true}},
      {"  320 X 240  \r\n", {320, 240, true}},
      {"# 640x480", def},
      {"; 640x480", def},
      {"size 0x0\n400 X 300", {400, 300, true}},
      {"\xE3\x80\x80"
       "320x240\xC2\xA0",
       {320, 240, true}},                        // Unicode blanks trimmed
      {"width=320\n640x480", {640, 480, true}},  // a size line replaces a single key
      {"640x-480\n10x20", {10, 20, true}},
      {"", def},
      {"width=-5\nheight=7", def},
      {"width=99999999999\nheight=1", {2147483647, 1, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_img_ini(c.text), c.size) << c.text;
  }
}

TEST(LoadScreenSize, ThroughTheNovelFileSystem) {
  TempDir dir;
  const fs::path novel = dir.path() / "novel";
  fs::create_directories(novel);
  EXPECT_EQ(load_screen_size(Vfs(novel)), (ScreenSize{256, 192, false}));  // no img.ini

  // Sixteen bytes are the 2-byte mark and seven 2-byte characters. Each character has its own
  // literal because \0 followed by a digit would be read as a longer octal escape.
  write_file(novel / "IMG.INI", std::string_view("\xFF\xFE"
                                                 "3\0"
                                                 "2\0"
                                                 "0\0"
                                                 "x\0"
                                                 "2\0"
                                                 "4\0"
                                                 "0\0",
                                                 16));
  EXPECT_EQ(load_screen_size(Vfs(novel)), (ScreenSize{320, 240, true}));  // letter case, UTF-16

  write_file(novel / "IMG.INI", "width=400\nheight=300\n");
  EXPECT_EQ(load_screen_size(Vfs(novel)), (ScreenSize{400, 300, true}));

  write_file(novel / "IMG.INI", "nothing useful");
  EXPECT_EQ(load_screen_size(Vfs(novel)), (ScreenSize{256, 192, false}));

  // The file has to go first, or the lookup could still find it under its other letter case and
  // the folder would not be tested.
  fs::remove(novel / "IMG.INI");
  fs::create_directories(novel / "img.ini");  // a folder is not a file
  EXPECT_EQ(load_screen_size(Vfs(novel)), (ScreenSize{256, 192, false}));
}

TEST(LoadScreenSize, OversizedFileGivesTheDefault) {
  TempDir dir;
  std::string text = "320x240\n";
  // The padding leaves the valid first line intact, so the length alone decides. One byte over the
  // limit gives the default; cut back to exactly the limit, the same text gives 320x240.
  text.resize(kMaxSettingFileBytes + 1, '#');
  write_file(dir.path() / "img.ini", text);
  EXPECT_EQ(load_screen_size(Vfs(dir.path())), (ScreenSize{256, 192, false}));
  text.resize(kMaxSettingFileBytes);
  write_file(dir.path() / "img.ini", text);
  EXPECT_EQ(load_screen_size(Vfs(dir.path())), (ScreenSize{320, 240, true}));
}

}  // namespace
}  // namespace mirn::vfs
