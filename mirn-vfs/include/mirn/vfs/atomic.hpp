// Atomic file replacement: the bytes go to a fresh temporary file beside the target, which is
// synchronised and renamed over the target, so readers (and crashes) see the old file or the
// whole new one, never a torn one. Every writer of the process draws temporary names from one
// counter.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "mirn/vfs/error.hpp"

namespace mirn::vfs {

class FlushQueue;

// Takes the next value of the process-wide temporary-file counter (starts at 0; one atomic
// fetch-and-add). Every atomic writer of the process, the runtime's own included, uses it.
std::uint64_t next_temp_file_number();

// ".{file name}.{pid}.{number}.tmp"; the file name is "mirn" when the target's last component
// is not an ordinary, valid UTF-8 name.
std::string temp_file_name(const std::filesystem::path& target, std::uint64_t number);

// Replaces `target` with `bytes`: creates missing parent folders, writes a temporary file
// beside the target, fsyncs it, renames it over the target and fsyncs the folder (best effort).
// On failure the target is unchanged and no temporary file of ours is left behind; the Io error
// names the parent folder, the temporary file or (for the rename) the target. The first write of
// the process into a folder first removes the temporary files there whose writer (by the pid in
// the name) no longer runs: what writes killed part way leave behind.
[[nodiscard]] VfsResult<void> atomic_write_file(const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes);

// The same write, but the flush to storage is left to `flushes` (none: as above): the
// temporary file is renamed over the target unsynchronised, and the queue fsyncs the target and
// its folder later. Every error but the flush's comes back here, as above. A process killed at
// any moment still leaves the old file or the whole new one (the page cache survives it); a
// power loss before the flush may, on file systems that do not order data before a rename,
// leave the target empty.
[[nodiscard]] VfsResult<void> atomic_write_file(const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes,
                                                FlushQueue* flushes);

}  // namespace mirn::vfs
