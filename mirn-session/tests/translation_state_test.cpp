// The translation record, its lookups and the prepared overlay file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "mirn/session/translation.hpp"
#include "session_test_util.hpp"

namespace mirn::session {
namespace {

using testing::TempDir;
using testing::write_file;

// Lookups return nothing while overlay_shown is false, so the lookup tests start from this record.
// Only that flag is set; enabled stays false and the tables stay empty, so a test sees just the
// entries it adds itself.
TranslationState shown_state() {
  TranslationState s = new_translation_state();
  s.overlay_shown = true;
  return s;
}

TEST(TranslationState, NewRecord) {
  const TranslationState s = new_translation_state();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.overlay_shown);
  EXPECT_EQ(s.mode, TranslationMode::Translated);
  EXPECT_EQ(s.generation, 0u);
  EXPECT_EQ(s.last_serial, 0u);
  EXPECT_TRUE(s.request_json.empty());
  EXPECT_TRUE(s.fonts.font_dirs.empty());
  EXPECT_FALSE(s.fonts.locale);
  EXPECT_FALSE(s.pending_unit || s.pending_options || s.pending_batch);
  EXPECT_FALSE(s.current_line || s.current_speaker || s.current_choice);
}

TEST(TranslationState, ModeWords) {
  const std::pair<const char*, TranslationMode> cases[] = {
      {"original", TranslationMode::Original},
      {"ORIGINAL", TranslationMode::Original},
      {" \u3000Bilingual\t", TranslationMode::Compare},
      {"compare", TranslationMode::Compare},
      {"translated", TranslationMode::Translated},
      {"", TranslationMode::Translated},
      {"orig", TranslationMode::Translated},
      {"\u00D6riginal", TranslationMode::Translated},
  };
  for (const auto& [word, mode] : cases) EXPECT_EQ(parse_translation_mode(word), mode) << word;
}

// The overlay needs the shown flag plus one more thing: a non-empty strings or dialogue table, or
// enabled. The steps change one condition at a time so that each is seen to be enough alone. A
// null record counts as not in force.
TEST(TranslationState, OverlayInForce) {
  EXPECT_FALSE(translation_overlay_in_force(nullptr));
  TranslationState s = shown_state();
  EXPECT_FALSE(translation_overlay_in_force(&s));
  s.line_answers["a"] = "b";  // answers alone do not put the overlay in force
  EXPECT_FALSE(translation_overlay_in_force(&s));
  s.strings_table["a"] = "b";
  EXPECT_TRUE(translation_overlay_in_force(&s));
  s.strings_table.clear();
  s.dialogue_table["a"] = "b";
  EXPECT_TRUE(translation_overlay_in_force(&s));
  s.dialogue_table.clear();
  // Both tables are empty again at this point, so enabled alone carries the next result.
  s.enabled = true;
  EXPECT_TRUE(translation_overlay_in_force(&s));
  // Hiding wins over enabled, which is still true here.
  s.overlay_shown = false;
  EXPECT_FALSE(translation_overlay_in_force(&s));
}

TEST(TranslationState, FontFolders) {
  TranslationState s = new_translation_state();
  // Eight pushes leave four folders. The first spelling of a folder is kept, and a trailing slash,
  // a doubled slash or a "." component does not make a new one. "fonts/x" stays apart from
  // "/fonts/x" because relative and absolute paths differ, and the nested "/fonts/x/z" is a folder
  // of its own.
  for (const char* dir : {"/fonts/x", "/fonts/x/", "/fonts//x", "/fonts/./x", "fonts/x", "/fonts/y",
                          "/fonts/x/z", "/fonts/y/"}) {
    push_translation_font_dir(s, dir);
  }
  EXPECT_EQ(s.fonts.font_dirs,
            (std::vector<std::string>{"/fonts/x", "fonts/x", "/fonts/y", "/fonts/x/z"}));
  EXPECT_TRUE(same_translation_font_dir("a/b", "a//b/"));
  EXPECT_FALSE(same_translation_font_dir("/a", "a"));
  // Paths are compared by whole components, so a shared beginning of the last name is no match.
  EXPECT_FALSE(same_translation_font_dir("a/b", "a/bc"));
}

TEST(TranslationState, Letters) {
  // One letter anywhere is enough, as in "42 Z". Letters of any script tried here count, including
  // those without case, while digits of other scripts do not. Malformed bytes yield no letter and
  // must not make the scan fail.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"123 ... !?", false},
      {"\u3001\u3002\uFF01", false},  // ideographic punctuation
      {"\u2605\u266A 42", false},     // symbols
      {"x", true},
      {"42 Z", true},
      {"\u3042", true},      // hiragana
      {"\u30FC", true},      // prolonged sound mark
      {"\u6F22", true},      // ideograph
      {"\u0628", true},      // Arabic letter
      {"\u00AA", true},      // feminine ordinal indicator
      {"\u0669", false},     // Arabic-Indic digit nine
      {"\U00020000", true},  // ideograph beyond the BMP
      {"\xFF\xFE", false},   // malformed bytes
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(has_letters(text), want) << text;
}

// A snapshot carries what is needed to look up and show translations, and leaves behind the
// requests, the queue and the current line, which belong to the live record.
TEST(TranslationState, SnapshotKeepsTablesDropsRequests) {
  TranslationState s = shown_state();
  s.enabled = true;
  s.mode = TranslationMode::Compare;
  s.generation = 4;
  s.target_language = "fr";
  s.fonts.locale = "fr";
  push_translation_font_dir(s, "/f");
  s.dialogue_table["a"] = "A";
  s.line_answers["b"] = "B";
  s.declined.insert("c");
  set_current_translation_line(s, "Ann", "Hello there", {"Next one"});
  // The requests are asserted because the later checks for absent pending work would prove nothing
  // if none had been started.
  ASSERT_TRUE(request_line_translation(s, "Hello there", "Ann", {"Next one"}));
  queue_text_translation(s, "old text", kEntryKindDialogue);
  queue_text_translation(s, "older text", kEntryKindDialogue);
  ASSERT_TRUE(request_options_translation(s, {"Yes", "No"}));

  const TranslationState copy = snapshot_translation_state(s);
  // The tables, answers and declined texts must be equal in content, so the copy answers lookups
  // as the source does.
  EXPECT_EQ(copy.dialogue_table, s.dialogue_table);
  EXPECT_EQ(copy.line_answers, s.line_answers);
  EXPECT_EQ(copy.declined, s.declined);
  EXPECT_EQ(copy.fonts.font_dirs, s.fonts.font_dirs);
  EXPECT_EQ(copy.fonts.locale, s.fonts.locale);
  EXPECT_EQ(copy.target_language, s.target_language);
  EXPECT_EQ(copy.generation, 4u);
  // Compared with the source and not with a fixed number, since the requests above may have
  // advanced it. The serial survives even though the requests themselves are dropped.
  EXPECT_EQ(copy.last_serial, s.last_serial);
  EXPECT_TRUE(copy.enabled && copy.overlay_shown);
  EXPECT_EQ(copy.mode, TranslationMode::Compare);
  EXPECT_FALSE(copy.pending_unit || copy.pending_options || copy.pending_batch);
  EXPECT_TRUE(copy.batch_queue.empty() && copy.requested.empty());
  EXPECT_FALSE(copy.current_line || copy.current_speaker || copy.current_choice);
  EXPECT_TRUE(copy.upcoming_lines.empty());
  EXPECT_TRUE(copy.request_json.empty());
}

// ---- lookups ----

TEST(TranslationLookup, HiddenOverlayFindsNothing) {
  // The same entries are looked up before and after the flag changes, so the flag alone decides
  // the result, for both kinds of lookup.
  TranslationState s = new_translation_state();
  s.line_answers["Hello"] = "Bonjour";
  s.strings_table["Yes"] = "Oui";
  EXPECT_FALSE(lookup_translation(s, "Yes"));
  EXPECT_FALSE(lookup_translation_normalized(s, "Hello"));
  s.overlay_shown = true;
  EXPECT_EQ(lookup_translation(s, "Yes"), "Oui");
  EXPECT_EQ(lookup_translation_normalized(s, "Hello"), "Bonjour");
}

// The exact lookup trims the text, then tries string answers, the strings table and the dialogue
// table in that order. If the whole text is not found and it is a bracketed label, the trimmed
// inside is tried as well.
TEST(TranslationLookup, Exact) {
  TranslationState s = shown_state();
  s.string_answers["Yes"] = "answer";
  s.strings_table["Yes"] = "table";
  s.strings_table["No"] = "Non";
  // A line answer for the same text must not displace "Non" from the strings table.
  s.line_answers["No"] = "line";
  s.dialogue_table["Maybe"] = "Peut-\u00EAtre";
  s.dialogue_table["Hi\nthere"] = "Salut";
  // Stored with its brackets, so it is found before the inside, "Bob", would be tried.
  s.string_answers["\u3010Bob\u3011"] = "whole label";
  s.strings_table["Ann"] = "Anne";
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Yes", "answer"},                    // string answers first
      {"No", "Non"},                        // then the overlay's strings
      {"Maybe", "Peut-\u00EAtre"},          // the dialogue section last
      {"  Yes  ", "answer"},                // trimmed
      {"\u3000Maybe\n", "Peut-\u00EAtre"},  // Unicode white space trimmed
      {"\u3010Yes\u3011", "answer"},        // the name inside the brackets
      {" \u3010 Ann \u3011 ", "Anne"},
      {"\u3010Bob\u3011", "whole label"},  // the whole label first
      {"\u3010\u3011", std::nullopt},
      {"\u3010 \u3011", std::nullopt},
      {"\u3010Ann", std::nullopt},
      {"   ", std::nullopt},
      {"Hi\r\nthere", std::nullopt},  // the exact lookup does not normalise
      {"yes", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_translation(s, c.text), c.want) << c.text;
}

// This lookup also tries the normal form of the text, in which line ends are LF and outer white
// space is gone. Line answers come first, then string answers, then the overlay's tables.
TEST(TranslationLookup, Normalising) {
  TranslationState s = shown_state();
  s.line_answers["Hello"] = "line";
  // This key equals the first case's text byte for byte, yet the line answer under "Hello" must
  // win.
  s.string_answers["Hello\r\n"] = "string";
  s.string_answers["Bye"] = "string bye";
  s.strings_table["Bye"] = "table bye";
  s.dialogue_table["Hello"] = "dialogue";
  s.dialogue_table["Two\nlines"] = "Deux lignes";
  // The normal form of this name, "a\nb", is not in the table, so the entry is reached only when
  // the text is tried unchanged.
  s.dialogue_table["a\rb"] = "as written";
  s.strings_table["Only string"] = "seulement";
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // "Two\rlines\r" shows the whole path: each lone CR becomes LF, giving "Two\nlines\n", and
  // trimming removes the last one, which leaves the stored key "Two\nlines".
  const Case cases[] = {
      {"Hello\r\n", "line"},  // line answers by the normal form before string answers as written
      {"Hello", "line"},
      {"  Hello ", "line"},
      {"Two\r\nlines", "Deux lignes"},
      {"Two\rlines\r", "Deux lignes"},
      {"a\rb", "as written"},  // as written before the normal form
      {"Bye", "string bye"},
      {" Only string ", "seulement"},
      {"Missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_translation_normalized(s, c.text), c.want) << c.text;
}

// ---- overlay files ----

TEST(TranslationOverlay, Sections) {
  TranslationState s = new_translation_state();
  // Starts as Original so that the switch to Translated on a successful load can be seen.
  s.mode = TranslationMode::Original;
  const auto loaded = load_translation_overlay(s, R"({
    "dialogue": {"Hello\r\n": "Bonjour", "Both": "from dialogue", "Num": 5, "Nul": null,
                 "Obj": {"x": "y"}, "  ": "blank name"},
    "strings": {"Yes": "Oui", "": "empty name"},
    "entries": {"Both": "from entries", "Yes": "entries yes", " Shared ": "Commun",
                "Empty": ""},
    "other": {"Ignored": "x"}
  })");
  ASSERT_TRUE(loaded) << loaded.error();
  // Three names from dialogue, two from strings and four from entries. Values that are not strings
  // are skipped, an entry that feeds both tables counts once, and the extra normal forms are not
  // counted.
  EXPECT_EQ(*loaded, 9u);
  EXPECT_TRUE(s.overlay_shown);
  EXPECT_EQ(s.mode, TranslationMode::Translated);
  // Loading shows the overlay but does not turn translation on; the two flags are independent.
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.request_json.empty());

  // A name whose normal form differs is stored under both, as "Hello\r\n" and "Hello". Entries
  // only fill gaps: "Both" keeps its dialogue value, while "Yes" is missing from dialogue and
  // takes "entries yes". The blank name keeps its own spelling, and its empty normal form is not
  // added.
  const TranslationMap dialogue = {{"Hello\r\n", "Bonjour"},  {"Hello", "Bonjour"},
                                   {"Both", "from dialogue"}, {"  ", "blank name"},
                                   {"Yes", "entries yes"},    {" Shared ", "Commun"},
                                   {"Shared", "Commun"},      {"Empty", ""}};
  // Here the gap is "Both", which comes from entries, while "Yes" keeps "Oui". The empty name is
  // present because the file spells it out.
  const TranslationMap strings = {{"Yes", "Oui"},           {"", "empty name"},
                                  {"Both", "from entries"}, {" Shared ", "Commun"},
                                  {"Shared", "Commun"},     {"Empty", ""}};
  EXPECT_EQ(s.dialogue_table, dialogue);
  EXPECT_EQ(s.strings_table, strings);
  EXPECT_EQ(lookup_translation_normalized(s, "Hello"), "Bonjour");
  EXPECT_EQ(lookup_translation_normalized(s, "Hello\r\n"), "Bonjour");
}

// The last member of a repeated name wins at both levels, even when its value is unusable. The
// second "b" is a number, so "b" vanishes instead of falling back to "kept"; the later strings
// object replaces the earlier one whole, and the later entries value is no object and adds
// nothing.
TEST(TranslationOverlay, DuplicatesResolveLikeADocument) {
  TranslationState s = new_translation_state();
  const auto loaded = load_translation_overlay(
      s, R"({"dialogue": {"a": "first", "b": "kept", "a": "second", "b": 3},
             "strings": {"x": "gone"}, "strings": {"y": "kept"},
             "entries": {"e": "gone"}, "entries": 7})");
  ASSERT_TRUE(loaded) << loaded.error();
  // Only "a" and "y" remain to be counted.
  EXPECT_EQ(*loaded, 2u);
  EXPECT_EQ(s.dialogue_table, (TranslationMap{{"a", "second"}}));
  EXPECT_EQ(s.strings_table, (TranslationMap{{"y", "kept"}}));
}

