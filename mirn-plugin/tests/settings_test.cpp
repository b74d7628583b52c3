/*
 * Feeds JSON texts and a font scale to the settings reader and compares the fields of the result.
 * The scale sets the starting font size, and usable values in the text then replace defaults field
 * by field. Text that is not one complete, valid JSON object changes nothing, while a single
 * unusable value affects its own setting. Most tests are tables in which a row gives a text and
 * the expected result, and the text is printed on failure. Where a setting has several spellings,
 * the rows also fix which spelling decides.
 */
#include "mirn/plugin/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::plugin {
namespace {

// The default scale of 1 leaves the font size at 0, so tests that do not concern fonts can compare
// with default settings.
PluginSettings read(std::string_view json_text, float scale = 1.0f) {
  return read_plugin_settings(json_text, scale);
}

TEST(PluginSettings, FontScaleGivesTheInitialFontSize) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The sizes follow scale times 12, rounded and limited to 24: 1.125 gives 13.5 and so 14, while
  // 3 gives 36 and so 24. Scales within about 0.005 of 1 give 0 instead of 12. Zero, negative,
  // infinite and NaN scales count as 1.
  const struct Case {
    float scale;
    float effective;
    std::int32_t size;
  } cases[] = {
      {1.0f, 1.0f, 0},
      {1.005f, 1.005f, 0},
      {0.995f, 0.995f, 0},
      {1.5f, 1.5f, 18},
      {3.0f, 3.0f, 24},
      {0.5f, 0.5f, 6},
      {0.0f, 1.0f, 0},
      {nan, 1.0f, 0},
      {-1.0f, 1.0f, 0},
      {inf, 1.0f, 0},
      {-inf, 1.0f, 0},
      {1.125f, 1.125f, 14},
      {1.0416666f, 1.0416666f, 12},  // 12.4999..: below the half
      {1e30f, 1e30f, 24},
  };
  for (const Case& c : cases) {
    // Adds the scale to failure messages, since the compared values alone would not tell the rows
    // that fall back to 1 apart.
    SCOPED_TRACE(c.scale);
    // Exact comparison works here because a usable scale is returned unchanged and a NaN is
    // replaced by 1; a NaN would compare unequal even to itself.
    EXPECT_EQ(effective_font_scale(c.scale), c.effective);
    const PluginSettings s = read_plugin_settings(std::nullopt, c.scale);
    EXPECT_EQ(s.font_scale, c.effective);
    EXPECT_EQ(s.font_size, c.size);
  }
}

TEST(PluginSettings, DefaultsWithoutUsableText) {
  const PluginSettings defaults;
  // Fixes the default values first, because the comparisons below would pass with any defaults as
  // long as both sides agreed.
  EXPECT_EQ(defaults.layout, 0);
  EXPECT_FALSE(defaults.auto_layout);
  EXPECT_EQ(defaults.text_speed, 0);
  EXPECT_EQ(defaults.wait_input_anim, -1);
  EXPECT_TRUE(defaults.top_tap_advances);
  EXPECT_TRUE(defaults.bottom_tap_advances);
  EXPECT_EQ(defaults.seed, 0u);
  // Some of these texts contain a readable layout, but a missing brace, a stray byte or a second
  // value after the object discards the whole text, not just the damaged part.
  for (std::string_view text :
       {std::string_view(""), std::string_view("[1,2]"), std::string_view("not json"),
        std::string_view("{\"layout\":1"), std::string_view("\"layout\""), std::string_view("7"),
        std::string_view("{\"layout\":\"top\"}\xff"), std::string_view("{\"a\":\"\xc3\x28\"}"),
        std::string_view("{\"layout\":1} {}"), std::string_view("null")}) {
    EXPECT_EQ(read(text), defaults) << text;
  }
  EXPECT_EQ(read_plugin_settings(std::nullopt, 1.0f), defaults);
  // Unusable text does not undo the scale: 1.5 still gives size 18, while the other fields stay at
  // their defaults.
  PluginSettings scaled;
  scaled.font_scale = 1.5f;
  scaled.font_size = 18;
  EXPECT_EQ(read("[]", 1.5f), scaled);
}

