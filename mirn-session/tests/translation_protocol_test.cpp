// Translation requests kept for the host, and the host's answers.
#include <gtest/gtest.h>

#include "mirn/session/translation.hpp"
#include "session_test_util.hpp"

namespace mirn::session {
namespace {

using testing::TempDir;
using testing::write_file;

// A record whose host translates on request with the overlay shown.
TranslationState live(std::uint64_t generation = 0) {
  // No current line is stored yet, so the show call has nothing to ask for and uses no serial. The
  // first request a test makes on this record therefore gets serial 1, which the exact JSON texts
  // below rely on.
  TranslationState s = new_translation_state();
  set_translation_view(s, true, true, generation);
  return s;
}

// For answers expected to parse. The error text is streamed on failure alone, so error() is not
// touched when a value is held, and value_or lets the test run on after a failure instead of
// reading a missing value.
TranslationUpdate submit(TranslationState& s, std::string_view json) {
  const auto result = apply_submitted_translation(s, json);
  EXPECT_TRUE(result) << json << ": " << result.error();
  return result.value_or(TranslationUpdate{});
}

// Keeps the batch order, so a comparison checks both the ids and their sequence.
std::vector<std::string> item_ids(const BatchRequest& batch) {
  std::vector<std::string> ids;
  for (const BatchItem& item : batch.items) ids.push_back(item.id);
  return ids;
}

// ---- requests ----

TEST(TranslationRequests, UnitDocument) {
  // Generation 7 is passed through to the request document, where it shows up as "generation":7.
  TranslationState s = live(7);
  // The nine entries are filtered before they are cut to four. "Hello there" is the line itself,
  // "123 ..." has no letters, "Known" is in the overlay and "Answered" has an answer, which leaves
  // "Next line", "Second", "Third" and "Fourth"; "Fifth" is over the limit. Cutting first would
  // leave "Next line" alone.
  const std::vector<std::string> upcoming = {"Next line", "Hello there", "123 ...",
                                             "Known",     "Answered",    "Second",
                                             "Third",     "Fourth",      "Fifth"};
  s.dialogue_table["Known"] = "Connu";
  s.line_answers["Answered"] = "R\u00E9pondu";
  s.overlay_shown = true;
  // The speaker is trimmed and the line loses its trailing line break before being stored. The
  // stored forms are what a later show of the overlay asks with.
  set_current_translation_line(s, " Alice ", "Hello there\r\n", upcoming);
  EXPECT_EQ(s.current_line, "Hello there");
  EXPECT_EQ(s.current_speaker, "Alice");
  EXPECT_EQ(s.upcoming_lines.size(), kMaxUpcomingLines);
  EXPECT_TRUE(s.request_json.empty());  // storing the line asks for nothing

  EXPECT_TRUE(request_line_translation(s, "Hello there", " Alice ", upcoming));
  // Keys come out in alphabetical order and without spaces, so the whole document can be compared
  // as one string.
  EXPECT_EQ(s.request_json,
            R"({"entry_kind":0,"generation":7,"kind":"unit","next":["Next line","Second",)"
            R"("Third","Fourth"],"rule":0,"serial":1,"source":"Hello there","speaker":"Alice"})");
  EXPECT_EQ(s.last_serial, 1u);
}

TEST(TranslationRequests, UnitDocumentOptionalKeys) {
  TranslationState s = live();
  EXPECT_TRUE(request_line_translation(s, "Quote \" and \\ and\ttab\x01", std::nullopt, {"42"}));
  EXPECT_EQ(s.request_json, R"({"entry_kind":0,"generation":0,"kind":"unit","rule":0,"serial":1,)"
                            R"("source":"Quote \" and \\ and\ttab\u0001"})");
  // A speaker without letters is left out.
  EXPECT_TRUE(request_line_translation(s, "Another line", "42", {}));
  // The second line has taken the place of the first in pending_unit; there is one slot for the
  // shown line, not a queue.
  EXPECT_EQ(s.pending_unit->speaker, std::nullopt);
}

TEST(TranslationRequests, WhenLinesAreAskedFor) {
  TranslationState s = live();
  // Text without a letter is refused: first digits and punctuation, then nothing but whitespace.
  EXPECT_FALSE(request_line_translation(s, "12:30 ... 42!", std::nullopt, {}));
  EXPECT_FALSE(request_line_translation(s, "  \r\n", std::nullopt, {}));
  EXPECT_TRUE(request_line_translation(s, "Same line", std::nullopt, {}));
  // Equal to the pending line once trimmed, so the request stands as it is and no new serial is
  // spent.
  EXPECT_FALSE(request_line_translation(s, " Same line\r\n", std::nullopt, {}));
  EXPECT_EQ(s.last_serial, 1u);
  s.declined.insert("Declined line");
  EXPECT_FALSE(request_line_translation(s, "Declined line", std::nullopt, {}));
  s.strings_table["Known line"] = "Connue";
  EXPECT_FALSE(request_line_translation(s, "Known line", std::nullopt, {}));
  // Letters are not limited to Latin script; hiragana counts too. The serial is 2 because the
  // refused calls in between did not use up any numbers.
  EXPECT_TRUE(request_line_translation(s, "\u3053\u3093\u306B\u3061\u306F", std::nullopt, {}));
  EXPECT_EQ(s.pending_unit->serial, 2u);

  // An enabled host is not enough. With the overlay hidden nobody would see the answer, so the
  // request is refused and the text stays empty.
  TranslationState hidden = new_translation_state();
  hidden.enabled = true;
  EXPECT_FALSE(request_line_translation(hidden, "Hello", std::nullopt, {}));
  EXPECT_TRUE(hidden.request_json.empty());
}

TEST(TranslationRequests, OptionsDocument) {
  TranslationState s = live(3);
  s.strings_table["Yes"] = "Oui";
  // A choice is asked for when at least one option is still open. In the second call "Yes" is
  // known from the overlay and " 42 " has no letters, so the choice is not even recorded as
  // current.
  EXPECT_FALSE(request_options_translation(s, {}));
  EXPECT_FALSE(request_options_translation(s, {"Yes", " 42 "}));  // nothing left to ask
  EXPECT_FALSE(s.current_choice);
  // "Go north" is open, so the full list is sent, the known "Yes" included. Answers are matched by
  // position, and leaving "Yes" out would shift them. Terminal colour codes, the \font(x) tag and
  // the line break are removed first.
  EXPECT_TRUE(request_options_translation(s, {"Yes", "\x1b[31mGo \\font(x)north\x1b[0m\r\n"}));
  EXPECT_EQ(s.current_choice, (std::vector<std::string>{"Yes", "Go north"}));
  EXPECT_EQ(s.request_json,
            R"({"generation":3,"kind":"options","options":["Yes","Go north"],"serial":1})");
  EXPECT_FALSE(request_options_translation(s, {"Yes", "Go north"}));  // the same choice
  s.declined.insert("Go south");
  // "Yes" is known and "Go south" declined, so nothing is open. The refusal leaves the earlier
  // choice and its request, serial 1, in place.
  EXPECT_FALSE(request_options_translation(s, {"Yes", "Go south"}));
  EXPECT_EQ(s.current_choice, (std::vector<std::string>{"Yes", "Go north"}));
  EXPECT_EQ(s.pending_options->serial, 1u);
}

TEST(TranslationRequests, BatchesOfHistory) {
  TranslationState s = live(2);
  // The first text finds no batch pending and is sent at once, alone. The next 64 fill the queue,
  // and "history 65" to "history 69" are dropped.
  for (int i = 0; i < 70; ++i) {
    queue_text_translation(s, "history " + std::to_string(i), kEntryKindDialogue);
  }
  ASSERT_TRUE(s.pending_batch);
  EXPECT_EQ(item_ids(*s.pending_batch), (std::vector<std::string>{"b1_0"}));
  EXPECT_EQ(s.request_json, R"({"generation":2,"items":[{"entry_kind":0,"id":"b1_0","rule":0,)"
                            R"("source":"history 0"}],"kind":"batch","serial":1})");
  EXPECT_EQ(s.batch_queue.size(), kMaxQueuedTexts);
  EXPECT_EQ(s.batch_queue.front().text, "history 1");
  EXPECT_EQ(s.batch_queue.back().text, "history 64");
  // One text sent plus 64 queued. A dropped text must not be recorded as requested, or it could
  // never be queued again once there is room.
  EXPECT_EQ(s.requested.size(), 65u);
  EXPECT_FALSE(s.requested.contains("history 65"));

  // Finishing a batch starts the next one from the front of the queue: 16 of the 64 waiting texts
  // move into batch 2, leaving 48. Ids are built from the batch serial and the position, so the
  // last of them is b2_15.
  submit(s, R"({"kind":"batch","serial":1,"items":[{"id":"b1_0","text":"histoire 0"}]})");
  ASSERT_TRUE(s.pending_batch);
  EXPECT_EQ(s.pending_batch->serial, 2u);
  ASSERT_EQ(s.pending_batch->items.size(), kMaxBatchItems);
  EXPECT_EQ(s.pending_batch->items.front().id, "b2_0");
  EXPECT_EQ(s.pending_batch->items.front().source, "history 1");
  EXPECT_EQ(s.pending_batch->items.back().id, "b2_15");
  EXPECT_EQ(s.pending_batch->items.back().source, "history 16");
  EXPECT_EQ(s.batch_queue.size(), 48u);

  // Already requested, answered or declined texts are not queued again.
  queue_text_translation(s, "history 3", kEntryKindDialogue);
  // This text has left the pending batch, but it has an answer now, so it is skipped as well.
  queue_text_translation(s, "history 0", kEntryKindDialogue);
  EXPECT_EQ(s.batch_queue.size(), 48u);
  // Dropped earlier for lack of room and never marked as requested, so this time it is accepted,
  // with the kind given now.
  queue_text_translation(s, "history 65", kEntryKindSpeaker);
  EXPECT_EQ(s.batch_queue.back(), (QueuedText{"history 65", kEntryKindSpeaker}));
}

TEST(TranslationRequests, PriorityAndOriginalSerials) {
  TranslationState s = live();
  // All three kinds can be pending at once, while request_json shows one of them: the line first,
  // then the options, then the batch. They are created here in the reverse order, so the order of
  // showing cannot come from the serials.
  queue_text_translation(s, "old line", kEntryKindDialogue);                 // serial 1
  ASSERT_TRUE(request_options_translation(s, {"Left", "Right"}));            // serial 2
  ASSERT_TRUE(request_line_translation(s, "Which way?", std::nullopt, {}));  // serial 3
  EXPECT_NE(s.request_json.find(R"("kind":"unit")"), std::string::npos);

  // Without a "kind" the answer goes to the line. With the line done, the options request appears
  // under serial 2, the number it got when it was made.
  submit(s, R"({"serial":3,"text":"Par o\u00F9 ?"})");
  EXPECT_EQ(s.request_json,
            R"({"generation":0,"kind":"options","options":["Left","Right"],"serial":2})");
  submit(s, R"({"kind":"options","serial":2,"options":["Gauche","Droite"]})");
  EXPECT_NE(s.request_json.find(R"("serial":1)"), std::string::npos);
  EXPECT_NE(s.request_json.find(R"("kind":"batch")"), std::string::npos);
  // An answer may leave out the serial. An empty item list still ends the batch, and with the
  // queue empty no request is left.
  submit(s, R"({"kind":"batch","items":[]})");
  EXPECT_TRUE(s.request_json.empty());
  // Showing a waiting request again does not number it again, so three requests used three
  // serials.
  EXPECT_EQ(s.last_serial, 3u);
}

TEST(TranslationRequests, SerialsSaturate) {
  TranslationState s = live();
  // "One" takes the last free number, UINT64_MAX, and "Two" stays on it. Wrapping round would give
  // 0, a value that answers can carry without naming a particular request, as LineAnswers shows.
  s.last_serial = UINT64_MAX - 1;
  ASSERT_TRUE(request_line_translation(s, "One", std::nullopt, {}));
  ASSERT_TRUE(request_line_translation(s, "Two", std::nullopt, {}));
  EXPECT_EQ(s.pending_unit->serial, UINT64_MAX);
  EXPECT_NE(s.request_json.find(R"("serial":18446744073709551615)"), std::string::npos);
}

TEST(TranslationRequests, InvalidUtf8NeverThrows) {
  // A line cut inside a character, or any malformed text, is serialised with U+FFFD.
  TranslationState s = live();
  // Both the source and the upcoming text are damaged: a lone lead byte at the end and a byte that
  // UTF-8 never uses. Each becomes one replacement character, bytes EF BF BD, and the rest of the
  // text is kept.
  ASSERT_TRUE(request_line_translation(s, "Caf\xC3", std::nullopt, {"ok \xFF line"}));
  EXPECT_EQ(s.request_json,
            "{\"entry_kind\":0,\"generation\":0,\"kind\":\"unit\",\"next\":[\"ok \xEF\xBF\xBD "
            "line\"],\"rule\":0,\"serial\":1,\"source\":\"Caf\xEF\xBF\xBD\"}");
}

TEST(TranslationView, ShowingTheOverlayAsksForTheCurrentLine) {
  TranslationState s = new_translation_state();
  // The first flag of the update is view_changed, the second request_changed. Enabling the host
  // changes the view state, but a hidden overlay makes no request.
  EXPECT_EQ(set_translation_view(s, true, false, 0), (TranslationUpdate{true, false}));
  // The line is stored even while hidden, and this is what makes the request possible later. The
  // direct request that follows is refused.
  set_current_translation_line(s, "Ann", "Good morning", {"Then this"});
  EXPECT_FALSE(request_line_translation(s, "Good morning", "Ann", {"Then this"}));
  EXPECT_TRUE(s.request_json.empty());
  EXPECT_EQ(s.mode, TranslationMode::Original);

  // Showing builds the request from the stored line, speaker and upcoming texts; the caller does
  // not have to pass them again.
  EXPECT_EQ(set_translation_view(s, true, true, 0), (TranslationUpdate{true, true}));
  EXPECT_EQ(s.mode, TranslationMode::Translated);
  ASSERT_TRUE(s.pending_unit);
  EXPECT_EQ(s.pending_unit->source, "Good morning");
  EXPECT_EQ(s.pending_unit->speaker, "Ann");
  EXPECT_EQ(s.pending_unit->next, (std::vector<std::string>{"Then this"}));
  // The same options again change nothing.
  EXPECT_EQ(set_translation_view(s, true, true, 0), (TranslationUpdate{false, false}));
}

TEST(TranslationView, Generations) {
  struct Case {
    std::uint64_t generation;
    bool answers_kept;
  };
  // The record starts at generation 5. Passing 0 means no generation is given and keeps 5, passing
  // 5 is no change, and 6 starts a new one.
  for (const Case& c : {Case{0, true}, Case{5, true}, Case{6, false}}) {
    TranslationState s = live(5);
    s.line_answers["a"] = "A";
    s.string_answers["b"] = "B";
    s.declined.insert("c");
    s.dialogue_table["d"] = "D";
    set_current_translation_line(s, std::nullopt, "Current", {"Upcoming"});
    ASSERT_TRUE(request_options_translation(s, {"Option"}));
    queue_text_translation(s, "History", kEntryKindDialogue);
    const TranslationUpdate update = set_translation_view(s, true, true, c.generation);
    // Answers and refusals from the host belong to a generation and go together with it. The
    // pending options, the batch and the current choice follow the same rule.
    EXPECT_EQ(s.line_answers.size() == 1 && s.string_answers.size() == 1 && s.declined.size() == 1,
              c.answers_kept)
        << c.generation;
    EXPECT_EQ(s.pending_options.has_value(), c.answers_kept) << c.generation;
    EXPECT_EQ(s.pending_batch.has_value(), c.answers_kept) << c.generation;
    EXPECT_EQ(s.current_choice.has_value(), c.answers_kept) << c.generation;
    EXPECT_EQ(s.generation, c.answers_kept ? 5u : 6u);
    EXPECT_EQ(update.view_changed, !c.answers_kept);
    EXPECT_EQ(s.dialogue_table.size(), 1u);  // the overlay survives
    EXPECT_EQ(s.current_line, "Current");
    EXPECT_EQ(s.upcoming_lines, (std::vector<std::string>{"Upcoming"}));
    if (!c.answers_kept) {
      // A new generation asks for the shown line again.
      ASSERT_TRUE(s.pending_unit);
      EXPECT_EQ(s.pending_unit->generation, 6u);
      EXPECT_TRUE(update.request_changed);
    }
  }
}

TEST(TranslationView, HidingDropsRequestsAndCompareIsNotRestored) {
  TranslationState s = live();
  // Set by hand so that the later show can prove which mode comes back: Translated, not the
  // Compare that was in force before hiding.
  s.mode = TranslationMode::Compare;
  ASSERT_TRUE(request_line_translation(s, "Line", std::nullopt, {}));
  queue_text_translation(s, "History", kEntryKindDialogue);
  const TranslationUpdate hidden = set_translation_view(s, true, false, 0);
  EXPECT_EQ(hidden, (TranslationUpdate{true, true}));
  EXPECT_EQ(s.mode, TranslationMode::Original);
  EXPECT_FALSE(s.pending_unit || s.pending_batch);
  // The requested set has to be emptied with the queue. Otherwise "History" would count as already
  // asked for and could not be queued after the overlay is shown again.
  EXPECT_TRUE(s.requested.empty() && s.batch_queue.empty() && s.request_json.empty());
  set_translation_view(s, true, true, 0);
  EXPECT_EQ(s.mode, TranslationMode::Translated);

  // Turning the host off with the overlay shown: requests go, the view changes once.
  EXPECT_EQ(set_translation_view(s, false, true, 0).view_changed, false);
  EXPECT_EQ(s.mode, TranslationMode::Translated);
  EXPECT_TRUE(set_translation_view(s, true, true, 0).view_changed);
}

TEST(TranslationRequests, Clearing) {
  // Leaves all three kinds pending: the batch with serial 1, the options with 2 and the line with
  // 3. Each case below starts from its own copy.
  const auto filled = [] {
    TranslationState s = live();
    set_current_translation_line(s, "Ann", "Line", {"Next"});
    queue_text_translation(s, "History", kEntryKindDialogue);
    EXPECT_TRUE(request_options_translation(s, {"Option"}));
    EXPECT_TRUE(request_line_translation(s, "Line", "Ann", {"Next"}));
    return s;
  };

  TranslationState line = filled();
  // Forgets the stored line as well as its request, so a later show does not ask for it again. The
  // request text moves on to the options, next in priority.
  clear_line_request(line);
  EXPECT_FALSE(line.current_line || line.current_speaker || line.pending_unit);
  EXPECT_TRUE(line.upcoming_lines.empty());
  EXPECT_NE(line.request_json.find(R"("kind":"options")"), std::string::npos);

  TranslationState choice = filled();
  // The line request outranks the options and is untouched. Once it is cleared too, the batch is
  // what remains to be shown.
  clear_choice_request(choice);
  EXPECT_FALSE(choice.current_choice || choice.pending_options);
  EXPECT_TRUE(choice.pending_unit);
  clear_line_request(choice);
  EXPECT_NE(choice.request_json.find(R"("kind":"batch")"), std::string::npos);
  // Without an options request the text is not rebuilt.
  choice.request_json = "kept";
  // The marker text would be replaced by the batch document if the call rebuilt it, so its
  // survival shows the early return.
  clear_choice_request(choice);
  EXPECT_EQ(choice.request_json, "kept");

  TranslationState all = filled();
  all.line_answers["x"] = "y";
  clear_pending_requests(all);
  EXPECT_FALSE(all.pending_unit || all.pending_options || all.pending_batch);
  EXPECT_FALSE(all.current_line || all.current_speaker || all.current_choice);
  EXPECT_TRUE(all.batch_queue.empty() && all.requested.empty() && all.upcoming_lines.empty());
  EXPECT_TRUE(all.request_json.empty());
  // Answers already received are kept, and so is the serial counter. Starting again from 1 would
  // let a late answer to a dropped request match a new one.
  EXPECT_EQ(all.line_answers.size(), 1u);
  EXPECT_EQ(all.last_serial, 3u);
}

// ---- answers ----

TEST(TranslationAnswers, InvalidJson) {
  TranslationState s = live();
  ASSERT_TRUE(request_line_translation(s, "Line", std::nullopt, {}));
  // The cases are empty input, an unclosed object, text after the object, malformed UTF-8 inside a
  // string and a cut-off literal. All of them fail in parsing, before any state changes, so the
  // line stays pending and can still be answered.
  for (const char* text : {"", "{", "{\"text\": \"x\"} extra", "{\"text\": \"\xC3\x28\"}", "nul"}) {
    const auto result = apply_submitted_translation(s, text);
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().starts_with("invalid submit_translation JSON: parse error"))
        << result.error();
  }
  EXPECT_TRUE(s.pending_unit);
}

