// The translation overlay's state and its host protocol: the tables of known translations and
// their lookups, the prepared overlay file, the requests the engine keeps ready for a host that
// translates on demand, and the host's answers. Every operation works on the record it is given;
// the session and the application each keep one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mirn/gfx/text/fallback.hpp"
#include "mirn/session/translation_text.hpp"

namespace mirn::session {

// How translated text is shown.
enum class TranslationMode : std::uint8_t {
  Original = 0,    // the source text only
  Translated = 1,  // the translation in place of the source
  Compare = 2,     // source and translation together
};

// Entry kinds of queued history texts and batch items.
inline constexpr std::uint8_t kEntryKindDialogue = 0;
inline constexpr std::uint8_t kEntryKindSpeaker = 1;

inline constexpr std::size_t kMaxQueuedTexts = 64;   // batch_queue
inline constexpr std::size_t kMaxBatchItems = 16;    // items of one batch request
inline constexpr std::size_t kMaxUpcomingLines = 4;  // upcoming_lines and a unit request's next

// An overlay file larger than this is not read.
inline constexpr std::uint64_t kMaxOverlayFileBytes = 64ull * 1024 * 1024;

// A history text waiting for a batch request.
struct QueuedText {
  std::string text;  // normalised
  std::uint8_t entry_kind = kEntryKindDialogue;
  bool operator==(const QueuedText&) const = default;
};

// The request for the line on screen.
struct UnitRequest {
  std::string source;             // the line's text part, normalised
  std::vector<std::string> next;  // up to 4 upcoming lines
  std::optional<std::string> speaker;
  std::uint64_t serial = 0;
  std::uint64_t generation = 0;
  bool operator==(const UnitRequest&) const = default;
};

// The request for the open choice: every option, in display order.
struct OptionsRequest {
  std::vector<std::string> options;
  std::uint64_t serial = 0;
  std::uint64_t generation = 0;
  bool operator==(const OptionsRequest&) const = default;
};

struct BatchItem {
  std::string id;  // "b{serial}_{index}"
  std::string source;
  std::uint8_t entry_kind = kEntryKindDialogue;
  bool operator==(const BatchItem&) const = default;
};

// The request for texts from the message history.
struct BatchRequest {
  std::vector<BatchItem> items;
  std::uint64_t serial = 0;
  std::uint64_t generation = 0;
  bool operator==(const BatchRequest&) const = default;
};

// Hashes text so the tables can be probed with a string_view, without building a key. Not
// noexcept on purpose: the standard library then keeps each entry's hash code, so walking a
// bucket compares codes instead of rehashing and comparing long keys.
struct TranslationKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Source text -> translation. Iteration order is never used.
using TranslationMap =
    std::unordered_map<std::string, std::string, TranslationKeyHash, std::equal_to<>>;
using TranslationSet = std::unordered_set<std::string, TranslationKeyHash, std::equal_to<>>;

struct TranslationState {
  gfx::FontFallbackConfig fonts;            // for shaping translated text
  std::vector<QueuedText> batch_queue;      // at most kMaxQueuedTexts
  std::vector<std::string> upcoming_lines;  // at most kMaxUpcomingLines
  std::string request_json;                 // the pending request for the host; empty for none
  std::optional<std::string> target_language;
  std::optional<UnitRequest> pending_unit;
  std::optional<OptionsRequest> pending_options;
  std::optional<BatchRequest> pending_batch;
  std::optional<std::string> current_line;     // normalised, never empty
  std::optional<std::string> current_speaker;  // trimmed, never empty
  std::optional<std::vector<std::string>> current_choice;
  TranslationMap dialogue_table;  // overlay file: "dialogue" and "entries"
  TranslationMap strings_table;   // overlay file: "strings" and "entries"
  TranslationMap line_answers;    // host translations of dialogue lines
  TranslationMap string_answers;  // host translations of options, speakers, batch items
  TranslationSet declined;        // answered without a translation: never asked again
  TranslationSet requested;       // put on batch_queue once: never queued again
  std::uint64_t generation = 0;   // host cache generation; 0 = none
  std::uint64_t last_serial = 0;  // serial of the newest request
  bool enabled = false;           // the host translates on request
  bool overlay_shown = false;
  TranslationMode mode = TranslationMode::Translated;
};

// What an operation changed: whether the caller must redraw, and whether request_json changed.
struct TranslationUpdate {
  bool view_changed = false;
  bool request_changed = false;
  bool operator==(const TranslationUpdate&) const = default;
};

// ---- state and lookups ----------------------------------------------------------------------

// An empty record: overlay off, mode Translated, nothing known or pending.
TranslationState new_translation_state();

// A copy that keeps the tables, fonts, language, generation, serial counter, flags and mode, but
// no pending request, queue, story position or request text.
TranslationState snapshot_translation_state(const TranslationState& state);

// "original" -> Original; "compare" and "bilingual" -> Compare; anything else -> Translated.
// Surrounding white space and ASCII case are ignored.
TranslationMode parse_translation_mode(std::string_view word);

// The exact lookup, for option texts and speaker names: the text as given, then trimmed, then
// the inside of a "【...】" label; string translations are preferred. Nothing while the overlay
// is hidden.
std::optional<std::string> lookup_translation(const TranslationState& state, std::string_view text);

// The lookup for dialogue lines: the text as given and normalised; line translations and the
// overlay's dialogue section are preferred. Nothing while the overlay is hidden.
std::optional<std::string> lookup_translation_normalized(const TranslationState& state,
                                                         std::string_view text);

// Whether two folder paths name the same folder component by component: "a/b", "a/b/" and
// "a//b" are equal; "/a" and "a" are not.
bool same_translation_font_dir(std::string_view a, std::string_view b);

// Appends a font folder unless an equal path (compared component by component) is listed.
void push_translation_font_dir(TranslationState& state, std::string folder);

// Whether panes draw and export translations: the record exists, the overlay is shown, and the
// host translates or an overlay file gave translations.
bool translation_overlay_in_force(const TranslationState* state);

// Whether the text holds a character of the Unicode property Alphabetic: only such texts are
// sent for translation.
bool has_letters(std::string_view text);

// ---- prepared overlay file ------------------------------------------------------------------

// Replaces both overlay tables with the translations of an overlay file's text and shows the
// overlay when any was found. Returns the number of translations, or
// "invalid overlay JSON: {}" with the record unchanged.
std::expected<std::uint64_t, std::string> load_translation_overlay(TranslationState& state,
                                                                   std::string_view text);

// Reads an overlay file as text: only a regular file of at most kMaxOverlayFileBytes holding
// valid UTF-8 (a FIFO or device never blocks the caller). Fails with
// "failed to read overlay {}: {}" (the path, the reason).
std::expected<std::string, std::string> read_translation_overlay_file(
    const std::filesystem::path& path);

// ---- requests ---------------------------------------------------------------------------------

// Stores the line the story shows (text normalised, speaker trimmed, empty ones absent) and the
// lines that follow it. Makes no request.
void set_current_translation_line(TranslationState& state, std::optional<std::string> speaker,
                                  std::string text, std::vector<std::string> upcoming);

// Makes a unit request for a shown line when the host translates, the overlay is shown and the
// line is not known, declined or already asked for. Returns whether it made one.
bool request_line_translation(TranslationState& state, std::string source,
                              std::optional<std::string> speaker,
                              std::vector<std::string> upcoming);

// Makes an options request for a choice (markup removed, normalised) when it differs from the
// choice last sent and one option still needs a translation. Returns whether it made one.
bool request_options_translation(TranslationState& state, std::vector<std::string> options);

// Queues a history text for a batch request (entry kind 0 dialogue, 1 speaker name).
void queue_text_translation(TranslationState& state, std::string_view text,
                            std::uint8_t entry_kind);

// Turns up to 16 queued texts into a batch request when none is outstanding.
void form_translation_batch(TranslationState& state);

// Rewrites request_json from the highest-priority pending request (unit, options, batch), or
// empties it while the host does not translate or the overlay is hidden. Returns whether the
// text changed.
bool build_translation_request(TranslationState& state);

// Applies the host's view options; a new non-zero generation forgets every answer and request.
TranslationUpdate set_translation_view(TranslationState& state, bool enabled, bool overlay_shown,
                                       std::uint64_t generation);

// Forgets every request and the story position (line, speaker, choice, upcoming lines).
void clear_pending_requests(TranslationState& state);

// Forgets the shown line and its request.
void clear_line_request(TranslationState& state);

// Forgets the choice and its request.
void clear_choice_request(TranslationState& state);

// ---- answers ----------------------------------------------------------------------------------

// Applies one JSON text from the host: a prefetched pair, overlay settings, or the answer to a
// pending request matched by serial; answers of another generation are ignored. Fails only for
// text that does not parse, with "invalid submit_translation JSON: {}" and the record unchanged.
std::expected<TranslationUpdate, std::string> apply_submitted_translation(TranslationState& state,
                                                                          std::string_view json);

}  // namespace mirn::session
