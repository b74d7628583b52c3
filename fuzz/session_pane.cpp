// Arbitrary bytes as dialogue lines and choice options fed to a text pane and a choice list,
// mixed with key and touch input of any value, font size and speed changes, and drawing (built-in
// font). After every operation the pane's and the list's indices must be in range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/session/choice.hpp"
#include "mirn/session/text_pane.hpp"

namespace {

using namespace mirn::session;

// Plays the input as a list of operations on one text pane and one choice list, both kept for the
// whole run. The first bytes set up the pane, and the list starts at the pane's font size. Each
// later operation takes one byte modulo 12 to pick an action and draws its arguments from the same
// reader, whose position is the only cursor. Both structures are checked after each operation, so
// a broken index traps at the step that caused it.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool done() const { return pos >= size; }
  // Gives 0 past the end, so an operation cut short by the input still runs, with zero arguments.
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  // The cast keeps the sign: bytes FF and FF give 0xFFFF, which becomes -1, so touches can lie at
  // negative coordinates.
  std::int32_t i16() { return static_cast<std::int16_t>(byte() | byte() << 8); }
  std::string_view bytes(std::size_t n) {
    // Clamps to what is left: asking for 10 at position 5 of 8 gives 3 bytes. The view points into
    // the input, not a copy.
    n = std::min(n, size - std::min(pos, size));
    std::string_view out(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return out;
  }
};

// Traps in every build, where assert would vanish under NDEBUG.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The messages must divide the lines among them with none left over, and the stored total size
// must equal a fresh sum.
void check_pane(const TextPane& pane) {
  std::uint64_t lines = 0;
  for (const PaneMessage& m : pane.messages) {
    check(m.line_count > 0);
    lines += m.line_count;
  }
  check(lines == pane.lines.size());
  std::uint64_t size = 0;
  for (const PaneLine& l : pane.lines) size += l.size;
  check(size == pane.total_size);
  // Over the limits only while the newest message alone holds every line.
  if (pane.lines.size() > kPaneMaxLines || pane.total_size > kPaneMaxSize) {
    check(pane.messages.size() == 1);
  }
  check(pane.message_start <= pane.lines.size());
  check(pane.scroll <= text_pane_bottom(pane));
  check(pane.rows >= 1 && pane.line_height >= 1);
  check(pane.font_size >= 6 && pane.font_size <= 24);
}

void check_list(const ChoiceList& list) {
  check(list.options.size() <= kMaxChoiceOptions);
  check(list.line_starts.size() == list.options.size());
  for (std::size_t k = 0; k < list.line_starts.size(); ++k) {
    // Must come before the next line, which indexes with this value. Entry k has to point at the
    // first display line of option k.
    check(list.line_starts[k] < list.lines.size());
    check(list.lines[list.line_starts[k]].option == k && list.lines[list.line_starts[k]].first);
  }
  for (const ChoiceLine& l : list.lines) check(l.option < list.options.size());
  if (list.active) check(list.selected < list.options.size());
  check(list.scroll <= choice_list_bottom(list));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  mirn::gfx::FontSet fonts;
  TextPane pane = create_text_pane(fonts, in.byte(), in.byte(), 0xFF000000, 0xFFC0C0C0, 0xFF40E0FF);
  ChoiceList list = create_choice_list(fonts, pane.font_size);
  mirn::gfx::Surface surface = mirn::gfx::surface_new_filled(256, 192, 0xFF102030);
  // The cap of 256 bounds the run time on long inputs.
  for (int ops = 0; ops < 256 && !in.done(); ++ops) {
    switch (in.byte() % 12) {
      case 0:
        append_text(pane, in.bytes(in.byte()), fonts);
        break;
      case 1:  // a long line: the rest of the input, at most 4 KiB
        append_text(pane, in.bytes(4096), fonts);
        break;
      case 2: {
        std::vector<std::string> options(in.byte() % 41);
        for (std::string& o : options) o = std::string(in.bytes(in.byte() % 64));
        set_choice_options(list, options, fonts, pane.font_size, pane.text_colour);
        break;
      }
      case 3: {
        InputState input;
        input.pressed = static_cast<KeyMask>(in.byte() | in.byte() << 8);
        input.held = static_cast<KeyMask>(in.byte() | in.byte() << 8);
        input.repeat = static_cast<KeyMask>(in.byte());
        input.touch_down = in.byte() & 1;
        input.touch_x = in.i16();
        input.touch_y = in.i16();
        handle_backlog_input(pane, input);
        tick_typewriter(pane);
        const ChoiceAnswer answer = handle_choice_input(list, input);
        // Answers count from 1, while the selected index counts from 0.
        if (answer.chosen) check(answer.number >= 1 && answer.number <= list.options.size());
        break;
      }
      case 4:
        reveal_all_text(pane);
        check(is_text_revealed(pane));
        break;
      case 5:
        clear_text_pane(pane);
        break;
      case 6:
        set_text_pane_font_size(pane, fonts, in.byte());
        break;
      case 7:
        set_text_pane_speed(pane, in.byte());
        break;
      case 8:
        draw_text_pane_plain(pane, surface, fonts, nullptr);
        draw_choice_list_plain(list, surface, fonts, 0xFF000000, 0xFFC0C0C0, 0xFF40E0FF, nullptr);
        break;
      case 9:
        select_choice(list, in.byte());
        break;
      case 10:
        set_choice_font_size(list, fonts, in.byte(), pane.text_colour);
        break;
      case 11:
        // Written directly, not through a pane function, so it is clamped here; otherwise
        // check_pane would trap on a scroll this test made up.
        pane.scroll = std::min<std::uint64_t>(in.byte(), text_pane_bottom(pane));
        (void)recent_messages(pane, in.byte() % 12);
        break;
    }
    check_pane(pane);
    check_list(list);
  }
  return 0;
}
