#include "mirn/session/text_pane.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "mirn/base/saturating.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "mirn/gfx/text/text.hpp"
#include "mirn/session/translation_text.hpp"
#include "pane_draw.hpp"
#include "pane_lines.hpp"

namespace mirn::session {

namespace {

constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

using base::clamp_i32;
using base::sat_add;
using base::sat_sub;

std::uint64_t rows_for(const gfx::Rect& rect, std::int32_t line_height) {
  return std::max<std::uint64_t>(rect.h / static_cast<std::uint32_t>(std::max(line_height, 1)), 1);
}

std::int8_t speed_from_byte(std::uint8_t text_speed) {
  const auto s = static_cast<std::int8_t>(text_speed);
  return s <= 0 ? static_cast<std::int8_t>(-1) : s;
}

std::int32_t typewriter_start(const TextPane& pane) { return pane.chars_per_tick < 1 ? -1 : 0; }

// Drops the `n` oldest lines and the messages they belonged to.
void drop_oldest_lines(TextPane& pane, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    pane.total_size = sat_sub(pane.total_size, pane.lines.front().size);
    pane.lines.pop_front();
  }
  std::uint64_t left = n;
  while (left > 0 && !pane.messages.empty()) {
    PaneMessage& oldest = pane.messages.front();
    if (oldest.line_count > left) {
      oldest.line_count -= left;
      break;
    }
    left -= oldest.line_count;
    pane.messages.pop_front();
  }
  pane.message_start = sat_sub(pane.message_start, n);
  pane.scroll = std::min(sat_sub(pane.scroll, n), text_pane_bottom(pane));
}

}  // namespace

std::uint32_t colour_from_rgb5(const vfs::Rgb5& rgb) {
  auto widen = [](std::uint8_t c) -> std::uint32_t {
    const std::uint32_t v = std::min<std::uint32_t>(c, 31);
    return (v << 3) | (v >> 2);
  };
  return 0xFF000000u | widen(rgb.b) << 16 | widen(rgb.g) << 8 | widen(rgb.r);
}

std::uint8_t clamp_pane_font_size(std::uint8_t size) {
  return std::clamp<std::uint8_t>(size, 6, 24);
}

std::int32_t pane_line_height(const gfx::FontSet& fonts, std::uint8_t font_size) {
  return std::max(clamp_i32(std::int64_t{gfx::measure_line_height(fonts, font_size)} + 1), 1);
}

TextPane create_text_pane(const gfx::FontSet& fonts, std::uint8_t font_size,
                          std::uint8_t text_speed, std::uint32_t background_colour,
                          std::uint32_t text_colour, std::uint32_t active_text_colour) {
  TextPane pane;
  pane.font_size = clamp_pane_font_size(font_size);
  pane.line_height = pane_line_height(fonts, pane.font_size);
  pane.rows = rows_for(pane.rect, pane.line_height);
  pane.background_colour = background_colour;
  pane.text_colour = text_colour;
  pane.active_text_colour = active_text_colour;
  pane.chars_per_tick = speed_from_byte(text_speed);
  pane.reveal = typewriter_start(pane);
  return pane;
}

std::uint64_t text_pane_bottom(const TextPane& pane) {
  return sat_sub(pane.lines.size(), pane.rows);
}

