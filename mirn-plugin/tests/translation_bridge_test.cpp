// The translation bridge of the runtime: requests copied, answered and redrawn; stale answers;
// what the host gives before the start; the current line; and the host state JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/session/session.hpp"
#include "plugin_test_util.hpp"
#include "runtime_hold.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using nlohmann::json;
using testing::quiet_sink;
using testing::RuntimePtr;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A single novel whose first line shows at the start.
struct Novel {
  // Members initialise in this order, and each path is built from the one before it, so dir comes
  // first and the strings come before config. The config holds bare pointers into game_text and
  // save_text; a copied Novel would still point at the strings of the first one.
  TempDir dir;
  fs::path game = dir / "game";
  fs::path save = dir / "save";
  std::string game_text = game.string();
  std::string save_text = save.string();
  TLMIRNConfig config{};

  Novel() {
    write_file(game / "info.txt", "title=Tea\n");
    write_file(game / "script/main.scr", "text Hello there.\ntext Second line.\n");
    config.game_root = game_text.c_str();
    config.save_root = save_text.c_str();
    config.sample_rate = 0;
    config.wait_input_anim = -1;
  }
  RuntimePtr create() { return RuntimePtr(tlmirn_create(&config, quiet_sink, nullptr)); }
  RuntimePtr started() {
    RuntimePtr rt = create();
    // EXPECT and not ASSERT, because a gtest ASSERT can only return from a void function. A failed
    // start is reported with the runtime's own error text, and the test goes on.
    EXPECT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
    return rt;
  }
};

// Tests read this before and after a call to learn whether the call made a new frame: a larger
// number means a redraw, an equal one means the picture was left alone.
std::uint64_t frame_generation(TLMIRNRuntime* rt) {
  TLMIRNInfo info{};
  EXPECT_EQ(tlmirn_get_info(rt, &info), 0);
  return info.frame_generation;
}

// The pending request as a document; null when there is none.
json request_of(TLMIRNRuntime* rt) {
  // The fill of 'x' makes the empty-string check mean something: when the call returns 0, a NUL in
  // the first byte can only have been written by the call.
  std::vector<char> buffer(4096, 'x');
  const std::int32_t r = tlmirn_copy_translation_request(rt, buffer.data(), buffer.size());
  if (r == 0) {
    EXPECT_EQ(buffer[0], '\0');
    return nullptr;
  }
  EXPECT_EQ(r, 1);
  return json::parse(buffer.data());
}

// This is a reference into the live session, so read it only while rt->app exists. It is not
// usable before the start, and a fault drops the application.
const session::TranslationState& session_record(TLMIRNRuntime* rt) {
  return rt->app->session->translation;
}

TEST(TranslationBridge, RequestCopiedAnsweredMatchedAndRedrawn) {
  Novel n;
  RuntimePtr rt = n.started();
  EXPECT_EQ(request_of(rt.get()), nullptr);  // the host has not asked for translations yet

  const std::uint64_t before_options = frame_generation(rt.get());
  // The arguments are enabled, overlay shown and the generation. Switching translation on makes a
  // request for the line already on screen, without a tick, and draws a new frame.
  ASSERT_EQ(tlmirn_set_translation_options(rt.get(), 1, 1, 7), 0);
  EXPECT_GT(frame_generation(rt.get()), before_options);

  const json request = request_of(rt.get());
  ASSERT_TRUE(request.is_object());
  EXPECT_EQ(request["kind"], "unit");
  EXPECT_EQ(request["source"], "Hello there.");
  EXPECT_EQ(request["generation"], 7);
  // The answer has to carry this serial back, so it is taken from the request and not assumed.
  const std::uint64_t serial = request["serial"];

  std::uint64_t line_serial = 0;
  // Both buffers start as "x", so the empty speaker below shows that the call wrote an empty
  // string for a line without a speaker.
  char speaker[32] = "x";
  char text[64] = "x";
  ASSERT_EQ(
      tlmirn_copy_current_line(rt.get(), &line_serial, speaker, sizeof speaker, text, sizeof text),
      1);
  EXPECT_EQ(line_serial, 1u);
  EXPECT_STREQ(speaker, "");
  EXPECT_STREQ(text, "Hello there.");

  const std::uint64_t before_answer = frame_generation(rt.get());
  const std::string answer =
      json{{"serial", serial}, {"generation", 7}, {"text", "Bonjour."}}.dump();
  ASSERT_EQ(tlmirn_submit_translation(rt.get(), answer.c_str()), 0);
  // One answer makes exactly one new frame. It is stored under the source text, and with that
  // entry in place the line has no pending request any more.
  EXPECT_EQ(frame_generation(rt.get()), before_answer + 1);
  EXPECT_EQ(session_record(rt.get()).line_answers.at("Hello there."), "Bonjour.");
  EXPECT_EQ(request_of(rt.get()), nullptr);
  // The translated line is drawn over the original.
  std::uint32_t w = 0, h = 0, stride = 0;
  const std::uint8_t* pixels = tlmirn_get_framebuffer(rt.get(), &w, &h, &stride);
  ASSERT_NE(pixels, nullptr);
  // Starts at 3 and steps by 4 to visit the fourth byte of each pixel, its alpha: the whole frame
  // must stay opaque after the overlay is drawn.
  for (std::size_t i = 3; i < std::size_t{w} * h * 4; i += 4) ASSERT_EQ(pixels[i], 255);
}