TEST(TranslationAnswers, StaleGenerationsAreIgnored) {
  struct Case {
    const char* answer;
    bool applied;
  };
  // An answer is stale when its generation is a positive integer other than the record's 5. Zero,
  // a missing key, a fraction such as 6.0, a negative number and a string all count as no
  // generation given, and the answer is applied.
  const Case cases[] = {
      {R"({"generation":6,"text":"T"})", false},  {R"({"generation":5,"text":"T"})", true},
      {R"({"generation":0,"text":"T"})", true},   {R"({"text":"T"})", true},
      {R"({"generation":6.0,"text":"T"})", true}, {R"({"generation":-6,"text":"T"})", true},
      {R"({"generation":"6","text":"T"})", true},
  };
  for (const Case& c : cases) {
    TranslationState s = live(5);
    ASSERT_TRUE(request_line_translation(s, "Line", std::nullopt, {}));
    const TranslationUpdate update = submit(s, c.answer);
    EXPECT_EQ(update.view_changed, c.applied) << c.answer;
    EXPECT_EQ(s.line_answers.contains("Line"), c.applied) << c.answer;
    EXPECT_EQ(s.pending_unit.has_value(), !c.applied) << c.answer;
  }
  // A record without a generation takes answers of any.
  TranslationState s = live();
  ASSERT_TRUE(request_line_translation(s, "Line", std::nullopt, {}));
  submit(s, R"({"generation":9,"text":"T"})");
  EXPECT_EQ(s.line_answers.at("Line"), "T");
}