TEST(PluginSettings, Layout) {
  // Words are trimmed and compared without regard to case, but key names must match exactly.
  // "auto" and negative integers turn automatic layout on and leave layout at 0; auto_layout is
  // applied on top and can switch it off again. Precedence follows the spelling and not the
  // position in the text, so layout wins over a screen_layout written before it. If a key occurs
  // twice, the last one counts, and keys inside nested objects are ignored.
  const struct Case {
    std::string_view json_text;
    std::int32_t layout;
    // An unknown word such as "maybe" turns the flag off, while a value of an unusable type, such
    // as an array, leaves it as layout set it.
    bool automatic;
  } cases[] = {
      {R"({"layout":"auto"})", 0, true},
      {R"({"layout":"auto","auto_layout":false})", 0, false},
      {R"({"layout":1,"auto_layout":"yes"})", 1, true},
      {R"({"screen_layout":"top","layout":1})", 1, false},
      {R"({"screen_layout":"top"})", 2, false},
      {R"({"mirn_layout":"landscape","mirn.layout":2})", 1, false},
      {R"({"mirn.layout":" Top-Only "})", 2, false},
      {R"({"layout":3})", 0, false},
      {R"({"layout":2})", 2, false},
      {R"({"layout":0})", 0, false},
      {R"({"layout":-5})", 0, true},
      {R"({"layout":-1})", 0, true},
      {R"({"layout":"bogus"})", 0, false},
      // The first spelling present decides, even when its value is unusable.
      {R"({"layout":true,"screen_layout":1})", 0, false},
      {R"({"layout":1.0})", 0, false},
      {R"({"layout":null,"screen_layout":2})", 0, false},
      {R"({"layout":18446744073709551615})", 0, false},
      // A negative integer below the signed 64-bit range is still a negative integer; written
      // with an exponent it is another value.
      {R"({"layout":-99999999999999999999})", 0, true},
      {R"({"layout":-9223372036854775809})", 0, true},
      {R"({"layout":-1e20})", 0, false},
      {R"({"layout":-99999999999999999999,"layout":2})", 2, false},
      {R"({"layout":2,"layout":-99999999999999999999})", 0, true},
      {R"({"x":{"layout":-99999999999999999999},"layout":2})", 2, false},
      {R"({"auto_layout":-99999999999999999999})", 0, true},
      {R"({"Layout":2})", 0, false},
      {R"({"auto_layout":1})", 0, true},
      {R"({"auto_layout":-7})", 0, true},
      {R"({"auto_layout":0})", 0, false},
      {R"({"mirn.auto_layout":true})", 0, true},
      {R"({"auto_layout":"on","mirn.auto_layout":false})", 0, true},
      {R"({"layout":"auto","auto_layout":18446744073709551615})", 0, true},
      {R"({"layout":"auto","auto_layout":"maybe"})", 0, false},
      {R"({"layout":"auto","auto_layout":[]})", 0, true},
  };
  for (const Case& c : cases) {
    const PluginSettings s = read(c.json_text);
    EXPECT_EQ(s.layout, c.layout) << c.json_text;
    EXPECT_EQ(s.auto_layout, c.automatic) << c.json_text;
  }
}

TEST(PluginSettings, FontSize) {
  // Zero, negative integers and "auto" give 0; positive sizes are held between 6 and 24, so 1
  // becomes 6 and 99 becomes 24. Numbers written as text follow the same rule. Integers above the
  // signed 64-bit range and numbers with a fraction or exponent are ignored.
  const struct Case {
    std::string_view json_text;
    std::int32_t size;
  } cases[] = {
      {R"({"font_size":3})", 6},
      {R"({"font_size":"3"})", 6},
      {R"({"font_size":"0"})", 0},
      {R"({"font_size":"x"})", 18},  // the scale's size stays
      {R"({"font_size":0})", 0},
      {R"({"font_size":-4})", 0},
      {R"({"font_size":1})", 6},
      {R"({"font_size":16})", 16},
      {R"({"font_size":99})", 24},
      {R"({"font_size":9223372036854775807})", 24},
      {R"({"font_size":9223372036854775808})", 18},
      {R"({"font_size":12.0})", 18},
      {R"({"font_size":-99999999999999999999})", 0},
      {R"({"font_size":-1e20})", 18},
      {R"({"font_size":"auto"})", 0},
      {R"({"mirn.font_size":20})", 20},
      {R"({"font_size":null,"mirn.font_size":20})", 18},
  };
  // The scale of 1.5 starts the size at 18, so an ignored setting shows as 18 and can be told from
  // one that was set to 0.
  for (const Case& c : cases) EXPECT_EQ(read(c.json_text, 1.5f).font_size, c.size) << c.json_text;
}

