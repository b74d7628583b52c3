// Arbitrary bytes as prepared overlay files and as host answers to a translation record that has
// requests of every kind pending. The whole input is tried as each first; then it is read as a
// script of operations (overlay, answer, shown line, choice, history text, view options) with
// length-prefixed texts. Nothing may throw, and after every operation the record's bounds hold
// and its request text is one JSON object in valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/base/utf8.hpp"
#include "mirn/session/translation.hpp"

namespace {

using namespace mirn::session;

// Puts the input through translation records in three passes, each on its own record from
// busy_state, so one pass cannot use up the requests another needs. The first loads the whole
// input as an overlay, the second submits it as an answer, and the third rereads it from the start
// as operations picked by a byte modulo 8. check_state runs after each load, answer and operation.
// There is no try block, so a thrown exception ends the run as a failure.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool done() const { return pos >= size; }
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  std::string_view text() {
    // The length is two bytes, low byte first: 02 then 01 means 258. Separate statements fix the
    // reading order.
    std::size_t n = byte();
    n |= static_cast<std::size_t>(byte()) << 8;
    // A length beyond the input is cut to the bytes that remain, so a truncated text is still
    // used.
    n = std::min(n, size - std::min(pos, size));
    std::string_view out(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return out;
  }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_state(const TranslationState& s) {
  check(s.batch_queue.size() <= kMaxQueuedTexts);
  check(s.upcoming_lines.size() <= kMaxUpcomingLines);
  if (s.pending_unit) {
    check(s.pending_unit->next.size() <= kMaxUpcomingLines);
    // A pending request may not carry a serial newer than the last one the record holds; the
    // options and batch requests follow the same rule.
    check(s.pending_unit->serial <= s.last_serial);
  }
  if (s.pending_options) check(s.pending_options->serial <= s.last_serial);
  if (s.pending_batch) {
    check(!s.pending_batch->items.empty() && s.pending_batch->items.size() <= kMaxBatchItems);
    check(s.pending_batch->serial <= s.last_serial);
  }
  if (s.current_line) check(!s.current_line->empty());
  if (s.current_speaker) check(!s.current_speaker->empty());
  if (!s.overlay_shown)
    check(s.mode == TranslationMode::Original || s.mode == TranslationMode::Translated);
  if (!s.request_json.empty()) {
    // Request text may exist only while translation is enabled and the overlay is shown.
    check(s.enabled && s.overlay_shown);
    check(mirn::base::is_valid_utf8(s.request_json));
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next check.
    const auto doc = nlohmann::json::parse(s.request_json, nullptr, false);
    check(doc.is_object());
  }
}

// A record with a line, a choice and history pending.
TranslationState busy_state(std::uint64_t generation) {
  TranslationState s = new_translation_state();
  // The view is set before any request is made, so the requests below meet a record already
  // switched on.
  set_translation_view(s, true, true, generation);
  set_current_translation_line(s, "Ann", "Good morning", {"Then this", "And that"});
  queue_text_translation(s, "Earlier line", kEntryKindDialogue);
  queue_text_translation(s, "Ben", kEntryKindSpeaker);
  request_options_translation(s, {"Yes", "No"});
  request_line_translation(s, "Good morning", "Ann", {"Then this", "And that"});
  return s;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  // Stops at 40 pieces and drops the rest. Empty text gives one empty string, and "a\nb\n" gives
  // "a", "b" and a final empty string.
  while (out.size() < 40) {
    const std::size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  {
    TranslationState s = busy_state(3);
    (void)load_translation_overlay(s, whole);
    check_state(s);
    if (s.overlay_shown) {
      // The results are discarded: the lookups of the loaded keys only have to return without
      // throwing.
      for (const auto& [key, value] : s.dialogue_table) (void)lookup_translation_normalized(s, key);
    }
  }
  {
    TranslationState s = busy_state(3);
    (void)apply_submitted_translation(s, whole);
    check_state(s);
  }

  Reader in{data, size};
  TranslationState s = busy_state(in.byte());
  while (!in.done()) {
    switch (in.byte() % 8) {
      case 0:
        (void)load_translation_overlay(s, in.text());
        break;
      case 1:
        (void)apply_submitted_translation(s, in.text());
        break;
      case 2: {
        // The first text is the shown line with its speaker; the second, split at newlines, is
        // what follows it.
        const auto [speaker, text] = split_speaker_line(in.text());
        const std::vector<std::string> next = split_lines(in.text());
        set_current_translation_line(s, speaker, text, next);
        request_line_translation(s, text, speaker, next);
        break;
      }
      case 3:
        request_options_translation(s, split_lines(in.text()));
        break;
      case 4: {
        // Read in its own statement because C++ leaves the evaluation order of arguments open, and
        // the kind byte must come before the text.
        const std::uint8_t kind = in.byte();
        queue_text_translation(s, in.text(), kind);
        break;
      }
      case 5: {
        const std::uint8_t flags = in.byte();
        // Bits 0 and 1 are the two switches and the upper six bits the generation: 13 gives on,
        // off and 3.
        set_translation_view(s, flags & 1, flags & 2, flags >> 2);
        break;
      }
      case 6: {
        const std::string_view text = in.text();
        (void)lookup_translation(s, text);
        (void)lookup_translation_normalized(s, text);
        break;
      }
      default:
        switch (in.byte() % 3) {
          case 0:
            clear_line_request(s);
            break;
          case 1:
            clear_choice_request(s);
            break;
          default:
            clear_pending_requests(s);
            break;
        }
        break;
    }
    check_state(s);
  }
  return 0;
}