TEST(TranslationOverlay, LaterNamesReplaceEarlierNormalForms) {
  // "Hi" sorts before "Hi\r\n", whose normal form then replaces it.
  TranslationState s = new_translation_state();
  ASSERT_TRUE(load_translation_overlay(s, R"({"dialogue": {"Hi": "one", "Hi\r\n": "two"}})"));
  EXPECT_EQ(s.dialogue_table, (TranslationMap{{"Hi", "two"}, {"Hi\r\n", "two"}}));
}

// Valid JSON without a usable string is a success with a count of zero, whatever its root type.
// The old tables are still replaced by empty ones, but the flag and the mode change only when
// something was loaded.
TEST(TranslationOverlay, EmptyResultsClearTablesKeepFlags) {
  const char* texts[] = {"[1, 2]",
                         "\"text\"",
                         "{}",
                         R"({"dialogue": [], "strings": 3})",
                         R"({"dialogue": {"a": 1, "b": null}})",
                         "  null  "};
  for (const char* text : texts) {
    TranslationState s = new_translation_state();
    s.dialogue_table["old"] = "x";
    s.strings_table["old"] = "y";
    s.mode = TranslationMode::Original;
    const auto loaded = load_translation_overlay(s, text);
    ASSERT_TRUE(loaded) << text << ": " << loaded.error();
    EXPECT_EQ(*loaded, 0u) << text;
    EXPECT_TRUE(s.dialogue_table.empty() && s.strings_table.empty()) << text;
    EXPECT_FALSE(s.overlay_shown) << text;
    EXPECT_EQ(s.mode, TranslationMode::Original) << text;
  }
}

