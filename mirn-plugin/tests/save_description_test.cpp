/*
 * Turns saves built in memory into JSON descriptions and checks the text, the return code and the
 * embedded thumbnail. The builders at the top produce a slot save and a picture, and the describe
 * helpers pass them to one of two entries: one takes thumbnail bytes directly, the other looks for
 * a thumbnail through JSON options. A picture in the result is decoded again and compared with its
 * source, so the PNG and base64 steps are covered end to end. The last tests exercise the base64
 * and file-reading helpers by themselves. Tests that need files create them in a temporary folder
 * before the call that reads them.
 */
#include "mirn/plugin/save_description.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/plugin/last_error.hpp"
#include "mirn/script/global_sav.hpp"
#include "mirn/script/save.hpp"
#include "plugin_test_util.hpp"

namespace mirn::plugin {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_bytes;
using testing::write_file;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Copies by the view's length, so zero bytes inside the text are kept.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Fills the number and its decimal text together, so both forms of the value agree whichever one
// the writer uses.
script::VarValue int_var(std::int32_t v) {
  script::VarValue value;
  value.kind = script::VarKind::Int;
  value.int_value = v;
  value.text = std::to_string(v);
  return value;
}

script::VarValue str_var(std::string text) {
  script::VarValue value;
  value.kind = script::VarKind::Str;
  value.text = std::move(text);
  return value;
}

// A slot save as the engine writes it, with a scene part.
Bytes slot_save() {
  script::SaveData save;
  save.file = "script/chapter2.scr";
  save.position = 42;
  // The quotes must survive two escapings, first in the XML and then in the JSON description.
  save.date = "2024/05/06 07:08 \"evening\"";
  save.variables = {{"count", int_var(5)}, {"name", str_var("Mia")}, {"seen", int_var(1)}};
  // The scene holds two sprites, which is where the expected sprite_count of 2 comes from.
  save.state = script::SaveState{
      "sound/theme.ogg", "background/park.png", {{"foreground/mia.png", 10, -4}, {"x", 0, 0}}};
  return bytes_of(script::write_save_xml(save));
}

// A 64x48 picture with colour in every channel, as the engine's own thumbnail.
Bytes engine_thumbnail() {
  // At two bytes a pixel, 64 x 48 = 3072 pixels encode to 6144 bytes, the size at which the tests
  // expect a thumbnail to be accepted.
  gfx::Surface s = gfx::surface_new_filled(64, 48, 0xff000000);
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      // The lowest byte grows with x, the next with y and the third with both, so swapped channels
      // or axes change the picture. The third wraps: at x = 63, y = 47 it is 330, which the mask
      // cuts to 74.
      s.pixels[y * 64 + x] =
          0xff000000u | ((x * 4) & 0xff) | (((y * 5) & 0xff) << 8) | ((((x + y) * 3) & 0xff) << 16);
    }
  }
  auto bytes = gfx::encode_thumbnail_bgr555(s);
  // ASSERT macros need a function returning void, so a failed encoding is reported here and the
  // caller receives an empty vector.
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// The result of one call. text and doc are filled when code is 1; otherwise text is empty and doc
// is a JSON null.
struct Description {
  std::int32_t code = 0;
  std::string text;
  json doc;
};

// Calls the entry that takes thumbnail bytes. An empty vector is passed as a null pointer with
// size 0, so leaving out thumb means that no thumbnail is given.
Description describe(const Bytes& save, const Bytes& thumb = {}) {
  // The filler is not zero, so a missing terminator cannot go unnoticed: the text would run on
  // into the '#' characters and fail to parse.
  std::vector<char> out(1 << 16, '#');
  Description d;
  d.code = tlmirn_describe_save(save.empty() ? nullptr : save.data(), save.size(),
                                thumb.empty() ? nullptr : thumb.data(), thumb.size(), out.data(),
                                out.size());
  if (d.code == 1) {
    d.text = out.data();
    // parse throws on malformed JSON, which fails the running test at once.
    d.doc = json::parse(d.text);
  }
  return d;
}