TEST(TranslationAnswers, LineAnswers) {
  TranslationState s = live();
  ASSERT_TRUE(request_line_translation(s, "Hi", "Ann", {}));
  ASSERT_EQ(s.pending_unit->serial, 1u);
  // Serial 2 does not match the pending 1, so the answer is dropped without an error and the
  // request goes on waiting.
  EXPECT_EQ(submit(s, R"({"serial":2,"text":"Salut"})"), (TranslationUpdate{false, false}));
  EXPECT_TRUE(s.pending_unit);

  // "text" takes precedence over "translated". The speaker's translation is stored under the
  // speaker sent with the request, in string_answers and not among the lines.
  EXPECT_EQ(
      submit(s, R"({"serial":1,"text":"Salut","translated":"no","translated_speaker":"Anne"})"),
      (TranslationUpdate{true, true}));
  EXPECT_FALSE(s.pending_unit);
  EXPECT_TRUE(s.request_json.empty());
  EXPECT_EQ(s.line_answers.at("Hi"), "Salut");
  EXPECT_EQ(s.string_answers.at("Ann"), "Anne");

  // An empty translation declines; a later one takes the text out of the declined set.
  ASSERT_TRUE(request_line_translation(s, "Bye", std::nullopt, {}));
  // An empty "text" still wins over "translated", so this is a refusal and not a fallback to the
  // other key. Serial 0 is accepted although the pending request has serial 2.
  submit(s, R"({"serial":0,"text":"","translated":"ignored"})");
  EXPECT_TRUE(s.declined.contains("Bye"));
  EXPECT_FALSE(s.line_answers.contains("Bye"));
  EXPECT_FALSE(request_line_translation(s, "Bye", std::nullopt, {}));
  // Put in place directly because request_line_translation refuses a declined text, as the line
  // before shows.
  s.pending_unit = UnitRequest{"Bye", {}, std::nullopt, 9, 0};
  submit(s, R"({"translated_text":"Au revoir"})");
  EXPECT_FALSE(s.declined.contains("Bye"));
  EXPECT_EQ(s.line_answers.at("Bye"), "Au revoir");
}

