/*
 * Decides which texts need a translation and keeps the one request document on offer in
 * request_json. Lines, choices and loose texts wait in separate slots of TranslationState
 * (pending_unit, pending_options, pending_batch), with batch_queue feeding the last. Code that
 * fills or empties a slot must be followed by build_translation_request, which turns the most
 * urgent slot into JSON. Serials come from one counter shared by the three kinds, and each request
 * carries the generation it was made in.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "mirn/base/unicode_space.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "mirn/session/translation.hpp"
#include "translation_internal.hpp"

namespace mirn::session {

namespace {

using Json = nlohmann::json;
using base::trim_unicode_white_space;

bool requests_wanted(const TranslationState& s) { return s.enabled && s.overlay_shown; }

// Stays at UINT64_MAX instead of wrapping to 0, so serials never go backwards; at the limit they
// repeat.
std::uint64_t next_serial(TranslationState& s) {
  if (s.last_serial != UINT64_MAX) ++s.last_serial;
  return s.last_serial;
}

// The keys next and speaker are left out when there is nothing to say, rather than written as an
// empty array or null.
Json unit_document(const UnitRequest& r) {
  Json doc = Json::object();
  doc["entry_kind"] = 0;
  doc["generation"] = r.generation;
  doc["kind"] = "unit";
  if (!r.next.empty()) doc["next"] = r.next;
  doc["rule"] = 0;
  doc["serial"] = r.serial;
  doc["source"] = r.source;
  if (r.speaker) doc["speaker"] = *r.speaker;
  return doc;
}

Json options_document(const OptionsRequest& r) {
  Json doc = Json::object();
  doc["generation"] = r.generation;
  doc["kind"] = "options";
  doc["options"] = r.options;
  doc["serial"] = r.serial;
  return doc;
}

Json batch_document(const BatchRequest& r) {
  Json items = Json::array();
  for (const BatchItem& item : r.items) {
    Json entry = Json::object();
    entry["entry_kind"] = item.entry_kind;
    entry["id"] = item.id;
    entry["rule"] = 0;
    entry["source"] = item.source;
    items.push_back(std::move(entry));
  }
  Json doc = Json::object();
  doc["generation"] = r.generation;
  doc["items"] = std::move(items);
  doc["kind"] = "batch";
  doc["serial"] = r.serial;
  return doc;
}

// Emptying requested along with the queue matters: a text still listed there would be refused by
// queue_text_translation although no request holds it any more. request_json keeps its old text
// until the next build.
void drop_requests(TranslationState& s) {
  s.pending_unit.reset();
  s.pending_options.reset();
  s.pending_batch.reset();
  s.batch_queue.clear();
  s.requested.clear();
}

}  // namespace

// Only remembers the line and asks for nothing. set_translation_view reads these fields later,
// when the view comes on, to request the line that is already on screen.
void set_current_translation_line(TranslationState& state, std::optional<std::string> speaker,
                                  std::string text, std::vector<std::string> upcoming) {
  std::string key = normalize_translation_key(text);
  if (key.empty()) {
    state.current_line.reset();
  } else {
    state.current_line = std::move(key);
  }
  // Reset first, so that a missing or blank speaker does not leave the previous line's name
  // behind.
  state.current_speaker.reset();
  if (speaker) {
    const std::string_view trimmed = trim_unicode_white_space(*speaker);
    if (!trimmed.empty()) state.current_speaker = std::string(trimmed);
  }
  if (upcoming.size() > kMaxUpcomingLines) upcoming.resize(kMaxUpcomingLines);
  state.upcoming_lines = std::move(upcoming);
}

// Returns true when a new unit request was placed, which replaces any earlier one with a different
// source.
bool request_line_translation(TranslationState& state, std::string source,
                              std::optional<std::string> speaker,
                              std::vector<std::string> upcoming) {
  if (!requests_wanted(state)) return false;
  std::string key = normalize_translation_key(source);
  if (key.empty() || !has_letters(key)) return false;
  // Only the source is compared with the pending unit, so the same line with another speaker or
  // other upcoming lines keeps its request and serial.
  if (lookup_translation_normalized(state, key) || state.declined.contains(key) ||
      (state.pending_unit && state.pending_unit->source == key)) {
    return false;
  }

  std::optional<std::string> who;
  if (speaker) {
    const std::string_view trimmed = trim_unicode_white_space(*speaker);
    if (!trimmed.empty() && has_letters(trimmed)) who = std::string(trimmed);
  }

  std::vector<std::string> next;
  for (const std::string& line : upcoming) {
    // The limit counts lines kept, not lines read, so skipped ones make room for later ones.
    if (next.size() == kMaxUpcomingLines) break;
    std::string normal = normalize_translation_key(line);
    if (normal == key || !has_letters(normal) || state.dialogue_table.contains(normal) ||
        state.line_answers.contains(normal)) {
      continue;
    }
    next.push_back(std::move(normal));
  }

  const std::uint64_t serial = next_serial(state);
  state.pending_unit =
      UnitRequest{std::move(key), std::move(next), std::move(who), serial, state.generation};
  build_translation_request(state);
  return true;
}

// Sends the whole list even when a single option lacks a translation: with "Yes" known and "No"
// unknown, both are in the request. A list equal to current_choice is not asked for again.
bool request_options_translation(TranslationState& state, std::vector<std::string> options) {
  if (!requests_wanted(state) || options.empty()) return false;
  // Normalized before the comparison below, because current_choice holds the normalized form.
  for (std::string& option : options) option = normalize_translation_key(gfx::strip_markup(option));
  if (state.current_choice && *state.current_choice == options) return false;
  const bool needed = std::any_of(options.begin(), options.end(), [&](const std::string& o) {
    return has_letters(o) && !lookup_translation(state, o) && !state.declined.contains(o);
  });
  if (!needed) return false;

  state.current_choice = options;
  const std::uint64_t serial = next_serial(state);
  state.pending_options = OptionsRequest{std::move(options), serial, state.generation};
  build_translation_request(state);
  return true;
}

void queue_text_translation(TranslationState& state, std::string_view text,
                            std::uint8_t entry_kind) {
  if (!requests_wanted(state)) return;
  std::string key = normalize_translation_key(text);
  if (key.empty() || !has_letters(key) || lookup_translation(state, key) ||
      state.declined.contains(key) || state.requested.contains(key)) {
    return;
  }
  // A full queue drops the text before it is marked in requested, so a later call may try it
  // again.
  if (state.batch_queue.size() >= kMaxQueuedTexts) return;
  state.requested.insert(key);
  state.batch_queue.push_back({std::move(key), entry_kind});
  form_translation_batch(state);
  build_translation_request(state);
}

// Does nothing while a batch is pending. The first text queued therefore goes out as a batch of
// one, and later texts gather in the queue until that slot is free and this is called again.
void form_translation_batch(TranslationState& state) {
  if (state.pending_batch || state.batch_queue.empty()) return;
  const std::uint64_t serial = next_serial(state);
  const std::size_t take = std::min(kMaxBatchItems, state.batch_queue.size());
  BatchRequest batch{{}, serial, state.generation};
  batch.items.reserve(take);
  for (std::size_t i = 0; i < take; ++i) {
    QueuedText& queued = state.batch_queue[i];
    // Ids join serial and position: serial 7 gives b7_0, b7_1 and so on.
    batch.items.push_back(
        {fmt::format("b{}_{}", serial, i), std::move(queued.text), queued.entry_kind});
  }
  // The texts of these entries were moved out above, so they must leave the queue; the rest keep
  // their order.
  state.batch_queue.erase(state.batch_queue.begin(),
                          state.batch_queue.begin() + static_cast<std::ptrdiff_t>(take));
  state.pending_batch = std::move(batch);
}

// A unit goes before options and options before a batch; the slots passed over stay pending. When
// requests are not wanted the text becomes empty. Returns true only if request_json changed.
bool build_translation_request(TranslationState& state) {
  std::string text;
  if (requests_wanted(state)) {
    if (state.pending_unit) {
      text = detail::dump_json(unit_document(*state.pending_unit));
    } else if (state.pending_options) {
      text = detail::dump_json(options_document(*state.pending_options));
    } else if (state.pending_batch) {
      text = detail::dump_json(batch_document(*state.pending_batch));
    }
  }
  if (text == state.request_json) return false;
  state.request_json = std::move(text);
  return true;
}

TranslationUpdate set_translation_view(TranslationState& state, bool enabled, bool overlay_shown,
                                       std::uint64_t generation) {
  // Copied up front because request_line_translation below may rebuild request_json itself; the
  // last build would then report no change.
  const std::string old_request = state.request_json;
  // Generation 0 means "keep the current one".
  const bool same = generation == 0 || generation == state.generation;
  const bool old_enabled = state.enabled;
  const bool old_shown = state.overlay_shown;
  const bool was_in_view = old_enabled && old_shown && same;

  // Answers and refusals belong to a generation and go with it. The overlay tables and
  // current_line stay, so the line can be asked for again below.
  if (!same) {
    state.generation = generation;
    state.line_answers.clear();
    state.string_answers.clear();
    state.declined.clear();
    drop_requests(state);
    state.current_choice.reset();
  }
  state.enabled = enabled;
  state.overlay_shown = overlay_shown;

  TranslationUpdate update;
  if (overlay_shown) {
    if (state.mode == TranslationMode::Original) state.mode = TranslationMode::Translated;
  } else {
    state.mode = TranslationMode::Original;
  }
  // The current line is requested only on coming into view or on a new generation, and not if a
  // unit is already pending.
  if (overlay_shown && enabled) {
    if (!state.pending_unit && state.current_line && !was_in_view &&
        !lookup_translation_normalized(state, *state.current_line)) {
      request_line_translation(state, *state.current_line, state.current_speaker,
                               state.upcoming_lines);
    }
    update.view_changed = !was_in_view;
  } else {
    drop_requests(state);
    // Switching enabled off while the overlay stays shown is no view change, but switching it on
    // is, even with the overlay hidden.
    update.view_changed = overlay_shown != old_shown || !same || (enabled && !old_enabled);
  }
  build_translation_request(state);
  update.request_changed = state.request_json != old_request;
  return update;
}

void clear_pending_requests(TranslationState& state) {
  drop_requests(state);
  state.current_line.reset();
  state.current_speaker.reset();
  state.current_choice.reset();
  state.upcoming_lines.clear();
  build_translation_request(state);
}

// Freeing the unit slot lets pending options or a pending batch move up into request_json.
void clear_line_request(TranslationState& state) {
  state.current_line.reset();
  state.current_speaker.reset();
  state.upcoming_lines.clear();
  state.pending_unit.reset();
  build_translation_request(state);
}

// Forgetting current_choice allows the same list to be requested again. Without pending options
// the document cannot have changed, so no rebuild is needed.
void clear_choice_request(TranslationState& state) {
  state.current_choice.reset();
  if (state.pending_options) {
    state.pending_options.reset();
    build_translation_request(state);
  }
}

}  // namespace mirn::session
