#include "mirn/vfs/novel.hpp"

#include <array>

#include "mirn/vfs/atomic.hpp"
#include "mirn/vfs/regular_file.hpp"
#include "resolve_native.hpp"

namespace mirn::vfs {

namespace fs = std::filesystem;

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

// The file a normalised path names in the novel's own folder, through its listing cache.
std::optional<std::string> source_file(const Vfs& vfs, std::string_view p) {
  return detail::resolve_case_insensitive_native(
      vfs.source.base_dir, p, false, vfs.source.resolver_cache.get(), &vfs.source.bound);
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
};

FirstFound find_first(const Vfs& vfs, const std::string& p) {
  for (const RoutedPlace& place : routed_places(vfs, p)) {
    if (auto found =
            detail::resolve_case_insensitive_native(*place.dir, place.rel, false, nullptr, nullptr))
      return {std::move(found)};
  }
  if (auto found = source_file(vfs, p)) return {std::move(found)};
  if (auto alt = alternate_dir_path(p)) {
    if (auto found = source_file(vfs, *alt)) return {std::move(found)};
  }
  return {std::nullopt, archive_for(vfs, p)};
}

}  // namespace

VfsResult<std::optional<Bytes>> read_from_source(const Vfs& vfs, std::string_view p) {
  const auto found = source_file(vfs, p);
  if (!found) return std::optional<Bytes>();
  auto bytes = read_whole(*found);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<Bytes>(std::move(*bytes));
}

VfsResult<Bytes> vfs_read(const Vfs& vfs, std::string_view path) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return std::unexpected(normal.error());
  const std::string& p = *normal;
  const FirstFound found = find_first(vfs, p);
  if (found.file) return read_whole(*found.file);
  if (found.archive) return read_zip_entry(*found.archive, p);
  return std::unexpected(VfsError::not_found(p));
}

VfsResult<FileHead> vfs_read_head(const Vfs& vfs, std::string_view path, std::size_t max_bytes) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return std::unexpected(normal.error());
  const std::string& p = *normal;
  const FirstFound found = find_first(vfs, p);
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
  auto normal = normalize_vfs_path(path);
  if (!normal) return false;
  const FirstFound found = find_first(vfs, *normal);
  return found.file || found.archive != nullptr;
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