TEST(TranslationAnswers, NonObjectsDeclineTheLine) {
  // These are valid JSON, so they give no parse error. They hold no translation, and the pending
  // line is declined so that it does not block the requests behind it.
  for (const char* text : {"[\"x\"]", "\"Salut\"", "42", "null"}) {
    TranslationState s = live();
    ASSERT_TRUE(request_line_translation(s, "Hi", std::nullopt, {}));
    EXPECT_EQ(submit(s, text), (TranslationUpdate{true, true})) << text;
    EXPECT_TRUE(s.declined.contains("Hi")) << text;
    EXPECT_FALSE(s.pending_unit) << text;
  }
  TranslationState idle = live();
  // With no line pending there is nothing to decline and the update is empty.
  EXPECT_EQ(submit(idle, "[]"), (TranslationUpdate{false, false}));
}

TEST(TranslationAnswers, OptionsAnswers) {
  TranslationState s = live();
  ASSERT_TRUE(request_options_translation(s, {"North", "South", "East", "West"}));
  // Matched by position: "Nord" answers North, the empty string declines South, the number 3
  // declines East, and the array ends before West. The "options" key is enough here; no "kind" is
  // given.
  submit(s, R"({"options":["Nord", "", 3]})");
  EXPECT_FALSE(s.pending_options);
  EXPECT_EQ(s.string_answers, (TranslationMap{{"North", "Nord"}}));
  EXPECT_EQ(s.declined, (TranslationSet{"South", "East"}));
  // "West" was neither translated nor declined: a different choice asks for it again.
  EXPECT_TRUE(request_options_translation(s, {"North", "West"}));

  // Without an options array every option is declined.
  submit(s, R"({"kind":"options","options":{"West":"Ouest"}})");
  EXPECT_TRUE(s.declined.contains("West"));

  // An options answer with no options request pending answers the line.
  ASSERT_TRUE(request_line_translation(s, "Line", std::nullopt, {}));
  // The options array is ignored in this case and "text" is used for the line.
  submit(s, R"({"kind":"options","options":["x"],"text":"Ligne"})");
  EXPECT_EQ(s.line_answers.at("Line"), "Ligne");
}

