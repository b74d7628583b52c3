#include "mirn/vfs/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mirn/vfs/paths.hpp"
#include "zip_reader.hpp"

namespace mirn::vfs {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInitialBufferLimit = 1048576;

constexpr std::array<std::string_view, 4> kFileNames = {"background.zip", "foreground.zip",
                                                        "script.zip", "sound.zip"};
constexpr std::array<std::string_view, 4> kPrefixes = {"background/", "foreground/", "script/",
                                                       "sound/"};

VfsError zip_error(const detail::ZipFailure& f) { return VfsError::zip(f.description); }

}  // namespace

std::string_view archive_file_name(ArchiveCategory category) {
  return kFileNames[static_cast<std::size_t>(category)];
}

std::string_view archive_prefix(ArchiveCategory category) {
  return kPrefixes[static_cast<std::size_t>(category)];
}

std::expected<ArchiveFile, VfsError> ArchiveFile::open(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(VfsError::io_described(std::make_error_code(std::errc::invalid_argument),
                                                  "file name contained an unexpected NUL byte",
                                                  path));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(VfsError::io(std::error_code(errno, std::system_category()), path));
  return ArchiveFile(fd);
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::uint64_t, VfsError> ArchiveFile::length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return std::unexpected(VfsError::io(std::error_code(errno, std::system_category())));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

int ArchiveFile::release() { return std::exchange(fd_, -1); }

CategoryArchive::CategoryArchive() : mutex_(std::make_unique<std::mutex>()) {}
CategoryArchive::CategoryArchive(CategoryArchive&&) noexcept = default;
CategoryArchive& CategoryArchive::operator=(CategoryArchive&&) noexcept = default;
CategoryArchive::~CategoryArchive() = default;

std::expected<CategoryArchive, VfsError> CategoryArchive::open_source(
    std::unique_ptr<detail::ByteSource> source, std::string_view prefix) {
  auto reader = detail::ZipReader::open(std::move(source));
  if (!reader) return std::unexpected(zip_error(reader.error()));
  CategoryArchive archive;
  archive.prefix_ = std::string(prefix);
  archive.exact_.reserve(reader->entry_count());
  archive.lower_.reserve(reader->entry_count());
  for (std::size_t i = 0; i < reader->entry_count(); ++i) {
    // One damaged local header makes the whole archive unusable.
    if (auto data = reader->open_entry(i); !data) return std::unexpected(zip_error(data.error()));
    std::string name = reader->entry(i).name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto rest = strip_prefix_ignore_case(name, prefix);
    if (!rest || rest->empty() || rest->back() == '/') continue;
    std::string rel(*rest);
    auto [it, inserted] = archive.lower_.try_emplace(ascii_lower(rel), rel);
    if (!inserted && rel < it->second) it->second = rel;
    archive.exact_.insert_or_assign(rel, ArchiveEntry{rel, static_cast<std::uint64_t>(i)});
  }
  archive.reader_ = std::make_unique<detail::ZipReader>(std::move(*reader));
  return archive;
}

std::expected<CategoryArchive, VfsError> open_category_zip(ArchiveFile file,
                                                           std::uint64_t file_size,
                                                           std::string_view prefix) {
  return CategoryArchive::open_source(detail::make_fd_source(file.release(), file_size), prefix);
}

std::expected<CategoryArchive, VfsError> open_category_zip_bytes(std::vector<std::uint8_t> bytes,
                                                                 std::string_view prefix) {
  return CategoryArchive::open_source(detail::make_memory_source(std::move(bytes)), prefix);
}

std::optional<ArchiveCategory> archive_slot_for_path(std::string_view path) {
  for (ArchiveCategory c : kArchiveCategories) {
    if (strip_prefix_ignore_case(path, archive_prefix(c))) return c;
  }
  return std::nullopt;
}

std::optional<ArchiveEntry> archive_index_lookup(const CategoryArchive& archive,
                                                 std::string_view rel) {
  const auto& exact = archive.exact_index();
  if (!exact.empty()) {
    if (auto it = exact.find(std::string(rel)); it != exact.end()) return it->second;
  }
  const auto& lower = archive.lower_index();
  const auto name = lower.find(ascii_lower(rel));
  if (name == lower.end()) return std::nullopt;
  if (auto it = exact.find(name->second); it != exact.end()) return it->second;
  return std::nullopt;
}

bool archive_contains(const CategoryArchive& archive, std::string_view path) {
  const auto rest = strip_prefix_ignore_case(path, archive.prefix());
  return rest && archive_index_lookup(archive, *rest).has_value();
}

std::expected<std::vector<std::uint8_t>, VfsError> read_zip_entry(const CategoryArchive& archive,
                                                                  std::string_view path) {
  const auto rest = strip_prefix_ignore_case(path, archive.prefix_);
  const auto entry = rest ? archive_index_lookup(archive, *rest) : std::nullopt;
  if (!entry) return std::unexpected(VfsError::not_found(std::string(path)));

  std::lock_guard lock(*archive.mutex_);
  detail::ZipReader& reader = *archive.reader_;
  const auto index = static_cast<std::size_t>(entry->index);
  const detail::ZipEntryInfo& info = reader.entry(index);
  if (info.encrypted()) return std::unexpected(VfsError::zip("Password required to decrypt file"));
  auto data = reader.open_entry(index);
  if (!data) return std::unexpected(zip_error(data.error()));
  if (info.method != 0 && info.method != 8) {
    return std::unexpected(
        VfsError::zip("unsupported Zip archive: compression method not supported"));
  }
  if (info.uncompressed_size > kMaxArchiveEntrySize) {
    return std::unexpected(VfsError::entry_too_large(entry->name, kMaxArchiveEntrySize));
  }
  // The declared size only sizes the first buffer, and never beyond 1 MiB; the cap of one byte
  // over the limit catches entries whose declared size lies.
  const std::size_t reserve = static_cast<std::size_t>(
      std::min<std::uint64_t>(info.uncompressed_size, kInitialBufferLimit));
  auto bytes =
      reader.read_entry(index, *data, reserve, static_cast<std::size_t>(kMaxArchiveEntrySize + 1));
  if (!bytes) {
    const detail::ZipFailure& f = bytes.error();
    if (f.code) return std::unexpected(VfsError::io_described(f.code, f.description));
    return std::unexpected(zip_error(f));
  }
  if (bytes->size() > kMaxArchiveEntrySize) {
    return std::unexpected(VfsError::entry_too_large(entry->name, kMaxArchiveEntrySize));
  }
  return std::move(*bytes);
}

std::optional<std::expected<CategoryArchive, VfsError>> open_novel_archive(
    const fs::path& novel_dir, ArchiveCategory category) {
  const auto found =
      resolve_case_insensitive(novel_dir, archive_file_name(category), false, nullptr);
  if (!found) return std::nullopt;
  auto file = ArchiveFile::open(*found);
  if (!file) return std::unexpected(file.error());
  auto length = file->length();
  if (!length) return std::unexpected(length.error());
  return open_category_zip(std::move(*file), *length, archive_prefix(category));
}

}  // namespace mirn::vfs
