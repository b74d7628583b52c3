/*
 * Keeps surfaces under string keys and drops the least recently used ones once an entry count or a
 * byte budget is exceeded. `entries` holds the shared handles, `recency` orders the same keys from
 * oldest to newest, and `current_bytes` holds the sum of their pixel sizes, so an insert or an
 * eviction has to keep all three in step. An insert applies the count limit first and the byte
 * budget second, and a lookup moves its key to the back of `recency`.
 */
#include "mirn/gfx/image_cache.hpp"

#include <algorithm>

#include "mirn/gfx/memory.hpp"

namespace mirn::gfx {
namespace {

std::uint64_t size_of(const Surface& s) {
  const std::uint64_t n = s.pixels.size();
  return n > UINT64_MAX / 4 ? UINT64_MAX : n * 4;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

void enforce_budget(ImageCache& cache, std::string_view keep) {
  if (cache.byte_budget == 0) return;
  // The newest image stays even when it alone is larger than the budget: one entry is left in
  // place, and `keep` is passed on as protected.
  while (cache.current_bytes > cache.byte_budget && cache.entries.size() > 1) {
    if (!image_cache_evict_oldest(cache, keep)) break;
  }
}

}  // namespace

ImageCache image_cache_new(std::uint64_t max_entries) {
  ImageCache cache;
  cache.max_entries = max_entries;
  // 12 MiB on a low-memory machine, otherwise 32 MiB.
  cache.byte_budget = low_memory_flag() ? 0xC00000u : 0x2000000u;
  return cache;
}

SharedSurface image_cache_insert(ImageCache& cache, std::string key, Surface surface) {
  auto handle = std::make_shared<const Surface>(std::move(surface));
  if (cache.max_entries == 0) return handle;
  const std::uint64_t size = size_of(*handle);
  if (auto it = cache.entries.find(key); it != cache.entries.end()) {
    // The old size is read before the handle is replaced, since it has to be subtracted from the
    // total below.
    const std::uint64_t old = size_of(*it->second);
    it->second = handle;  // the old handle is released here
    cache.current_bytes = sat_add(sat_sub(cache.current_bytes, old), size);
    image_cache_touch(cache, key);
    enforce_budget(cache, key);
    return handle;
  }
  cache.entries.emplace(key, handle);
  // The new key is not in `recency` yet, so the count limit takes the front keys.
  while (cache.entries.size() > cache.max_entries) {
    if (!image_cache_evict_oldest(cache, key)) break;
  }
  cache.recency.push_back(key);
  cache.current_bytes = sat_add(cache.current_bytes, size);
  enforce_budget(cache, key);
  return handle;
}

SharedSurface image_cache_get(ImageCache& cache, std::string_view key) {
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return nullptr;
  SharedSurface hit = it->second;
  image_cache_touch(cache, key);
  return hit;
}

void image_cache_touch(ImageCache& cache, std::string_view key) {
  auto it = std::find(cache.recency.begin(), cache.recency.end(), key);
  if (it == cache.recency.end()) return;
  std::string moved = std::move(*it);
  cache.recency.erase(it);
  cache.recency.push_back(std::move(moved));
}

bool image_cache_evict_oldest(ImageCache& cache, std::string_view protected_key) {
  auto it = std::find_if(cache.recency.begin(), cache.recency.end(),
                         [&](const std::string& k) { return k != protected_key; });
  if (it == cache.recency.end()) return false;
  if (auto e = cache.entries.find(*it); e != cache.entries.end()) {
    cache.current_bytes = sat_sub(cache.current_bytes, size_of(*e->second));
    cache.entries.erase(e);
  }
  // The key leaves `recency` even when `entries` has no match, so a caller's eviction loop still
  // moves forward.
  cache.recency.erase(it);
  return true;
}

void image_cache_clear(ImageCache& cache) {
  cache.entries.clear();
  cache.recency.clear();
  cache.current_bytes = 0;
}

}  // namespace mirn::gfx