// Calls the entry that takes options. A null pointer stands for no options, which differs from an
// empty options text. The text is passed as a C string and so ends at its first zero byte; a NUL
// meant to be part of a value has to be written as a JSON escape, as dump() does.
Description describe_with_options(const Bytes& save, const std::string* options) {
  std::vector<char> out(1 << 16, '#');
  Description d;
  d.code = describe_save(save.data(), save.size(), options ? options->c_str() : nullptr, out.data(),
                         out.size());
  if (d.code == 1) {
    d.text = out.data();
    d.doc = json::parse(d.text);
  }
  return d;
}

// Lets tests pass literals and temporaries. A plain nullptr still selects the pointer overload,
// because that conversion ranks above building a string.
Description describe_with_options(const Bytes& save, const std::string& options) {
  return describe_with_options(save, &options);
}

// The picture a description's thumbnail PNG holds must be the engine's thumbnail: the PNG is
// decoded back by the engine's own decoder and compared pixel by pixel (alpha is not stored).
void expect_thumbnail_of(const json& doc, const Bytes& thumbnail) {
  // A failed ASSERT leaves this helper but not the calling test, which continues with its next
  // statement.
  ASSERT_TRUE(doc.contains("thumbnail_png"));
  EXPECT_EQ(doc["thumbnail_width"], 64);
  EXPECT_EQ(doc["thumbnail_height"], 48);
  const std::string base64 = doc["thumbnail_png"];
  // These are the eight PNG signature bytes in base64. Eleven characters hold 66 bits, so the last
  // one also takes in the top two bits of the following byte, which is zero.
  EXPECT_TRUE(base64.starts_with("iVBORw0KGgo")) << base64.substr(0, 16);
  const auto png = decode_base64_lenient(base64);
  ASSERT_TRUE(png.has_value());
  auto decoded = gfx::decode_image("thumbnail.png", *png);
  ASSERT_TRUE(decoded.has_value());
  // The expected side is decoded from the stored 5-bit channels, not taken from the 8-bit picture,
  // so the precision lost in encoding does not count as a difference.
  auto expected = gfx::decode_dta(thumbnail, std::nullopt, 64, 48, gfx::DtaFormat::Bgr555);
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(decoded->width, 64u);
  ASSERT_EQ(decoded->height, 48u);
  for (std::size_t i = 0; i < expected->pixels.size(); ++i) {
    // Stops at the first wrong pixel; otherwise a wrong picture could report up to 3072 failures.
    ASSERT_EQ(decoded->pixels[i], expected->pixels[i] | 0xff000000u) << "pixel " << i;
  }
}

// True if even one of the three keys is present, so a false result also rules out a width or
// height left behind without its picture.
bool has_thumbnail_keys(const json& doc) {
  return doc.contains("thumbnail_png") || doc.contains("thumbnail_width") ||
         doc.contains("thumbnail_height");
}

// ---- The description ------------------------------------------------------------------------

TEST(DescribeSave, SlotSaveWithItsThumbnail) {
  const Bytes thumb = engine_thumbnail();
  const Description d = describe(slot_save(), thumb);
  ASSERT_EQ(d.code, 1);
  EXPECT_EQ(d.doc["kind"], "slot");
  EXPECT_EQ(d.doc["script_file"], "script/chapter2.scr");
  EXPECT_EQ(d.doc["position"], 42);
  EXPECT_EQ(d.doc["date"], "2024/05/06 07:08 \"evening\"");
  EXPECT_EQ(d.doc["variable_count"], 3);
  EXPECT_EQ(d.doc["music"], "sound/theme.ogg");
  EXPECT_EQ(d.doc["background"], "background/park.png");
  EXPECT_EQ(d.doc["sprite_count"], 2);
  // Eight keys belong to the description itself and three to the thumbnail. An added key has to be
  // counted here.
  EXPECT_EQ(d.doc.size(), 11u);
  expect_thumbnail_of(d.doc, thumb);
}