void append_text(TextPane& pane, std::string_view text, gfx::FontSet& fonts) {
  const std::int32_t width = std::max<std::int32_t>(static_cast<std::int32_t>(pane.rect.w) - 8, 1);
  std::vector<gfx::WrappedLine> wrapped =
      gfx::wrap_text(text, width, fonts, pane.font_size, pane.text_colour);
  std::uint64_t new_size = 0;
  for (const gfx::WrappedLine& line : wrapped) new_size = sat_add(new_size, line.text.size() + 1);
  const std::uint64_t new_lines = wrapped.size();

  pane.message_start = pane.lines.size();
  while (!pane.lines.empty() && (sat_add(pane.total_size, new_size) > kPaneMaxSize ||
                                 sat_add(pane.lines.size(), new_lines) > kPaneMaxLines)) {
    const std::uint64_t len = pane.lines.size();
    drop_oldest_lines(pane, std::min(len, std::max<std::uint64_t>(len / 4, 1)));
  }

  for (gfx::WrappedLine& line : wrapped) {
    PaneLine pl;
    pl.size = line.text.size() + 1;
    static_cast<gfx::WrappedLine&>(pl) = std::move(line);
    pane.total_size = sat_add(pane.total_size, pl.size);
    pane.lines.push_back(std::move(pl));
  }

  PaneMessage message;
  message.raw = std::string(text);
  message.plain = std::string(base::trim_unicode_white_space(gfx::strip_markup(text)));
  auto [speaker, body] = split_speaker_line(message.plain);
  if (!speaker.empty()) message.speaker = std::move(speaker);
  message.body = std::move(body);
  message.line_count = new_lines;
  pane.messages.push_back(std::move(message));

  pane.scroll = text_pane_bottom(pane);
  pane.drag_accum = 0;
  pane.drag_velocity = 0;
  pane.reveal = typewriter_start(pane);
}

void clear_text_pane(TextPane& pane) {
  pane.lines.clear();
  pane.messages.clear();
  pane.total_size = 0;
  pane.message_start = 0;
  pane.scroll = 0;
  pane.reveal = typewriter_start(pane);
  pane.drag_accum = 0;
  pane.drag_velocity = 0;
  pane.dragging = false;
}

std::uint64_t newest_message_chars(const TextPane& pane) {
  std::uint64_t total = 0;
  for (std::size_t i = static_cast<std::size_t>(pane.message_start); i < pane.lines.size(); ++i) {
    total = sat_add(total, pane.lines[i].char_count);
  }
  return total;
}

void tick_typewriter(TextPane& pane) {
  if (pane.chars_per_tick < 1 || pane.reveal < 0) return;
  const std::uint64_t total = newest_message_chars(pane);
  const auto reveal = static_cast<std::uint64_t>(pane.reveal);
  if (reveal >= total) return;
  const std::uint64_t next =
      std::min(total, reveal + static_cast<std::uint64_t>(pane.chars_per_tick));
  pane.reveal = static_cast<std::int32_t>(std::min<std::uint64_t>(next, kI32Max));
}

void reveal_all_text(TextPane& pane) {
  const std::uint64_t total = newest_message_chars(pane);
  pane.reveal = static_cast<std::int32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(total, kRevealAll), kI32Max));
}

bool is_text_revealed(const TextPane& pane) {
  return pane.reveal < 0 || static_cast<std::uint64_t>(pane.reveal) >= newest_message_chars(pane);
}

void scroll_backlog(TextPane& pane, BacklogScroll scroll) {
  std::uint64_t target = pane.scroll;
  switch (scroll) {
    case BacklogScroll::LineUp:
      target = sat_sub<std::uint64_t>(pane.scroll, 1);
      break;
    case BacklogScroll::LineDown:
      target = sat_add<std::uint64_t>(pane.scroll, 1);
      break;
    case BacklogScroll::PageUp:
      target = sat_sub<std::uint64_t>(pane.scroll, pane.rows);
      break;
    case BacklogScroll::PageDown:
      target = sat_add<std::uint64_t>(pane.scroll, pane.rows);
      break;
  }
  pane.scroll = std::min(target, text_pane_bottom(pane));
}