// A load moves the mode to Translated from Original only, so a chosen Compare survives it.
TEST(TranslationOverlay, CompareModeStays) {
  TranslationState s = new_translation_state();
  s.mode = TranslationMode::Compare;
  ASSERT_EQ(load_translation_overlay(s, R"({"strings": {"a": "b"}})"), 1u);
  EXPECT_TRUE(s.overlay_shown);
  EXPECT_EQ(s.mode, TranslationMode::Compare);
}

// The text has to parse to its end before the record is touched, so a failed load leaves the old
// tables in use. This differs from valid but empty JSON, which clears them.
TEST(TranslationOverlay, InvalidTextKeepsRecord) {
  struct Case {
    std::string text;
    const char* fault;  // a piece of the reader's description
  };
  // The cases cover a trailing comma, text after the document, a document cut short, no text at
  // all, and malformed UTF-8 in a value and in a name. \xC3 opens a two-byte sequence that \x28
  // cannot continue, and \xFF never occurs in UTF-8.
  const Case cases[] = {
      {R"({"dialogue": {"a": "b"},})", "line 1"},
      {R"({"dialogue": {"a": "b"}} x)", "end of input"},
      {R"({"dialogue": {"a": "b")", "end of input"},  // cut short
      {"", "end of input"},
      {"{\"dialogue\": {\"a\": \"\xC3\x28\"}}", "UTF-8"},
      {"{\"dialogue\": {\"\xFF\": \"b\"}}", "UTF-8"},
  };
  for (const Case& c : cases) {
    TranslationState s = new_translation_state();
    s.dialogue_table["kept"] = "still";
    s.strings_table["kept"] = "too";
    const auto loaded = load_translation_overlay(s, c.text);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_TRUE(loaded.error().starts_with("invalid overlay JSON: parse error")) << loaded.error();
    EXPECT_NE(loaded.error().find(c.fault), std::string::npos) << loaded.error();
    EXPECT_EQ(s.dialogue_table, (TranslationMap{{"kept", "still"}})) << c.text;
    EXPECT_EQ(s.strings_table, (TranslationMap{{"kept", "too"}})) << c.text;
  }
}

