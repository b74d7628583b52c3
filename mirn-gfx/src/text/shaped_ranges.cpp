#include "shaped_ranges.hpp"

#include <limits>

#include "font_face.hpp"
#include "font_runs.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/shaping.hpp"
#include "shaping_internal.hpp"

namespace mirn::gfx::detail {

namespace {

constexpr std::int32_t kUnsafe = -1;

// Characters that make shaped measuring take another way: right-to-left letters (bidi runs),
// the format controls it strips, and U+FFFD (the stand-in for malformed bytes).
bool measures_plainly(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = base::decode_utf8(text.substr(i));
    i += len;
    if (c < 0x80) continue;
    if (c == 0xFFFD || is_strong_rtl(c) || c == 0xAD || c == 0x61C ||
        (c >= 0x200B && c <= 0x200F && c != 0x200C && c != 0x200D) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
        (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) {
      return false;
    }
  }
  return true;
}

bool same_properties(const hb_segment_properties_t& a, const hb_segment_properties_t& b) {
  return a.direction == b.direction && a.script == b.script && a.language == b.language;
}

}  // namespace

// The whole text shaped with one font and one set of segment properties.
struct WholeShaping {
  LoadedFontRef font;
  hb_segment_properties_t props{};
  float factor = 0;  // pixels per font unit
  std::vector<hb_glyph_position_t> positions;
  // For each byte offset: the first glyph of the cluster that starts there when the text may be
  // cut there without changing the shaping on either side, else kUnsafe. The text's end maps to
  // the glyph count.
  std::vector<std::int32_t> cut;
};

ShapedRanges::ShapedRanges(std::string_view text, std::uint32_t size, bool base_rtl,
                           const FontFallbackConfig& config)
    : text_(text), size_(size), base_rtl_(base_rtl), config_(config) {
  reuse_ = !base_rtl && text.size() < static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
           measures_plainly(text);
}

ShapedRanges::~ShapedRanges() = default;

namespace {

// The text shaped whole with `font` and `props`, made on first use.
const WholeShaping* shaping_for(std::vector<std::unique_ptr<WholeShaping>>& shapings,
                                std::string_view text, const LoadedFontRef& font,
                                const hb_segment_properties_t& props, hb_font_t* hb) {
  for (const auto& s : shapings) {
    if (s->font == font && same_properties(s->props, props)) return s.get();
  }
  hb_buffer_t* buffer = hb_buffer_create();
  if (buffer == nullptr || buffer == hb_buffer_get_empty()) return nullptr;
  const int len = static_cast<int>(text.size());
  hb_buffer_add_utf8(buffer, text.data(), len, 0, len);
  hb_buffer_set_segment_properties(buffer, &props);
  hb_shape(hb, buffer, nullptr, 0);
  unsigned int n_info = 0, n_pos = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &n_info);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n_pos);
  auto made = std::make_unique<WholeShaping>();
  WholeShaping& s = *made;
  s.font = font;
  s.props = props;
  s.cut.assign(text.size() + 1, kUnsafe);
  if (infos && pos) {
    const unsigned int n = std::min(n_info, n_pos);
    s.positions.assign(pos, pos + n);
    // Left to right, clusters never decrease; a cluster starts at its first glyph.
    for (unsigned int g = 0; g < n; ++g) {
      const unsigned int cluster = infos[g].cluster;
      if (cluster >= text.size() || (g > 0 && infos[g - 1].cluster == cluster)) continue;
      if (g > 0 && infos[g - 1].cluster > cluster) {  // not monotonic: trust nothing
        s.cut.assign(text.size() + 1, kUnsafe);
        break;
      }
      const bool unsafe =
          (hb_glyph_info_get_glyph_flags(&infos[g]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK);
      if (!unsafe || cluster == 0) s.cut[cluster] = static_cast<std::int32_t>(g);
    }
    s.cut[text.size()] = static_cast<std::int32_t>(n);
  }
  hb_buffer_destroy(buffer);
  shapings.push_back(std::move(made));
  return shapings.back().get();
}

}  // namespace

std::uint32_t ShapedRanges::width(std::size_t begin, std::size_t end) {
  const std::string_view range = text_.substr(begin, end - begin);
  if (!reuse_ || range.empty()) return measure_shaped_width(range, size_, base_rtl_, config_);
  const float sf = static_cast<float>(size_ == 0 ? 1 : size_);
  // The steps of shape_text_width for a left-to-right text without format controls: its font
  // runs, each shaped left to right, their advances summed in order.
  const FontRunSpans spans = split_font_run_spans(range, config_);
  if (spans.runs.empty() || !spans.slices) {
    return measure_shaped_width(range, size_, base_rtl_, config_);
  }
  float sum = 0.0f;
  for (const FontRunSpan& run : spans.runs) {
    const std::size_t a = begin + run.begin, z = begin + run.end;
    const std::string_view run_text = text_.substr(a, z - a);
    unsigned int upem = 1;
    hb_font_t* hb = face_of(*run.font).harfbuzz(upem);
    if (!hb) return measure_shaped_width(range, size_, base_rtl_, config_);
    const WholeShaping* s =
        shaping_for(shapings_, text_, run.font, guessed_properties(run_text, false), hb);
    const std::int32_t from = s ? s->cut[a] : kUnsafe, to = s ? s->cut[z] : kUnsafe;
    if (from != kUnsafe && to != kUnsafe) {
      sum += sum_x_advances(s->positions.data(), static_cast<std::size_t>(from),
                            static_cast<std::size_t>(to), sf / static_cast<float>(upem));
      continue;
    }
    const auto total = shaped_run_advance(*run.font, run_text, sf, false);
    if (!total) return measure_shaped_width(range, size_, base_rtl_, config_);
    sum += *total;
  }
  return shaped_width_of(sum);
}

}  // namespace mirn::gfx::detail