void handle_backlog_input(TextPane& pane, const InputState& input) {
  const std::uint64_t bottom = text_pane_bottom(pane);
  const std::int64_t lh = std::max(pane.line_height, 1);

  // 1. Keys: one line or one page.
  const KeyMask keys = active_keys(input);
  std::optional<BacklogScroll> moved;
  if (keys & kKeyUp) {
    moved = BacklogScroll::LineUp;
  } else if (keys & kKeyDown) {
    moved = BacklogScroll::LineDown;
  } else if (keys & kKeyLeft) {
    moved = BacklogScroll::PageUp;
  } else if (keys & kKeyRight) {
    moved = BacklogScroll::PageDown;
  }
  if (moved) {
    scroll_backlog(pane, *moved);
    pane.drag_velocity = 0;
  }

  // 2. Touch: a drag inside the pane accumulates pixels and a velocity.
  if (has_valid_touch(input)) {
    const std::int64_t x = input.touch_x, y = input.touch_y;
    const gfx::Rect& r = pane.rect;
    const bool inside =
        x >= r.x && y >= r.y && x < std::int64_t{r.x} + r.w && y < std::int64_t{r.y} + r.h;
    if (inside) {
      if (input.pressed & kKeyTouch) {
        pane.drag_accum = 0;
        pane.drag_velocity = 0;
      } else if (pane.dragging) {
        const std::int64_t d = std::int64_t{pane.drag_y} - y;
        if (d > -50 && d < 50) {
          pane.drag_accum = clamp_i32(pane.drag_accum + std::clamp<std::int64_t>(d, -lh, lh));
          if (d < 0) {
            pane.drag_velocity = clamp_i32(std::min<std::int64_t>(d, pane.drag_velocity));
          } else if (d > 0) {
            pane.drag_velocity = clamp_i32(std::max<std::int64_t>(pane.drag_velocity, d));
          }
        }
      }
    }
    pane.dragging = true;
    pane.drag_y = input.touch_y;
  } else {
    pane.dragging = false;
  }

  // 3. Whole lines dragged become scrolling; the remainder is dropped.
  if (std::abs(std::int64_t{pane.drag_accum}) >= lh) {
    const std::int64_t lines = pane.drag_accum / lh;  // truncated toward zero
    const std::uint64_t target = lines < 0
                                     ? sat_sub(pane.scroll, static_cast<std::uint64_t>(-lines))
                                     : sat_add(pane.scroll, static_cast<std::uint64_t>(lines));
    pane.scroll = std::min(target, bottom);
    pane.drag_accum = 0;
  }

  // 4. Inertia: the velocity decays by 7/8 and one pixel a step and stops at either end.
  const std::int64_t v7 = std::int64_t{pane.drag_velocity} * 7;
  const std::int64_t v = v7 >> 3;
  if (v7 < 0 || v7 > 7) {
    pane.drag_accum = clamp_i32(pane.drag_accum + v);
    if (pane.drag_velocity < 0) {
      pane.drag_velocity = pane.scroll != 0 ? clamp_i32(v + 1) : 0;
    } else {
      pane.drag_velocity = pane.scroll < bottom ? clamp_i32(v - 1) : 0;
    }
  } else {
    pane.drag_velocity = clamp_i32(v);
  }
}

void set_text_pane_font_size(TextPane& pane, const gfx::FontSet& fonts, std::uint8_t font_size) {
  pane.font_size = clamp_pane_font_size(font_size);
  pane.line_height = pane_line_height(fonts, pane.font_size);
  pane.rows = rows_for(pane.rect, pane.line_height);
  pane.scroll = std::min(pane.scroll, text_pane_bottom(pane));
}

void set_text_pane_speed(TextPane& pane, std::uint8_t text_speed) {
  pane.chars_per_tick = speed_from_byte(text_speed);
  reveal_all_text(pane);
}

void draw_text_pane_plain(const TextPane& pane, gfx::Surface& surface, gfx::FontSet& fonts,
                          const gfx::Surface* scrollbar_texture) {
  const gfx::Rect& r = pane.rect;
  detail::store_rect(surface, r, pane.background_colour);

  gfx::WrappedLine scratch;
  detail::place_pane_lines(pane, [&](const detail::PlacedPaneLine& placed) {
    detail::draw_line_in_colour(surface, placed.box, pane.lines[placed.index],
                                placed.newest ? pane.active_text_colour : pane.text_colour, fonts,
                                pane.font_size, placed.typewriter, placed.limit, scratch);
  });
  if (pane.scroll < text_pane_bottom(pane)) draw_scrollbar(pane, surface, scrollbar_texture);
}