// Compares the whole text, which fixes the alphabetical key order, the absence of spaces and the
// values given for a missing scene: null for music and background, 0 for sprites. The save sets no
// script file, yet the description names script/main.scr.
TEST(DescribeSave, SlotSaveWithoutSceneIsWrittenCompactInKeyOrder) {
  script::SaveData save;
  save.position = 7;
  save.date = "d\x01";
  const Description d = describe(bytes_of(script::write_save_xml(save)));
  ASSERT_EQ(d.code, 1);
  EXPECT_EQ(d.text,
            "{\"background\":null,\"date\":\"d\\u0001\",\"kind\":\"slot\",\"music\":null,"
            "\"position\":7,\"script_file\":\"script/main.scr\",\"sprite_count\":0,"
            "\"variable_count\":0}");
}

TEST(DescribeSave, SceneWithoutMusicOrBackground) {
  script::SaveData save;
  // The scene is present but empty, and it must give the same nulls and zero count as a save
  // without one.
  save.state = script::SaveState{};
  const Description d = describe(bytes_of(script::write_save_xml(save)));
  ASSERT_EQ(d.code, 1);
  EXPECT_TRUE(d.doc["music"].is_null());
  EXPECT_TRUE(d.doc["background"].is_null());
  EXPECT_EQ(d.doc["sprite_count"], 0);
}

// A thumbnail of the wrong size is left out without failing the call: the code stays 1 and the
// slot is described as usual.
TEST(DescribeSave, OnlyAThumbnailOf6144BytesIsShown) {
  const Bytes thumb = engine_thumbnail();
  for (std::size_t size : {std::size_t{1}, std::size_t{6143}, std::size_t{6145}}) {
    Bytes other = thumb;
    // Cuts the picture to 1 or 6143 bytes, or adds one zero byte for 6145, so both neighbours of
    // the accepted size are tried.
    other.resize(size, 0);
    const Description d = describe(slot_save(), other);
    ASSERT_EQ(d.code, 1);
    EXPECT_EQ(d.doc["kind"], "slot");
    EXPECT_FALSE(has_thumbnail_keys(d.doc)) << size;
  }
}

TEST(DescribeSave, GlobalVariablesFile) {
  const script::VariableBank bank = {{"a", int_var(1)}, {"b", str_var("x")}, {"c", int_var(-3)}};
  // The thumbnail has the right size, so its absence from the result is due to the kind of file.
  const Description d = describe(bytes_of(script::write_global_sav(bank)), engine_thumbnail());
  ASSERT_EQ(d.code, 1);
  EXPECT_EQ(d.text,
            "{\"background\":null,\"date\":\"\",\"kind\":\"global\",\"music\":null,"
            "\"position\":0,\"script_file\":\"\",\"sprite_count\":0,\"variable_count\":3}");
}

TEST(DescribeSave, BareThumbnail) {
  const Bytes thumb = engine_thumbnail();
  // The first byte decides how the input is read. If the picture happened to begin with '<', it
  // would be taken for XML and the test would check the wrong path.
  ASSERT_NE(thumb[0], '<');
  const Description d = describe(thumb);
  ASSERT_EQ(d.code, 1);
  EXPECT_EQ(d.doc["kind"], "thumbnail");
  EXPECT_EQ(d.doc["script_file"], "");
  EXPECT_EQ(d.doc["date"], "");
  EXPECT_EQ(d.doc["position"], 0);
  EXPECT_EQ(d.doc["variable_count"], 0);
  EXPECT_EQ(d.doc["sprite_count"], 0);
  EXPECT_TRUE(d.doc["music"].is_null());
  EXPECT_TRUE(d.doc["background"].is_null());
  expect_thumbnail_of(d.doc, thumb);
}

TEST(DescribeSave, SixKilobytesBeginningWithAnAngleBracketAreReadAsXml) {
  Bytes thumb = engine_thumbnail();
  thumb[0] = '<';
  // The size alone would fit a thumbnail, but after the XML reading fails there is no second
  // attempt as a picture.
  EXPECT_EQ(describe(thumb).code, 0);
  // And XML of exactly that length is a save.
  const Bytes save = slot_save();
  std::string padded(save.begin(), save.end());
  // Puts the spaces before the last character, so that character stays last. The save must be
  // shorter than 6144 bytes, or the unsigned subtraction would wrap round to a huge count.
  padded.insert(padded.size() - 1, gfx::kThumbnailBytes - padded.size(), ' ');
  ASSERT_EQ(padded.size(), gfx::kThumbnailBytes);
  const Description d = describe(bytes_of(padded));
  ASSERT_EQ(d.code, 1);
  EXPECT_EQ(d.doc["kind"], "slot");
}

