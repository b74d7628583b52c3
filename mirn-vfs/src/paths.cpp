#include "mirn/vfs/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"
#include "resolve_native.hpp"

namespace mirn::vfs {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Want { Any, File, Dir };

bool is_wanted(const struct stat& st, Want want) {
  switch (want) {
    case Want::Any:
      return true;
    case Want::File:
      return S_ISREG(st.st_mode);
    case Want::Dir:
      return S_ISDIR(st.st_mode);
  }
  return false;
}

// One stat() that follows links; any failure counts as absence. `stamp`: filled when found.
bool exists_as(const std::string& path, Want want, FileStamp* stamp = nullptr) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !is_wanted(st, want)) return false;
  if (stamp != nullptr) *stamp = detail::stamp_of(st);
  return true;
}

// Appends a relative name the way std::filesystem::path's operator/= does, so that cache keys
// match the folder paths that vfs_write builds with it.
void append_component(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

void assign_ascii_lower(std::string& out, std::string_view text) {
  out.assign(text);
  for (char& c : out) c = lower_ascii(c);
}

// Reads a folder into a listing; none when it cannot be opened. The entries come straight from
// the getdents64 system call into a per-thread buffer: no directory stream to allocate. With
// `settle`, the folder's stamp is taken before its entries are read, so that an entry added
// while they are read moves the stamp away from the one kept.
std::optional<StampedListing> read_listing(const std::string& folder,
                                           std::optional<std::chrono::nanoseconds> settle) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  int fd = -1;
  do {
    fd = ::open(folder.empty() ? "." : folder.c_str(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  StampedListing stamped;
  if (settle) {
    struct stat st{};
    if (::fstat(fd, &st) == 0) {
      stamped.stamp = detail::stamp_of(st);
      stamped.settled = detail::stamp_settled(stamped.stamp, *settle);
    }
  }
  alignas(alignof(struct dirent64)) thread_local std::array<char, 32768> buffer;
  FolderListing& listing = stamped.names;
  std::string key;
  while (true) {
    // Through syscall(): not every C library of the platforms we run on declares getdents64.
    const auto got =
        static_cast<ssize_t>(::syscall(SYS_getdents64, fd, buffer.data(), buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end, or an error: keep what was read, as readdir would
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == ".." || !base::is_valid_utf8(name)) continue;
      assign_ascii_lower(key, name);
      auto [it, inserted] = listing.try_emplace(key, name);
      if (!inserted && name < it->second) it->second.assign(name);
    }
  }
  ::close(fd);
  return stamped;
}

// Where `inner` lies against `outer` (both canonical): inside when all of outer's components
// begin inner's and inner has more, the folder itself when it has no more.
FolderBound::Place place_of(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // A trailing separator of `outer` shows as an empty last component.
    if (o->empty() && std::next(o) == outer.end()) break;
    if (i == inner.end() || *i != *o) return FolderBound::Place::Outside;
  }
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return FolderBound::Place::Inside;
  }
  return FolderBound::Place::Itself;
}

// Calls `lookup` with the bound of a lookup under `base_dir`: a bound made here for the base
// folder itself, the given one, or none.
template <typename Lookup>
auto with_bound(const fs::path& base_dir, Within within, Lookup lookup) {
  if (within.is_base_folder()) {
    const FolderBound bound(base_dir);
    return lookup(&bound);
  }
  return lookup(within.given());
}

}  // namespace

// The folders of a kept bound found inside it, by path.
struct FolderBound::SeenFolders {
  mutable std::shared_mutex mutex;
  std::unordered_set<std::string, StringHash, std::equal_to<>> paths;
};

FolderBound::FolderBound(fs::path folder, bool kept) : folder_(std::move(folder)) {
  if (!kept) return;
  seen_ = std::make_unique<SeenFolders>();
  std::error_code ec;
  const fs::path real = fs::canonical(folder_, ec);
  if (!ec) real_ = real.native();
}

FolderBound::FolderBound(FolderBound&&) noexcept = default;
FolderBound& FolderBound::operator=(FolderBound&&) noexcept = default;
FolderBound::~FolderBound() = default;

