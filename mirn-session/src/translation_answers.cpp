/*
 * Applies one JSON answer to a TranslationState and reports whether the view or the outgoing
 * request changed. apply_submitted_translation parses the text, drops an answer of another
 * generation, applies the language and then chooses a handler: prefetch and config by kind alone,
 * the rest by a pending options, batch or unit request whose serial fits. Translations end up in
 * line_answers and string_answers, while refused options and lines go to declined. A handler for a
 * pending request takes it out of the state first, and the next request is built only after the
 * answer is stored.
 */
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "mirn/base/unicode_space.hpp"
#include "mirn/session/translation.hpp"
#include "translation_internal.hpp"

namespace mirn::session {

namespace {

using Json = nlohmann::json;
using base::trim_unicode_white_space;

// A member of an object, or null when absent.
const Json* member(const Json& object, std::string_view key) {
  // A value that is not an object also gives null, since find then returns end(). The pointer is
  // good only as long as the object.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

using Keys = std::span<const std::string_view>;

// The value of the first of `keys` that is present, or null.
const Json* first_present(const Json& object, Keys keys) {
  for (const std::string_view key : keys) {
    if (const Json* v = member(object, key)) return v;
  }
  return nullptr;
}

// The translation under the first present of `keys`: only a non-empty string gives one.
std::optional<std::string> given(const Json& object, Keys keys) {
  const Json* v = first_present(object, keys);
  // A present key of the wrong type ends the search: {"text": null, "translated": "x"} gives no
  // translation.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string& text = v->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Rows of keys of which the first present one decides.
constexpr std::string_view kTextKeys[] = {"text", "translated", "translated_text"};
constexpr std::string_view kItemTextKeys[] = {"text", "translated"};
constexpr std::string_view kSpeakerKeys[] = {"speaker", "translated_speaker"};
constexpr std::string_view kModeKeys[] = {"display_mode", "mode"};
constexpr std::string_view kFontKeys[] = {"font_path", "translation_font_path"};
constexpr std::string_view kOverlayKeys[] = {"prepared_overlay_path", "translation_overlay_path"};

// A whole, non-negative number written without fraction or exponent.
std::optional<std::uint64_t> integer(const Json* v) {
  // The parser stores 7 as unsigned, -7 as signed and 7.0 as floating point; a number too large
  // for 64 bits also becomes floating point and is refused.
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// A member of another type counts as absent, so callers need only one null check.
const std::string* string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Zero fits every request. The caller also passes zero when the serial is missing or is not a
// whole non-negative number.
bool serial_matches(std::uint64_t serial, std::uint64_t request_serial) {
  return serial == 0 || serial == request_serial;
}

// Sets or clears the target language; returns whether it changed.
bool apply_language(TranslationState& s, const Json& answer) {
  // An absent or non-string member leaves the language alone, whereas a blank string clears it.
  const std::string* language = string_member(answer, "target_language");
  if (language == nullptr) return false;
  const std::string_view trimmed = trim_unicode_white_space(*language);
  if (!trimmed.empty()) {
    if (s.target_language && *s.target_language == trimmed) return false;
    s.target_language = std::string(trimmed);
    // The font locale follows the target language, so both are set and cleared together.
    s.fonts.locale = std::string(trimmed);
    return true;
  }
  if (!s.target_language) return false;
  s.target_language.reset();
  s.fonts.locale.reset();
  return true;
}

void apply_prefetch(TranslationState& s, const Json& answer) {
  const std::optional<std::string> translation = given(answer, kTextKeys);
  const std::string* source = string_member(answer, "source");
  if (translation && source != nullptr) {
    // Normalized because lookup_translation_normalized tries that form of the shown text. The
    // first map copies the key and the second takes it over, so the two inserts cannot be swapped
    // as written.
    std::string key = normalize_translation_key(*source);
    s.line_answers.insert_or_assign(key, *translation);
    s.string_answers.insert_or_assign(std::move(key), *translation);
  }
  const std::string* speaker_source = string_member(answer, "speaker_source");
  const std::optional<std::string> speaker = given(answer, kSpeakerKeys);
  if (speaker_source != nullptr && speaker) {
    // Trimmed to match the second attempt of lookup_translation, which also strips the speaker
    // label it is given.
    s.string_answers.insert_or_assign(std::string(trim_unicode_white_space(*speaker_source)),
                                      *speaker);
  }
}

void apply_config(TranslationState& s, const Json& answer, TranslationUpdate& update) {
  // Kept for the comparison near the end, since an answer may name the mode that is already set.
  const bool old_shown = s.overlay_shown;
  const TranslationMode old_mode = s.mode;

  if (const Json* enabled = member(answer, "enabled"); enabled && enabled->is_boolean()) {
    if (enabled->get<bool>()) {
      s.enabled = true;
    } else if (s.dialogue_table.empty() && s.strings_table.empty()) {
      // An overlay file's translations keep the overlay in force.
      s.enabled = false;
    }
  }

  if (const Json* mode = first_present(answer, kModeKeys); mode && mode->is_string()) {
    // Visibility is derived from the mode: "original" hides the overlay, and an unknown word
    // parses as Translated and shows it.
    s.mode = parse_translation_mode(mode->get_ref<const std::string&>());
    s.overlay_shown = s.mode != TranslationMode::Original;
  }

  // Null or a blank string returns to no translation font; a value of another type leaves the font
  // as it was.
  if (const Json* font = first_present(answer, kFontKeys)) {
    update.view_changed = true;
    if (font->is_string()) {
      const std::string_view trimmed =
          trim_unicode_white_space(font->get_ref<const std::string&>());
      if (trimmed.empty()) {
        s.fonts.translation_font.reset();
      } else {
        s.fonts.translation_font = std::string(trimmed);
      }
    } else if (font->is_null()) {
      s.fonts.translation_font.reset();
    }
  }

  if (const std::string* dir = string_member(answer, "translation_fonts_dir")) {
    const std::string_view trimmed = trim_unicode_white_space(*dir);
    if (!trimmed.empty()) {
      push_translation_font_dir(s, std::string(trimmed));
      update.view_changed = true;
    }
  }

  if (const Json* path = first_present(answer, kOverlayKeys); path && path->is_string()) {
    const std::string_view trimmed = trim_unicode_white_space(path->get_ref<const std::string&>());
    if (!trimmed.empty()) {
      // An unreadable or invalid file leaves the tables as they were; the other settings of the
      // answer still apply.
      auto text = read_translation_overlay_file(std::filesystem::path(trimmed));
      if (text && load_translation_overlay(s, *text)) update.view_changed = true;
    }
  }

  if (s.overlay_shown != old_shown || s.mode != old_mode) {
    update.view_changed = true;
    // A line shown while the overlay was hidden may have no translation yet, so it is requested
    // now unless a unit is already pending. This has to follow the loading of the overlay file: a
    // line found in the new tables needs no request.
    if (s.overlay_shown && s.enabled && !s.pending_unit && s.current_line &&
        !lookup_translation_normalized(s, *s.current_line)) {
      request_line_translation(s, *s.current_line, s.current_speaker, s.upcoming_lines);
    }
  }
  // Runs for every config answer; whether the request really changed is decided later by comparing
  // its text.
  build_translation_request(s);
}

// Answers the pending options request.
void answer_options(TranslationState& s, const Json* translations) {
  const OptionsRequest request = std::move(*s.pending_options);
  // Moving from an optional leaves it engaged, so the reset is what marks the request as answered.
  // The caller must have checked that one is pending.
  s.pending_options.reset();
  if (translations == nullptr || !translations->is_array()) {
    for (const std::string& option : request.options) s.declined.insert(option);
    return;
  }
  // Translations pair with options by index. With three options and five translations, n is 3 and
  // the last two are ignored.
  const std::size_t n = std::min(translations->size(), request.options.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Json& t = (*translations)[i];
    if (t.is_string() && !t.get_ref<const std::string&>().empty()) {
      s.string_answers.insert_or_assign(request.options[i], t.get<std::string>());
    } else {
      // An empty or non-string element declines this option alone; the others keep their
      // translations.
      s.declined.insert(request.options[i]);
    }
  }
}

// Answers the pending batch request.
void answer_batch(TranslationState& s, const Json* items) {
  const BatchRequest request = std::move(*s.pending_batch);
  s.pending_batch.reset();
  if (items == nullptr || !items->is_array()) return;
  // Items are matched by id, so their order is free and a malformed or unknown one is skipped
  // without affecting the rest.
  for (const Json& element : *items) {
    if (!element.is_object()) continue;
    const std::optional<std::string> translation = given(element, kItemTextKeys);
    const std::string* id = string_member(element, "id");
    if (!translation || id == nullptr) continue;
    for (const BatchItem& item : request.items) {
      if (item.id != *id) continue;
      s.string_answers.insert_or_assign(item.source, *translation);
      // Dialogue goes into both maps because lookup_translation_normalized consults line_answers
      // first; other kinds are stored as strings only.
      if (item.entry_kind == kEntryKindDialogue) {
        s.line_answers.insert_or_assign(item.source, *translation);
      }
      break;
    }
  }
}

// Answers the pending unit request; `answer` is null for a text that is not an object.
void answer_line(TranslationState& s, const Json* answer) {
  const UnitRequest request = std::move(*s.pending_unit);
  s.pending_unit.reset();
  const std::optional<std::string> translation =
      answer != nullptr ? given(*answer, kTextKeys) : std::nullopt;
  if (translation) {
    s.line_answers.insert_or_assign(request.source, *translation);
    // A translation lifts an earlier refusal of the same line.
    s.declined.erase(request.source);
  } else {
    s.declined.insert(request.source);
  }
  // The speaker is handled apart from the line, so a name is stored even when the line itself was
  // declined. Its key comes from the request, not from the answer.
  if (answer != nullptr && request.speaker) {
    if (const std::optional<std::string> speaker = given(*answer, kSpeakerKeys)) {
      s.string_answers.insert_or_assign(*request.speaker, *speaker);
    }
  }
}

}  // namespace

std::expected<TranslationUpdate, std::string> apply_submitted_translation(TranslationState& state,
                                                                          std::string_view json) {
  // Bad input yields a discarded value, and the error is returned before the state is touched.
  const Json answer = detail::parse_json(json);
  if (answer.is_discarded()) {
    return std::unexpected(
        fmt::format("invalid submit_translation JSON: {}", detail::json_fault(json)));
  }
  // A copy, because the handlers may rewrite request_json before finish compares the two.
  const std::string old_request = state.request_json;
  TranslationUpdate update;
  const auto finish = [&] {
    update.request_changed = state.request_json != old_request;
    return update;
  };

  // Anything but an object can only answer the shown line, as declined.
  if (!answer.is_object()) {
    if (state.pending_unit) {
      answer_line(state, nullptr);
      form_translation_batch(state);
      build_translation_request(state);
      update.view_changed = true;
    }
    return finish();
  }

  // Zero or absence on either side counts as a match. With the state at 4, an answer of 3 is
  // dropped before even its language is applied.
  if (const std::optional<std::uint64_t> generation = integer(member(answer, "generation"));
      generation && *generation != 0 && state.generation != 0 && *generation != state.generation) {
    return TranslationUpdate{};
  }

  update.view_changed = apply_language(state, answer);
  const std::string* kind_text = string_member(answer, "kind");
  const std::string_view kind = kind_text != nullptr ? std::string_view(*kind_text) : "";
  const std::uint64_t serial = integer(member(answer, "serial")).value_or(0);

  if (kind == "prefetch") {
    apply_prefetch(state, answer);
    return finish();
  }
  if (kind == "config") {
    apply_config(state, answer, update);
    return finish();
  }

  const Json* options = member(answer, "options");
  const Json* items = member(answer, "items");
  // The first branch whose request is pending and whose serial fits takes the answer. An answer
  // without a kind is still recognized by its "options" or "items" member; what neither of those
  // branches takes is tried against the pending unit.
  if ((kind == "options" || options != nullptr) && state.pending_options &&
      serial_matches(serial, state.pending_options->serial)) {
    answer_options(state, options);
    build_translation_request(state);
  } else if ((kind == "batch" || items != nullptr) && state.pending_batch &&
             serial_matches(serial, state.pending_batch->serial)) {
    answer_batch(state, items);
    // The batch is formed before the request is built, so that the new request can include it.
    form_translation_batch(state);
    build_translation_request(state);
  } else if (state.pending_unit && serial_matches(serial, state.pending_unit->serial)) {
    answer_line(state, &answer);
    form_translation_batch(state);
    build_translation_request(state);
  } else {
    // No pending request fits, so view_changed tells only whether the language changed.
    return finish();
  }
  update.view_changed = true;
  return finish();
}

}  // namespace mirn::session