TEST(DescribeSave, ABareThumbnailWithAThumbnailGivenIsNoSave) {
  const Bytes thumb = engine_thumbnail();
  // A bare picture is recognised when it comes alone. With a separate thumbnail given, the first
  // argument has to be a save.
  EXPECT_EQ(describe(thumb, thumb).code, 0);
}

TEST(DescribeSave, DamagedSavesAreReadLeniently) {
  const Bytes original = slot_save();
  std::string text(original.begin(), original.end());
  // An unknown entity fails the strict reading; an unclosed second root after the save too.
  const std::size_t date = text.find("2024");
  text.replace(date, 4, "&nbsp;");
  text += "<save><broken";
  const Description d = describe(bytes_of(text));
  ASSERT_EQ(d.code, 1);
  EXPECT_EQ(d.doc["kind"], "slot");
  // The unknown entity stays in the date as it was typed, and the rest of the date is still read.
  EXPECT_EQ(d.doc["date"], "&nbsp;/05/06 07:08 \"evening\"");
  EXPECT_EQ(d.doc["variable_count"], 3);

  // Invalid UTF-8 inside a save is replaced, not refused.
  std::string bad(original.begin(), original.end());
  // The search is case-sensitive, so it finds the variable's value and not the sprite path
  // foreground/mia.png.
  bad.replace(bad.find("Mia"), 3, "M\xff\xfe");
  const Description b = describe(bytes_of(bad));
  ASSERT_EQ(b.code, 1);
  EXPECT_EQ(b.doc["variable_count"], 3);
}

TEST(DescribeSave, InputsThatAreNoSave) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  Bytes random(5000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  // Keeps the random bytes from starting with '<'. Their length of 5000 also rules out a bare
  // thumbnail.
  random[0] = 'x';
  const Bytes cases[] = {random, bytes_of("<other/>"), bytes_of("<save"), bytes_of("hello")};
  for (const Bytes& c : cases) EXPECT_EQ(describe(c).code, 0);

  char out[16] = "untouched";
  const std::uint8_t one = '<';
  // A null pointer with a size, and a pointer with size 0, both count as no save. They return 0
  // and leave the output buffer as it was.
  EXPECT_EQ(tlmirn_describe_save(nullptr, 10, nullptr, 0, out, sizeof out), 0);
  EXPECT_EQ(tlmirn_describe_save(&one, 0, nullptr, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
}

TEST(DescribeSave, NeitherEntryTouchesTheLastError) {
  // Failures are reported through the return code alone, so a message set earlier must still be
  // there after both entries have refused their input.
  set_thread_last_error("kept");
  describe(bytes_of("junk"));
  describe_with_options(bytes_of("junk"), std::string("{\"thumbnail_path\":\"/nonexistent\"}"));
  EXPECT_STREQ(thread_last_error(), "kept");
}

TEST(DescribeSave, OutputBufferMustHoldTheTextAndItsNul) {
  const Bytes save = slot_save();
  const Description full = describe(save);
  ASSERT_EQ(full.code, 1);
  const std::size_t length = full.text.size();
  // Four bytes more than the text, so a write past the stated capacity lands in the filler and can
  // be seen.
  std::vector<char> out(length + 4, '#');
  EXPECT_EQ(tlmirn_describe_save(save.data(), save.size(), nullptr, 0, nullptr, 1 << 16), -2);
  // A capacity equal to the text's length has no room for the NUL. The call returns -2, and the
  // next check shows that not even part of the text was written.
  EXPECT_EQ(tlmirn_describe_save(save.data(), save.size(), nullptr, 0, out.data(), length), -2);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(length + 4, '#'));
  EXPECT_EQ(tlmirn_describe_save(save.data(), save.size(), nullptr, 0, out.data(), length + 1), 1);
  EXPECT_EQ(std::string(out.data(), length), full.text);
  EXPECT_EQ(out[length], '\0');
  // With length + 1 bytes the text just fits, and the byte behind the NUL keeps its filler.
  EXPECT_EQ(out[length + 1], '#');
}

// ---- Options of the slot --------------------------------------------------------------------

class DescribeSaveOptions : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so files written by one test are not
  // seen by another.
  TempDir dir;
  Bytes save = slot_save();
  Bytes thumb = engine_thumbnail();

  std::string path_of(std::string_view name) const { return (dir / name).string(); }
};

