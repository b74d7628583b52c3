/*
 * Checks that saves are written in an exact form, read back unchanged, and read sensibly when
 * malformed. worked_example and awkward_save build the shared inputs: the first has a fixed
 * expected text, the second is full of characters that need escaping. read_save_xml tries a strict
 * pass and then a lenient one, so the reading tests use documents that the first accepts, that
 * only the second accepts, and that both refuse. Variables also go through the global save format,
 * and a separate reader takes just the date from a save's first bytes.
 */
#include "mirn/script/save.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "mirn/script/global_sav.hpp"
#include "mirn/test_support/require.hpp"
#include "save_test_util.hpp"

namespace mirn::script {
namespace {

using testing_util::int_var;
using testing_util::str_var;

// The background stays unset, which the writer shows as an empty element, and the ampersand in who
// has to be escaped. Changing a value here means changing the expected text of the byte-exact test
// too.
SaveData worked_example() {
  SaveData save;
  save.file = "script/a.scr";
  save.position = 12;
  save.date = "10:05 2024/03/01";
  save.variables["flag"] = int_var(1);
  save.variables["who"] = str_var("Ann & Bo");
  SaveState state;
  state.music = "sound/bgm.ogg";
  state.sprites.push_back({"foreground/girl.png", -8, 16});
  save.state = state;
  return save;
}

TEST(SaveWrite, WorkedExampleIsByteExact) {
  EXPECT_EQ(write_save_xml(worked_example()),
            "<save>\n"
            "  <script><file>script/a.scr</file><position>12</position></script>\n"
            "  <date>10:05 2024/03/01</date>\n"
            "  <variables>\n"
            "    <var name=\"flag\" type=\"int\" value=\"1\"/>\n"
            "    <var name=\"who\" type=\"str\" value=\"Ann &amp; Bo\"/>\n"
            "  </variables>\n"
            "  <state>\n"
            "    <music>sound/bgm.ogg</music>\n"
            "    <background></background>\n"
            "    <sprites>\n"
            "      <sprite path=\"foreground/girl.png\" x=\"-8\" y=\"16\"/>\n"
            "    </sprites>\n"
            "  </state>\n"
            "</save>\n");
}

TEST(SaveWrite, EmptyBankNoStateAndUnsetVariables) {
  SaveData save;
  // A variable with no value gets no var element, but the variables element is written even when
  // it holds nothing.
  save.variables["unset"] = VarValue{};
  save.date = "a<b";
  save.position = 4294967295u;
  EXPECT_EQ(write_save_xml(save),
            "<save>\n"
            "  <script><file>script/main.scr</file><position>4294967295</position></script>\n"
            "  <date>a&lt;b</date>\n"
            "  <variables>\n"
            "  </variables>\n"
            "</save>\n");
  // A state that is present but empty writes all its elements, while no state writes none, so a
  // reader can tell the two apart.
  save.state = SaveState{};
  EXPECT_EQ(write_save_xml(save),
            "<save>\n"
            "  <script><file>script/main.scr</file><position>4294967295</position></script>\n"
            "  <date>a&lt;b</date>\n"
            "  <variables>\n"
            "  </variables>\n"
            "  <state>\n"
            "    <music></music>\n"
            "    <background></background>\n"
            "    <sprites>\n"
            "    </sprites>\n"
            "  </state>\n"
            "</save>\n");
}

// The texts a round trip must keep: line breaks, tabs, quotes, apostrophes, ampersands, entity
// look-alikes, markup characters and non-ASCII text, with blanks at both ends.
const char* const kAwkwardTexts[] = {
    " line\nbreak ",
    "cr\rcrlf\r\n",
    "\ttab\t",
    "\"quoted\" 'single'",
    "A & B &amp; &nbsp;",
    "<tag attr=\"v\"/> ]]> --> &#65;",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC3\xA9\xF0\x9F\x98\x80",
    "back\\slash\\n",
    "x"};

SaveData awkward_save() {
  SaveData save;
  save.file = kAwkwardTexts[0];
  save.position = 7;
  save.date = kAwkwardTexts[1];
  int i = 0;
  for (const char* text : kAwkwardTexts) {
    save.variables[text] = str_var(text);
    // The lowest 32-bit integer is spelled as -2147483647 - 1 because 2147483648 does not fit an
    // int; i then counts up from it.
    save.variables[std::string("n") + std::to_string(i)] = int_var(-2147483647 - 1 + i);
    ++i;
  }
  save.variables[""] = str_var("");
  SaveState state;
  state.music = kAwkwardTexts[4];
  state.background = kAwkwardTexts[6];
  for (const char* text : kAwkwardTexts) state.sprites.push_back({text, -32768, 32767});
  save.state = state;
  return save;
}

TEST(SaveRoundTrip, AwkwardTextsReadBackExactly) {
  const SaveData save = awkward_save();
  // Ordinary XML reading turns raw tabs and line breaks in attributes into spaces and CRLF into a
  // single line feed. These texts come back exactly only if writer and reader agree on how such
  // characters are carried.
  auto back = read_save_xml(write_save_xml(save));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, save);
}

TEST(SaveRoundTrip, RandomTexts) {
  std::mt19937 rng(11);
  const std::string alphabet[] = {"a", " ", "\n", "\r",       "\t",           "\"", "'", "&", "<",
                                  ">", ";", "#",  "\xC3\xA9", "\xE2\x82\xAC", "\\", "=", "/"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  const auto text = [&] {
    std::string s = "x";  // never blank, so nothing is dropped on purpose
    for (int i = 0; i < 12; ++i) s += alphabet[pick(rng)];
    return s + "x";
  };
  for (int round = 0; round < 200; ++round) {
    SaveData save;
    save.file = text();
    save.date = text();
    // Masked to 31 bits because the reader caps positions at 2147483647, so a larger one would not
    // come back equal.
    save.position = rng() & 0x7FFFFFFF;
    save.variables[text()] = str_var(text());
    save.variables[text()] = int_var(static_cast<std::int32_t>(rng()));
    save.state = SaveState{text(), text(), {{text(), 1, -1}}};
    auto back = read_save_xml(write_save_xml(save));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    ASSERT_EQ(*back, save) << write_save_xml(save);
    auto global = read_global_sav(write_global_sav(save.variables));
    ASSERT_TRUE(global.has_value());
    ASSERT_EQ(*global, save.variables);
  }
}

TEST(SaveRoundTrip, BlankTextsComeBackAsDefaults) {
  SaveData save;
  save.file = " \t\n";
  save.date = "\r\n ";
  save.position = 4000000000u;
  save.state = SaveState{" ", "", {}};
  auto back = read_save_xml(write_save_xml(save));
  ASSERT_TRUE(back.has_value());
  // Text made only of blanks counts as absent: the file falls back to its default, the date to an
  // empty string and the music to unset. The position 4000000000 is capped at 2147483647.
  EXPECT_EQ(back->file, "script/main.scr");
  EXPECT_EQ(back->date, "");
  EXPECT_EQ(back->position, 2147483647u);
  ASSERT_TRUE(back->state.has_value());
  EXPECT_EQ(*back->state, SaveState{});

  save.state.reset();
  back = read_save_xml(write_save_xml(save));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->state.has_value());
}

TEST(SaveWrite, AcceptedByXmllint) {
  MIRN_REQUIRE_TOOL("xmllint");
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stem =
      "mirn_save_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const std::pair<std::string, std::string> files[] = {
      {stem + "_example.sav", write_save_xml(worked_example())},
      {stem + "_awkward.sav", write_save_xml(awkward_save())},
      {stem + "_global.sav", write_global_sav(awkward_save().variables)},
      {stem + "_empty_global.sav", write_global_sav({})}};
  for (const auto& [name, content] : files) {
    const auto path = dir / name;
    {
      // The inner block closes the stream, so the content is on disk before xmllint opens the
      // file. Binary mode keeps the line breaks as written.
      std::ofstream out(path, std::ios::binary);
      out << content;
    }
    const std::string command = "xmllint --noout '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << content;
    std::filesystem::remove(path);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

std::string read_error(std::string_view text) {
  auto result = read_save_xml(text);
  if (result) return "no error";
  return result.error().message();
}

TEST(SaveRead, Failures) {
  struct Case {
    const char* input;
    const char* message;
  };
  // When both passes fail, the message is that of the strict one. The nbsp case leaves <save>
  // open; with the element closed, the lenient pass would accept the entity as plain text.
  // <other/> is empty and so is reported as a missing root, while <global> with content is named
  // in the message.
  const Case cases[] = {
      {"<global><var name=\"a\" type=\"int\" value=\"1\"/></global>",
       "Invalid save file: Expected <save> root element, found <global>"},
      {"<!-- nothing but a comment -->", "Invalid save file: Missing <save> root element"},
      {"", "Invalid save file: Missing <save> root element"},
      {"<other/>", "Invalid save file: Missing <save> root element"},
      {"<save><date>a&nbsp;b</date>", "XML parse error: Unknown XML entity: &nbsp;"},
      {"<save>\n  <script><file>a</file><position>1</position></script>\n",
       "XML parse error: element <save> is not closed"},
      {"<save><date>x</date><save>", "XML parse error: element <save> is not closed"},
      {"<save><date>&#0;</date>", "XML parse error: malformed character reference '&#0;'"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.input), c.message) << c.input;

  auto truncated = write_save_xml(worked_example());
  truncated.resize(truncated.size() - 8);  // "</save>\n" missing
  EXPECT_EQ(read_error(truncated), "XML parse error: element <save> is not closed");
  auto error = read_save_xml("<save><a></save>");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().kind, ScriptErrorKind::XmlParse);
}

TEST(SaveRead, DeepNestingIsRefused) {
  // The root is level 1 and takes 6 bytes, and 255 more elements of 3 bytes reach level 256. The
  // next <e> starts at 6 + 255 * 3 = 771, the byte in the message. Adding all the end tags
  // afterwards changes nothing, as reading stops there.
  std::string deep = "<save>";
  for (int i = 0; i < 100000; ++i) deep += "<e>";
  EXPECT_EQ(read_error(deep), "XML parse error: nesting deeper than 256 levels at byte 771");
  for (int i = 0; i < 100000; ++i) deep += "</e>";
  deep += "</save>";
  EXPECT_EQ(read_error(deep), "XML parse error: nesting deeper than 256 levels at byte 771");
}

TEST(SaveRead, StrictPassJoinsPiecesAndSkipsTheRest) {
  auto save = read_save_xml(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "stray <save>\n"
      "  <date>10:05<!-- split --> 2024&#47;03&#x2F;01<![CDATA[ignored]]>&amp;</date>\n"
      "  <date>+</date>\n"
      "  <script><file>script/</file><other><file>no</file></other><file>b.scr</file>"
      "<position>1</position><position>2</position></script>\n"
      "  <x><date>no</date><var name=\"no\" type=\"int\" value=\"1\"/></x>\n"
      "  <state><music>a</music><sprites><sprite path=\"p1\"/></sprites></state>\n"
      "  <state><music>b</music><background>c</background>"
      "<sprites><sprite path=\"p2\" x=\"1\" y=\"2\"/></sprites></state>\n"
      "  <variables><var name=\"v\" type=\"int\" value=\"1\"/>"
      "<var name=\"v\" type=\"str\" value=\"later\"/><var name=\"w\" type=\"x\" value=\"\"/>"
      "<var type=\"int\" value=\"1\"/><var name=\"\" type=\"str\"/>"
      "<deeper><var name=\"no\" type=\"int\" value=\"1\"/></deeper></variables>\n"
      "</save> trailing");
  ASSERT_TRUE(save.has_value()) << save.error().message();
  // The comment splits the text without ending it, character references are decoded, the CDATA
  // section adds nothing, and the second date element is appended, which gives the final plus.
  EXPECT_EQ(save->date, "10:05 2024/03/01&+");
  EXPECT_EQ(save->file, "script/b.scr");
  // The pieces are joined as text before conversion, so 1 and 2 give 12.
  EXPECT_EQ(save->position, 12u);
  // The later v replaces the earlier one. w has an unknown type and one var has no name, so both
  // are dropped, and the var inside deeper is not a direct child. An empty name is still a name,
  // and its missing value reads as empty text.
  VariableBank expected;
  expected["v"] = str_var("later");
  expected[""] = str_var("");
  EXPECT_EQ(save->variables, expected);
  ASSERT_TRUE(save->state.has_value());
  EXPECT_EQ(save->state->music, "ab");
  EXPECT_EQ(save->state->background, "c");
  // Sprites of both state elements are collected in order; missing coordinates read as 0.
  const std::vector<SpriteState> sprites = {{"p1", 0, 0}, {"p2", 1, 2}};
  EXPECT_EQ(save->state->sprites, sprites);
}

TEST(SaveRead, LenientPassTakesOverWhenStrictFails) {
  // The unknown entity fails the strict pass; the lenient tree keeps it as written and uses
  // first children only.
  auto save = read_save_xml(
      "<save><date>a&nbsp;b</date><date>second</date>"
      "<script><file> f </file><position>+3a</position></script><script><file>no</file></script>"
      "<variables><var name=\"a\" name=\"b\" type=\"int\" value=\"007\"/>"
      "<var name=v type=str value='it\\'s'/><var name=\"t\" type=\"float\" value=\"1\"/>"
      "<var type=\"int\" value=\"1\"/><var name=\"w\" type=\"str\" value=\"first\"/>"
      "<var name=\"w\" type=\"str\" value=\"later\"/></variables>"
      "<state><music> </music><sprites><sprite path=\"p\" x=\"abc\" y=\"40000\"/>"
      "<sprite x=\"1\"/><other path=\"q\"/><sprite path=\"r\" path=\"s\" y=\"-40000\"/></sprites>"
      "</state><state><music>no</music></state></save><broken");
  ASSERT_TRUE(save.has_value()) << save.error().message();
  EXPECT_EQ(save->date, "a&nbsp;b");
  EXPECT_EQ(save->file, " f ");
  EXPECT_EQ(save->position, 3u);
  // Left are a, v and w; the float and the nameless entry are dropped. Of two name attributes the
  // first counts, but of two variables named w the last one does.
  ASSERT_EQ(save->variables.size(), 3u);
  EXPECT_EQ(save->variables.at("w").text, "later");
  EXPECT_EQ(save->variables.at("a").kind, VarKind::Int);
  // The text keeps its leading zeros next to the converted number 7.
  EXPECT_EQ(save->variables.at("a").text, "007");
  EXPECT_EQ(save->variables.at("a").int_value, 7);
  EXPECT_EQ(save->variables.at("v").text, "it's");
  ASSERT_TRUE(save->state.has_value());
  EXPECT_FALSE(save->state->music.has_value());
  EXPECT_FALSE(save->state->background.has_value());
  // A sprite without a path is skipped, as is the element other. abc gives 0, and 40000 and -40000
  // are clamped to the 16-bit limits.
  const std::vector<SpriteState> sprites = {{"p", 0, 32767}, {"r", 0, -32768}};
  EXPECT_EQ(save->state->sprites, sprites);
}

TEST(SaveRead, DuplicateAttributeFailsStrictAndLenientTakesTheFirst) {
  auto save = read_save_xml(
      "<save><variables><var name=\"a\" name=\"b\" type=\"str\" value=\"x\"/>"
      "<var name=\"a\" type=\"str\" value=\"y\"/></variables></save>");
  ASSERT_TRUE(save.has_value());
  // One entry proves that the first name attribute was used: had b been taken, the second var
  // would have added a instead of replacing it.
  EXPECT_EQ(save->variables.size(), 1u);
  EXPECT_EQ(save->variables.at("a").text, "y");
  // Alone, the strict error comes through when the lenient pass finds no root.
  EXPECT_EQ(read_error("<save><variables><var name=\"a\" name=\"b\"/>"),
            "XML parse error: duplicate attribute 'name'");
}

TEST(SaveRead, AttributesOfOtherElementsAreNeverRead) {
  auto save = read_save_xml("<save x=1 x=2><date a b>d</date><state s=1/></save>");
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(save->date, "d");
  ASSERT_TRUE(save->state.has_value());
  EXPECT_EQ(*save->state, SaveState{});
}

TEST(SaveRead, PositionAndCoordinateNumbers) {
  struct Case {
    const char* text;
    std::uint32_t position;
    std::int16_t x;
  };
  // Leading blanks and a sign are accepted, and reading stops at the first character that is no
  // digit, so +3a gives 3. Both fields get the same text but have different ranges: 40000 fits the
  // position while x stops at 32767, and -5 is kept in x but becomes 0 as a position. Very long
  // numbers stop at the limit and do not wrap.
  const Case cases[] = {{"", 0, 0},
                        {" -5", 0, -5},
                        {"007", 7, 7},
                        {"+3a", 3, 3},
                        {"\t\n12 x", 12, 12},
                        {"-", 0, 0},
                        {"2147483648", 2147483647u, 32767},
                        {"99999999999999999999999", 2147483647u, 32767},
                        {"-99999999999999999999999", 0, -32768},
                        {"40000", 40000, 32767},
                        {"abc", 0, 0}};
  for (const Case& c : cases) {
    const std::string strict = std::string("<save><script><position>") + c.text +
                               "</position></script><state><sprites><sprite path=\"p\" x=\"" +
                               c.text + "\"/></sprites></state></save>";
    const std::string lenient = strict + "<save>";  // an unclosed second root fails strictly
    for (const std::string& text : {strict, lenient}) {
      auto save = read_save_xml(text);
      ASSERT_TRUE(save.has_value()) << text;
      EXPECT_EQ(save->position, c.position) << text;
      ASSERT_TRUE(save->state.has_value());
      ASSERT_EQ(save->state->sprites.size(), 1u);
      EXPECT_EQ(save->state->sprites[0].x, c.x) << text;
      EXPECT_EQ(save->state->sprites[0].y, 0) << text;
    }
  }
}

// The date read from a save's first bytes is the date the whole save gives, from the point where
// the head holds all of it; before that there is none, unless the date already fills the bound.
TEST(SaveRead, DateFromTheHead) {
  SaveData save = worked_example();
  // The date holds &amp; as literal text, so its ampersand is escaped once more in the file and
  // must be decoded just once. It ends in a three-byte character, which the cut below needs.
  save.date = "10:05 2024/03/01 Ann &amp; Bo\xe3\x81\x82";
  const std::string text = write_save_xml(save);
  const std::size_t date_end = text.find("</date>");
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const auto date = read_save_date_head(std::string_view(text).substr(0, cut), 1024);
    // The end tag is 7 characters long, so the date is complete only from date_end + 7 on. The
    // bound of 1024 is never reached here.
    if (cut < date_end + 7) {
      EXPECT_EQ(date, std::nullopt) << cut;
    } else {
      EXPECT_EQ(date, save.date) << cut;
    }
  }
  // Filled: cut to the bound, never inside a character.
  EXPECT_EQ(read_save_date_head(text, 8), "10:05 20");
  // The head ends before the end tag, yet the first 20 bytes of the date are already there, and no
  // later input could change them.
  EXPECT_EQ(read_save_date_head(text.substr(0, date_end - 2), 20), "10:05 2024/03/01 Ann");
  // The date has 32 bytes. A bound of 31 falls inside the last character, so all three of its
  // bytes go and 29 remain.
  EXPECT_EQ(read_save_date_head(text, save.date.size() - 1), save.date.substr(0, 29));

