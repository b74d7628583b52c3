// Lookups in a skin folder stay inside the folder it was found in (a game root or a novel's
// folder), as every lookup of a novel's files does; a skin folder the host named has no such
// folder and follows its links.
#pragma once

#include <filesystem>
#include <optional>

#include "mirn/vfs/paths.hpp"

namespace mirn::app::detail {

inline std::optional<vfs::FolderBound> root_bound(
    const std::optional<std::filesystem::path>& root) {
  if (!root) return std::nullopt;
  return vfs::FolderBound(*root);
}

inline vfs::Within within_bound(const std::optional<vfs::FolderBound>& bound) {
  return bound ? vfs::Within::folder(*bound) : vfs::Within::anywhere();
}

}  // namespace mirn::app::detail
