#include "mirn/session/text_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "mirn/base/saturating.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/text.hpp"
#include "pane_lines.hpp"
#include "text_layout_store_access.hpp"

namespace mirn::session {

namespace {

using Access = detail::TextLayoutStoreAccess;
using State = Access::State;

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

using base::clamp_i32;
using base::sat_add;
using base::sat_sub;

std::uint32_t offset_u32(std::size_t v) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX));
}

// A byte offset that does not split a character: the ends, or a byte that is no continuation.
bool is_char_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || !base::is_utf8_continuation(static_cast<std::uint8_t>(s[i]));
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t cut = limit;
  while (!is_char_boundary(s, cut)) --cut;
  return s.substr(0, cut);
}

bool cluster_is_valid(const Cluster& c, std::string_view text) {
  return c.start < c.end && c.end <= text.size() && is_char_boundary(text, c.start) &&
         is_char_boundary(text, c.end) && std::isfinite(c.x) && std::isfinite(c.y) &&
         std::isfinite(c.w) && std::isfinite(c.h);
}

// ---- building blocks from drawn lines ----

// The block of one message or option as its lines are added.
struct BlockBuilder {
  std::string text;
  std::vector<Cluster> clusters;
  bool rtl = false;

  void clear() {
    text.clear();
    clusters.clear();
    rtl = false;
  }

  // Adds the line's boxed characters, each moved by the offsets.
  void add_boxes(const gfx::LineBoxes& line, float x_offset, float y_offset) {
    rtl = rtl || line.rtl;
    for (const gfx::CharBox& box : line.boxes) {
      const std::size_t start = text.size();
      base::append_utf8(text, box.ch);
      clusters.push_back({offset_u32(start), offset_u32(text.size()), box.x + x_offset,
                          box.y + y_offset, box.w, box.h});
    }
  }

  // Between two dialogue lines: a space inside a run of characters of space-separated scripts,
  // else a line break unless the text already ends in one or in a space.
  void add_dialogue_separator(char32_t next) {
    if (text.empty()) return;
    const char32_t last = base::decode_utf8_back(text).first;
    if (!base::is_unicode_white_space(last) && !base::is_unicode_white_space(next) &&
        last < 0x3000 && next < 0x3000) {
      text.push_back(' ');
    } else if (text.back() != '\n' && text.back() != ' ') {
      text.push_back('\n');
    }
  }

  void add_choice_separator() {
    if (!text.empty() && text.back() != ' ') text.push_back(' ');
  }

  void record(TextLayout& layout, std::string_view id, TextRole role) const {
    record_text_block(layout, id, role, rtl ? WritingMode::Rtl : WritingMode::Ltr, text, clusters);
  }
};

// Which message each line belongs to, by the messages' line counts, for lines taken in
// ascending order. Lines past the last message's count (which the pane never holds) count as
// one message more.
class MessageWalk {
 public:
  explicit MessageWalk(const TextPane& pane) : pane_(pane) {
    end_ = pane.messages.empty() ? kNoEnd : pane.messages.front().line_count;
  }

  std::size_t message_of(std::size_t line) {
    while (line >= end_) {
      ++index_;
      end_ = index_ < pane_.messages.size() ? sat_add(end_, pane_.messages[index_].line_count)
                                            : kNoEnd;
    }
    return index_;
  }

 private:
  static constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
  const TextPane& pane_;
  std::size_t index_ = 0;  // the current message
  std::uint64_t end_ = 0;  // one past its last line
};

// ---- the document ----

