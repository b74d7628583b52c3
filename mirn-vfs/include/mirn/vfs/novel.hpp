// The novel file system: the one door through which a novel's files are read, tested and
// written by VFS path. Reads walk, in order: routed save and log names, the novel's folder, the
// same path under its alternate folder name, and the category archive; the first place that
// holds the file answers. Writes go to exactly one place.
#pragma once

#include <array>
#include <chrono>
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

// The bytes of files lately read from a novel's folder, each with the stamp its file had when it
// was read, so that reading an unchanged file again costs only the look that finds it. Bounded
// by kMaxFileBytes a file and kMaxBytes in all (the least recently used go first). Safe to
// share between threads; no lock is held while a file is read or bytes are copied.
class SourceFileCache {
 public:
  static constexpr std::uint64_t kMaxFileBytes = 1 << 20;
  static constexpr std::uint64_t kMaxBytes = 8 << 20;
  static constexpr std::uint64_t kMaxFiles = 256;

  // `settle`: how old a file's stamp must be for its bytes to be kept (tests shorten it).
  explicit SourceFileCache(std::chrono::nanoseconds settle = kStampSettleTime);
  SourceFileCache(const SourceFileCache&) = delete;
  SourceFileCache& operator=(const SourceFileCache&) = delete;
  ~SourceFileCache();

  // A copy of the bytes kept for `path` when they were read from a file with `stamp`.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path, const FileStamp& stamp) const;
  // Keeps the bytes of `path`, read from a file whose stamp was `stamp` as it was opened, when
  // the stamp has settled and the file is small enough.
  void put(std::string_view path, const FileStamp& stamp, std::span<const std::uint8_t> bytes);
  std::size_t size() const;

 private:
  struct Files;
  std::chrono::nanoseconds settle_;
  std::unique_ptr<Files> files_;
};

// The novel's own folder, the caches of its lookups and reads, and the bound that keeps them
// inside the folder (its real path looked up once, when the file system is built).
struct VfsSource {
  explicit VfsSource(std::filesystem::path base_dir)
      : base_dir(std::move(base_dir)),
        resolver_cache(std::make_unique<ResolverCache>()),
        file_cache(std::make_unique<SourceFileCache>()),
        bound(this->base_dir, true) {}
  std::filesystem::path base_dir;
  std::unique_ptr<ResolverCache> resolver_cache;  // never null; starts empty
  std::unique_ptr<SourceFileCache> file_cache;    // never null; starts empty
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

// Reads and tests made together, as at one moment: each folder of the novel is checked against
// the disk once in a batch, so a command that tries several names in turn (a sound without its
// extension) does not look at the same folders again for each. Each read and test gives what
// vfs_read and vfs_exists would give had the folders not changed since the batch first looked at
// them; a file found is still checked when it is read. For one thread, while `vfs` lives.
class VfsBatch {
 public:
  explicit VfsBatch(const Vfs& vfs) : vfs_(vfs) {}
  VfsBatch(const VfsBatch&) = delete;
  VfsBatch& operator=(const VfsBatch&) = delete;

  [[nodiscard]] VfsResult<std::vector<std::uint8_t>> read(std::string_view path);
  bool exists(std::string_view path);

 private:
  const Vfs& vfs_;
  FolderChecks checks_;
};

// A normalised path read from the novel's folder alone: bytes, none for a miss, or the error.
[[nodiscard]] VfsResult<std::optional<std::vector<std::uint8_t>>> read_from_source(
    const Vfs& vfs, std::string_view normalised_path);

// The file names of the opened category archives, in category order.
std::vector<std::string> loaded_archive_names(const Vfs& vfs);

}  // namespace mirn::vfs
