/*
 * Holds surfaces in a least recently used cache and, next to it, a list of images decoded ahead,
 * with one byte budget for both. When an insert, an eviction or a clear changes what the cache
 * weighs, `sync_ahead` reports the new total, and the images decoded ahead give up their newest
 * entries until both fit together. `AheadImages` guards its state with its own mutex, while the
 * cache functions take no lock of their own.
 */
#include "mirn/gfx/pixels/image_cache.hpp"

#include <algorithm>

#include "mirn/base/saturating.hpp"
#include "mirn/gfx/memory.hpp"

namespace mirn::gfx {

namespace {

std::uint64_t weight_of(const Surface& surface, const base::FileBytesKey& file) {
  // The file's bytes count too, since an entry keeps them for the comparison in `take`.
  return base::sat_add<std::uint64_t>(base::sat_mul<std::uint64_t>(surface.pixels.size(), 4),
                                      file.bytes.size());
}

// Tells the images decoded ahead what the cache now weighs.
void sync_ahead(ImageCache& cache) {
  if (cache.ahead()) cache.ahead()->set_cache_bytes(cache.current_bytes());
}

}  // namespace

bool AheadImages::offer(std::string request, base::FileBytesKey file, Surface surface) {
  // Measured before the surface and the file are moved into the entry.
  const std::uint64_t weight = weight_of(surface, file);
  std::lock_guard lock(mutex_);
  // An older entry for the same request goes first, even if the new one is then refused, so the
  // limits are tested without it.
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.request != request) return false;
    bytes_ -= e.weight;
    return true;
  });
  if (entries_.size() >= max_entries_) return false;
  const std::uint64_t total = base::sat_add(base::sat_add(cache_bytes_, bytes_), weight);
  if (byte_budget_ != 0 && total > byte_budget_) return false;
  entries_.push_back({std::move(request), std::move(file), std::move(surface), weight});
  bytes_ += weight;
  return true;
}

// Hands out pixels only for the same name and the same contents. With two versions stored under
// one name, asking for the second returns it and drops the first; asking for a third returns
// nothing and drops both.
std::optional<Surface> AheadImages::take(const base::FileBytesKey& file) {
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find_if(entries_, [&](const Entry& e) {
    return e.file.name == file.name && e.file.bytes == file.bytes;
  });
  std::optional<Surface> out;
  if (it != entries_.end()) {
    out = std::move(it->surface);
    bytes_ -= it->weight;
    entries_.erase(it);
  }
  // Pixels of an older version of the file are of no use any more.
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.file.name != file.name) return false;
    bytes_ -= e.weight;
    return true;
  });
  return out;
}

bool AheadImages::has_room() const {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= max_entries_) return false;
  // Full means no room here, though `offer` accepts a total equal to the budget. A true answer
  // does not promise that an offer succeeds: its weight is not known yet, and another thread may
  // come first.
  return byte_budget_ == 0 || base::sat_add(cache_bytes_, bytes_) < byte_budget_;
}

bool AheadImages::holds(std::string_view request) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(entries_, [&](const Entry& e) { return e.request == request; });
}

void AheadImages::keep_only(std::span<const std::string> requests) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    if (std::ranges::find(requests, e.request) != requests.end()) return false;
    bytes_ -= e.weight;
    return true;
  });
}

void AheadImages::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  bytes_ = 0;
}

std::size_t AheadImages::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t AheadImages::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void AheadImages::set_cache_bytes(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  cache_bytes_ = bytes;
  trim();
}

void AheadImages::set_byte_budget(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  byte_budget_ = bytes;
  trim();
}

void AheadImages::trim() {
  // Runs with `mutex_` already held by the caller. With a budget of 100, a cache of 70 and entries
  // of 20 and 15, the total of 105 is too much, so the newest entry goes and 90 remains.
  while (!entries_.empty() && byte_budget_ != 0 &&
         base::sat_add(cache_bytes_, bytes_) > byte_budget_) {
    bytes_ -= entries_.back().weight;
    entries_.pop_back();
  }
}

ImageCache image_cache_new(std::uint64_t max_entries) {
  ImageCache cache;
  cache.images_.set_max_entries(max_entries);
  cache.byte_budget_ = low_memory_flag() ? 0xC00000u : 0x2000000u;
  // Built after the budget is set, because it takes the same value.
  cache.ahead_ = std::make_shared<AheadImages>(max_entries, cache.byte_budget_);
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
      // Copied because `entry.key` belongs to the entry being erased.
      const std::string victim = entry.key;
      return images.erase(victim);
    }
    return false;
  };
  // Replacing an existing key does not raise the count, so only a new key has to make room first.
  if (images.find(key) == nullptr) {
    while (images.size() >= images.max_entries() && evict_one()) {
    }
  }
  images.put(key, handle, size);  // should every entry be shown, the count limit takes the oldest
  if (cache.byte_budget_ != 0) {
    // `evict_one` passes over the new image, so one larger than the whole budget is still cached.
    while (images.current_bytes() > cache.byte_budget_ && evict_one()) {
    }
  }
  sync_ahead(cache);
  return handle;
}

SharedSurface image_cache_get(ImageCache& cache, std::string_view key) {
  const SharedSurface* hit = cache.images_.get(key);
  return hit ? *hit : nullptr;
}

void image_cache_touch(ImageCache& cache, std::string_view key) { cache.images_.touch(key); }

bool image_cache_evict_oldest(ImageCache& cache, std::string_view protected_key) {
  const bool evicted = cache.images_.evict_oldest(&protected_key);
  sync_ahead(cache);
  return evicted;
}

void image_cache_clear(ImageCache& cache) {
  cache.images_.clear();
  if (cache.ahead_) cache.ahead_->clear();
  sync_ahead(cache);
}

}  // namespace mirn::gfx