TEST_F(DescribeSaveOptions, OptionsThatGiveNoThumbnail) {
  const Description plain = describe(save);
  ASSERT_EQ(plain.code, 1);
  // Covers empty text, text that is no JSON, an array in place of an object, an object without
  // keys, trailing text, values of the wrong type or without content, and invalid UTF-8. Each must
  // give the same text as no options. A failed call would be noticed too, since its text is empty.
  const std::vector<std::string> options = {"",
                                            "not json",
                                            "[\"thumbnail_path\"]",
                                            "{}",
                                            "{\"thumbnail_path\":\"/nonexistent\"} trailing",
                                            "{\"thumbnail_path\":42}",
                                            "{\"img_bytes\":[]}",
                                            "\"\xff\""};
  EXPECT_EQ(describe_with_options(save, nullptr).text, plain.text);
  EXPECT_EQ(describe_with_options(save, "{\"x\":1e999}").text, plain.text);  // out of range
  // The parser must get through 100000 levels without exhausting the stack.
  EXPECT_EQ(describe_with_options(save, std::string(100000, '[') + std::string(100000, ']')).text,
            plain.text);  // deep nesting
  for (const std::string& o : options) {
    EXPECT_EQ(describe_with_options(save, o).text, plain.text) << o;
  }

  // A byte-order mark is no JSON white space: the text is then no JSON value at all.
  const std::string source = json({{"thumbnail_base64", base64_encode(thumb)}}).dump();
  EXPECT_EQ(describe_with_options(save, "\xEF\xBB\xBF" + source).text, plain.text);
  // The same JSON surrounded by its four white space characters is accepted, so the mark alone
  // caused the refusal above.
  expect_thumbnail_of(describe_with_options(save, " \r\n\t" + source + "\n ").doc, thumb);
}

TEST_F(DescribeSaveOptions, FilePathsInOrder) {
  write_bytes(dir / "thumb.img", thumb);
  write_file(dir / "empty.img", "");
  fs::create_directories(dir / "folder.img");
  // The first three candidates fail for different reasons: a file without bytes, a folder and a
  // blank path. None of them ends the search. The fourth names the picture once the blanks and the
  // line break around it are trimmed.
  const json options = {{"thumbnail_path", path_of("empty.img")},
                        {"img_path", path_of("folder.img")},
                        {"companion_img_path", "   "},
                        {"image_path", "  " + path_of("thumb.img") + "\n"}};
  const Description d = describe_with_options(save, options.dump());
  ASSERT_EQ(d.code, 1);
  expect_thumbnail_of(d.doc, thumb);

  // A path with a NUL inside names nothing, not the part before the NUL.
  const json cut = {{"thumbnail_path", path_of("thumb.img") + std::string(1, '\0') + "x"}};
  EXPECT_FALSE(has_thumbnail_keys(describe_with_options(save, cut.dump()).doc));
}

TEST_F(DescribeSaveOptions, Base64Texts) {
  std::string base64 = base64_encode(thumb);
  // Line breaks every 76 characters, as mail programs write them.
  for (std::size_t at = 76; at < base64.size(); at += 77) base64.insert(at, "\r\n");
  // 6144 bytes encode to 8192 characters without fill. The extra "A" starts a group that cannot
  // yield a byte, so this text is refused and the next key is used.
  const json options = {{"thumbnail_base64", base64_encode(thumb) + "A"},  // one left over
                        {"img_base64", base64}};
  const Description d = describe_with_options(save, options.dump());
  ASSERT_EQ(d.code, 1);
  expect_thumbnail_of(d.doc, thumb);
}

