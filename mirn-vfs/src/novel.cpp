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

// One routed place: a found file is read and ends the search.
std::optional<VfsResult<Bytes>> read_routed(const fs::path& dir, std::string_view rel) {
  if (auto found = detail::resolve_case_insensitive_native(dir, rel, false, nullptr, nullptr))
    return read_whole(*found);
  return std::nullopt;
}

bool routed_exists(const fs::path& dir, std::string_view rel) {
  return detail::resolve_case_insensitive_native(dir, rel, false, nullptr, nullptr).has_value();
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

bool source_exists(const Vfs& vfs, std::string_view p) {
  return detail::resolve_case_insensitive_native(vfs.source.base_dir, p, false,
                                                 vfs.source.resolver_cache.get(), &vfs.source.bound)
      .has_value();
}

const CategoryArchive* archive_for(const Vfs& vfs, std::string_view p) {
  const auto slot = archive_slot_for_path(p);
  if (!slot) return nullptr;
  const auto& archive = vfs.archives[static_cast<std::size_t>(*slot)];
  if (!archive || !archive_contains(*archive, p)) return nullptr;
  return &*archive;
}

}  // namespace

VfsResult<std::optional<Bytes>> read_from_source(const Vfs& vfs, std::string_view p) {
  const auto found = detail::resolve_case_insensitive_native(
      vfs.source.base_dir, p, false, vfs.source.resolver_cache.get(), &vfs.source.bound);
  if (!found) return std::optional<Bytes>();
  auto bytes = read_whole(*found);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<Bytes>(std::move(*bytes));
}

VfsResult<Bytes> vfs_read(const Vfs& vfs, std::string_view path) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return std::unexpected(normal.error());
  const std::string& p = *normal;

  for (const RoutedPlace& place : routed_places(vfs, p)) {
    if (auto r = read_routed(*place.dir, place.rel)) return std::move(*r);
  }
  auto own = read_from_source(vfs, p);
  if (!own) return std::unexpected(own.error());
  if (*own) return std::move(**own);
  if (auto alt = alternate_dir_path(p)) {
    auto other = read_from_source(vfs, *alt);
    if (!other) return std::unexpected(other.error());
    if (*other) return std::move(**other);
  }
  if (const CategoryArchive* archive = archive_for(vfs, p)) return read_zip_entry(*archive, p);
  return std::unexpected(VfsError::not_found(p));
}

bool vfs_exists(const Vfs& vfs, std::string_view path) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return false;
  const std::string& p = *normal;
  for (const RoutedPlace& place : routed_places(vfs, p)) {
    if (routed_exists(*place.dir, place.rel)) return true;
  }
  if (source_exists(vfs, p)) return true;
  if (auto alt = alternate_dir_path(p); alt && source_exists(vfs, *alt)) return true;
  return archive_for(vfs, p) != nullptr;
}

VfsResult<void> vfs_write(const Vfs& vfs, std::string_view path,
                          std::span<const std::uint8_t> bytes) {
  auto normal = normalize_vfs_path(path);
  if (!normal) return std::unexpected(normal.error());
  const std::string& p = *normal;
  if (vfs.save_dir) {
    const auto rest = strip_prefix_ignore_case(p, kSavePrefix);
    return atomic_write_file(*vfs.save_dir / (rest ? *rest : std::string_view(p)), bytes);
  }
  // The parent folder's key is built along the same route as a lookup builds it.
  fs::path folder = vfs.source.base_dir;
  std::string_view rest(p);
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
    folder /= rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
  }
  auto written = atomic_write_file(folder / rest, bytes);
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