bool FolderBound::parents_inside(std::string_view path) const {
  std::string_view folder = folder_.native();
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (path.size() <= folder.size() || !path.starts_with(folder) ||
      (path[folder.size()] != '/' && folder != "/")) {
    return false;
  }
  std::string prefix(folder);
  bool named = false;
  for (std::string_view rest = path.substr(folder.size()); !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;
    if (part == "." || part == "..") return false;
    named = true;
    if (rest.find_first_not_of('/') == std::string_view::npos) break;  // the last name
    append_component(prefix, part);
    if (seen_) {
      std::shared_lock lock(seen_->mutex);
      if (seen_->paths.contains(std::string_view(prefix))) continue;
    }
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && place_by_real_path(prefix) == Place::Outside) return false;
    if (seen_) {
      std::unique_lock lock(seen_->mutex);
      seen_->paths.insert(prefix);
    }
  }
  return named;
}

FolderBound::Place FolderBound::place_by_real_path(std::string_view path) const {
  std::error_code ec;
  const fs::path real_folder = real_.empty() ? fs::canonical(folder_, ec) : fs::path(real_);
  if (ec) return Place::Outside;
  const fs::path real_path = fs::canonical(fs::path(path), ec);
  return ec ? Place::Outside : place_of(real_path, real_folder);
}

FolderBound::Place FolderBound::place(std::string_view path) const {
  if (!parents_inside(path)) return place_by_real_path(path);
  // The folders on the way are inside: a last name that is no link is too.
  struct stat st{};
  const std::string whole(path);
  if (::lstat(whole.c_str(), &st) != 0) return Place::Outside;
  return S_ISLNK(st.st_mode) ? place_by_real_path(path) : Place::Inside;
}

bool FolderBound::holds(const std::string& path, bool want_dir, FileStamp* stamp) const {
  const Want want = want_dir ? Want::Dir : Want::File;
  if (path == folder_.native()) return exists_as(path, want, stamp);
  struct stat st{};
  if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0) return false;
  const bool link = S_ISLNK(st.st_mode);
  FileStamp found;
  if (link) {
    if (!exists_as(path, want, &found)) return false;
  } else {
    if (!is_wanted(st, want)) return false;
    found = detail::stamp_of(st);
  }
  const bool inside = (!link && parents_inside(path)) || place_by_real_path(path) != Place::Outside;
  if (inside && stamp != nullptr) *stamp = found;
  return inside;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::expected<std::string, VfsError> normalize_vfs_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(VfsError::invalid_path("path contains NUL byte"));
  }
  std::string copy(path);
  for (char& c : copy) {
    if (c == '\\') c = '/';
  }
  if (!copy.empty()) {
    if (copy[0] == '/') {
      return std::unexpected(
          VfsError::invalid_path(fmt::format("absolute path not allowed: '{}'", path)));
    }
    if (copy.size() >= 2 && is_ascii_letter(copy[0]) && copy[1] == ':') {
      return std::unexpected(
          VfsError::invalid_path(fmt::format("drive-prefixed path not allowed: '{}'", path)));
    }
  }
  std::string out;
  out.reserve(copy.size());
  std::string_view rest(copy);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      return std::unexpected(
          VfsError::invalid_path(fmt::format("path traversal ('..') not allowed: '{}'", path)));
    }
    if (!part.empty() && part != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (out.empty()) {
    return std::unexpected(VfsError::invalid_path(fmt::format("empty path: '{}'", path)));
  }
  return out;
}

std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text,
                                                         std::string_view prefix) {
  if (text.size() < prefix.size()) return std::nullopt;
  if (!equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

std::optional<std::string> alternate_dir_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAlternates = {{
      {"background/", "cg/"},
      {"foreground/", "cgalt/"},
      {"script/", "scripts/"},
      {"sound/", "se/"},
  }};
  for (const auto& [prefix, replacement] : kAlternates) {
    if (auto rest = strip_prefix_ignore_case(path, prefix)) {
      std::string out(replacement);
      out.append(*rest);
      return out;
    }
  }
  return std::nullopt;
}

std::shared_ptr<const StampedListing> ResolverCache::find(std::string_view folder) const {
  std::shared_lock lock(mutex_);
  const auto it = listings_.find(folder);
  return it == listings_.end() ? nullptr : it->second;
}

void ResolverCache::store(std::string_view folder, std::shared_ptr<const StampedListing> listing) {
  std::shared_ptr<const StampedListing> dropped;  // freed once the lock is released
  std::unique_lock lock(mutex_);
  if (const auto it = listings_.find(folder); it != listings_.end()) {
    dropped = std::exchange(it->second, std::move(listing));
    return;
  }
  if (listings_.size() >= kMaxFolders) {
    // Any one: a novel with this many folders reads the dropped one again when it needs it.
    const auto first = listings_.begin();
    dropped = std::move(first->second);
    listings_.erase(first);
  }
  listings_.emplace(std::string(folder), std::move(listing));
}

void ResolverCache::forget(const fs::path& folder) {
  std::shared_ptr<const StampedListing> dropped;
  std::unique_lock lock(mutex_);
  if (const auto it = listings_.find(std::string_view(folder.native())); it != listings_.end()) {
    dropped = std::move(it->second);
    listings_.erase(it);
  }
}

std::size_t ResolverCache::size() const {
  std::shared_lock lock(mutex_);
  return listings_.size();
}

bool ResolverCache::contains(const fs::path& folder) const {
  std::shared_lock lock(mutex_);
  return listings_.contains(std::string_view(folder.native()));
}

FolderChecks::Found FolderChecks::find(std::string_view folder) const {
  for (const auto& [path, listing] : checked_) {
    if (path == folder) return {listing ? State::Listed : State::Missing, listing.get()};
  }
  return {};
}

void FolderChecks::add(std::string_view folder, std::shared_ptr<const StampedListing> listing) {
  for (auto& [path, kept] : checked_) {
    if (path == folder) {
      kept = std::move(listing);
      return;
    }
  }
  checked_.emplace_back(std::string(folder), std::move(listing));
}

FileStamp detail::stamp_of(const struct stat& st) {
  const auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(t.tv_nsec);
  };
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), ns(st.st_mtim),
          ns(st.st_ctim)};
}