TEST(TranslationBridge, StaleSerialsAndGenerationsAreIgnored) {
  Novel n;
  RuntimePtr rt = n.started();
  ASSERT_EQ(tlmirn_set_translation_options(rt.get(), 1, 1, 5), 0);
  const json request = request_of(rt.get());
  ASSERT_TRUE(request.is_object());
  const std::uint64_t serial = request["serial"];
  const std::uint64_t frames = frame_generation(rt.get());

  // Each answer is wrong in one way. The first names a serial that was not asked for and gives no
  // generation; the second has the right serial but generation 6, while the options set 5.
  const std::string stale[] = {
      json{{"serial", serial + 1}, {"text", "Wrong line"}}.dump(),
      json{{"serial", serial}, {"generation", 6}, {"text", "Newer cache"}}.dump(),
  };
  for (const std::string& answer : stale) {
    // A stale answer is well formed, so the call still returns 0. That it was ignored shows only
    // in the state: the same request is pending, no answer is stored and no frame is drawn.
    ASSERT_EQ(tlmirn_submit_translation(rt.get(), answer.c_str()), 0) << answer;
    EXPECT_EQ(request_of(rt.get()), request) << answer;
    EXPECT_FALSE(session_record(rt.get()).line_answers.contains("Hello there.")) << answer;
    EXPECT_EQ(frame_generation(rt.get()), frames) << answer;
  }
}

