// Where each visible character of the dialogue or of the open choice is drawn, for the host (an
// overlay of its own, accessibility): the blocks of text with one box per character, the
// builders that make them from the text pane and the choice list, and the shared store of the
// latest published layout, whose JSON document the host copies. The store's sequence number
// changes exactly when the visible layout does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/text/font_set.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/text_pane.hpp"

namespace mirn::session {

struct TranslationState;

// Bounds of a layout and of its JSON document.
inline constexpr std::size_t kMaxLayoutBlocks = 64;
inline constexpr std::size_t kMaxBlockIdBytes = 64;
inline constexpr std::size_t kMaxBlockTextBytes = 8192;
inline constexpr std::size_t kMaxBlockClusters = 2048;
inline constexpr std::size_t kMaxTextLayoutJsonBytes = 0x40000;
// The schema number the document carries.
inline constexpr std::uint32_t kTextLayoutSchema = 1;

enum class TextRole : std::uint8_t { Dialogue = 0, Speaker = 1, Choice = 2, Ui = 3 };
enum class WritingMode : std::uint8_t { Ltr = 0, Rtl = 1, VerticalRl = 2 };

// The names the document uses: "dialogue", "speaker", "choice", "ui"; "ltr", "rtl",
// "vertical_rl".
std::string_view text_role_name(TextRole role);
std::string_view writing_mode_name(WritingMode mode);

// One character of a block: its bytes [start, end) in the block text and its box in canvas
// pixels, (x, y) the top-left corner.
struct Cluster {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const Cluster&) const = default;
};

struct TextBlock {
  std::string id;                 // at most 64 bytes
  std::string text;               // UTF-8, at most 8192 bytes
  std::vector<Cluster> clusters;  // at most 2048
  WritingMode writing_mode = WritingMode::Ltr;
  TextRole role = TextRole::Dialogue;
  bool operator==(const TextBlock&) const = default;
};

// What the application publishes for the current frame: blocks with unique ids (at most 64,
// added through record_text_block) on a canvas the size of the frame the host receives.
struct TextLayout {
  std::vector<TextBlock> blocks;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};

// Adds a block, or replaces the one with the same id in place. The text is cut to 8192 bytes
// and the id to 64 at a character boundary; of the first 2048 clusters only those with a
// non-empty byte range on character boundaries inside the (cut) text and finite coordinates
// stay, each at least 1 wide and 1 high. Nothing is recorded for an empty text, when no cluster
// stays, or for a new id once the layout holds 64 blocks.
void record_text_block(TextLayout& layout, std::string_view id, TextRole role,
                       WritingMode writing_mode, std::string_view text,
                       std::span<const Cluster> clusters);

// The dialogue blocks of the pane's visible lines as drawn without a translation overlay: one
// block "dialogue-N" per message with a boxed character on screen, top to bottom, the newest
// message cut by the typewriter as drawing cuts it. A message's lines are joined with a space
// between two characters below U+3000 that are not white space, else with a line feed. The
// offsets place the bottom screen within the canvas.
void export_dialogue_layout_plain(const TextPane& pane, gfx::FontSet& fonts, TextLayout& layout,
                                  float x_offset, float y_offset);

// The choice blocks of the list's visible lines as drawn without a translation overlay: one
// block "choice-N" per option (N its index) with visible lines, the lines joined with a space.
void export_choice_layout_plain(const ChoiceList& list, gfx::FontSet& fonts, TextLayout& layout,
                                float x_offset, float y_offset);

// The dialogue blocks as the pane shows them: through the translation overlay while it is in
// force for `translation_state` (one block "dialogue-0"), else export_dialogue_layout_plain.
void export_dialogue_layout(const TextPane& pane, gfx::FontSet& fonts,
                            const TranslationState* translation_state, TextLayout& layout,
                            float x_offset, float y_offset);

// The choice blocks: through the translation overlay while it is in force, else
// export_choice_layout_plain.
void export_choice_layout(const ChoiceList& list, gfx::FontSet& fonts,
                          const TranslationState* translation_state, TextLayout& layout,
                          float x_offset, float y_offset);

namespace detail {
struct TextLayoutStoreAccess;
}

// The latest published layout, shared between the thread that publishes it and the host's
// copies, with the cached JSON document of it. Every operation holds the store's own mutex for
// its whole duration; a fault that escapes while it is held poisons the store: later publishes
// are ignored and later copies fail.
class TextLayoutStore {
 public:
  TextLayoutStore() = default;
  TextLayoutStore(const TextLayoutStore&) = delete;
  TextLayoutStore& operator=(const TextLayoutStore&) = delete;

 private:
  friend void publish_text_layout(TextLayoutStore& store, TextLayout layout);
  friend std::int32_t copy_text_layout_json(TextLayoutStore& store, std::uint64_t* sequence_out,
                                            char* buffer, std::size_t capacity);
  friend struct detail::TextLayoutStoreAccess;

  struct State {
    std::vector<TextBlock> blocks;
    std::uint64_t json_sequence = 0;  // the sequence `json` was built for
    std::optional<std::string> json;
    std::uint64_t sequence = 0;     // 0 until the first non-empty layout
    std::uint64_t fingerprint = 0;  // of the last counted layout; 0: empty
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
    bool counted = false;  // a non-empty layout has been counted
  };

  std::mutex mutex_;
  bool poisoned_ = false;
  State state_;
};

// Replaces the store's layout (ignored once the store is poisoned).
void publish_text_layout(TextLayoutStore& store, TextLayout layout);

// Writes the sequence to `sequence_out` when given and copies the document with a terminating
// zero. Returns 0 for an empty layout (the buffer emptied), the document's length when copied
// or when no buffer is given, -2 when the buffer cannot hold the document and its zero (the
// buffer emptied, the sequence still written), -1 when the store is poisoned (nothing written).
std::int32_t copy_text_layout_json(TextLayoutStore& store, std::uint64_t* sequence_out,
                                   char* buffer, std::size_t capacity);

// Appends `value` as a JSON string: quoted, the usual two-character escapes for backspace, tab,
// line feed, form feed, carriage return, quote and backslash, \u00XX for other control
// characters, everything else as UTF-8 (a malformed sequence as U+FFFD).
void json_escape_into(std::string& out, std::string_view value);

}  // namespace mirn::session
