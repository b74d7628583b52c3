// Whole reads of regular files within a size limit (and reads of their first bytes), for every
// file the engine reads outside a novel's archives (novel files, setting files, images of skins and
// novel lists). Anything else (folder, FIFO, device) is refused without opening it, and a file that
// turns into one between the look and the open is refused without blocking.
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

// The start of a file, for readers that need no more of it.
struct FileHead {
  std::vector<std::uint8_t> bytes;  // at most the bytes asked for
  bool whole = false;               // they are the whole file
};

// The first `max_bytes` bytes of a path the caller has just found to be a regular file, opened
// as read_found_regular_file opens it; no size limit applies, since no more than that is read.
[[nodiscard]] VfsResult<FileHead> read_found_regular_file_head(const std::string& path,
                                                               std::size_t max_bytes);

}  // namespace mirn::vfs