// FNV-1a, 64 bits.
class Fnv1a {
 public:
  void bytes(std::string_view s) {
    for (const char c : s) byte(static_cast<std::uint8_t>(c));
  }
  void byte(std::uint8_t b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3ull;
  }
  void u32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) byte(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// A coordinate in tenths of a pixel, rounded half away from zero.
double tenths(float v) { return std::round(static_cast<double>(v) * 10.0); }

// The tenths as a signed 32-bit value for the fingerprint: saturating, NaN as 0.
std::int32_t tenths_i32(float v) { return base::clamp_cast<std::int32_t>(tenths(v)); }

bool has_layout(const State& s) {
  return s.canvas_width != 0 && s.canvas_height != 0 && !s.blocks.empty();
}

std::uint64_t layout_fingerprint(const State& s) {
  Fnv1a h;
  h.u32(s.canvas_width);
  h.u32(s.canvas_height);
  h.u32(static_cast<std::uint32_t>(s.blocks.size()));
  for (const TextBlock& b : s.blocks) {
    h.bytes(b.id);
    h.byte(0xFF);
    h.bytes(text_role_name(b.role));
    h.bytes(writing_mode_name(b.writing_mode));
    h.bytes(b.text);
    h.u32(static_cast<std::uint32_t>(b.clusters.size()));
    for (const Cluster& c : b.clusters) {
      h.u32(c.start);
      h.u32(c.end);
      for (const float v : {c.x, c.y, c.w, c.h}) h.u32(static_cast<std::uint32_t>(tenths_i32(v)));
    }
  }
  return h.value() == 0 ? 1 : h.value();
}

// Moves the sequence on when the visible layout differs from the one last counted, including
// when it becomes empty.
void refresh_fingerprint(State& s) {
  if (has_layout(s)) {
    const std::uint64_t f = layout_fingerprint(s);
    if (s.sequence == 0 || f != s.fingerprint) {
      s.sequence = detail::next_text_layout_sequence(s.sequence);
      s.fingerprint = f;
      s.counted = true;
      s.json.reset();
    }
  } else if (s.counted && s.fingerprint != 0) {
    s.sequence = detail::next_text_layout_sequence(s.sequence);
    s.fingerprint = 0;
    s.json.reset();
  }
}

template <class T>
void append_integer(std::string& out, T v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A coordinate with one digit after the point: non-finite as 0, rounded to tenths half away
// from zero, never "-0.0".
void append_coordinate(std::string& out, float v) {
  const double t = std::isfinite(v) ? tenths(v) : 0.0;
  if (t == 0.0) {
    out.append("0.0");
    return;
  }
  if (std::fabs(t) < 1e15) {  // exact in integers
    const auto n = static_cast<std::int64_t>(t);
    const std::uint64_t m = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
    if (n < 0) out.push_back('-');
    append_integer(out, m / 10);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + m % 10));
    return;
  }
  // A float this large is a whole number, so the tenths are exactly ten times it.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, t / 10.0, std::chars_format::fixed, 1);
  out.append(buf, r.ptr);
}

void append_block(std::string& out, const TextBlock& b) {
  out.append(R"({"block_id":)");
  json_escape_into(out, b.id);
  out.append(R"(,"role":)");
  json_escape_into(out, text_role_name(b.role));
  out.append(R"(,"writing_mode":)");
  json_escape_into(out, writing_mode_name(b.writing_mode));
  out.append(R"(,"utf8_text":)");
  json_escape_into(out, b.text);
  out.append(R"(,"clusters":[)");
  for (std::size_t i = 0; i < b.clusters.size(); ++i) {
    const Cluster& c = b.clusters[i];
    if (i > 0) out.push_back(',');
    out.append(R"({"s":)");
    append_integer(out, c.start);
    out.append(R"(,"e":)");
    append_integer(out, c.end);
    out.append(R"(,"x":)");
    append_coordinate(out, c.x);
    out.append(R"(,"y":)");
    append_coordinate(out, c.y);
    out.append(R"(,"w":)");
    append_coordinate(out, c.w);
    out.append(R"(,"h":)");
    append_coordinate(out, c.h);
    out.push_back('}');
  }
  out.append("]}");
}

// The document, its fields in a fixed order. Blocks that would take it past the size limit are
// left out with all after them.
std::string build_document(const State& s) {
  std::string doc;
  doc.append(R"({"schema":)");
  append_integer(doc, kTextLayoutSchema);
  doc.append(R"(,"sequence":)");
  append_integer(doc, s.sequence);
  doc.append(R"(,"canvas_width":)");
  append_integer(doc, s.canvas_width);
  doc.append(R"(,"canvas_height":)");
  append_integer(doc, s.canvas_height);
  doc.append(R"(,"blocks":[)");
  std::string scratch;
  std::size_t written = 0;
  for (const TextBlock& b : s.blocks) {
    if (written == kMaxLayoutBlocks) break;
    scratch.clear();
    append_block(scratch, b);
    const std::size_t comma = written > 0 ? 1 : 0;
    if (doc.size() + comma + scratch.size() + 2 > kMaxTextLayoutJsonBytes) break;
    if (comma != 0) doc.push_back(',');
    doc.append(scratch);
    ++written;
  }
  doc.append("]}");
  return doc;
}

}  // namespace

std::string_view text_role_name(TextRole role) {
  switch (role) {
    case TextRole::Dialogue:
      return "dialogue";
    case TextRole::Speaker:
      return "speaker";
    case TextRole::Choice:
      return "choice";
    case TextRole::Ui:
      return "ui";
  }
  return "dialogue";
}

std::string_view writing_mode_name(WritingMode mode) {
  switch (mode) {
    case WritingMode::Ltr:
      return "ltr";
    case WritingMode::Rtl:
      return "rtl";
    case WritingMode::VerticalRl:
      return "vertical_rl";
  }
  return "ltr";
}

