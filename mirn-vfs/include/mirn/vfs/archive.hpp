// Category archives: a novel may ship background/, foreground/, script/ or sound/ as a ZIP
// ("background.zip" holding background/bg01.png ...). An archive is indexed once when opened
// (exact and ASCII-case-folded names) and entries are extracted whole, at most 64 MiB each.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mirn/vfs/error.hpp"

namespace mirn::vfs {

namespace detail {
class ZipReader;
class ByteSource;
}  // namespace detail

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
  static std::expected<ArchiveFile, VfsError> open(const std::filesystem::path& path);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();
  // The file's length, from the open file.
  std::expected<std::uint64_t, VfsError> length() const;
  // Gives up ownership of the descriptor.
  int release();

 private:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class CategoryArchive {
 public:
  CategoryArchive(CategoryArchive&&) noexcept;
  CategoryArchive& operator=(CategoryArchive&&) noexcept;
  ~CategoryArchive();

  const std::string& prefix() const { return prefix_; }
  // Every file entry under the prefix, by its name after the prefix. Callers may walk it (in no
  // fixed order), e.g. to list the scripts of a script archive.
  const std::unordered_map<std::string, ArchiveEntry>& exact_index() const { return exact_; }
  const std::unordered_map<std::string, std::string>& lower_index() const { return lower_; }

 private:
  friend std::expected<CategoryArchive, VfsError> open_category_zip(ArchiveFile file,
                                                                    std::uint64_t file_size,
                                                                    std::string_view prefix);
  friend std::expected<CategoryArchive, VfsError> open_category_zip_bytes(
      std::vector<std::uint8_t> bytes, std::string_view prefix);
  friend std::expected<std::vector<std::uint8_t>, VfsError> read_zip_entry(
      const CategoryArchive& archive, std::string_view path);
  CategoryArchive();
  static std::expected<CategoryArchive, VfsError> open_source(
      std::unique_ptr<detail::ByteSource> source, std::string_view prefix);

  std::string prefix_;
  std::unordered_map<std::string, ArchiveEntry> exact_;
  std::unordered_map<std::string, std::string> lower_;
  std::unique_ptr<detail::ZipReader> reader_;
  std::unique_ptr<std::mutex> mutex_;  // held for the whole extraction of one entry
};

// Opens and indexes an archive: `file` and its length, with the category's folder prefix.
std::expected<CategoryArchive, VfsError> open_category_zip(ArchiveFile file,
                                                           std::uint64_t file_size,
                                                           std::string_view prefix);
// The same over archive bytes in memory.
std::expected<CategoryArchive, VfsError> open_category_zip_bytes(std::vector<std::uint8_t> bytes,
                                                                 std::string_view prefix);

// The category whose folder prefix begins `path` (ASCII case ignored), or none.
std::optional<ArchiveCategory> archive_slot_for_path(std::string_view path);

// The entry for a name relative to the prefix: exact, else ASCII case ignored.
std::optional<ArchiveEntry> archive_index_lookup(const CategoryArchive& archive,
                                                 std::string_view rel);

// Whether the archive holds the normalised VFS path.
bool archive_contains(const CategoryArchive& archive, std::string_view path);

// The whole content of the entry that `path` names. NotFound (with the path), Zip (encrypted,
// unsupported method, bad local header), EntryTooLarge (declared or actual size above 64 MiB),
// Io without a path (read error, bad data, CRC mismatch). The archive stays usable after any.
std::expected<std::vector<std::uint8_t>, VfsError> read_zip_entry(const CategoryArchive& archive,
                                                                  std::string_view path);

// The category archive of a novel folder: `archive_file_name(category)` found as a regular file
// ignoring case, opened and indexed. None when the folder holds no such file.
std::optional<std::expected<CategoryArchive, VfsError>> open_novel_archive(
    const std::filesystem::path& novel_dir, ArchiveCategory category);

}  // namespace mirn::vfs
