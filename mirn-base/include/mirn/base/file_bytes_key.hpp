// A file's name and its bytes: the key of what is computed from nothing else (a decoded image or
// sound, a parsed script), so that a file read again with the same bytes is not decoded or parsed
// again. For base::LruCache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::base {

struct FileBytesKey {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool operator==(const FileBytesKey&) const = default;
};

struct FileBytesKeyHash {
  std::size_t operator()(const FileBytesKey& k) const {
    const std::string_view bytes(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size());
    return std::hash<std::string_view>{}(k.name) * 31 + std::hash<std::string_view>{}(bytes);
  }
};

}  // namespace mirn::base