TEST(TranslationAnswers, BatchAnswers) {
  TranslationState s = live();
  // Sent at once as b1_0, since no batch is pending. The kind decides where the answer goes: a
  // speaker's is stored in string_answers alone, a dialogue text's in both maps.
  queue_text_translation(s, "Ann", kEntryKindSpeaker);
  queue_text_translation(s, "Hello", kEntryKindDialogue);  // waits behind the first batch
  ASSERT_EQ(item_ids(*s.pending_batch), (std::vector<std::string>{"b1_0"}));
  // An id that is not in the batch and an item that is not an object are skipped without spoiling
  // the valid item between them. "translated" is accepted in place of "text".
  submit(s, R"({"items":[{"id":"b9_0","text":"nope"},{"id":"b1_0","translated":"Anne"},7]})");
  EXPECT_EQ(s.string_answers, (TranslationMap{{"Ann", "Anne"}}));
  EXPECT_TRUE(s.line_answers.empty());
  ASSERT_TRUE(s.pending_batch);
  EXPECT_EQ(item_ids(*s.pending_batch), (std::vector<std::string>{"b2_0"}));

  submit(s, R"({"kind":"batch","serial":2,"items":[{"id":"b2_0","text":"Bonjour"}]})");
  EXPECT_EQ(s.line_answers.at("Hello"), "Bonjour");
  EXPECT_EQ(s.string_answers.at("Hello"), "Bonjour");
  EXPECT_FALSE(s.pending_batch);

  // Unanswered items stay requested and are not queued again.
  queue_text_translation(s, "Missed", kEntryKindDialogue);
  // A missing item list ends the batch like an empty one. "Missed" stays in the requested set, so
  // the next call does not start a batch for it.
  submit(s, R"({"kind":"batch"})");
  queue_text_translation(s, "Missed", kEntryKindDialogue);
  EXPECT_FALSE(s.pending_batch);
}

