/*
 * Turns a zip, from a file or from bytes in memory, into a table of the names under one prefix,
 * and extracts entries from it by path. open_novel_archive finds the file and passes its
 * descriptor to open_category_zip; open_source then checks the entries and builds both indices.
 * Lookups read those indices without locking, while read_zip_entry takes the mutex because
 * extractions share one reader.
 */
#include "mirn/vfs/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "mirn/vfs/paths.hpp"
#include "zip_reader.hpp"

namespace mirn::vfs {

namespace internal {

// What an opened archive holds. The indices are built once when it opens and only read after.
struct ArchiveState {
  std::string prefix;
  // Every file entry under the prefix, by its name after the prefix.
  std::unordered_map<std::string, ArchiveEntry> exact_index;
  // The name after the prefix lower-cased in ASCII, to the name it stands for.
  std::unordered_map<std::string, std::string> lower_index;
  // The index in each ArchiveEntry counts entries of this reader, so the indices are meaningless
  // with another one.
  std::unique_ptr<detail::ZipReader> reader;
  std::mutex mutex;  // held for the whole extraction of one entry
};

struct ArchiveAccess {
  static CategoryArchive make(std::unique_ptr<ArchiveState> state) {
    return CategoryArchive(std::move(state));
  }
  // The archive must not be moved-from, as its state is then null. The reference is mutable so
  // that a const archive can still lock its mutex and read.
  static ArchiveState& state(const CategoryArchive& archive) { return *archive.state_; }
};

}  // namespace internal

namespace fs = std::filesystem;
using internal::ArchiveAccess;
using internal::ArchiveState;

namespace {

constexpr std::size_t kInitialBufferLimit = 1048576;

// Both tables are indexed by the numeric value of ArchiveCategory, so their order must follow the
// enum: value 2 gives "script.zip" here and "script/" below.
constexpr std::array<std::string_view, 4> kFileNames = {"background.zip", "foreground.zip",
                                                        "script.zip", "sound.zip"};
constexpr std::array<std::string_view, 4> kPrefixes = {"background/", "foreground/", "script/",
                                                       "sound/"};

// Keeps the description alone, so read_zip_entry looks at the failure's too_large and code before
// it calls this.
VfsError zip_error(const detail::ZipFailure& f) { return VfsError::zip(f.description); }

}  // namespace

std::string_view archive_file_name(ArchiveCategory category) {
  return kFileNames[static_cast<std::size_t>(category)];
}

std::string_view archive_prefix(ArchiveCategory category) {
  return kPrefixes[static_cast<std::size_t>(category)];
}

VfsResult<ArchiveFile> ArchiveFile::open(const fs::path& path) {
  // c_str() ends at the first NUL for the system call, so "a\0b" would open "a" instead.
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

// The source is left with -1, which the destructor skips, so one descriptor is closed once.
ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the descriptor, not the path, so the size belongs to the open file even if the path now
// names another.
VfsResult<std::uint64_t> ArchiveFile::length() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) {
    return std::unexpected(VfsError::io(std::error_code(errno, std::system_category())));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

// The caller now has to see to closing the descriptor; the destructor no longer will.
int ArchiveFile::release() { return std::exchange(fd_, -1); }

CategoryArchive::CategoryArchive(std::unique_ptr<ArchiveState> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because deleting the state needs the full
// ArchiveState type.
CategoryArchive::CategoryArchive(CategoryArchive&&) noexcept = default;
CategoryArchive& CategoryArchive::operator=(CategoryArchive&&) noexcept = default;
CategoryArchive::~CategoryArchive() = default;

const std::string& CategoryArchive::prefix() const { return state_->prefix; }

namespace {

VfsResult<CategoryArchive> open_source(std::unique_ptr<detail::ByteSource> source,
                                       std::string_view prefix) {
  auto reader = detail::ZipReader::open(std::move(source));
  if (!reader) return std::unexpected(zip_error(reader.error()));
  auto state = std::make_unique<ArchiveState>();
  state->prefix = std::string(prefix);
  state->exact_index.reserve(reader->entry_count());
  state->lower_index.reserve(reader->entry_count());
  // Entries are tried before the prefix test, so damage outside the prefix also fails the open.
  for (std::size_t i = 0; i < reader->entry_count(); ++i) {
    // One damaged local header makes the whole archive unusable.
    if (auto data = reader->open_entry(i); !data) return std::unexpected(zip_error(data.error()));
    std::string name = reader->entry(i).name;
    // Some zips store "script\a.txt"; the prefix test and the lookups expect slashes.
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto rest = strip_prefix_ignore_case(name, prefix);
    // Skips names outside the prefix, the prefix folder itself (nothing left) and subfolders such
    // as "script/sub/".
    if (!rest || rest->empty() || rest->back() == '/') continue;
    std::string rel(*rest);
    auto [it, inserted] = state->lower_index.try_emplace(ascii_lower(rel), rel);
    // Of names that differ only in case the smallest by bytes wins, whatever their order in the
    // zip: "A.txt" beats "a.txt".
    if (!inserted && rel < it->second) it->second = rel;
    // A name stored twice keeps its last entry: with copies at 3 and 7, index 7 stays.
    state->exact_index.insert_or_assign(rel, ArchiveEntry{rel, static_cast<std::uint64_t>(i)});
  }
  state->reader = std::make_unique<detail::ZipReader>(std::move(*reader));
  return ArchiveAccess::make(std::move(state));
}

}  // namespace

// The descriptor leaves `file` here even if opening then fails. `file_size` has to be the length
// of that same file.
VfsResult<CategoryArchive> open_category_zip(ArchiveFile file, std::uint64_t file_size,
                                             std::string_view prefix) {
  return open_source(detail::make_fd_source(file.release(), file_size), prefix);
}

VfsResult<CategoryArchive> open_category_zip_bytes(std::vector<std::uint8_t> bytes,
                                                   std::string_view prefix) {
  return open_source(detail::make_memory_source(std::move(bytes)), prefix);
}

// No prefix in the table begins another, so the order of the categories does not affect the
// result.
std::optional<ArchiveCategory> archive_slot_for_path(std::string_view path) {
  for (ArchiveCategory c : kArchiveCategories) {
    if (strip_prefix_ignore_case(path, archive_prefix(c))) return c;
  }
  return std::nullopt;
}

// `rel` is the name after the prefix. Exact spelling goes first: with "A.txt" and "a.txt" stored,
// "a.txt" finds itself and "A.TXT" falls back to "A.txt".
std::optional<ArchiveEntry> archive_index_lookup(const CategoryArchive& archive,
                                                 std::string_view rel) {
  const ArchiveState& state = ArchiveAccess::state(archive);
  const auto& exact = state.exact_index;
  if (!exact.empty()) {
    if (auto it = exact.find(std::string(rel)); it != exact.end()) return it->second;
  }
  const auto& lower = state.lower_index;
  const auto name = lower.find(ascii_lower(rel));
  if (name == lower.end()) return std::nullopt;
  if (auto it = exact.find(name->second); it != exact.end()) return it->second;
  return std::nullopt;
}

bool archive_contains(const CategoryArchive& archive, std::string_view path) {
  const auto rest = strip_prefix_ignore_case(path, archive.prefix());
  return rest && archive_index_lookup(archive, *rest).has_value();
}

std::vector<ArchiveEntry> archive_entries(const CategoryArchive& archive) {
  const ArchiveState& state = ArchiveAccess::state(archive);
  std::vector<ArchiveEntry> entries;
  entries.reserve(state.exact_index.size());
  for (const auto& [name, entry] : state.exact_index) entries.push_back(entry);
  // The hash map has no stable order; sorting by index restores the order of the zip.
  std::sort(entries.begin(), entries.end(),
            [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.index < b.index; });
  return entries;
}

VfsResult<std::vector<std::uint8_t>> read_zip_entry(const CategoryArchive& archive,
                                                    std::string_view path) {
  ArchiveState& state = ArchiveAccess::state(archive);
  const auto rest = strip_prefix_ignore_case(path, state.prefix);
  const auto entry = rest ? archive_index_lookup(archive, *rest) : std::nullopt;
  if (!entry) return std::unexpected(VfsError::not_found(std::string(path)));

  // The lookup above needs no lock, as the indices no longer change. From here one extraction runs
  // at a time per archive.
  std::lock_guard lock(state.mutex);
  detail::ZipReader& reader = *state.reader;
  const auto index = static_cast<std::size_t>(entry->index);
  const detail::ZipEntryInfo& info = reader.entry(index);
  if (info.encrypted()) return std::unexpected(VfsError::zip("Password required to decrypt file"));
  auto data = reader.open_entry(index);
  if (!data) return std::unexpected(zip_error(data.error()));
  // In the zip format 0 is stored and 8 is deflate.
  if (info.method != 0 && info.method != 8) {
    return std::unexpected(
        VfsError::zip("unsupported Zip archive: compression method not supported"));
  }
  // Refuses an entry by its declared size before extracting anything. One that declares too little
  // is stopped by the limit passed to read_entry.
  if (info.uncompressed_size > kMaxArchiveEntrySize) {
    return std::unexpected(VfsError::entry_too_large(entry->name, kMaxArchiveEntrySize));
  }
  // The declared size sizes the first buffer only up to 1 MiB; content past the limit is
  // refused without a buffer larger than the limit.
  auto bytes = reader.read_entry(index, *data, kInitialBufferLimit,
                                 static_cast<std::size_t>(kMaxArchiveEntrySize));
  if (!bytes) {
    const detail::ZipFailure& f = bytes.error();
    // The order matters: the size limit and system errors have their own error kinds, and what
    // remains is reported as a zip error.
    if (f.too_large) {
      return std::unexpected(VfsError::entry_too_large(entry->name, kMaxArchiveEntrySize));
    }
    if (f.code) return std::unexpected(VfsError::io_described(f.code, f.description));
    return std::unexpected(zip_error(f));
  }
  return std::move(*bytes);
}

// An empty optional means no such file was found; a file that exists but cannot be opened or
// parsed gives an error inside the optional.
std::optional<VfsResult<CategoryArchive>> open_novel_archive(const fs::path& novel_dir,
                                                             ArchiveCategory category) {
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
