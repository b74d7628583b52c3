#include "mirn/vfs/novel.hpp"

#include <array>
#include <mutex>

#include "mirn/base/lru_cache.hpp"
#include "mirn/vfs/atomic.hpp"
#include "mirn/vfs/regular_file.hpp"
#include "regular_file_stamped.hpp"
#include "resolve_native.hpp"

namespace mirn::vfs {

namespace fs = std::filesystem;

struct SourceFileCache::Files {
  struct Kept {
    FileStamp stamp;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  };
  mutable std::mutex mutex;
  base::LruCache<std::string, Kept, StringHash, std::equal_to<>> lru{kMaxFiles, kMaxBytes};
};

SourceFileCache::SourceFileCache(std::chrono::nanoseconds settle)
    : settle_(settle), files_(std::make_unique<Files>()) {}

SourceFileCache::~SourceFileCache() = default;

std::optional<std::vector<std::uint8_t>> SourceFileCache::get(std::string_view path,
                                                              const FileStamp& stamp) const {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  {
    std::lock_guard lock(files_->mutex);
    const Files::Kept* kept = files_->lru.get(path);
    if (kept == nullptr || kept->stamp != stamp) return std::nullopt;
    bytes = kept->bytes;
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

void SourceFileCache::put(std::string_view path, const FileStamp& stamp,
                          std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxFileBytes || !detail::stamp_settled(stamp, settle_)) return;
  Files::Kept kept{stamp,
                   std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end())};
  Files::Kept dropped;  // what the new bytes replace is freed once the lock is released
  std::lock_guard lock(files_->mutex);
  if (Files::Kept* old = files_->lru.find(path)) dropped = std::move(*old);
  files_->lru.put(std::string(path), std::move(kept), bytes.size());
}

std::size_t SourceFileCache::size() const {
  std::lock_guard lock(files_->mutex);
  return files_->lru.size();
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kSavePrefix = "save/";
constexpr std::string_view kConfigName = "config.ini";

// Reads a file that resolution has just found to be a regular file whole; errors name the file.
VfsResult<Bytes> read_whole(const std::string& p) {
  return read_found_regular_file(p, static_cast<std::size_t>(kMaxNovelFileBytes), "file");
}

// The places outside the novel's folder, in order, for one normalised path: at most two.
struct RoutedPlace {
  const fs::path* dir;
  std::string_view rel;
};

struct RoutedPlaces {
  std::array<RoutedPlace, 2> places;
  std::size_t count = 0;
  void add(const fs::path& dir, std::string_view rel) { places[count++] = {&dir, rel}; }
  const RoutedPlace* begin() const { return places.data(); }
  const RoutedPlace* end() const { return places.data() + count; }
};

RoutedPlaces routed_places(const Vfs& vfs, std::string_view p) {
  RoutedPlaces places;
  const bool is_log = equals_ignore_ascii_case(p, kLogFileName);
  if (is_log && vfs.log_dir) places.add(*vfs.log_dir, p);
  if (vfs.save_dir) {
    if (auto rest = strip_prefix_ignore_case(p, kSavePrefix)) {
      places.add(*vfs.save_dir, *rest);
      places.add(*vfs.save_dir, p);
    } else if (is_log || equals_ignore_ascii_case(p, kConfigName)) {
      places.add(*vfs.save_dir, p);
    }
  }
  return places;
}

// The file a normalised path names in the novel's own folder, through its listing cache;
// `stamp` gets the found file's.
std::optional<std::string> source_file(const Vfs& vfs, std::string_view p, FolderChecks& checks,
                                       FileStamp& stamp) {
  return detail::resolve_case_insensitive_native(vfs.source.base_dir, p, false,
                                                 vfs.source.resolver_cache.get(), &vfs.source.bound,
                                                 &checks, &stamp);
}

// The bytes of a file found in the novel's folder with `stamp`: kept ones while the file still
// has the stamp they were read with, else read (and kept when they may be).
VfsResult<Bytes> read_source_file(const Vfs& vfs, const std::string& path, const FileStamp& stamp) {
  SourceFileCache& cache = *vfs.source.file_cache;
  if (auto kept = cache.get(path, stamp)) return std::move(*kept);
  FileStamp opened;
  auto bytes = detail::read_found_regular_file(path, static_cast<std::size_t>(kMaxNovelFileBytes),
                                               "file", &opened);
  // Bytes of a file other than the one the lookup saw are not kept under its stamp.
  if (bytes && opened == stamp) cache.put(path, opened, *bytes);
  return bytes;
}

const CategoryArchive* archive_for(const Vfs& vfs, std::string_view p) {
  const auto slot = archive_slot_for_path(p);
  if (!slot) return nullptr;
  const auto& archive = vfs.archives[static_cast<std::size_t>(*slot)];
  if (!archive || !archive_contains(*archive, p)) return nullptr;
  return &*archive;
}

// Where the first place that holds a normalised path has it: the found file, or the archive
// holding the entry; neither when no place holds it.
struct FirstFound {
  std::optional<std::string> file;
  const CategoryArchive* archive = nullptr;
  std::optional<FileStamp> source_stamp;  // a file found in the novel's folder: its stamp
};

FirstFound find_first(const Vfs& vfs, const std::string& p, FolderChecks& checks) {
  for (const RoutedPlace& place : routed_places(vfs, p)) {
    if (auto found =
            detail::resolve_case_insensitive_native(*place.dir, place.rel, false, nullptr, nullptr))
      return {std::move(found), nullptr, std::nullopt};
  }
  FileStamp stamp;
  if (auto found = source_file(vfs, p, checks, stamp)) return {std::move(found), nullptr, stamp};
  if (auto alt = alternate_dir_path(p)) {
    if (auto found = source_file(vfs, *alt, checks, stamp)) {
      return {std::move(found), nullptr, stamp};
    }
  }
  return {std::nullopt, archive_for(vfs, p), std::nullopt};
}

VfsResult<Bytes> read_first(const Vfs& vfs, std::string_view path, FolderChecks& checks) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return std::unexpected(normal.error());
  const std::string& p = *normal;
  const FirstFound found = find_first(vfs, p, checks);
  if (found.file) {
    if (found.source_stamp) return read_source_file(vfs, *found.file, *found.source_stamp);
    return read_whole(*found.file);
  }
  if (found.archive) return read_zip_entry(*found.archive, p);
  return std::unexpected(VfsError::not_found(p));
}

bool exists_first(const Vfs& vfs, std::string_view path, FolderChecks& checks) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return false;
  const FirstFound found = find_first(vfs, *normal, checks);
  return found.file || found.archive != nullptr;
}

}  // namespace

