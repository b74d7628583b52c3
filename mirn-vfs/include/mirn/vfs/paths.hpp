// Novel paths: the rules every VFS path passes ("script/main.scr"), the alternate folder names,
// and case-insensitive lookup of a relative path under a folder, with a cache of folder
// listings so that novels made on case-insensitive file systems play on case-sensitive ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// What tells one state of a file or folder from another without reading it. Any change to a
// file's bytes or a folder's entries moves its change time (which no one can set back), and a
// file replaced by another has another inode.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// How old a stamp's times must be, when the file is read, before the stamp is trusted to tell
// a later change: file systems keep times in coarse steps (two seconds on FAT), so a change
// made in the same step as the read can leave the stamp as it was.
inline constexpr std::chrono::nanoseconds kStampSettleTime = std::chrono::seconds(3);

// A folder's listing with the folder's stamp when it was read.
struct StampedListing {
  FolderListing names;
  FileStamp stamp;
  // The stamp had settled when the listing was read: while the folder shows the same stamp,
  // its entries are the same.
  bool settled = false;
};

// Folder listings of one novel folder tree, keyed by the folder's path as lookup reaches it.
// A listing answers a lookup only while its folder shows the stamp it was read with (one stat);
// otherwise the folder is read again. Safe to share between threads; no lock is held while a
// folder is read.
class ResolverCache {
 public:
  // `settle`: how old a folder's stamp must be for its listing to be trusted (tests shorten it).
  explicit ResolverCache(std::chrono::nanoseconds settle = kStampSettleTime) : settle_(settle) {}
  ResolverCache(const ResolverCache&) = delete;
  ResolverCache& operator=(const ResolverCache&) = delete;

  // The stored listing of `folder`; null when none is.
  std::shared_ptr<const StampedListing> find(std::string_view folder) const;
  // Stores (replaces) the listing of `folder`. Past kMaxFolders listings, one is dropped first.
  void store(std::string_view folder, std::shared_ptr<const StampedListing> listing);
  // Drops the listing of `folder`, so that the next miss there reads it again.
  void forget(const std::filesystem::path& folder);
  // Number of folders with a stored listing.
  std::size_t size() const;
  bool contains(const std::filesystem::path& folder) const;
  std::chrono::nanoseconds settle() const { return settle_; }

  static constexpr std::size_t kMaxFolders = 4096;

 private:
  std::chrono::nanoseconds settle_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const StampedListing>, StringHash,
                     std::equal_to<>>
      listings_;
};

// The folders that one lookup, or a batch of lookups made together, has checked against the
// disk, with what was found: each is checked once, so the batch sees the folders as they were at
// its first look. Not shared between threads.
class FolderChecks {
 public:
  enum class State : std::uint8_t { Unchecked, Listed, Missing };
  struct Found {
    State state = State::Unchecked;
    const StampedListing* listing = nullptr;  // when Listed
  };
  Found find(std::string_view folder) const;
  // Records a listing read or confirmed now; null: the folder could not be read.
  void add(std::string_view folder, std::shared_ptr<const StampedListing> listing);

 private:
  std::vector<std::pair<std::string, std::shared_ptr<const StampedListing>>> checked_;
};

// A folder whose names must stay inside it: a novel's folder, or a library's. A name found
// under it whose real path leaves the folder's real path through a symbolic link counts as
// absent, as if it were not there; links that stay inside work. Real paths are looked up only
// where a link is met: a name without links on its way costs one lstat per component below the
// folder, and a kept bound (one per novel file system) remembers the folders on the way that it
// has found inside, so a lookup there costs the one lstat of the name itself.
class FolderBound {
 public:
  // `kept`: the bound serves many lookups; the folder's real path is looked up at once and the
  // folders seen on the way are remembered.
  explicit FolderBound(std::filesystem::path folder, bool kept = false);
  FolderBound(FolderBound&&) noexcept;
  FolderBound& operator=(FolderBound&&) noexcept;
  ~FolderBound();