TEST(TranslationBridge, WhatArrivesBeforeStartIsHeld) {
  Novel n;
  RuntimePtr rt = n.create();
  // Nothing runs yet: no request and no line.
  char out[8] = "x";
  // Having no request counts as success with an empty string, not as an error.
  EXPECT_EQ(tlmirn_copy_translation_request(rt.get(), out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  std::uint64_t serial = 99;
  // With no line to give, the call returns 0 and leaves the serial as it was, hence the odd start
  // value 99. The speaker is not wanted here, so its buffer is null with size 0.
  EXPECT_EQ(tlmirn_copy_current_line(rt.get(), &serial, nullptr, 0, out, sizeof out), 0);
  EXPECT_EQ(serial, 99u);

  // Options given before the start replace each other: the second call wins, and generation 3 is
  // what the session has after the start.
  ASSERT_EQ(tlmirn_set_translation_options(rt.get(), 0, 0, 2), 0);
  ASSERT_EQ(tlmirn_set_translation_options(rt.get(), 1, 1, 3), 0);
  // 65 answers: the first is dropped, the rest are applied in order at the start.
  const auto prefetch = [](std::string_view source, std::string_view text) {
    // A prefetch answer names its source text instead of a serial, so it can be given before any
    // request exists.
    return json{{"kind", "prefetch"}, {"source", source}, {"text", text}}.dump();
  };
  ASSERT_EQ(tlmirn_submit_translation(rt.get(), prefetch("Dropped", "Perdu").c_str()), 0);
  ASSERT_EQ(tlmirn_submit_translation(rt.get(), prefetch("Hello there.", "Salut.").c_str()), 0);
  // The count is 1 + 1 + 62 + 1 = 65 answers for a queue that keeps 64, so only "Dropped" falls
  // out. "Hello there." is in the queue twice, first as "Salut." and last as "Bonjour.", which
  // makes the order of applying visible: the later one must win.
  for (int i = 0; i < 62; ++i) {
    const std::string filler = prefetch("Filler " + std::to_string(i), "Rempli");
    ASSERT_EQ(tlmirn_submit_translation(rt.get(), filler.c_str()), 0);
  }
  ASSERT_EQ(tlmirn_submit_translation(rt.get(), prefetch("Hello there.", "Bonjour.").c_str()), 0);
  ASSERT_EQ(rt->bridge.queued_translations.size(), 64u);

  ASSERT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  // The start uses up what was held: both the options and the queue are empty afterwards, so
  // nothing is applied a second time.
  EXPECT_FALSE(rt->bridge.held_view_options);
  EXPECT_TRUE(rt->bridge.queued_translations.empty());
  const session::TranslationState& record = session_record(rt.get());
  EXPECT_TRUE(record.enabled);
  EXPECT_TRUE(record.overlay_shown);
  EXPECT_EQ(record.generation, 3u);
  EXPECT_EQ(record.line_answers.at("Hello there."), "Bonjour.");
  EXPECT_TRUE(record.line_answers.contains("Filler 61"));
  EXPECT_FALSE(record.line_answers.contains("Dropped"));
  // The application has a translation record beside the session's, and the answers must reach
  // both.
  EXPECT_EQ(rt->app->translation.line_answers.at("Hello there."), "Bonjour.");
  // The shown line is known already, so nothing is asked for.
  EXPECT_EQ(request_of(rt.get()), nullptr);
}

TEST(TranslationBridge, MissingAndInvalidAnswers) {
  Novel n;
  for (const bool started : {false, true}) {
    RuntimePtr rt = started ? n.started() : n.create();
    // The three payloads are null, empty and invalid UTF-8: 0xC3 opens a two-byte sequence, but
    // 0x28 cannot continue one. The cast gives the braced list a single element type; a plain
    // nullptr would not compile beside the literals.
    for (const char* text : {static_cast<const char*>(nullptr), "", "\xC3\x28"}) {
      EXPECT_EQ(tlmirn_submit_translation(rt.get(), text), -1);
      EXPECT_STREQ(tlmirn_last_error(rt.get()), "Missing translation JSON payload.");
    }
    // A refused payload is not queued before the start either, so the start cannot meet it later.
    EXPECT_TRUE(rt->bridge.queued_translations.empty());
  }
  RuntimePtr rt = n.started();
  // A lone brace is valid text and passes the first check, then fails as JSON, so it gets another
  // message. Only the start of that message is compared. Bad input from the host is an error of
  // the call and does not fault the runtime.
  EXPECT_EQ(tlmirn_submit_translation(rt.get(), "{"), -1);
  EXPECT_TRUE(
      std::string(tlmirn_last_error(rt.get())).starts_with("invalid submit_translation JSON: "));
  EXPECT_FALSE(view_for_testing(&*rt).faulted);
}

TEST(TranslationBridge, NullRuntime) {
  char out[4] = {};
  std::uint64_t serial = 0;
  EXPECT_EQ(tlmirn_set_translation_options(nullptr, 1, 1, 0), -1);
  EXPECT_EQ(tlmirn_submit_translation(nullptr, "{}"), -1);
  EXPECT_EQ(tlmirn_copy_translation_request(nullptr, out, sizeof out), -1);
  EXPECT_EQ(tlmirn_copy_current_line(nullptr, &serial, out, sizeof out, out, sizeof out), -1);
  EXPECT_EQ(tlmirn_copy_state_json(nullptr, out, sizeof out), -1);
}

TEST(TranslationBridge, RequestBufferSizes) {
  Novel n;
  RuntimePtr rt = n.started();
  ASSERT_EQ(tlmirn_set_translation_options(rt.get(), 1, 1, 0), 0);
  // The expected text is read from the session, so the buffer sizes below follow the real length
  // of the request.
  const std::string expected = session_record(rt.get()).request_json;
  ASSERT_FALSE(expected.empty());

  std::string exact(expected.size() + 1, 'x');
  EXPECT_EQ(tlmirn_copy_translation_request(rt.get(), exact.data(), exact.size()), 1);
  // Adding '\0' puts a real NUL into the string, so the comparison covers the terminator as well
  // as the text.
  EXPECT_EQ(exact, expected + '\0');
  // One byte short, with no room for the NUL: the call returns -2 and leaves the buffer untouched,
  // so the host never gets a cut document.
  std::string small(expected.size(), 'x');
  EXPECT_EQ(tlmirn_copy_translation_request(rt.get(), small.data(), small.size()), -2);
  EXPECT_EQ(small, std::string(expected.size(), 'x'));
  EXPECT_EQ(tlmirn_copy_translation_request(rt.get(), nullptr, 100), -2);

  // Translation switched off: the session's request is not handed out.
  ASSERT_EQ(tlmirn_set_translation_options(rt.get(), 0, 1, 0), 0);
  EXPECT_EQ(request_of(rt.get()), nullptr);
}

TEST(TranslationBridge, CurrentLineBufferSizes) {
  Novel n;
  RuntimePtr rt = n.started();
  session::Session& s = *rt->app->session;
  // The script's line has no speaker, so the name is put into the session directly.
  s.shown_speaker = "Ann";
  std::uint64_t serial = 0;
  char text[13] = "x";  // "Hello there." and its NUL exactly
  // A null speaker buffer of size 0 means the name is not wanted: the call succeeds although "Ann"
  // is set.
  EXPECT_EQ(tlmirn_copy_current_line(rt.get(), &serial, nullptr, 0, text, sizeof text), 1);
  EXPECT_EQ(serial, 1u);
  EXPECT_STREQ(text, "Hello there.");

  char speaker[3] = "x";  // one byte short of "Ann"
  char fresh[13] = "x";
  serial = 0;
  // "Ann" needs 4 bytes and has 3. The text would fit, but neither buffer is written when one is
  // too small. The serial is still given.
  EXPECT_EQ(
      tlmirn_copy_current_line(rt.get(), &serial, speaker, sizeof speaker, fresh, sizeof fresh),
      -2);
  EXPECT_EQ(serial, 1u);
  EXPECT_STREQ(speaker, "x");
  EXPECT_STREQ(fresh, "x");
  // The array has 13 bytes but the call is told 12, one too few for the 12 characters and their
  // NUL.
  EXPECT_EQ(tlmirn_copy_current_line(rt.get(), &serial, nullptr, 0, fresh, 12), -2);
  EXPECT_STREQ(fresh, "x");
}

// Folders are compared as paths: a trailing or doubled separator names the same folder, in the
// runtime's list and in each translation record, before and after the start.
TEST(TranslationBridge, FontFoldersListedOncePerPath) {
  Novel n;
  RuntimePtr rt = n.create();
  const std::string fonts = (n.dir / "fonts").string();
  const std::string more = (n.dir / "more").string();
  add_translation_font_dir(rt.get(), fonts);
  add_translation_font_dir(rt.get(), fonts + "/");
  // The spelling that came first is kept. Below, "more/" comes before "more", so that entry keeps
  // its trailing separator.
  EXPECT_EQ(rt->bridge.translation_font_dirs, std::vector<std::string>{fonts});

  ASSERT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  add_translation_font_dir(rt.get(), fonts + "//");
  add_translation_font_dir(rt.get(), more + "/");
  add_translation_font_dir(rt.get(), more);
  const std::vector<std::string> expected = {fonts, more + "/"};
  EXPECT_EQ(rt->bridge.translation_font_dirs, expected);
  EXPECT_EQ(rt->app->translation.fonts.font_dirs, expected);
  EXPECT_EQ(session_record(rt.get()).fonts.font_dirs, expected);

  // Relative spellings: an inner "." is the same folder, a leading "./" is not; all three lists
  // agree on it.
  add_translation_font_dir(rt.get(), "rel/./fonts");
  add_translation_font_dir(rt.get(), "rel/fonts");
  add_translation_font_dir(rt.get(), "./rel/fonts");
  const std::vector<std::string> relative = {fonts, more + "/", "rel/./fonts", "./rel/fonts"};
  EXPECT_EQ(rt->bridge.translation_font_dirs, relative);
  EXPECT_EQ(rt->app->translation.fonts.font_dirs, relative);
  EXPECT_EQ(session_record(rt.get()).fonts.font_dirs, relative);
}

// ---- host state JSON ----

std::string state_text(TLMIRNRuntime* rt) {
  // 0x40001 is 256 KiB and one byte for the NUL.
  std::string buffer(0x40001, '\0');
  EXPECT_EQ(tlmirn_copy_state_json(rt, buffer.data(), buffer.size()), 1);
  // Cuts the string at the NUL. Without this the unused zeros would stay in it, and comparing it
  // with the cached snapshot would fail.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

const std::vector<std::string> kRuntimeKeys = {"audioFrames", "errorCount",  "faulted",
                                               "paused",      "quit",        "skipMode",
                                               "targetFps",   "warningCount"};

// With exactly set, finding each key and matching the count means there are no others, as when no
// application runs. Without it, further keys are allowed beside these.
void expect_runtime_keys(const json& doc, bool exactly) {
  const json& specific = doc["engineSpecific"];
  for (const std::string& key : kRuntimeKeys) EXPECT_TRUE(specific.contains(key)) << key;
  if (exactly) {
    EXPECT_EQ(specific.size(), kRuntimeKeys.size());
  }
}

TEST(HostStateJson, BeforeStartTheOfflineSkeleton) {
  Novel n;
  RuntimePtr rt = n.create();
  const json doc = json::parse(state_text(rt.get()));
  EXPECT_EQ(doc["schema"], "telvarine.engine_state.v1");
  EXPECT_EQ(doc["capture"]["status"], "offline");
  EXPECT_EQ(doc["capture"]["safepoint"], "cached");
  EXPECT_EQ(doc["execution"]["phase"], "booting");
  EXPECT_EQ(doc["media"]["logicalWidth"], 256);
  EXPECT_EQ(doc["media"]["logicalHeight"], 384);
  expect_runtime_keys(doc, true);
  EXPECT_EQ(doc["engineSpecific"]["targetFps"], 60);
  // No error yet is a JSON null here, not an empty string.
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], nullptr);
}

TEST(HostStateJson, RunningPausedAndHalted) {
  Novel n;
  RuntimePtr rt = n.started();
  ASSERT_EQ(tlmirn_tick(rt.get(), 0.05), 1);
  json doc = json::parse(state_text(rt.get()));
  EXPECT_EQ(doc["capture"]["status"], "ok");
  EXPECT_EQ(doc["capture"]["safepoint"], "tick_boundary");
  EXPECT_TRUE(doc["execution"]["phase"] == "running" || doc["execution"]["phase"] == "waiting");
  // The frame count is the number of steps the runtime ran, which need not be the number of tick
  // calls.
  EXPECT_EQ(doc["execution"]["frameCount"], view_for_testing(&*rt).steps_run);
  expect_runtime_keys(doc, false);
  EXPECT_EQ(doc["engineSpecific"]["paused"], false);
  EXPECT_EQ(doc["engineSpecific"]["quit"], false);

  tlmirn_set_paused(rt.get(), true);
  doc = json::parse(state_text(rt.get()));
  EXPECT_EQ(doc["capture"]["status"], "paused");
  EXPECT_EQ(doc["execution"]["phase"], "paused");
  EXPECT_EQ(doc["engineSpecific"]["paused"], true);
  tlmirn_set_paused(rt.get(), false);

  rt->halted = true;  // as the story's exit leaves it
  doc = json::parse(state_text(rt.get()));
  EXPECT_EQ(doc["capture"]["status"], "ok");
  EXPECT_EQ(doc["execution"]["phase"], "halted");
  EXPECT_EQ(doc["engineSpecific"]["quit"], true);

  // Shutdown turns the status to offline, but the phase stays halted and does not go back to
  // booting. The keys shrink to the runtime's own.
  tlmirn_shutdown(rt.get());
  doc = json::parse(state_text(rt.get()));
  EXPECT_EQ(doc["capture"]["status"], "offline");
  EXPECT_EQ(doc["execution"]["phase"], "halted");
  expect_runtime_keys(doc, true);
}

TEST(HostStateJson, FaultCachesOneSnapshot) {
  Novel n;
  RuntimePtr rt = n.started();
  // Arms a fault for the entry point of that name, so the next tick fails. The fault handler then
  // drops the application, and later copies come from the cached text.
  inject_fault_for_testing(rt.get(), "tlmirn_tick");
  EXPECT_EQ(tlmirn_tick(rt.get(), 0.05), -1);
  ASSERT_TRUE(view_for_testing(&*rt).faulted);
  ASSERT_FALSE(rt->app);
  const std::string first = state_text(rt.get());
  ASSERT_TRUE(rt->faults.state_json);
  EXPECT_EQ(first, *rt->faults.state_json);
  const json doc = json::parse(first);
  EXPECT_EQ(doc["capture"]["status"], "fault_cached");
  EXPECT_EQ(doc["capture"]["safepoint"], "fault_handler");
  EXPECT_EQ(doc["execution"]["phase"], "faulted");
  EXPECT_EQ(doc["engineSpecific"]["faulted"], true);
  // Built while the application still existed: the novel's script is in it.
  EXPECT_EQ(doc["execution"]["activeScript"], "script/main.scr");
  EXPECT_TRUE(doc["faultContext"]["lastErrorMessage"].is_string());
  // A second copy gives the same bytes, so the snapshot is not built anew for each call.
  EXPECT_EQ(state_text(rt.get()), first);
}

TEST(HostStateJson, LastErrorAndLogsMasked) {
  Novel n;
  RuntimePtr rt = n.create();
  // Both folders lie in the test's temporary folder. Their paths must come out as <save> and
  // <game>, with the rest of each path kept.
  set_last_error(*rt, n.save_text + "/slot1.sav could not be read");
  push_log_line(*rt, LogLevel::Warning, "reading " + n.game_text + "/script/main.scr");
  const json doc = json::parse(state_text(rt.get()));
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], "<save>/slot1.sav could not be read");
  const json& logs = doc["faultContext"]["recentLogs"];
  ASSERT_TRUE(logs.is_array());
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), "reading <game>/script/main.scr");
  // Lines logged while the runtime was created are checked too: the temporary folder may not show
  // in any of them.
  for (const json& line : logs) {
    EXPECT_EQ(line.get<std::string>().find(n.dir.path().string()), std::string::npos) << line;
  }
}