void record_text_block(TextLayout& layout, std::string_view id, TextRole role,
                       WritingMode writing_mode, std::string_view text,
                       std::span<const Cluster> clusters) {
  if (text.empty() || clusters.empty()) return;
  text = cut_at_boundary(text, kMaxBlockTextBytes);
  std::vector<Cluster> kept;
  for (const Cluster& c : clusters.first(std::min(clusters.size(), kMaxBlockClusters))) {
    if (!cluster_is_valid(c, text)) continue;
    Cluster k = c;
    k.w = std::max(k.w, 1.0f);
    k.h = std::max(k.h, 1.0f);
    kept.push_back(k);
  }
  if (kept.empty()) return;
  id = cut_at_boundary(id, kMaxBlockIdBytes);

  auto same = std::find_if(layout.blocks.begin(), layout.blocks.end(),
                           [&](const TextBlock& b) { return b.id == id; });
  if (same == layout.blocks.end()) {
    if (layout.blocks.size() >= kMaxLayoutBlocks) return;
    same = layout.blocks.insert(layout.blocks.end(), TextBlock{});
    same->id = id;
  }
  same->role = role;
  same->writing_mode = writing_mode;
  same->text = text;
  same->clusters = std::move(kept);
}

void export_dialogue_layout_plain(const TextPane& pane, gfx::FontSet& fonts, TextLayout& layout,
                                  float x_offset, float y_offset) {
  MessageWalk walk(pane);
  BlockBuilder block;
  std::size_t block_message = 0;
  std::size_t made = 0;
  auto finish = [&] {
    if (block.clusters.empty()) return;
    block.record(layout, "dialogue-" + std::to_string(made++), TextRole::Dialogue);
  };
  detail::place_pane_lines(pane, [&](const detail::PlacedPaneLine& placed) {
    const std::size_t message = walk.message_of(placed.index);
    if (message != block_message) {
      finish();
      block.clear();
      block_message = message;
    }
    const gfx::LineBoxes boxes =
        gfx::layout_line_boxes(placed.box, pane.lines[placed.index], fonts, pane.font_size,
                               placed.typewriter, placed.limit);
    if (boxes.boxes.empty()) return;
    block.add_dialogue_separator(static_cast<char32_t>(boxes.boxes.front().ch));
    block.add_boxes(boxes, x_offset, y_offset);
  });
  finish();
}

void export_choice_layout_plain(const ChoiceList& list, gfx::FontSet& fonts, TextLayout& layout,
                                float x_offset, float y_offset) {
  BlockBuilder block;
  std::uint64_t option = 0;
  auto finish = [&] {
    if (block.clusters.empty()) return;
    block.record(layout, "choice-" + std::to_string(option), TextRole::Choice);
  };
  detail::place_choice_lines(list, [&](const detail::PlacedChoiceLine& placed) {
    const ChoiceLine& line = list.lines[placed.index];
    if (line.option != option) {
      finish();
      block.clear();
      option = line.option;
    }
    const gfx::LineBoxes boxes =
        gfx::layout_line_boxes(placed.box, line, fonts, list.font_size, false, 0);
    if (boxes.boxes.empty()) return;
    block.add_choice_separator();
    block.add_boxes(boxes, x_offset, y_offset);
  });
  finish();
}

void publish_text_layout(TextLayoutStore& store, TextLayout layout) {
  Access::locked(store, [&](State& s) {
    s.canvas_width = layout.canvas_width;
    s.canvas_height = layout.canvas_height;
    s.blocks = std::move(layout.blocks);
    s.json.reset();
    refresh_fingerprint(s);
  });
}

std::int32_t copy_text_layout_json(TextLayoutStore& store, std::uint64_t* sequence_out,
                                   char* buffer, std::size_t capacity) {
  std::int32_t result = -1;
  Access::locked(store, [&](State& s) {
    refresh_fingerprint(s);
    if (sequence_out != nullptr) *sequence_out = s.sequence;
    if (!has_layout(s)) {
      if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
      result = 0;
      return;
    }
    if (!s.json || s.json_sequence != s.sequence) {
      s.json = build_document(s);
      s.json_sequence = s.sequence;
    }
    const std::string& doc = *s.json;
    if (doc.size() > static_cast<std::size_t>(kI32Max)) {
      result = -1;
      return;
    }
    const auto length = static_cast<std::int32_t>(doc.size());
    if (buffer == nullptr) {
      result = length;
    } else if (doc.size() < capacity) {
      std::memcpy(buffer, doc.data(), doc.size());
      buffer[doc.size()] = '\0';
      result = length;
    } else {
      if (capacity > 0) buffer[0] = '\0';
      result = -2;
    }
  });
  return result;
}

void json_escape_into(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < value.size()) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b >= 0x80) {
      const auto [c, len] = base::decode_utf8(value.substr(i));
      const std::string_view bytes = value.substr(i, len);
      // A malformed sequence also decodes as U+FFFD: write the character itself.
      if (c == base::kReplacementChar) {
        out.append("\xEF\xBF\xBD");
      } else {
        out.append(bytes);
      }
      i += len;
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (b < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  out.push_back('"');
}

}  // namespace mirn::session
