// The novel file system: the one door through which a novel's files are read, tested and
// written by VFS path. Reads walk, in order: routed save and log names, the novel's folder, the
// same path under its alternate folder name, and the category archive; the first place that
// holds the file answers. Writes go to exactly one place.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/vfs/archive.hpp"
#include "mirn/vfs/error.hpp"
#include "mirn/vfs/flush_queue.hpp"
#include "mirn/vfs/paths.hpp"
#include "mirn/vfs/regular_file.hpp"

namespace mirn::vfs {

// The engine's log file name, routed to the log folder (then the save folder) for reading.
inline constexpr std::string_view kLogFileName = "mirn_log.log";

// The largest file read from a folder: 256 MiB, the bound of a decoded sound, so nothing the
// engine reads can use more. Larger files, like folders, FIFOs and devices, are not read.
inline constexpr std::uint64_t kMaxNovelFileBytes = 268435456;

// The novel's own folder, the listing cache of its lookups, and the bound that keeps them
// inside the folder (its real path looked up once, when the file system is built).
struct VfsSource {
  explicit VfsSource(std::filesystem::path base_dir)
      : base_dir(std::move(base_dir)),
        resolver_cache(std::make_unique<ResolverCache>()),
        bound(this->base_dir, true) {}
  std::filesystem::path base_dir;
  std::unique_ptr<ResolverCache> resolver_cache;  // never null; starts empty
  FolderBound bound;
};

// One novel's file system. Building it does not fail; it is not changed afterwards apart from
// its cache. All operations may run on several threads at once.
struct Vfs {
  explicit Vfs(std::filesystem::path base_dir,
               std::array<std::optional<CategoryArchive>, 4> archives = {},
               std::optional<std::filesystem::path> save_dir = std::nullopt,
               std::optional<std::filesystem::path> log_dir = std::nullopt)
      : source(std::move(base_dir)),
        archives(std::move(archives)),
        save_dir(std::move(save_dir)),
        log_dir(std::move(log_dir)) {}

  VfsSource source;
  // Indexed by ArchiveCategory: background, foreground, script, sound.
  std::array<std::optional<CategoryArchive>, 4> archives;
  // This novel's saves; "save/..." names, "config.ini" and the log file are read there too.
  std::optional<std::filesystem::path> save_dir;
  // The folder of the engine's log file.
  std::optional<std::filesystem::path> log_dir;
  // Where writes leave their flush to storage; none: each write is flushed before it returns.
  std::shared_ptr<FlushQueue> flushes;
};

// The whole content of the first file the path names. NotFound (with the normalised path) when no
// place holds it; a file that exists but cannot be read ends the search with Io (naming it), as
// does one above kMaxNovelFileBytes or one that is no longer a regular file when it is opened.
// A name in the novel's folder that leads out of it through a symbolic link is not there; the
// save and log folders are the host's and follow their links.
[[nodiscard]] VfsResult<std::vector<std::uint8_t>> vfs_read(const Vfs& vfs, std::string_view path);

// The first `max_bytes` bytes of the file vfs_read would read, found the same way and failing
// alike, except that no size limit applies to a folder's file, of which no more is read. An
// archive entry is inflated whole within the archive's bounds and cut.
[[nodiscard]] VfsResult<FileHead> vfs_read_head(const Vfs& vfs, std::string_view path,
                                                std::size_t max_bytes);

// Whether vfs_read would find a file; reads nothing, never fails (bad paths give false).
bool vfs_exists(const Vfs& vfs, std::string_view path);

// Replaces or creates the file atomically: in the save folder when there is one ("save/" taken
// off the front), else in the novel's folder with the path's letter case as written. With a
// flush queue the file is in place on return and reaches storage later.
[[nodiscard]] VfsResult<void> vfs_write(const Vfs& vfs, std::string_view path,
                                        std::span<const std::uint8_t> bytes);

// A normalised path read from the novel's folder alone: bytes, none for a miss, or the error.
[[nodiscard]] VfsResult<std::optional<std::vector<std::uint8_t>>> read_from_source(
    const Vfs& vfs, std::string_view normalised_path);

// The file names of the opened category archives, in category order.
std::vector<std::string> loaded_archive_names(const Vfs& vfs);

}  // namespace mirn::vfs