bool detail::stamp_settled(const FileStamp& stamp, std::chrono::nanoseconds settle) {
  struct timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t before = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 +
                              static_cast<std::int64_t>(now.tv_nsec) -
                              static_cast<std::int64_t>(settle.count());
  return stamp.ctime_ns < before && stamp.mtime_ns < before;
}

namespace {

// Reads the listing of `folder` now, keeps it in the cache (when there is one) and in `checks`.
FolderChecks::Found read_checked_listing(const std::string& folder, ResolverCache* cache,
                                         FolderChecks& checks) {
  std::optional<StampedListing> read =
      read_listing(folder, cache != nullptr ? std::optional(cache->settle()) : std::nullopt);
  if (!read) {
    checks.add(folder, nullptr);
    return {FolderChecks::State::Missing, nullptr};
  }
  auto listing = std::make_shared<const StampedListing>(std::move(*read));
  const StampedListing* kept = listing.get();
  if (cache != nullptr) cache->store(folder, listing);
  checks.add(folder, std::move(listing));
  return {FolderChecks::State::Listed, kept};
}

// The listing of `folder` as `checks` knows it, else as the cache has it while the folder still
// shows its stamp (one stat, remembered in `checks`); one read anew when the folder has changed
// since; Unchecked when no trusted listing was kept.
FolderChecks::Found checked_listing(const std::string& folder, ResolverCache* cache,
                                    FolderChecks& checks) {
  if (const auto known = checks.find(folder); known.state != FolderChecks::State::Unchecked) {
    return known;
  }
  if (cache == nullptr) return {};
  std::shared_ptr<const StampedListing> stored = cache->find(folder);
  if (!stored || !stored->settled) return {};
  FileStamp now;
  if (!exists_as(folder, Want::Dir, &now)) {
    checks.add(folder, nullptr);
    return {FolderChecks::State::Missing, nullptr};
  }
  // Read anew at once: left stale, the listing would cost this stat on every later lookup.
  if (now != stored->stamp) return read_checked_listing(folder, cache, checks);
  const StampedListing* listing = stored.get();
  checks.add(folder, std::move(stored));
  return {FolderChecks::State::Listed, listing};
}

}  // namespace