TEST_F(DescribeSaveOptions, ByteArrays) {
  json bad_value = json::array();
  json fraction = json::array();
  json good = json::array();
  for (std::uint8_t b : thumb) {
    bad_value.push_back(b);
    fraction.push_back(b);
    good.push_back(b);
  }
  // 256 is the first integer that does not fit in a byte. One bad element discards the whole
  // array, and the search goes on to the other key.
  bad_value[100] = 256;
  fraction[5] = 1.5;
  for (const json& first : {bad_value, fraction}) {
    const json options = {{"img_bytes", first}, {"thumbnail_bytes", good}};
    const Description d = describe_with_options(save, options.dump());
    ASSERT_EQ(d.code, 1);
    expect_thumbnail_of(d.doc, thumb);
  }
  json negative = good;
  // With no second source to fall back on, the negative element leaves the description without a
  // thumbnail.
  negative[0] = -1;
  EXPECT_FALSE(has_thumbnail_keys(
      describe_with_options(save, json({{"thumbnail_bytes", negative}}).dump()).doc));
}

TEST_F(DescribeSaveOptions, FileBeatsBase64BeatsBytesBeatsCompanion) {
  Bytes other = thumb;
  // Flips the same four bits in each byte, which gives a picture of valid size that differs from
  // the first one.
  for (auto& b : other) b = static_cast<std::uint8_t>(b ^ 0x5a);
  write_bytes(dir / "file.img", thumb);
  write_bytes(dir / "save01.img", other);
  json bytes = json::array();
  for (std::uint8_t b : other) bytes.push_back(b);
  // The base64 text, the byte array and the companion file hold the other picture, so a match with
  // thumb shows that the file path was used.
  const json options = {{"img_bytes", bytes},
                        {"img_base64", base64_encode(other)},
                        {"image_path", path_of("file.img")},
                        {"save_root", dir.path().string()},
                        {"fileName", "save01.sav"}};
  const Description d = describe_with_options(save, options.dump());
  ASSERT_EQ(d.code, 1);
  expect_thumbnail_of(d.doc, thumb);
}

TEST_F(DescribeSaveOptions, CompanionFile) {
  write_bytes(dir / "save03.img", thumb);
  // This is a valid picture, so the global.sav cases below fail because of the name and not
  // because a file is absent.
  write_bytes(dir / "global.img", thumb);
  Bytes short_thumb = thumb;
  // One byte short of a thumbnail, so the file is found but its content is not accepted.
  short_thumb.pop_back();
  write_bytes(dir / "save04.img", short_thumb);
  const std::string root = dir.path().string();
  struct Case {
    json options;
    bool found;
  };
  // The companion's name is the last component of the save's name in lower case, with .sav
  // replaced by .img: "saves/save03.sav" leads to save03.img in the root folder. The first key
  // present decides even if its value is unusable, so a save_root of 5 or "" keeps save_dir from
  // being tried. Names holding a NUL are built with an explicit length, because a plain literal
  // would end there.
  const Case cases[] = {
      {{{"save_root", root}, {"fileName", "SAVE03.SAV"}}, true},
      {{{"save_dir", " " + root + " "}, {"filename", "saves/save03.sav"}}, true},
      {{{"save_root", root}, {"file_name", "save03.sav/"}}, true},
      {{{"save_root", root}, {"fileName", "global.sav"}}, false},
      {{{"save_root", root}, {"fileName", "GLOBAL.SAV"}}, false},
      {{{"save_root", root}, {"fileName", "save03.txt"}}, false},
      {{{"save_root", root}, {"fileName", "save04.sav"}}, false},  // 6143 bytes
      {{{"save_root", 5}, {"save_dir", root}, {"fileName", "save03.sav"}}, false},
      {{{"save_root", ""}, {"save_dir", root}, {"fileName", "save03.sav"}}, false},
      {{{"save_root", root}, {"fileName", 3}, {"file_name", "save03.sav"}}, false},
      {{{"save_root", root}, {"fileName", ".."}}, false},
      // Only the last component is used, whatever the folders before it hold.
      {{{"save_root", root}, {"fileName", std::string("a\0b/save03.sav", 14)}}, true},
      // A NUL in the name itself names nothing, not the part before the NUL.
      {{{"save_root", root}, {"fileName", std::string("save03.img\0.sav", 15)}}, false},
      {{{"fileName", "save03.sav"}}, false},
  };
  for (const Case& c : cases) {
    const Description d = describe_with_options(save, c.options.dump());
    // A companion that is not found does not fail the call; the save is described without a
    // picture.
    ASSERT_EQ(d.code, 1);
    EXPECT_EQ(has_thumbnail_keys(d.doc), c.found) << c.options.dump();
    if (c.found) expect_thumbnail_of(d.doc, thumb);
  }
}

