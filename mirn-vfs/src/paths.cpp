#include "mirn/vfs/paths.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <mutex>
#include <vector>

#include "mirn/base/utf8.hpp"
#include "unicode_space.hpp"

namespace mirn::vfs {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Want { Any, File, Dir };

// One stat() that follows links; any failure counts as absence.
bool exists_as(const fs::path& p, Want want) {
  const std::string& s = p.native();
  if (s.empty() || s.find('\0') != std::string::npos) return false;
  struct stat st{};
  if (::stat(s.c_str(), &st) != 0) return false;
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

// Reads a folder into a listing; none when it cannot be opened.
std::optional<FolderListing> read_listing(const fs::path& folder) {
  const std::string& s = folder.native();
  if (s.find('\0') != std::string::npos) return std::nullopt;
  DIR* dir = ::opendir(s.empty() ? "." : s.c_str());
  if (dir == nullptr) return std::nullopt;
  FolderListing listing;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || !base::is_valid_utf8(name)) continue;
    std::string key = ascii_lower(name);
    auto [it, inserted] = listing.try_emplace(std::move(key), name);
    if (!inserted && name < it->second) it->second = std::string(name);
  }
  ::closedir(dir);
  return listing;
}

}  // namespace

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

std::optional<fs::path> ResolverCache::find_existing(const fs::path& folder,
                                                     const std::string& key) const {
  std::shared_lock lock(mutex_);
  const auto it = listings_.find(folder.native());
  if (it == listings_.end()) return std::nullopt;
  const auto hit = it->second.find(key);
  if (hit == it->second.end()) return std::nullopt;
  fs::path candidate = folder / hit->second;
  if (!exists_as(candidate, Want::Any)) return std::nullopt;
  return candidate;
}

void ResolverCache::store(const fs::path& folder, FolderListing listing) {
  std::unique_lock lock(mutex_);
  listings_.insert_or_assign(folder.native(), std::move(listing));
}

void ResolverCache::forget(const fs::path& folder) {
  std::unique_lock lock(mutex_);
  listings_.erase(folder.native());
}

std::size_t ResolverCache::size() const {
  std::shared_lock lock(mutex_);
  return listings_.size();
}

bool ResolverCache::contains(const fs::path& folder) const {
  std::shared_lock lock(mutex_);
  return listings_.contains(folder.native());
}

std::optional<fs::path> resolve_case_insensitive(const fs::path& base_dir, std::string_view rel,
                                                 bool want_dir, ResolverCache* cache) {
  const Want want = want_dir ? Want::Dir : Want::File;
  {
    fs::path direct = rel.empty() ? base_dir : base_dir / rel;
    if (exists_as(direct, want)) return direct;
  }
  fs::path current = base_dir;
  std::string_view rest = rel;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;

    fs::path as_written = current / part;
    if (exists_as(as_written, Want::Any)) {
      current = std::move(as_written);
      continue;
    }
    const std::string key = ascii_lower(part);
    if (cache != nullptr) {
      if (auto hit = cache->find_existing(current, key)) {
        current = std::move(*hit);
        continue;
      }
    }
    std::optional<FolderListing> listing = read_listing(current);
    if (!listing) return std::nullopt;
    std::optional<std::string> found;
    if (const auto it = listing->find(key); it != listing->end()) found = it->second;
    if (cache != nullptr) cache->store(current, std::move(*listing));
    if (!found) return std::nullopt;
    current /= *found;
  }
  if (exists_as(current, want)) return current;
  return std::nullopt;
}

std::optional<fs::path> safe_join(const fs::path& base_dir, std::string_view rel) {
  const std::string_view trimmed = detail::trim_unicode_space(rel);
  if (trimmed.empty() || trimmed == "." || trimmed == "./") {
    return resolve_case_insensitive(base_dir, "", true, nullptr);
  }
  auto normal = normalize_vfs_path(trimmed);
  if (!normal) return std::nullopt;
  return resolve_case_insensitive(base_dir, *normal, true, nullptr);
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
  return base_dir / "skins" / *normal;
}

std::optional<std::pair<fs::path, SkinTextureKind>> find_skin_texture_file(const fs::path& skin_dir,
                                                                           std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, SkinTextureKind>, 2> kKinds = {{
      {".png", SkinTextureKind::Png},
      {".dta", SkinTextureKind::Dta},
  }};
  for (const auto& [ext, kind] : kKinds) {
    auto normal = normalize_vfs_path(fmt::format("{}{}", name, ext));
    if (!normal) continue;
    if (auto found = resolve_case_insensitive(skin_dir, *normal, false, nullptr)) {
      return std::pair{std::move(*found), kind};
    }
  }
  return std::nullopt;
}

}  // namespace mirn::vfs
