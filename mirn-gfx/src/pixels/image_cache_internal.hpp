// What the image cache's tests need beyond its interface. Private to the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirn/gfx/pixels/image_cache.hpp"

namespace mirn::gfx::detail {

struct ImageCacheAccess {
  // The cached keys, least recently used first.
  static std::vector<std::string> keys(const ImageCache& cache) {
    std::vector<std::string> out;
    for (const auto& e : cache.images_) out.push_back(e.key);
    return out;
  }
  static void set_byte_budget(ImageCache& cache, std::uint64_t bytes) {
    cache.byte_budget_ = bytes;
    if (cache.ahead_) cache.ahead_->set_byte_budget(bytes);
  }
};

}  // namespace mirn::gfx::detail