TEST(TranslationOverlayFile, ReadsRegularFiles) {
  TempDir dir;
  const std::string text = R"({"dialogue": {"\u3053\u3093\u306b\u3061\u306f": "Hello"}})";
  write_file(dir / "overlay.json", text);
  const auto read = read_translation_overlay_file(dir / "overlay.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, text);
  write_file(dir / "empty.json", "");
  // An empty file reads successfully as empty text; it is load_translation_overlay that rejects
  // such text.
  EXPECT_EQ(read_translation_overlay_file(dir / "empty.json"), "");
}

TEST(TranslationOverlayFile, RefusesWhatIsNotAnOverlayText) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(dir / "bad.json", "{\"dialogue\": {\"a\": \"\xC3\x28\"}}");
  const std::filesystem::path big = dir / "big.json";
  write_file(big, "");
  // One byte over the limit must already be refused.
  std::filesystem::resize_file(big, kMaxOverlayFileBytes + 1);  // sparse: nothing is written

  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  // The directory and missing-file reasons are built from the system's own error texts, so they
  // match on whichever platform runs the test.
  const Case cases[] = {
      {fifo, "not a regular file"},
      {dir.path(), std::error_code(EISDIR, std::system_category()).message()},
      {dir / "missing.json", std::error_code(ENOENT, std::system_category()).message()},
      {big, "overlay file larger than 67108864 bytes"},
      {dir / "bad.json", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // A FIFO without a writer must not block the reader.
    auto pending =
        std::async(std::launch::async, [&] { return read_translation_overlay_file(c.path); });
    // Reading on another thread lets a blocked open show up as a timeout here, before get() would
    // wait without a limit.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.path;
    const auto read = pending.get();
    ASSERT_FALSE(read) << c.path;
    // Every refusal has the same shape: the path first, then the reason.
    EXPECT_EQ(read.error(), "failed to read overlay " + c.path.string() + ": " + c.reason);
  }
}

}  // namespace
}  // namespace mirn::session
