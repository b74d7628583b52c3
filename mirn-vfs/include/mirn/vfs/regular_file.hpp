// Whole reads of regular files within a size limit, for every file the engine reads outside a
// novel's archives (novel files, setting files, images of skins and novel lists). Anything else
// (folder, FIFO, device) is refused without opening it, and a file that turns into one between the
// look and the open is refused without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/vfs/error.hpp"

namespace mirn::vfs {

// The bytes of the regular file at `path`, at most `limit` of them. Every failure is Io naming
// the path: the system's error, "not a regular file", or "{what} larger than {limit} bytes"
// (file_too_large) for a file past the limit, also one that grows while it is read.
[[nodiscard]] VfsResult<std::vector<std::uint8_t>> read_regular_file(
    const std::filesystem::path& path, std::size_t limit, std::string_view what);

// The same read for a path that the caller's own existence test has just found to be a regular
// file: the look before opening is that test, so it is not made again. The open stays
// non-blocking and the opened file's kind is still checked.
[[nodiscard]] VfsResult<std::vector<std::uint8_t>> read_found_regular_file(const std::string& path,
                                                                           std::size_t limit,
                                                                           std::string_view what);

}  // namespace mirn::vfs
