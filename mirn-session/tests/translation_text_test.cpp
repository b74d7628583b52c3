/*
 * Checks how a line is split into speaker and text, and how keys are normalised: line ends become
 * LF and outer white space goes.
 */
#include "mirn/session/translation_text.hpp"

#include <gtest/gtest.h>

namespace mirn::session {
namespace {

TEST(TranslationText, SpeakerSplit) {
  struct Case {
    const char* line;
    const char* speaker;
    const char* text;
  };
  // A name of 32 characters still counts as a speaker; with 33 the whole line is text. The strings
  // must outlive cases, which holds only their pointers.
  const std::string name32(32, 'n');
  const std::string name33(33, 'n');
  const std::string s32 = name32 + ": hi";
  const std::string s33 = name33 + ": hi";
  // The first colon splits, so "A: B: C" gives "A" and "B: C". Punctuation in the name or an empty
  // side leaves the line whole.
  const Case cases[] = {
      {"Alice: Hello", "Alice", "Hello"},
      {"\u3010Alice\u3011\uFF1AHello", "Alice", "Hello"},
      {"\u3010Alice\u3011: Hello", "Alice", "Hello"},
      {"\u3010 Alice \u3011 Hello ", "Alice", "Hello"},
      {"\u3010Alice\u3011", "", "\u3010Alice\u3011"},
      {"\u3010\u3011: text", "\u3010\u3011", "text"},  // no bracket speaker: the colon form
      {"Well, you see: it works", "", "Well, you see: it works"},
      {"Really?: yes", "", "Really?: yes"},
      {"\u3042\u3002: x", "", "\u3042\u3002: x"},
      {s32.c_str(), name32.c_str(), "hi"},
      {s33.c_str(), "", s33.c_str()},
      {"A: B: C", "A", "B: C"},
      {"12:30 lunch", "12", "30 lunch"},
      {"\u5148\u751F\uFF1A\u306F\u3044", "\u5148\u751F", "\u306F\u3044"},
      {"Name:", "", "Name:"},
      {": text", "", ": text"},
      {"Dr. Who: hi", "", "Dr. Who: hi"},
      {"Bob:x", "Bob", "x"},
      {"   \t ", "", ""},
      {"", "", ""},
      {"  Hi\r\nthere\r  ", "", "Hi\nthere"},
  };
  for (const Case& c : cases) {
    const auto [speaker, text] = split_speaker_line(c.line);
    EXPECT_EQ(speaker, c.speaker) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
  }
}

TEST(TranslationText, NormalisedKeys) {
  EXPECT_EQ(normalize_translation_key("Hi\r\nthere\r"), "Hi\nthere");
  // Only the ends are trimmed; the inner double space survives.
  EXPECT_EQ(normalize_translation_key("\u3000\u00A0 a  b \u2028\u205F"), "a  b");
  // Both line ends become LF and are then trimmed away.
  EXPECT_EQ(normalize_translation_key("\r\r\n"), "");
}

}  // namespace
}  // namespace mirn::session