TEST(TranslationAnswers, Prefetch) {
  TranslationState s = live();
  ASSERT_TRUE(request_line_translation(s, "Later line", std::nullopt, {}));
  const std::string before = s.request_json;
  // A prefetch answer names its own source and is stored under the trimmed text, without looking
  // at what is pending. Even a pending request for that same line is left as it is, and the update
  // reports no change.
  const TranslationUpdate update = submit(s, R"({"kind":"prefetch","source":" Later line\r\n",
      "translated":"Ligne suivante","speaker_source":" Ann ","translated_speaker":"Anne"})");
  EXPECT_EQ(update, (TranslationUpdate{false, false}));
  EXPECT_EQ(s.line_answers.at("Later line"), "Ligne suivante");
  EXPECT_EQ(s.string_answers.at("Later line"), "Ligne suivante");
  EXPECT_EQ(s.string_answers.at("Ann"), "Anne");
  EXPECT_EQ(s.request_json, before);  // the pending request stays
  EXPECT_TRUE(s.pending_unit);
}

TEST(TranslationAnswers, TargetLanguage) {
  TranslationState s = live();
  // The ideographic space U+3000 is trimmed like ordinary blanks. The language is copied to the
  // font settings as the locale, and both are cleared together below.
  EXPECT_EQ(submit(s, R"({"target_language":"  ar \u3000"})"), (TranslationUpdate{true, false}));
  EXPECT_EQ(s.target_language, "ar");
  EXPECT_EQ(s.fonts.locale, "ar");
  EXPECT_FALSE(submit(s, R"({"target_language":"ar"})").view_changed);
  // A value that is not a string is ignored rather than treated as blank; the language is still
  // set, or the next answer would have nothing to clear.
  EXPECT_FALSE(submit(s, R"({"target_language":7})").view_changed);
  EXPECT_TRUE(submit(s, R"({"target_language":" "})").view_changed);
  EXPECT_FALSE(s.target_language);
  EXPECT_FALSE(s.fonts.locale);
  EXPECT_FALSE(submit(s, R"({"target_language":""})").view_changed);
}

