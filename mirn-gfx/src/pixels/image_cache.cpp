#include "mirn/gfx/pixels/image_cache.hpp"

#include "mirn/base/saturating.hpp"
#include "mirn/gfx/memory.hpp"

namespace mirn::gfx {

ImageCache image_cache_new(std::uint64_t max_entries) {
  ImageCache cache;
  cache.images_.set_max_entries(max_entries);
  cache.images_.set_byte_budget(low_memory_flag() ? 0xC00000u : 0x2000000u);
  return cache;
}

SharedSurface image_cache_insert(ImageCache& cache, std::string key, Surface surface) {
  auto handle = std::make_shared<const Surface>(std::move(surface));
  const std::uint64_t size = base::sat_mul<std::uint64_t>(handle->pixels.size(), 4);
  cache.images_.put(std::move(key), handle, size);  // keeps nothing when max_entries is 0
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
