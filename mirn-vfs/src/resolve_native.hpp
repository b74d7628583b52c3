// resolve_case_insensitive with the found path as a plain string, for callers inside the library
// that only hand it to the system: a std::filesystem::path would split it into components first.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/vfs/paths.hpp"

namespace mirn::vfs::detail {

// `bound`: the folder the result must lie inside; null for none. `checks`: the folders this
// lookup's batch has already checked (null: the lookup checks its own). `stamp`: when given and a
// path is found, its stamp.
std::optional<std::string> resolve_case_insensitive_native(const std::filesystem::path& base_dir,
                                                           std::string_view rel, bool want_dir,
                                                           ResolverCache* cache,
                                                           const FolderBound* bound,
                                                           FolderChecks* checks = nullptr,
                                                           FileStamp* stamp = nullptr);

FileStamp stamp_of(const struct stat& st);

// Whether a stamp taken now is old enough to tell any later change (see kStampSettleTime).
bool stamp_settled(const FileStamp& stamp, std::chrono::nanoseconds settle);

}  // namespace mirn::vfs::detail
