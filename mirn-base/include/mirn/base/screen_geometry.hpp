// The handheld's screen geometry, named once for every library: the two screens, the layouts that
// join them into the host's frame, and the rows of the bottom screen (the text area above the
// toolbar). Sizes are unsigned like a surface's; rows are signed like a touch point's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mirn::base {

// Each of the two screens: the top one shows the scene, the bottom one the text, the toolbar and
// the menus.
inline constexpr std::uint32_t kScreenWidth = 256;
inline constexpr std::uint32_t kScreenHeight = 192;

// The toolbar takes the bottom screen's last 16 rows; the text pane and the choice list take the
// rows above it.
inline constexpr std::uint32_t kToolbarHeight = 16;
inline constexpr std::uint32_t kTextAreaHeight = kScreenHeight - kToolbarHeight;
// The toolbar's first row (176), and the last row above it (175), where a tap may still
// advance the text.
inline constexpr std::int32_t kToolbarFirstRow = static_cast<std::int32_t>(kTextAreaHeight);
inline constexpr std::int32_t kTextAreaLastRow = kToolbarFirstRow - 1;

// How the two screens are joined into the host's frame. The C ABI carries it as the words 0, 1
// and 2; inside the engine it is always this type.
enum class LayoutMode : std::uint8_t {
  Stacked = 0,     // 256x384, top screen above the bottom screen
  SideBySide = 1,  // 512x192, top screen left of the bottom screen
  TopOnly = 2,     // 256x192, the top screen alone
};

// The layout a word of the C ABI names: 1 side by side, 2 top only, any other value stacked.
constexpr LayoutMode layout_from_word(std::int64_t word) {
  if (word == 1) return LayoutMode::SideBySide;
  if (word == 2) return LayoutMode::TopOnly;
  return LayoutMode::Stacked;
}

// The word of the C ABI for a layout: 0, 1 or 2.
constexpr std::uint8_t layout_word(LayoutMode layout) { return static_cast<std::uint8_t>(layout); }

// "stacked", "side_by_side", "top_only".
constexpr std::string_view layout_name(LayoutMode layout) {
  switch (layout) {
    case LayoutMode::Stacked:
      return "stacked";
    case LayoutMode::SideBySide:
      return "side_by_side";
    case LayoutMode::TopOnly:
      return "top_only";
  }
  return "stacked";
}

// Rows [first, last) of a screen or a frame; empty when last <= first.
struct RowSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  constexpr bool empty() const { return last <= first; }
  constexpr bool holds(std::uint32_t row) const { return row >= first && row < last; }
  // The smallest span holding both.
  constexpr RowSpan joined(RowSpan other) const {
    if (other.empty()) return *this;
    if (empty()) return other;
    return {first < other.first ? first : other.first, last > other.last ? last : other.last};
  }
  // The span moved down by `rows`.
  constexpr RowSpan shifted(std::uint32_t rows) const {
    return empty() ? RowSpan{} : RowSpan{first + rows, last + rows};
  }
  bool operator==(const RowSpan&) const = default;
};

// Rows of a screen or a frame as a few spans, for what changed: close spans merge once there
// are more than it holds, so it may hold rows that did not change but never misses one.
class RowSet {
 public:
  static constexpr std::size_t kSpans = 4;

  constexpr bool empty() const { return count_ == 0; }
  constexpr bool holds(std::uint32_t row) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (spans_[i].holds(row)) return true;
    }
    return false;
  }
  // The first row held and one past the last (empty when none).
  constexpr RowSpan bounds() const {
    return empty() ? RowSpan{} : RowSpan{spans_[0].first, spans_[count_ - 1].last};
  }
  constexpr void add(RowSpan span) {
    if (span.empty()) return;
    // Kept in order and apart: the new span swallows every one it touches.
    std::size_t at = 0;
    while (at < count_ && spans_[at].last < span.first) ++at;
    std::size_t end = at;
    while (end < count_ && spans_[end].first <= span.last) {
      span = span.joined(spans_[end]);
      ++end;
    }
    RowSpan kept[kSpans + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < at; ++i) kept[n++] = spans_[i];
    kept[n++] = span;
    for (std::size_t i = end; i < count_; ++i) kept[n++] = spans_[i];
    if (n > kSpans) {
      // The two spans with the smallest gap become one.
      std::size_t closest = 0;
      for (std::size_t i = 1; i + 1 < n; ++i) {
        if (kept[i + 1].first - kept[i].last < kept[closest + 1].first - kept[closest].last) {
          closest = i;
        }
      }
      kept[closest] = kept[closest].joined(kept[closest + 1]);
      for (std::size_t i = closest + 1; i + 1 < n; ++i) kept[i] = kept[i + 1];
      --n;
    }
    for (std::size_t i = 0; i < n; ++i) spans_[i] = kept[i];
    count_ = n;
  }
  constexpr void add(const RowSet& other) {
    for (std::size_t i = 0; i < other.count_; ++i) add(other.spans_[i]);
  }
  // The rows moved down by `rows`.
  constexpr RowSet shifted(std::uint32_t rows) const {
    RowSet out = *this;
    for (std::size_t i = 0; i < count_; ++i) out.spans_[i] = spans_[i].shifted(rows);
    return out;
  }

 private:
  std::array<RowSpan, kSpans> spans_{};
  std::size_t count_ = 0;
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The frame of a layout: 256x384, 512x192, 256x192.
constexpr FrameSize layout_frame_size(LayoutMode layout) {
  switch (layout) {
    case LayoutMode::Stacked:
      return {kScreenWidth, 2 * kScreenHeight};
    case LayoutMode::SideBySide:
      return {2 * kScreenWidth, kScreenHeight};
    case LayoutMode::TopOnly:
      return {kScreenWidth, kScreenHeight};
  }
  return {kScreenWidth, 2 * kScreenHeight};
}

// Where a screen's top-left pixel lies in the frame.
struct ScreenOrigin {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const ScreenOrigin&) const = default;
};

// The bottom screen's place in a layout's frame: below the top screen, right of it, or nowhere.
// The top screen always starts at (0, 0).
constexpr std::optional<ScreenOrigin> bottom_screen_origin(LayoutMode layout) {
  switch (layout) {
    case LayoutMode::Stacked:
      return ScreenOrigin{0, kScreenHeight};
    case LayoutMode::SideBySide:
      return ScreenOrigin{kScreenWidth, 0};
    case LayoutMode::TopOnly:
      break;
  }
  return std::nullopt;
}

}  // namespace mirn::base