  const std::filesystem::path& folder() const { return folder_; }

  enum class Place : std::uint8_t { Outside, Itself, Inside };
  // Where `path`, an existing path found under the folder (the folder joined with more names),
  // lies by real path: outside the folder, the folder itself (a link back to it), or inside.
  Place place(std::string_view path) const;

  // Whether `path` (the folder joined with more names) is an existing regular file (want_dir
  // false) or folder that does not lie outside the folder. Takes the place of a stat that
  // follows links: a name that is no link costs one lstat.
  // `stamp`: when given and the answer is yes, the stamp of what the path names.
  bool holds(const std::string& path, bool want_dir, FileStamp* stamp = nullptr) const;

 private:
  struct SeenFolders;
  // Whether `path` spells the folder and then names, each before the last one a folder that
  // does not lie outside: a plain name, or a link whose real path is inside. Remembers those.
  bool parents_inside(std::string_view path) const;
  Place place_by_real_path(std::string_view path) const;

  std::filesystem::path folder_;
  std::string real_;                   // empty until looked up
  std::unique_ptr<SeenFolders> seen_;  // kept bounds only
};

// Which folder a lookup's result must lie inside: the lookup's own base folder (a novel's or a
// library's, the default), a folder that holds the base (a skin folder inside a novel), or none
// (the host's own folders, such as saves, logs or a skin folder it names, follow their links).
class Within {
 public:
  static Within base_folder() { return Within(Kind::Base, nullptr); }
  // `bound` must outlive the lookup.
  static Within folder(const FolderBound& bound) { return Within(Kind::Folder, &bound); }
  static Within anywhere() { return Within(Kind::Anywhere, nullptr); }
  bool is_base_folder() const { return kind_ == Kind::Base; }
  // The folder given to folder(); null otherwise.
  const FolderBound* given() const { return bound_; }

 private:
  enum class Kind : std::uint8_t { Base, Folder, Anywhere };
  Within(Kind kind, const FolderBound* bound) : kind_(kind), bound_(bound) {}
  Kind kind_;
  const FolderBound* bound_;
};

// The existing regular file (want_dir false) or folder (want_dir true) that `rel` names under
// `base_dir`, ASCII letter case ignored; the spelling as written is tried first and costs one
// existence test. An empty `rel` means `base_dir` itself. A result that leads out of `within`
// (by default `base_dir`) through a symbolic link is none. Never fails; nothing found is none.
std::optional<std::filesystem::path> resolve_case_insensitive(
    const std::filesystem::path& base_dir, std::string_view rel, bool want_dir,
    ResolverCache* cache = nullptr, Within within = Within::base_folder());

// The existing folder that `rel` names under `base_dir` (trimmed; "", "." and "./" are the base
// itself), or none when it breaks the path rules, does not exist or leads out of `within`.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base_dir,
                                               std::string_view rel,
                                               Within within = Within::base_folder());

// safe_join(base_dir, "skin").
std::optional<std::filesystem::path> skin_subdir(const std::filesystem::path& base_dir);

// The folder of a named skin under base_dir/skins: the existing folder found ignoring case, else
// the plain join (which does not exist; callers test it). A name that is not one ordinary path
// component ("../x", "/abs", "a/b", ""), or a skin folder that leads out of base_dir, finds no
// skin folder: the result is none.
std::optional<std::filesystem::path> resolve_skin_dir(const std::filesystem::path& base_dir,
                                                      std::string_view skin_name);

enum class SkinTextureKind : std::uint8_t { Png = 0, Dta = 1 };

// "{name}.png", else "{name}.dta" as a regular file under skin_dir, case ignored, inside
// `within`.
std::optional<std::pair<std::filesystem::path, SkinTextureKind>> find_skin_texture_file(
    const std::filesystem::path& skin_dir, std::string_view name,
    Within within = Within::base_folder());

}  // namespace mirn::vfs