TEST(TranslationAnswers, ConfigEnabledKeepsAnOverlayInForce) {
  TranslationState s = new_translation_state();
  s.enabled = true;
  // One usable entry puts an overlay in force, and the host cannot switch translation off while it
  // is there.
  ASSERT_EQ(load_translation_overlay(s, R"({"entries":{"a":"b"}})"), 1u);
  submit(s, R"({"kind":"config","enabled":false})");
  EXPECT_TRUE(s.enabled);
  // The value 1 is not a string, so the load finds no entries and leaves no overlay in force. The
  // same "enabled":false now takes effect.
  ASSERT_EQ(load_translation_overlay(s, R"({"entries":{"a":1}})"), 0u);
  submit(s, R"({"kind":"config","enabled":false})");
  EXPECT_FALSE(s.enabled);
  // Only a JSON boolean counts; the number 1 does not enable anything.
  submit(s, R"({"kind":"config","enabled":1})");
  EXPECT_FALSE(s.enabled);
}

TEST(TranslationAnswers, ConfigModeHidesAndShows) {
  TranslationState s = live();
  ASSERT_TRUE(request_line_translation(s, "Line", std::nullopt, {}));
  const std::string request = s.request_json;
  // "display_mode" takes precedence over "mode". Hiding this way empties the request text but
  // keeps pending_unit, unlike set_translation_view, which drops the request.
  EXPECT_EQ(submit(s, R"({"kind":"config","display_mode":"original","mode":"compare"})"),
            (TranslationUpdate{true, true}));
  EXPECT_FALSE(s.overlay_shown);
  EXPECT_EQ(s.mode, TranslationMode::Original);
  EXPECT_TRUE(s.request_json.empty());
  EXPECT_TRUE(s.pending_unit);
  // The mode name is trimmed and matched without regard to case, and "bilingual" means Compare.
  // The kept request is shown again with the same serial, so the text is identical to the one
  // before hiding.
  EXPECT_EQ(submit(s, R"({"kind":"config","mode":" Bilingual "})"),
            (TranslationUpdate{true, true}));
  EXPECT_EQ(s.mode, TranslationMode::Compare);
  EXPECT_EQ(s.request_json, request);
  // A "display_mode" that is not a string stops the mode step.
  EXPECT_FALSE(submit(s, R"({"kind":"config","display_mode":1,"mode":"original"})").view_changed);
  EXPECT_EQ(s.mode, TranslationMode::Compare);
}