  // A blank date that is complete gives an empty string, not a missing value. A date inside script
  // is ignored and an empty date element does not end the search. An unknown entity, another root
  // or a wrong end tag gives no date.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<save><date>  \n</date>", ""},
      {"<save><script><date>no</date></script><date>yes</date>", "yes"},
      {"<?xml version=\"1.0\"?><!-- c --><save><date/><date>&#x41;&lt;</date>", "A<"},
      {"<save><date>&nope;</date>", std::nullopt},
      {"<other><date>x</date></other>", std::nullopt},
      {"<save><date>x</dat></save>", std::nullopt},
  };
  for (const auto& [head, want] : cases) EXPECT_EQ(read_save_date_head(head, 100), want) << head;
}

TEST(SaveRead, MinimalDocuments) {
  // The stray start tag fails the strict pass as a second root; the lenient pass stops at the
  // top-level empty element.
  auto save = read_save_xml("<save/><ignored>");
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(*save, SaveData{});
  save = read_save_xml("<save/>");
  ASSERT_TRUE(save.has_value());
  EXPECT_EQ(*save, SaveData{});
  save = read_save_xml("<save><state/></save>");
  ASSERT_TRUE(save.has_value());
  // Even the short form <state/> makes the state present; with no state this comparison would
  // fail.
  EXPECT_EQ(save->state, SaveState{});
}

}  // namespace
}  // namespace mirn::script