TEST(PluginSettings, TextSpeed) {
  // The speeds run from 1 to 3 and larger numbers are cut to 3, so 40 gives 3. Both 0 and -1 mean
  // instant and give -1. Lower numbers and unusable values give 0, the default, which is therefore
  // not the result of writing 0.
  const struct Case {
    std::string_view json_text;
    std::int32_t speed;
  } cases[] = {
      {R"({"text_speed":"Fast"})", 3},
      {R"({"text_speed":0})", -1},
      {R"({"text_speed":"abc"})", 0},
      {R"({"text_speed":"auto"})", 0},
      {R"({"text_speed":"automatic"})", 0},
      {R"({"text_speed":" slow "})", 1},
      {R"({"text_speed":"normal"})", 2},
      {R"({"text_speed":"MEDIUM"})", 2},
      {R"({"text_speed":"instant"})", -1},
      {R"({"text_speed":"0"})", -1},
      {R"({"text_speed":"-1"})", -1},
      {R"({"text_speed":"-5"})", 0},
      {R"({"text_speed":"9"})", 3},
      {R"({"text_speed":""})", 0},
      {R"({"text_speed":"99999999999999999999"})", 0},
      {R"({"text_speed":-1})", -1},
      {R"({"text_speed":-2})", 0},
      {R"({"text_speed":2})", 2},
      {R"({"text_speed":40})", 3},
      {R"({"text_speed":9223372036854775808})", 0},
      {R"({"text_speed":2.0})", 0},
      {R"({"text_speed":true})", 0},
      {R"({"mirn.text_speed":1})", 1},
      {R"({"mirn_text_speed":"fast"})", 3},
      {R"({"mirn.text_speed":null,"mirn_text_speed":3})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json_text).text_speed, c.speed) << c.json_text;
}

TEST(PluginSettings, WaitInputAnimation) {
  // Integers are reduced to three results: 5 becomes 1, 0 stays 0 and -3 becomes -1. Unknown words
  // and fractions also give -1, the default.
  const struct Case {
    std::string_view json_text;
    std::int32_t anim;
  } cases[] = {
      {R"({"wait_input_anim":"static"})", 0}, {R"({"wait_input_anim":"Pulsing"})", 1},
      {R"({"wait_input_anim":"bogus"})", -1}, {R"({"wait_input_anim":5})", 1},
      {R"({"wait_input_anim":0})", 0},        {R"({"wait_input_anim":-3})", -1},
      {R"({"wait_input_anim":true})", 1},     {R"({"wait_input_anim":false})", 0},
      {R"({"wait_input_anim":1.5})", -1},     {R"({"mirn.wait_input_anim":"off"})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json_text).wait_input_anim, c.anim) << c.json_text;
}

TEST(PluginSettings, TapFlags) {
  // An unknown word such as "nah" turns a flag off, whereas null and 0.0 are unusable and leave it
  // on. The prefixed spelling is read for the bottom flag but not for the top one.
  const struct Case {
    std::string_view json_text;
    bool top;
    bool bottom;
  } cases[] = {
      {R"({"top_tap_advances":"off"})", false, true},
      {R"({"top_tap_advances":0})", false, true},
      {R"({"top_tap_advances":false})", false, true},
      {R"({"top_tap_advances":"yes"})", true, true},
      {R"({"top_tap_advances":"nah"})", false, true},
      {R"({"top_tap_advances":null})", true, true},
      {R"({"top_tap_advances":0.0})", true, true},
      {R"({"mirn.top_tap_advances":0})", true, true},
      {R"({"bottom_tap_advances":"off"})", true, false},
      {R"({"mirn.bottom_tap_advances":0})", true, false},
      {R"({"bottom_tap_advances":"on","mirn.bottom_tap_advances":0})", true, true},
  };
  for (const Case& c : cases) {
    const PluginSettings s = read(c.json_text);
    // Both flags are checked in each row, so a key that changed the wrong one would be noticed.
    EXPECT_EQ(s.top_tap_advances, c.top) << c.json_text;
    EXPECT_EQ(s.bottom_tap_advances, c.bottom) << c.json_text;
  }
}

TEST(PluginSettings, Seed) {
  EXPECT_EQ(read(R"({"seed":42})").seed, 42u);
  // The largest unsigned 64-bit value must arrive exactly, which a detour through a floating-point
  // number would not allow.
  EXPECT_EQ(read(R"({"seed":18446744073709551615})").seed, 18446744073709551615u);
  EXPECT_EQ(read(R"({"seed":-1})").seed, 0u);
  EXPECT_EQ(read(R"({"seed":1.5})").seed, 0u);
  // Unlike the font size, the seed is not read from text.
  EXPECT_EQ(read(R"({"seed":"42"})").seed, 0u);
}

TEST(PluginSettings, HeldVolumes) {
  // Integers are percentages of 127: 50 gives 63.5 and so 64, and 75 gives 95.25 and so 95. A
  // number with a fraction part is a share of the whole, so 1.0 gives 127 while the integer 1
  // gives 1. Results stay between 0 and 127.
  const struct Case {
    std::string_view json_text;
    // Empty when the text gives no usable volume, which differs from 0, a volume that was set.
    std::optional<std::int32_t> music;
    std::optional<std::int32_t> sound;
  } cases[] = {
      {R"({"music_volume":50})", 64, std::nullopt},
      {R"({"music_volume":1})", 1, std::nullopt},
      {R"({"music_volume":1.0})", 127, std::nullopt},
      {R"({"music_volume":"0.5"})", 64, std::nullopt},
      {R"({"music_volume":"250"})", 127, std::nullopt},
      {R"({"music_volume":-3})", 0, std::nullopt},
      {R"({"musicVolume":100})", 127, std::nullopt},
      {R"({"music_volume":true,"musicVolume":50})", std::nullopt, std::nullopt},
      {R"({"music_volume":"loud"})", std::nullopt, std::nullopt},
      {R"({"sound_volume":0.25})", std::nullopt, 32},
      {R"({"soundVolume":"75"})", std::nullopt, 95},
      {R"({"mirn.sound_volume":75})", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const PluginSettings s = read(c.json_text);
    EXPECT_EQ(s.held_music_volume, c.music) << c.json_text;
    EXPECT_EQ(s.held_sound_volume, c.sound) << c.json_text;
  }
}

TEST(PluginSettings, Paths) {
  PluginSettings s = read(R"({"skin_dir":" /skins/blue ","translation_fonts_dir":" /fonts/tr ",
                              "prepared_overlay_path":"\u3000/o.json\n",
                              "custom_font_path":"  /f/custom.ttf  "})");
  EXPECT_EQ(s.skin_dir, " /skins/blue ") << "the skin folder is taken as it is";
  EXPECT_EQ(s.translation_fonts_dir, "/fonts/tr");
  EXPECT_EQ(s.overlay_path, "/o.json");
  EXPECT_EQ(s.custom_font_path, "/f/custom.ttf");

  // Uses the other spellings of both keys. A relative font path is kept, since the reader does not
  // judge it.
  s = read(R"({"translation_overlay_path":"/b.json","customFontPath":"rel.ttf"})");
  EXPECT_EQ(s.overlay_path, "/b.json");
  EXPECT_EQ(s.custom_font_path, "rel.ttf") << "the font call refuses it later";

  s = read(R"({"prepared_overlay_path":"  ","translation_overlay_path":"/b.json"})");
  EXPECT_EQ(s.overlay_path, std::nullopt) << "the first spelling present decides";

  const PluginSettings defaults;
  // Empty or blank paths, values of another type and paths with a NUL inside are dropped. The last
  // text shows that the spelling of a key is case-sensitive.
  for (std::string_view text :
       {R"({"skin_dir":""})", R"({"skin_dir":5})", R"({"skin_dir":"/a\u0000/b"})",
        R"({"translation_fonts_dir":" "})", R"({"translation_fonts_dir":["/x"]})",
        R"({"translation_fonts_dir":"/x\u0000y"})", R"({"prepared_overlay_path":null})",
        R"({"custom_font_path":"/a\u0000.ttf"})", R"({"custom_font_path":"\t"})",
        R"({"customfontpath":"/a.ttf"})"}) {
    EXPECT_EQ(read(text), defaults) << text;
  }
}

TEST(PluginSettings, EverySettingAtOnce) {
  // Mixes text, numbers and flags across the settings, with an unknown nested object that must not
  // disturb them. The scale of 0.75 alone would give size 9, which the explicit "14" replaces.
  const PluginSettings s = read(
      R"({"layout":"side-by-side","font_size":"14","text_speed":"slow","wait_input_anim":"on",
          "top_tap_advances":false,"bottom_tap_advances":"0","seed":7,"music_volume":"100",
          "sound_volume":0,"skin_dir":"/s","translation_fonts_dir":"/t",
          "translation_overlay_path":"/o","customFontPath":"/c.ttf","unknown":{"deep":[1,2]}})",
      0.75f);
  PluginSettings want;
  want.font_scale = 0.75f;
  want.layout = 1;
  want.font_size = 14;
  want.text_speed = 1;
  want.wait_input_anim = 1;
  want.top_tap_advances = false;
  want.bottom_tap_advances = false;
  want.seed = 7;
  want.held_music_volume = 127;
  want.held_sound_volume = 0;
  want.skin_dir = "/s";
  want.translation_fonts_dir = "/t";
  want.overlay_path = "/o";
  want.custom_font_path = "/c.ttf";
  // Compares the whole structure, so a field changed by the wrong key fails as well; auto_layout
  // is not given and must keep its default.
  EXPECT_EQ(s, want);
}

TEST(PluginSettings, DeepNestingIsReadWithoutHarm) {
  // The nesting is closed properly, so the text is valid and its layout must be read, however deep
  // the unknown value goes.
  std::string deep = R"({"layout":2,"x":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(read(deep).layout, 2);
  // Without the closing brackets the text is no JSON, so the layout in front of them is discarded
  // too.
  std::string unclosed = R"({"layout":2,"x":)" + std::string(100000, '[');
  EXPECT_EQ(read(unclosed).layout, 0);
}

}  // namespace
}  // namespace mirn::plugin