std::optional<std::string> detail::resolve_case_insensitive_native(
    const fs::path& base_dir, std::string_view rel, bool want_dir, ResolverCache* cache,
    const FolderBound* bound, FolderChecks* checks, FileStamp* stamp) {
  const Want want = want_dir ? Want::Dir : Want::File;
  // With a bound, its test takes the place of the existence test: what is found must not lie
  // outside it.
  const auto found_as_wanted = [&](const std::string& path) {
    return bound != nullptr ? bound->holds(path, want_dir, stamp) : exists_as(path, want, stamp);
  };
  FolderChecks own_checks;
  if (checks == nullptr) checks = &own_checks;
  // Paths are built as plain strings: a std::filesystem::path would split every join into
  // components, and only the result needs to be one.
  std::string current = base_dir.native();
  // The spelling as written costs one existence test; once the batch has checked the base
  // folder, its listings answer with none.
  if (rel.empty()) {
    if (found_as_wanted(current)) return current;
  } else if (rel.front() == '/') {
    if (found_as_wanted(std::string(rel))) return std::string(rel);  // as operator/ does
  } else if (checks->find(current).state == FolderChecks::State::Unchecked) {
    std::string direct;
    direct.reserve(current.size() + 1 + rel.size());
    direct = current;
    append_component(direct, rel);
    if (found_as_wanted(direct)) return direct;
  }
  std::string key;
  std::string_view rest = rel;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;

    assign_ascii_lower(key, part);
    const std::size_t folder_size = current.size();
    const FolderChecks::Found known = checked_listing(current, cache, *checks);
    if (known.state == FolderChecks::State::Missing) return std::nullopt;
    if (known.state == FolderChecks::State::Listed) {
      // The listing is the folder as it is: a name it lacks is not there, unless the name is
      // one that listings leave out.
      const auto it = known.listing->names.find(std::string_view(key));
      const bool listed_as_written = it != known.listing->names.end() && it->second == part;
      append_component(current, part);
      if (listed_as_written) continue;
      if (it == known.listing->names.end() && base::is_valid_utf8(part)) return std::nullopt;
      if (exists_as(current, Want::Any)) continue;
      current.resize(folder_size);
      if (it == known.listing->names.end()) return std::nullopt;
      append_component(current, it->second);
      continue;
    }

    append_component(current, part);
    if (exists_as(current, Want::Any)) continue;
    current.resize(folder_size);

    const FolderChecks::Found read = read_checked_listing(current, cache, *checks);
    if (read.state != FolderChecks::State::Listed) return std::nullopt;
    const auto it = read.listing->names.find(std::string_view(key));
    if (it == read.listing->names.end()) return std::nullopt;
    append_component(current, it->second);
  }
  if (found_as_wanted(current)) return current;
  return std::nullopt;
}

std::optional<fs::path> resolve_case_insensitive(const fs::path& base_dir, std::string_view rel,
                                                 bool want_dir, ResolverCache* cache,
                                                 Within within) {
  auto found = with_bound(base_dir, within, [&](const FolderBound* bound) {
    return detail::resolve_case_insensitive_native(base_dir, rel, want_dir, cache, bound);
  });
  if (!found) return std::nullopt;
  return fs::path(std::move(*found));
}

std::optional<fs::path> safe_join(const fs::path& base_dir, std::string_view rel, Within within) {
  const std::string_view trimmed = base::trim_unicode_white_space(rel);
  if (trimmed.empty() || trimmed == "." || trimmed == "./") {
    return resolve_case_insensitive(base_dir, "", true, nullptr, within);
  }
  auto normal = normalize_vfs_path(trimmed);
  if (!normal) return std::nullopt;
  return resolve_case_insensitive(base_dir, *normal, true, nullptr, within);
}

std::optional<fs::path> skin_subdir(const fs::path& base_dir) {
  return safe_join(base_dir, "skin");
}

std::optional<fs::path> resolve_skin_dir(const fs::path& base_dir, std::string_view skin_name) {
  // The name comes from config.ini or the host: only one plain component may be joined, so that
  // "../x" cannot leave the skins folder and "/abs" cannot replace it.
  auto normal = normalize_vfs_path(skin_name);
  if (!normal || *normal != skin_name || normal->find('/') != std::string::npos) {
    return std::nullopt;
  }
  if (auto found = safe_join(base_dir, fmt::format("skins/{}", skin_name))) return found;
  // The plain join names a folder that is not there; one that is there was refused above
  // because it leads out of base_dir.
  fs::path plain = base_dir / "skins" / *normal;
  if (exists_as(plain.native(), Want::Dir)) return std::nullopt;
  return plain;
}

std::optional<std::pair<fs::path, SkinTextureKind>> find_skin_texture_file(const fs::path& skin_dir,
                                                                           std::string_view name,
                                                                           Within within) {
  static constexpr std::array<std::pair<std::string_view, SkinTextureKind>, 2> kKinds = {{
      {".png", SkinTextureKind::Png},
      {".dta", SkinTextureKind::Dta},
  }};
  for (const auto& [ext, kind] : kKinds) {
    auto normal = normalize_vfs_path(fmt::format("{}{}", name, ext));
    if (!normal) continue;
    if (auto found = resolve_case_insensitive(skin_dir, *normal, false, nullptr, within)) {
      return std::pair{std::move(*found), kind};
    }
  }
  return std::nullopt;
}

}  // namespace mirn::vfs