TEST(TranslationAnswers, ConfigShowingAsksForTheCurrentLine) {
  TranslationState s = live();
  set_translation_view(s, true, false, 0);
  set_current_translation_line(s, std::nullopt, "Current", {});
  // A mode change that shows the overlay has the same effect as set_translation_view: with no line
  // pending, the stored line is asked for.
  EXPECT_EQ(submit(s, R"({"kind":"config","mode":"translated"})"), (TranslationUpdate{true, true}));
  ASSERT_TRUE(s.pending_unit);
  EXPECT_EQ(s.pending_unit->source, "Current");
}

TEST(TranslationAnswers, ConfigFonts) {
  TranslationState s = new_translation_state();
  // "font_path" takes precedence over "translation_font_path", and the path is trimmed.
  EXPECT_TRUE(submit(s, R"({"kind":"config","font_path":" /f/t.ttf ","translation_font_path":"x"})")
                  .view_changed);
  EXPECT_EQ(s.fonts.translation_font, "/f/t.ttf");
  // A value of the wrong type leaves the path alone, while null or an empty string clears it. The
  // view is reported as changed even when the path stays the same.
  EXPECT_TRUE(submit(s, R"({"kind":"config","font_path":3})").view_changed);
  EXPECT_EQ(s.fonts.translation_font, "/f/t.ttf");
  EXPECT_TRUE(submit(s, R"({"kind":"config","font_path":null})").view_changed);
  EXPECT_FALSE(s.fonts.translation_font);
  submit(s, R"({"kind":"config","translation_font_path":"/g.otf"})");
  EXPECT_EQ(s.fonts.translation_font, "/g.otf");
  submit(s, R"({"kind":"config","translation_font_path":""})");
  EXPECT_FALSE(s.fonts.translation_font);

  EXPECT_TRUE(submit(s, R"({"kind":"config","translation_fonts_dir":" /fonts/x/ "})").view_changed);
  // The same folder without its trailing slash is recognised and not added twice, so the list
  // keeps the first spelling. A blank path is ignored.
  EXPECT_TRUE(submit(s, R"({"kind":"config","translation_fonts_dir":"/fonts/x"})").view_changed);
  EXPECT_FALSE(submit(s, R"({"kind":"config","translation_fonts_dir":"  "})").view_changed);
  EXPECT_EQ(s.fonts.font_dirs, (std::vector<std::string>{"/fonts/x/"}));
}

TEST(TranslationAnswers, ConfigOverlayFile) {
  TempDir dir;
  write_file(dir / "good.json", R"({"dialogue":{"Hello":"Bonjour"}})");
  write_file(dir / "bad.json", R"({"dialogue":)");
  TranslationState s = new_translation_state();
  // Shows whether a load took effect: the entry must survive the failed loads and be gone after
  // the good one.
  s.strings_table["kept"] = "x";

  // Malformed and missing files do not make the answer fail. The overlay already loaded stays, and
  // the other keys of the same answer are still applied.
  for (const char* name : {"bad.json", "missing.json"}) {
    const std::string answer = R"({"kind":"config","prepared_overlay_path":")" +
                               (dir / name).string() + R"(","translation_font_path":"/f.ttf"})";
    const auto update = submit(s, answer);
    EXPECT_TRUE(update.view_changed) << name;  // the font still applies
    EXPECT_EQ(s.strings_table.size(), 1u) << name;
    EXPECT_EQ(s.fonts.translation_font, "/f.ttf");
  }
  const std::string answer =
      R"({"kind":"config","translation_overlay_path":" )" + (dir / "good.json").string() + R"( "})";
  // The path is trimmed before the file is opened. A successful load replaces all overlay tables
  // instead of merging into them, and it also shows the overlay, which was hidden in this new
  // record.
  EXPECT_EQ(submit(s, answer), (TranslationUpdate{true, false}));
  EXPECT_TRUE(s.overlay_shown);
  EXPECT_TRUE(s.strings_table.empty());
  EXPECT_EQ(lookup_translation_normalized(s, "Hello"), "Bonjour");
}

}  // namespace
}  // namespace mirn::session
