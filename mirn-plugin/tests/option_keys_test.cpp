/*
 * Checks how an option key and its text value become one OptionAction, with no runtime involved.
 * The key is looked up by exact spelling in option_key_table, the rule in its row reads the value,
 * and the result is a numbered command, another kind of change, no effect or a refusal.
 * decide_option takes string views; decide_host_option takes C strings that may be null and reads
 * the key only up to a limit. The tests compare whole actions, so a wrong kind fails just as a
 * wrong number does.
 */
#include "mirn/plugin/option_keys.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "mirn/plugin/host_text.hpp"

namespace mirn::plugin {
namespace {

// Typed as OptionAction rather than OptionRefused so that it compares directly with what the
// decide functions return.
const OptionAction kRefused = OptionRefused{};

OptionAction command(std::int32_t number, std::int32_t value) {
  return OptionCommand{number, value};
}

TEST(OptionKeys, EverySpellingFindsItsRow) {
  std::set<std::string_view> listed;
  for (const OptionRow& row : option_key_table) {
    const auto found = find_option_key(row.key);
    ASSERT_TRUE(found.has_value()) << row.key;
    EXPECT_EQ(found->key, row.key);
    EXPECT_EQ(found->setting, row.setting) << row.key;
    EXPECT_EQ(found->rule, row.rule) << row.key;
    // insert reports false for a key already in the set, which is how a spelling listed twice is
    // caught.
    EXPECT_TRUE(listed.insert(row.key).second) << "listed twice: " << row.key;
  }
}

// Each setting has its spellings, all read by the one rule of that setting.
TEST(OptionKeys, EachSettingHasItsSpellingsAndRule) {
  // The counts add up to 32 rows. A new spelling needs its count raised here, and a new setting
  // needs a case of its own, or the total at the end no longer matches the table.
  const struct Case {
    OptionSetting setting;
    OptionValueRule rule;
    std::size_t spellings;
  } cases[] = {
      {OptionSetting::Layout, OptionValueRule::Layout, 4},
      {OptionSetting::AutoLayout, OptionValueRule::Bool, 2},
      {OptionSetting::Orientation, OptionValueRule::Orientation, 2},
      {OptionSetting::ViewportSize, OptionValueRule::Size, 2},
      {OptionSetting::FontSize, OptionValueRule::FontSize, 2},
      {OptionSetting::TextSpeed, OptionValueRule::TextSpeed, 3},
      {OptionSetting::WaitInputAnim, OptionValueRule::WaitAnim, 2},
      {OptionSetting::BottomTap, OptionValueRule::Bool, 2},
      {OptionSetting::MusicVolume, OptionValueRule::Volume, 3},
      {OptionSetting::SoundVolume, OptionValueRule::Volume, 3},
      {OptionSetting::MuteAudio, OptionValueRule::Bool, 1},
      {OptionSetting::CustomFont, OptionValueRule::TrimmedText, 2},
      {OptionSetting::TextLayoutTracking, OptionValueRule::Bool, 1},
      {OptionSetting::NoEffect, OptionValueRule::NotRead, 3},
  };
  std::size_t total = 0;
  for (const Case& c : cases) {
    std::size_t n = 0;
    for (const OptionRow& row : option_key_table) {
      if (row.setting != c.setting) continue;
      ++n;
      EXPECT_EQ(row.rule, c.rule) << row.key;
    }
    EXPECT_EQ(n, c.spellings) << static_cast<int>(c.setting);
    total += n;
  }
  // No row of a setting beyond these.
  EXPECT_EQ(total, option_key_table.size());
}

// Case, surrounding spaces and hyphens all count. A prefix is no general rule either: musicVolume
// and mirn.music_volume are keys, yet mirn.musicVolume is not.
TEST(OptionKeys, KeysMatchExactly) {
  for (std::string_view key :
       {"Layout", "LAYOUT", " layout", "layout ", "mirn.Layout", "music-volume", "mirn.musicVolume",
        "mirn.mute_audio", "fontSize", "volume", ""}) {
    EXPECT_EQ(find_option_key(key), std::nullopt) << key;
    EXPECT_EQ(decide_option(key, "1"), kRefused) << key;
  }
  // The explicit length of 7 keeps the NUL inside the view, so this key is one byte longer than
  // layout and must not match it.
  EXPECT_EQ(find_option_key(std::string_view("layout\0", 7)), std::nullopt);
  // A valid key has 6 to 24 bytes: both ends pass, 5 and 25 fail. The last case has 6 bytes, so it
  // is the byte 0xff that gets it refused, not the length.
  EXPECT_TRUE(is_valid_option_key("abcdef"));
  EXPECT_TRUE(is_valid_option_key(std::string(24, 'k')));
  EXPECT_FALSE(is_valid_option_key("abcde"));
  EXPECT_FALSE(is_valid_option_key(std::string(25, 'k')));
  EXPECT_FALSE(is_valid_option_key("abcde\xff"));
}

// Values, unlike keys, are trimmed and read without regard to case. An unknown layout name is
// refused, while the Bool rule refuses nothing here: maybe simply reads as false.
TEST(OptionKeys, LayoutDecisions) {
  EXPECT_EQ(decide_option("layout", "  Side-By-Side  "), OptionAction(OptionLayout{{false, 1}}));
  EXPECT_EQ(decide_option("mirn.layout", "1"), OptionAction(OptionLayout{{false, 1}}));
  EXPECT_EQ(decide_option("screen_layout", "top"), OptionAction(OptionLayout{{false, 2}}));
  EXPECT_EQ(decide_option("mirn_layout", "auto"), OptionAction(OptionLayout{{true, 0}}));
  EXPECT_EQ(decide_option("layout", "sideways"), kRefused);
  EXPECT_EQ(decide_option("layout", ""), kRefused);
  EXPECT_EQ(decide_option("auto_layout", "yes"), OptionAction(OptionAutoLayout{true}));
  EXPECT_EQ(decide_option("mirn.auto_layout", "maybe"), OptionAction(OptionAutoLayout{false}));
}

TEST(OptionKeys, ViewportDecisions) {
  const OptionAction size = OptionViewport{{800, 600}};
  EXPECT_EQ(decide_option("viewport_size", "800 x 600"), size);
  EXPECT_EQ(decide_option("viewport_size", "800X600"), size);
  EXPECT_EQ(decide_option("surface_size", "800,600"), size);
  EXPECT_EQ(decide_option("viewport_size", "800x"), kRefused);
  EXPECT_EQ(decide_option("viewport_size", "0x600"), kRefused);
  // An orientation gives a ratio, not pixels: 2 by 1 or 1 by 2. That is enough for
  // viewport_orientation, which returns 1 for the first and 0 for the second.
  EXPECT_EQ(decide_option("orientation", "landscape"), OptionAction(OptionViewport{{2, 1}}));
  EXPECT_EQ(decide_option("surface_orientation", "Portrait"), OptionAction(OptionViewport{{1, 2}}));
  EXPECT_EQ(decide_option("orientation", "upside down"), kRefused);
}

TEST(OptionKeys, ViewportOrientation) {
  // The answer is 1 only when the width is the greater and both sides are positive. A square gives
  // 0, and so do 5 by -1 and -5 by -10, although their widths are the greater numbers.
  const struct Case {
    std::int32_t width, height, want;
  } cases[] = {{1280, 720, 1}, {720, 1280, 0}, {0, 0, 0},  {800, 800, 0},
               {2, 1, 1},      {1, 2, 0},      {5, -1, 0}, {-5, -10, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(viewport_orientation(c.width, c.height), c.want) << c.width << "x" << c.height;
  }
}

// Numbers out of range are clamped, not refused: text speed 7 becomes 3 and -5 becomes -2, font
// size 100 becomes 24 and 3 becomes 6. Font size 0 is let through as 0 instead of being raised to
// 6.
TEST(OptionKeys, CommandDecisions) {
  // Volumes end on a scale of 0 to 127. A whole number is a percentage: 50 gives 63.5, rounded to
  // 64, and 1 gives 1.27, rounded to 1. With a decimal point it is a fraction, so 1.0 gives 127
  // where 1 gives 1.
  const struct Case {
    std::string_view key, value;
    OptionAction want;
  } cases[] = {
      {"text_speed", "Instant", command(19, -1)},
      {"text_speed", "7", command(19, 3)},
      {"mirn.text_speed", "-5", command(19, -2)},
      {"mirn_text_speed", "auto", command(19, -2)},
      {"text_speed", "2.5", kRefused},
      {"font_size", "100", command(18, 24)},
      {"font_size", "0", command(18, 0)},
      {"mirn.font_size", "3", command(18, 6)},
      {"font_size", "big", kRefused},
      {"wait_input_anim", "pulsing", command(22, 1)},
      {"mirn.wait_input_anim", "auto", command(22, -1)},
      {"wait_input_anim", "maybe", kRefused},
      {"bottom_tap_advances", "off", command(27, 0)},
      {"bottom_tap_advances", "2", command(27, 0)},
      {"mirn.bottom_tap_advances", "On", command(27, 1)},
      {"music_volume", "50", command(20, 64)},
      {"musicVolume", "0.5", command(20, 64)},
      {"mirn.music_volume", "1", command(20, 1)},
      {"music_volume", "1.0", command(20, 127)},
      {"music_volume", "", kRefused},
      {"sound_volume", "250", command(21, 127)},
      {"soundVolume", "-3", command(21, 0)},
      {"mirn.sound_volume", "nan", kRefused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_option(c.key, c.value), c.want) << c.key << " = " << c.value;
  }
}

TEST(OptionKeys, HandleAndRuntimeDecisions) {
  EXPECT_EQ(decide_option("mute_audio", "yes"), OptionAction(OptionMute{true}));
  EXPECT_EQ(decide_option("mute_audio", "no"), OptionAction(OptionMute{false}));
  // An empty or blank path is not refused; it gives an action with an empty path.
  EXPECT_EQ(decide_option("custom_font_path", ""), OptionAction(OptionCustomFont{}));
  EXPECT_EQ(decide_option("customFontPath", " \t "), OptionAction(OptionCustomFont{}));
  EXPECT_EQ(decide_option("custom_font_path", "  /fonts/a.ttf\n"),
            OptionAction(OptionCustomFont{"/fonts/a.ttf"}));
  // A relative path passes at this stage; the handle's set_option is what returns -1 for one.
  EXPECT_EQ(decide_option("custom_font_path", "rel.ttf"),
            OptionAction(OptionCustomFont{"rel.ttf"}));
  EXPECT_EQ(decide_option("text_layout_tracking", "true"),
            OptionAction(OptionTextLayoutTracking{true}));
  EXPECT_EQ(decide_option("text_layout_tracking", "0"),
            OptionAction(OptionTextLayoutTracking{false}));
  for (std::string_view key : {"master_volume", "custom_font_policy", "customFontPolicy"}) {
    EXPECT_EQ(decide_option(key, "anything"), OptionAction(OptionNoEffect{})) << key;
    EXPECT_EQ(decide_option(key, "\xff"), OptionAction(OptionNoEffect{})) << key;
  }
}

// One bad byte empties the whole value instead of cutting it at that byte, so 50 followed by 0xff
// is not read as 50. Each rule then treats the value as empty: volume and layout refuse, a Bool is
// false and the font path is empty.
TEST(OptionKeys, ValueThatIsNotUtf8ReadsAsEmpty) {
  EXPECT_EQ(decide_option("music_volume", "50\xff"), kRefused);
  EXPECT_EQ(decide_option("mute_audio", "yes\xc3"), OptionAction(OptionMute{false}));
  EXPECT_EQ(decide_option("custom_font_path", "/a\xff.ttf"), OptionAction(OptionCustomFont{}));
  EXPECT_EQ(decide_option("layout", "top\xe3\x80"), kRefused);
}

TEST(OptionKeys, HostStrings) {
  // A null key is refused, but a null value counts as an empty one, so the outcome depends on the
  // rule of the key.
  EXPECT_EQ(decide_host_option(nullptr, "1"), kRefused);
  EXPECT_EQ(decide_host_option("mute_audio", nullptr), OptionAction(OptionMute{false}));
  EXPECT_EQ(decide_host_option("master_volume", nullptr), OptionAction(OptionNoEffect{}));
  EXPECT_EQ(decide_host_option("font_size", nullptr), kRefused);
  EXPECT_EQ(decide_host_option("mirn.bottom_tap_advances", "yes"), command(27, 1));
}

// The key is read only up to 25 bytes: a key buffer of exactly 25 bytes without a terminator is
// refused without a byte beyond it being read (the sanitizer build checks this).
TEST(OptionKeys, KeyReadIsBounded) {
  const std::string_view longest = "mirn.bottom_tap_advances";
  ASSERT_EQ(longest.size(), 24u);
  // A heap block of exactly 25 bytes has no slack, so a read of one byte more is visible to the
  // sanitizer.
  auto exact = std::make_unique<char[]>(25);
  std::memcpy(exact.get(), longest.data(), 24);
  exact[24] = '\0';
  EXPECT_EQ(decide_host_option(exact.get(), "0"), command(27, 0));

  auto unterminated = std::make_unique<char[]>(kOptionKeyReadLimit);
  std::memcpy(unterminated.get(), longest.data(), 24);
  unterminated[24] = 'x';
  EXPECT_EQ(decide_host_option(unterminated.get(), "0"), kRefused);

  // The first 24 bytes are a valid key by themselves. Reading a 25th byte is what tells this text
  // from the real key; a limit of 24 would accept it.
  const std::string huge = std::string(longest) + std::string(1 << 20, 'x');
  EXPECT_EQ(decide_host_option(huge.c_str(), "0"), kRefused);
}

// Null gives no text at all, which differs from an empty text. A longer text is cut at the limit
// without any sign of it, so a caller that must notice excess has to ask for one byte more than it
// accepts.
TEST(HostText, ReadsUpToTheNulOrTheLimit) {
  EXPECT_EQ(read_host_text(nullptr, 10), std::nullopt);
  EXPECT_EQ(read_host_text("", 10), "");
  EXPECT_EQ(read_host_text("abc", 10), "abc");
  EXPECT_EQ(read_host_text("abcdef", 3), "abc");
  EXPECT_EQ(read_host_text("abc", 0), "");
  auto buffer = std::make_unique<char[]>(4);
  std::memcpy(buffer.get(), "wxyz", 4);
  EXPECT_EQ(read_host_text(buffer.get(), 4), "wxyz");
}

}  // namespace
}  // namespace mirn::plugin