namespace {

// More visible rows than this are drawn whole each time.
constexpr std::uint64_t kMaxSlotsKept = 64;

PaneLineDrawn line_drawn(const TextPane& pane, const detail::PlacedPaneLine& placed) {
  const gfx::WrappedLine& line = pane.lines[placed.index];
  // Each character shown takes at least one byte of the text: a limit past its bytes shows the
  // whole line, as no typewriter does.
  const std::uint64_t bytes = line.text.size();
  return {line.text, line.char_count, line.width,
          placed.newest ? pane.active_text_colour : pane.text_colour,
          placed.typewriter ? std::min<std::uint64_t>(placed.limit, bytes) : bytes};
}

// Whether the pane's line slots all lie inside the pane and the surface.
bool slots_inside(const TextPane& pane, const gfx::Surface& surface) {
  const gfx::Rect& r = pane.rect;
  const std::int64_t line_height = std::max(pane.line_height, 1);
  if (pane.rows > kMaxSlotsKept || r.x < 0 || r.y < 0 ||
      std::int64_t{r.x} + r.w > std::int64_t{surface.width} ||
      std::int64_t{r.y} + r.h > std::int64_t{surface.height} ||
      surface.pixels.size() < std::size_t{surface.width} * surface.height) {
    return false;
  }
  return static_cast<std::int64_t>(pane.rows) * line_height <= std::int64_t{r.h};
}

}  // namespace

std::optional<PaneDrawn> describe_text_pane(const TextPane& pane, const gfx::Surface& surface) {
  if (pane.scroll < text_pane_bottom(pane) || !slots_inside(pane, surface)) return std::nullopt;
  PaneDrawn drawn;
  drawn.rect = pane.rect;
  drawn.background_colour = pane.background_colour;
  drawn.line_height = pane.line_height;
  drawn.font_size = pane.font_size;
  drawn.slots.resize(static_cast<std::size_t>(pane.rows));
  std::size_t slot = 0;
  detail::place_pane_lines(pane, [&](const detail::PlacedPaneLine& placed) {
    if (slot < drawn.slots.size()) drawn.slots[slot] = line_drawn(pane, placed);
    ++slot;
  });
  return drawn;
}

std::optional<base::RowSpan> draw_text_pane_again(const TextPane& pane, gfx::Surface& surface,
                                                  gfx::FontSet& fonts, PaneDrawn& drawn) {
  std::optional<PaneDrawn> now = describe_text_pane(pane, surface);
  const gfx::Rect& r = pane.rect;
  if (!now || r.x != drawn.rect.x || r.y != drawn.rect.y || r.w != drawn.rect.w ||
      r.h != drawn.rect.h || now->background_colour != drawn.background_colour ||
      now->line_height != drawn.line_height || now->font_size != drawn.font_size ||
      now->slots.size() != drawn.slots.size()) {
    return std::nullopt;
  }
  const std::size_t slots = now->slots.size();
  const std::size_t line_height = static_cast<std::size_t>(std::max(pane.line_height, 1));
  // How far the lines moved up: most often the pane scrolled on by the lines a new message took.
  std::size_t shift = 0;
  std::size_t best = 0;
  for (std::size_t k = 0; k < slots; ++k) {
    std::size_t same = 0;
    for (std::size_t i = 0; i + k < slots; ++i) {
      if (now->slots[i] && now->slots[i] == drawn.slots[i + k]) ++same;
    }
    if (same > best) {
      best = same;
      shift = k;
    }
  }
  // What each slot holds once the lines are moved: the slots past the moved ones keep theirs.
  std::vector<std::optional<PaneLineDrawn>> held(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    held[i] = std::move(drawn.slots[i + shift < slots ? i + shift : i]);
  }
  const std::size_t top = static_cast<std::size_t>(r.y);
  const std::size_t width = surface.width;
  base::RowSpan changed;
  if (shift > 0) {
    const std::size_t moved_rows = (slots - shift) * line_height;
    const std::size_t by = shift * line_height;
    if (r.x == 0 && std::size_t{r.w} == width) {
      // Rows as wide as the surface lie end to end: one move for all of them.
      std::memmove(surface.pixels.data() + top * width, surface.pixels.data() + (top + by) * width,
                   moved_rows * width * 4);
    } else {
      for (std::size_t row = top; row < top + moved_rows; ++row) {
        std::memmove(surface.pixels.data() + row * width + static_cast<std::size_t>(r.x),
                     surface.pixels.data() + (row + by) * width + static_cast<std::size_t>(r.x),
                     std::size_t{r.w} * 4);
      }
    }
    changed = {static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(top + moved_rows)};
  }
  gfx::WrappedLine scratch;
  std::size_t slot = 0;
  const auto draw_slot = [&](std::size_t i, const detail::PlacedPaneLine* placed) {
    if (held[i] == now->slots[i]) return;
    const auto first = static_cast<std::int32_t>(top + i * line_height);
    detail::store_rect(surface, {r.x, first, r.w, static_cast<std::uint32_t>(line_height)},
                       pane.background_colour);
    if (placed != nullptr) {
      detail::draw_line_in_colour(surface, placed->box, pane.lines[placed->index],
                                  now->slots[i]->colour, fonts, pane.font_size, placed->typewriter,
                                  placed->limit, scratch);
    }
    const auto row = static_cast<std::uint32_t>(first);
    changed = changed.joined({row, row + static_cast<std::uint32_t>(line_height)});
  };
  detail::place_pane_lines(pane, [&](const detail::PlacedPaneLine& placed) {
    if (slot < slots) draw_slot(slot, &placed);
    ++slot;
  });
  for (; slot < slots; ++slot) draw_slot(slot, nullptr);
  drawn = std::move(*now);
  return changed;
}