VfsResult<std::optional<Bytes>> read_from_source(const Vfs& vfs, std::string_view p) {
  FolderChecks checks;
  FileStamp stamp;
  const auto found = source_file(vfs, p, checks, stamp);
  if (!found) return std::optional<Bytes>();
  auto bytes = read_source_file(vfs, *found, stamp);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<Bytes>(std::move(*bytes));
}

VfsResult<Bytes> vfs_read(const Vfs& vfs, std::string_view path) {
  FolderChecks checks;
  return read_first(vfs, path, checks);
}

VfsResult<Bytes> VfsBatch::read(std::string_view path) { return read_first(vfs_, path, checks_); }

bool VfsBatch::exists(std::string_view path) { return exists_first(vfs_, path, checks_); }

VfsResult<FileHead> vfs_read_head(const Vfs& vfs, std::string_view path, std::size_t max_bytes) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return std::unexpected(normal.error());
  const std::string& p = *normal;
  FolderChecks checks;
  const FirstFound found = find_first(vfs, p, checks);
  if (found.file) return read_found_regular_file_head(*found.file, max_bytes);
  if (!found.archive) return std::unexpected(VfsError::not_found(p));
  // An archive entry is inflated whole, within the archive's own bounds, and cut.
  auto bytes = read_zip_entry(*found.archive, p);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  FileHead head;
  head.whole = bytes->size() <= max_bytes;
  if (!head.whole) bytes->resize(max_bytes);
  head.bytes = std::move(*bytes);
  return head;
}

bool vfs_exists(const Vfs& vfs, std::string_view path) {
  FolderChecks checks;
  return exists_first(vfs, path, checks);
}

VfsResult<void> vfs_write(const Vfs& vfs, std::string_view path,
                          std::span<const std::uint8_t> bytes) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return std::unexpected(normal.error());
  const std::string& p = *normal;
  if (vfs.save_dir) {
    const auto rest = strip_prefix_ignore_case(p, kSavePrefix);
    return atomic_write_file(*vfs.save_dir / (rest ? *rest : std::string_view(p)), bytes,
                             vfs.flushes.get());
  }
  // The parent folder's key is built along the same route as a lookup builds it.
  fs::path folder = vfs.source.base_dir;
  std::string_view rest(p);
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
    folder /= rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
  }
  auto written = atomic_write_file(folder / rest, bytes, vfs.flushes.get());
  if (!written) return written;
  vfs.source.resolver_cache->forget(folder);
  return {};
}

std::vector<std::string> loaded_archive_names(const Vfs& vfs) {
  std::vector<std::string> names;
  for (ArchiveCategory c : kArchiveCategories) {
    if (vfs.archives[static_cast<std::size_t>(c)]) names.emplace_back(archive_file_name(c));
  }
  return names;
}

}  // namespace mirn::vfs
