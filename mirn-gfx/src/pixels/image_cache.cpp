#include "mirn/gfx/pixels/image_cache.hpp"

#include <algorithm>

#include "mirn/base/saturating.hpp"
#include "mirn/gfx/memory.hpp"

namespace mirn::gfx {

ImageCache image_cache_new(std::uint64_t max_entries) {
  ImageCache cache;
  cache.images_.set_max_entries(max_entries);
  cache.byte_budget_ = low_memory_flag() ? 0xC00000u : 0x2000000u;
  return cache;
}

SharedSurface image_cache_insert(ImageCache& cache, std::string key, Surface surface,
                                 std::span<const std::string_view> shown) {
  auto handle = std::make_shared<const Surface>(std::move(surface));
  const std::uint64_t size = base::sat_mul<std::uint64_t>(handle->pixels.size(), 4);
  auto& images = cache.images_;
  if (images.max_entries() == 0) return handle;
  // The least recently used entry that is neither the new image nor shown; false when none is.
  auto evict_one = [&] {
    for (const auto& entry : images) {
      if (entry.key == key || std::ranges::find(shown, entry.key) != shown.end()) continue;
      const std::string victim = entry.key;
      return images.erase(victim);
    }
    return false;
  };
  if (images.find(key) == nullptr) {
    while (images.size() >= images.max_entries() && evict_one()) {
    }
  }
  images.put(key, handle, size);  // should every entry be shown, the count limit takes the oldest
  if (cache.byte_budget_ != 0) {
    while (images.current_bytes() > cache.byte_budget_ && evict_one()) {
    }
  }
  return handle;
}

SharedSurface image_cache_get(ImageCache& cache, std::string_view key) {
  const SharedSurface* hit = cache.images_.get(key);
  return hit ? *hit : nullptr;
}

void image_cache_touch(ImageCache& cache, std::string_view key) { cache.images_.touch(key); }

bool image_cache_evict_oldest(ImageCache& cache, std::string_view protected_key) {
  return cache.images_.evict_oldest(&protected_key);
}

void image_cache_clear(ImageCache& cache) { cache.images_.clear(); }

}  // namespace mirn::gfx