void draw_scrollbar(const TextPane& pane, gfx::Surface& surface,
                    const gfx::Surface* scrollbar_texture) {
  const gfx::Rect& r = pane.rect;
  const std::uint64_t m = std::max<std::uint64_t>(sat_sub(pane.lines.size(), pane.rows), 1);
  const std::int64_t track = std::int64_t{r.h} - 16;
  const std::int64_t t =
      track * static_cast<std::int64_t>(std::min(pane.scroll, m)) / static_cast<std::int64_t>(m);
  const std::int32_t left = r.x;
  const std::int32_t right = clamp_i32(std::int64_t{r.x} + r.w - 8);
  if (scrollbar_texture != nullptr) {
    const std::uint32_t tiles = (r.h + 15) / 16;
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
      const std::int32_t y = clamp_i32(std::int64_t{r.y} + std::int64_t{16} * tile);
      gfx::blit(surface, *scrollbar_texture, {240, 32, 8, 16}, left, y);
      gfx::blit(surface, *scrollbar_texture, {248, 32, 8, 16}, right, y);
    }
    const std::int32_t y = clamp_i32(std::int64_t{r.y} + t);
    gfx::blit(surface, *scrollbar_texture, {240, 48, 8, 16}, left, y);
    gfx::blit(surface, *scrollbar_texture, {248, 48, 8, 16}, right, y);
    return;
  }
  const std::int32_t right4 = clamp_i32(std::int64_t{r.x} + r.w - 4);
  gfx::fill_rect(surface, {left, r.y, 4, r.h}, 0xa0605050);
  gfx::fill_rect(surface, {right4, r.y, 4, r.h}, 0xa0605050);
  const std::int32_t y = clamp_i32(std::int64_t{r.y} + t);
  gfx::fill_rect(surface, {left, y, 4, 16}, 0xdce6c8be);
  gfx::fill_rect(surface, {right4, y, 4, 16}, 0xdce6c8be);
}

std::vector<RecentMessage> recent_messages(const TextPane& pane, std::size_t n) {
  std::vector<RecentMessage> out;
  if (pane.messages.size() < 2 || n == 0) return out;
  for (std::size_t i = pane.messages.size() - 1; i-- > 0 && out.size() < n;) {
    const PaneMessage& m = pane.messages[i];
    if (!m.body.empty()) out.push_back({m.speaker, m.body});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace mirn::session
