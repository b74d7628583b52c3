/*
 * Keeps fonts in the order they were added and drops cached results that a change to them could
 * make stale. Fonts given as bytes are parsed when added, while files are loaded when an entry is
 * first asked for its font. Changes to the entries go through the cache accessor, which makes a
 * new cache if a move took the old one.
 */
#include "mirn/gfx/text/font_set.hpp"

#include "font_set_internal.hpp"

namespace mirn::gfx {

FontRef FontSet::Entry::get() const {
  if (!path) return loaded;
  std::lock_guard lock(mutex);
  // Set before loading, so a failed file is not tried again until reset. The lock is held
  // throughout, so concurrent callers wait for one load.
  if (!forced) {
    forced = true;
    // The once-body of a file entry: a failure leaves the cell empty, silently.
    auto r = load_font_file(*path);
    font = r ? *r : nullptr;
  }
  return font;
}

void FontSet::Entry::reset() {
  if (!path) return;
  std::lock_guard lock(mutex);
  forced = false;
  font.reset();
}

FontSet::FontSet() : glyphs_(std::make_unique<GlyphCache>()) {}
FontSet::~FontSet() = default;
FontSet::FontSet(FontSet&&) noexcept = default;
FontSet& FontSet::operator=(FontSet&&) noexcept = default;

void FontSet::add_font_file(std::string path) {
  auto e = std::make_unique<Entry>();
  e->path = std::move(path);
  entries_.push_back(std::move(e));
  detail::FontSetAccess::cache(*this).forget_choices();
}

void FontSet::reset_lazy_entries() {
  for (auto& e : entries_) e->reset();
  detail::FontSetAccess::cache(*this).forget_choices();
}

void FontSet::clear_glyph_cache() {
  auto& cache = detail::FontSetAccess::cache(*this);
  cache.forget_glyphs();
  // forget_glyphs leaves shaped lines alone, so they are dropped here; font choices stay, since no
  // entry changed.
  cache.shaped.clear();
}

std::size_t FontSet::entry_count() const { return entries_.size(); }

FontRef FontSet::entry_font(std::size_t index) const {
  return index < entries_.size() ? entries_[index]->get() : nullptr;
}

std::size_t FontSet::glyph_cache_size() const { return glyphs_ ? glyphs_->glyphs.size() : 0; }

GfxResult<void> add_font_bytes(FontSet& set, std::span<const std::uint8_t> bytes) {
  // Parsing comes first, so a failure leaves the set untouched.
  auto font = parse_font_face(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!font) return std::unexpected(std::move(font.error()));
  auto e = std::make_unique<detail::FontSetAccess::Entry>();
  e->loaded = std::move(*font);
  detail::FontSetAccess::entries(set).push_back(std::move(e));
  auto& cache = detail::FontSetAccess::cache(set);
  cache.forget_glyphs();  // earlier glyphs may now come from another font
  cache.forget_choices();
  return {};
}

}  // namespace mirn::gfx
