// The scene's cache of decoded sprite images: least recently used first out, bounded by a
// number of entries and by a byte budget (each image counts as its pixel count x 4). The
// images on screen are never pushed out, so the budget holds for the others.
// It never loads anything itself: callers decode and insert. One thread at a time; no lock.
// Beside it, AheadImages holds images a worker decoded before the story asks for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/base/file_bytes_key.hpp"
#include "mirn/base/lru_cache.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

// Images decoded ahead of the commands that show them, each with the file it came from. They
// share the cache's byte budget (each weighs its pixel count x 4 plus its file's size) and never
// push a cached image out: the cache's content is reported to the host and must not depend on
// when a decode ended, so an image that does not fit beside the cache is refused instead. Safe
// to share between threads; the lock is held only to look at or move an entry.
class AheadImages {
 public:
  AheadImages(std::uint64_t max_entries, std::uint64_t byte_budget)
      : max_entries_(max_entries), byte_budget_(byte_budget) {}

  // Keeps the pixels decoded for `request` from `file` when they fit; false when refused.
  bool offer(std::string request, base::FileBytesKey file, Surface surface);
  // The pixels decoded from exactly this file (name and bytes), moved out; an entry of that file
  // name with other bytes is dropped.
  std::optional<Surface> take(const base::FileBytesKey& file);
  // Whether anything more could be kept now.
  bool has_room() const;
  bool holds(std::string_view request) const;
  // Drops the entries whose request is not among `requests`.
  void keep_only(std::span<const std::string> requests);
  void clear();
  std::size_t size() const;
  std::uint64_t bytes() const;
  // The cache's own bytes changed: entries beyond the budget go, the last offered first.
  void set_cache_bytes(std::uint64_t bytes);
  void set_byte_budget(std::uint64_t bytes);

 private:
  struct Entry {
    std::string request;
    base::FileBytesKey file;
    Surface surface;
    std::uint64_t weight = 0;
  };
  void trim();  // under the lock

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // in the order offered
  std::uint64_t bytes_ = 0;
  std::uint64_t cache_bytes_ = 0;
  std::uint64_t max_entries_ = 0;
  std::uint64_t byte_budget_ = 0;  // 0: no byte limit
};

using SharedSurface = std::shared_ptr<const Surface>;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

namespace detail {
struct ImageCacheAccess;
}

class ImageCache {
 public:
  ImageCache() = default;  // caches nothing until made by image_cache_new

  std::size_t size() const { return images_.size(); }  // the number of cached images
  std::uint64_t max_entries() const { return images_.max_entries(); }
  std::uint64_t byte_budget() const { return byte_budget_; }               // 0: no byte limit
  std::uint64_t current_bytes() const { return images_.current_bytes(); }  // saturating sum
  // Whether `key` is cached, without making it the newest.
  bool contains(std::string_view key) const { return images_.find(key) != nullptr; }
  // The images decoded ahead beside this cache; null for a cache not made by image_cache_new.
  const std::shared_ptr<AheadImages>& ahead() const { return ahead_; }

 private:
  friend ImageCache image_cache_new(std::uint64_t max_entries);
  friend SharedSurface image_cache_insert(ImageCache& cache, std::string key, Surface surface,
                                          std::span<const std::string_view> shown);
  friend SharedSurface image_cache_get(ImageCache& cache, std::string_view key);
  friend void image_cache_touch(ImageCache& cache, std::string_view key);
  friend bool image_cache_evict_oldest(ImageCache& cache, std::string_view protected_key);
  friend void image_cache_clear(ImageCache& cache);
  friend struct detail::ImageCacheAccess;

  // Its own byte budget is left at 0: insertion applies this one, sparing the shown images.
  base::LruCache<std::string, SharedSurface, StringHash, std::equal_to<>> images_;
  std::uint64_t byte_budget_ = 0;
  std::shared_ptr<AheadImages> ahead_;
};

// An empty cache of at most `max_entries` images (0: nothing is ever cached), its budget 12 MiB
// on a low-memory device (see low_memory_flag), else 32 MiB.
ImageCache image_cache_new(std::uint64_t max_entries);

// Caches `surface` under `key` (replacing an older image of that key) and returns the shared
// handle to draw from. Evicts the oldest entries beyond the count limit, then beyond the byte
// budget, never the image just inserted nor one whose key is in `shown` (the images on screen,
// which would otherwise be decoded again at the next composition): so one image above the
// budget stays alone, and the shown images stay together whatever they weigh. The count limit
// itself always holds.
SharedSurface image_cache_insert(ImageCache& cache, std::string key, Surface surface,
                                 std::span<const std::string_view> shown = {});

// The cached image, made the newest; nullptr on a miss (which changes nothing).
SharedSurface image_cache_get(ImageCache& cache, std::string_view key);

// Makes `key` the newest; an unknown key changes nothing.
void image_cache_touch(ImageCache& cache, std::string_view key);

// Removes the oldest entry whose key is not `protected_key`; false when there is none.
bool image_cache_evict_oldest(ImageCache& cache, std::string_view protected_key);

// Drops every entry and every image decoded ahead; handles held by callers stay valid. Limits
// are kept.
void image_cache_clear(ImageCache& cache);

}  // namespace mirn::gfx