// ---- Helpers --------------------------------------------------------------------------------

TEST(Base64, EncodesAsTheStandardSays) {
  // Lengths 0 to 6 cover the three possible remainders: one byte left over gives "==", two give
  // "=", none gives no fill.
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded) << plain;
  }
  // The 24 bits split into 62, 63, 62, 63, the two values written as "+" and "/".
  const Bytes all = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(all), "+/+/");
}

TEST(Base64, LenientDecoding) {
  // An empty optional means that the text must be refused.
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Decoding works in groups of four characters after blanks are dropped. In "Zg=xZm8" the first
  // group gives "f" and the open group "Zm8" gives "fo". A lone last character holds 6 bits, too
  // few for a byte, and "=" in first or second place is refused for the same reason. Text without
  // content is refused rather than decoded to zero bytes.
  const Case cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYg", "foob"},  // fill assumed at the end
      {"Zm9vYmE", "fooba"},
      {"Zg==Zm8=", "ffo"},  // "=" closes any group
      {"Zg=xZm8", "ffo"},   // after "=" in third place the fourth is not examined
      {" Zm9v\r\n\tYmFy\f", "foobar"},
      {"-_-_", "\xfb\xff\xbf"},  // the URL-safe alphabet
      {"+/+/", "\xfb\xff\xbf"},
      {"Zm9vY", std::nullopt},  // one character left over
      {"Z", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"Zm9v!", std::nullopt},
      {"=Zm9", std::nullopt},
      {"Z=9v", std::nullopt},
      {"Zm\v9v", std::nullopt},  // vertical tab is no blank here
  };
  for (const Case& c : cases) {
    const auto got = decode_base64_lenient(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      // Stops before the dereference below if decoding failed.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
    }
  }
}

TEST(ReadSmallRegularFile, OnlyRegularFilesOfOneByteToOneMebibyte) {
  TempDir dir;
  write_file(dir / "one", "x");
  write_file(dir / "empty", "");
  // The limit itself is still accepted; the next file, one byte larger, is not.
  write_file(dir / "max", std::string(kMaxThumbnailSourceBytes, 'm'));
  write_file(dir / "over", std::string(kMaxThumbnailSourceBytes + 1, 'o'));
  fs::create_directories(dir / "folder");
  // The relative target is resolved from the link's own folder, so it reaches the file "one"
  // there.
  fs::create_symlink("one", dir / "link");
  // A plain open of a FIFO for reading waits until a writer appears. The reader has to refuse it
  // without waiting, or this test would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_small_regular_file(dir / "one"), bytes_of("x"));
  EXPECT_EQ(read_small_regular_file(dir / "link"), bytes_of("x"));
  ASSERT_TRUE(read_small_regular_file(dir / "max").has_value());
  EXPECT_EQ(read_small_regular_file(dir / "max")->size(), kMaxThumbnailSourceBytes);
  for (const char* name : {"empty", "over", "folder", "fifo", "missing"}) {
    EXPECT_FALSE(read_small_regular_file(dir / name).has_value()) << name;
  }

  // The size the file's metadata gives decides, not what a read would bring: system files that
  // report no size are passed over even though they read as text.
  struct stat st{};
  // The check runs where this file exists and reports size 0, and is skipped on systems without
  // it.
  if (::stat("/proc/self/status", &st) == 0 && st.st_size == 0) {
    EXPECT_FALSE(read_small_regular_file("/proc/self/status").has_value());
  }
}

}  // namespace
}  // namespace mirn::plugin