TEST(HostStateJson, LongLinesCutAndNewestLogsKept) {
  Novel n;
  RuntimePtr rt = n.create();
  // The message is 600 letters and a two-byte character, 602 bytes in all, and is cut to its first
  // 512.
  set_last_error(*rt, std::string(600, 'a') + "\xC3\xA9");
  for (int i = 0; i < 40; ++i) push_log_line(*rt, LogLevel::Info, "line " + std::to_string(i));
  const json doc = json::parse(state_text(rt.get()));
  EXPECT_EQ(doc["faultContext"]["lastErrorMessage"], std::string(512, 'a'));
  const json& logs = doc["faultContext"]["recentLogs"];
  ASSERT_EQ(logs.size(), 32u);
  EXPECT_EQ(logs.back(), "line 39");
}

TEST(HostStateJson, BufferSizes) {
  Novel n;
  RuntimePtr rt = n.create();
  // A cached text set by hand gives a known length: 15 bytes, so 16 with the NUL fit exactly and
  // 15 are refused with -2, leaving the buffer as it was.
  rt->faults.state_json = R"({"cached":true})";
  rt->faults.faulted = true;
  const std::string text = R"({"cached":true})";
  std::string exact(text.size() + 1, 'x');
  EXPECT_EQ(tlmirn_copy_state_json(rt.get(), exact.data(), exact.size()), 1);
  EXPECT_EQ(exact, text + '\0');
  std::string small(text.size(), 'x');
  EXPECT_EQ(tlmirn_copy_state_json(rt.get(), small.data(), small.size()), -2);
  EXPECT_EQ(small, std::string(text.size(), 'x'));
  EXPECT_EQ(tlmirn_copy_state_json(rt.get(), nullptr, 100), -2);
}

}  // namespace
}  // namespace mirn::plugin
