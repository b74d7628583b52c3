// Novel paths: the rules every VFS path passes ("script/main.scr"), the alternate folder names,
// and case-insensitive lookup of a relative path under a folder, with a cache of folder
// listings so that novels made on case-insensitive file systems play on case-sensitive ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "mirn/vfs/error.hpp"

namespace mirn::vfs {

// The normal form of a VFS path: components joined by single '/', none empty, "." or "..",
// no leading '/', no drive prefix, no NUL, no backslash. Errors are always InvalidPath.
[[nodiscard]] VfsResult<std::string> normalize_vfs_path(std::string_view path);

// The same path under the alternate folder name ("background/" -> "cg/", "foreground/" ->
// "cgalt/", "script/" -> "scripts/", "sound/" -> "se/"; prefix matched ignoring ASCII case).
std::optional<std::string> alternate_dir_path(std::string_view path);

// The rest of `text` after `prefix` when `text` starts with it, ignoring ASCII case.
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text,
                                                         std::string_view prefix);

// Lower-cases 'A'..'Z' only; every other byte stays.
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Hashes std::string and std::string_view alike, so that lookups need not build a key string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// One folder's entries: ASCII-lower-cased name -> on-disk name (the smallest in byte order when
// several names fold together). Names that are not valid UTF-8 are left out.
using FolderListing = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Folder listings of one novel folder tree, keyed by the folder's path as lookup reaches it.
// Safe to share between threads; no lock is held while a folder is read.
class ResolverCache {
 public:
  ResolverCache() = default;
  ResolverCache(const ResolverCache&) = delete;
  ResolverCache& operator=(const ResolverCache&) = delete;

  // Under the read lock: when the listing of the folder `path` maps `key` to an on-disk name and
  // `path` joined with that name still exists (of any type), appends the name to `path` and
  // returns true; otherwise leaves `path` as it was and returns false.
  bool extend_if_cached(std::string& path, std::string_view key) const;
  // Stores (replaces) the listing of `folder`.
  void store(std::string_view folder, FolderListing listing);
  // Drops the listing of `folder`, so that the next miss there reads it again.
  void forget(const std::filesystem::path& folder);
  // Number of folders with a stored listing.
  std::size_t size() const;
  bool contains(const std::filesystem::path& folder) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, FolderListing, StringHash, std::equal_to<>> listings_;
};

// The existing regular file (want_dir false) or folder (want_dir true) that `rel` names under
// `base_dir`, ASCII letter case ignored; the spelling as written is tried first and costs one
// existence test. An empty `rel` means `base_dir` itself. Never fails; nothing found is none.
std::optional<std::filesystem::path> resolve_case_insensitive(const std::filesystem::path& base_dir,
                                                              std::string_view rel, bool want_dir,
                                                              ResolverCache* cache = nullptr);

// The existing folder that `rel` names under `base_dir` (trimmed; "", "." and "./" are the base
// itself), or none when it breaks the path rules or does not exist.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base_dir,
                                               std::string_view rel);

// safe_join(base_dir, "skin").
std::optional<std::filesystem::path> skin_subdir(const std::filesystem::path& base_dir);

// The folder of a named skin under base_dir/skins: the existing folder found ignoring case, else
// the plain join (which may not exist; callers test it). A name that is not one ordinary path
// component ("../x", "/abs", "a/b", "") finds no skin folder: the result is none.
std::optional<std::filesystem::path> resolve_skin_dir(const std::filesystem::path& base_dir,
                                                      std::string_view skin_name);

enum class SkinTextureKind : std::uint8_t { Png = 0, Dta = 1 };

// "{name}.png", else "{name}.dta" as a regular file under skin_dir, case ignored.
std::optional<std::pair<std::filesystem::path, SkinTextureKind>> find_skin_texture_file(
    const std::filesystem::path& skin_dir, std::string_view name);

}  // namespace mirn::vfs
