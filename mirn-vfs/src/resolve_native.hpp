// resolve_case_insensitive with the found path as a plain string, for callers inside the library
// that only hand it to the system: a std::filesystem::path would split it into components first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/vfs/paths.hpp"

namespace mirn::vfs::detail {

// `bound`: the folder the result must lie inside; null for none.
std::optional<std::string> resolve_case_insensitive_native(const std::filesystem::path& base_dir,
                                                           std::string_view rel, bool want_dir,
                                                           ResolverCache* cache,
                                                           const FolderBound* bound);

}  // namespace mirn::vfs::detail
