// Category archives: a novel may ship background/, foreground/, script/ or sound/ as a ZIP
// ("background.zip" holding background/bg01.png ...). An archive is indexed once when opened
// (exact and ASCII-case-folded names) and entries are extracted whole, at most 64 MiB each.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/vfs/error.hpp"

namespace mirn::vfs {

namespace internal {
struct ArchiveState;
struct ArchiveAccess;
}  // namespace internal

enum class ArchiveCategory : std::uint8_t { Background = 0, Foreground = 1, Script = 2, Sound = 3 };

inline constexpr std::array<ArchiveCategory, 4> kArchiveCategories = {
    ArchiveCategory::Background, ArchiveCategory::Foreground, ArchiveCategory::Script,
    ArchiveCategory::Sound};

// "background.zip", "foreground.zip", "script.zip", "sound.zip".
std::string_view archive_file_name(ArchiveCategory category);
// "background/", "foreground/", "script/", "sound/".
std::string_view archive_prefix(ArchiveCategory category);

// The largest entry that is extracted: 64 MiB.
inline constexpr std::uint64_t kMaxArchiveEntrySize = 67108864;

struct ArchiveEntry {
  std::string name;     // relative to the prefix, '/' separators, raw bytes of the archive
  std::uint64_t index;  // position in the central directory, from 0
};

// An archive file opened for reading; owns its descriptor.
class ArchiveFile {
 public:
  [[nodiscard]] static VfsResult<ArchiveFile> open(const std::filesystem::path& path);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();
  // The file's length, from the open file.
  [[nodiscard]] VfsResult<std::uint64_t> length() const;
  // Gives up ownership of the descriptor.
  int release();

 private:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// One opened, indexed archive. Its indices, reader and lock are its own; callers reach them
// through the functions below. Indexed lookups may run on any thread.
class CategoryArchive {
 public:
  CategoryArchive(CategoryArchive&&) noexcept;
  CategoryArchive& operator=(CategoryArchive&&) noexcept;
  ~CategoryArchive();

  const std::string& prefix() const;

 private:
  friend struct internal::ArchiveAccess;
  explicit CategoryArchive(std::unique_ptr<internal::ArchiveState> state);
  std::unique_ptr<internal::ArchiveState> state_;
};

// Opens and indexes an archive: `file` and its length, with the category's folder prefix.
[[nodiscard]] VfsResult<CategoryArchive> open_category_zip(ArchiveFile file,
                                                           std::uint64_t file_size,
                                                           std::string_view prefix);
// The same over archive bytes in memory.
[[nodiscard]] VfsResult<CategoryArchive> open_category_zip_bytes(std::vector<std::uint8_t> bytes,
                                                                 std::string_view prefix);

// The category whose folder prefix begins `path` (ASCII case ignored), or none.
std::optional<ArchiveCategory> archive_slot_for_path(std::string_view path);

// The entry for a name relative to the prefix: exact, else ASCII case ignored.
std::optional<ArchiveEntry> archive_index_lookup(const CategoryArchive& archive,
                                                 std::string_view rel);

// Whether the archive holds the normalised VFS path.
bool archive_contains(const CategoryArchive& archive, std::string_view path);

// Every file entry under the prefix (one per name after the prefix), in central-directory
// order; callers walk it, e.g. to list the scripts of a script archive.
std::vector<ArchiveEntry> archive_entries(const CategoryArchive& archive);

// The whole content of the entry that `path` names. NotFound (with the path), Zip (encrypted,
// unsupported method, bad local header), EntryTooLarge (declared or actual size above 64 MiB;
// never more than 64 MiB held while finding out), Io without a path (read error, bad data, CRC
// mismatch). The archive stays usable after any.
[[nodiscard]] VfsResult<std::vector<std::uint8_t>> read_zip_entry(const CategoryArchive& archive,
                                                                  std::string_view path);

// The category archive of a novel folder: `archive_file_name(category)` found as a regular file
// ignoring case, opened and indexed. None when the folder holds no such file.
[[nodiscard]] std::optional<VfsResult<CategoryArchive>> open_novel_archive(
    const std::filesystem::path& novel_dir, ArchiveCategory category);

}  // namespace mirn::vfs
