// The novel list of a library: one NovelEntry per novel folder (title and font size from its
// info.txt, where its icon and thumbnail live), the scan of a library's "novels" folder into a
// sorted list, whether a folder holds one novel or a library, and the case-insensitive lookup
// every novel-folder probe uses. Keeps no state; every function may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/session/novel_entry.hpp"
#include "mirn/vfs/error.hpp"
#include "mirn/vfs/ini.hpp"
#include "mirn/vfs/paths.hpp"
#include "mirn/vfs/preferences.hpp"

namespace mirn::app {

// The entry of one novel and where its list images live; the session keeps the entry of the
// novel it plays, so the types live there.
using session::NovelEntry;
using session::NovelImage;

// The title of a novel whose info.txt names none.
inline constexpr std::string_view kNamelessTitle = "nameless";

// An existing folder (want_dir) or regular file named by `name` inside `folder`, ASCII letter
// case ignored. The folder form trims blanks and takes "", "." and "./" as the folder itself.
// A name the path rules reject, nothing found, or a name leading out of `within` (by default
// `folder`, a novel's or a library's) through a symbolic link gives none.
std::optional<std::filesystem::path> resolve_in_dir(
    const std::filesystem::path& folder, std::string_view name, bool want_dir,
    vfs::Within within = vfs::Within::base_folder());

// A key=value file such as info.txt or config.ini, decoded (UTF-16 by byte-order mark, else
// UTF-8) and parsed. Only a regular file of at most 1 MiB is read: anything else (a FIFO, a
// device, a huge file) is an Io error with the path, as a failed read is.
std::expected<vfs::IniFile, vfs::VfsError> read_ini_file(const std::filesystem::path& file);

// config.ini read into Preferences; a read error is returned unchanged.
std::expected<vfs::Preferences, vfs::VfsError> read_config_ini(const std::filesystem::path& file);

// "{base}.png", else "{base}.dta" inside `folder`, case ignored.
std::optional<NovelImage> find_novel_image(const std::filesystem::path& folder,
                                           std::string_view base);

// The entry of one novel folder; fails when its info file cannot be read.
std::expected<NovelEntry, vfs::VfsError> read_novel_entry(const std::filesystem::path& folder);

// The novels of a library folder, sorted by title and then by folder name (UTF-8 bytes). Only
// sub-folders holding an info file count; a link leading out of the library, or back to it, is
// ignored. A missing library folder is an empty list; a folder that cannot be listed, or whose
// listing fails part way, is an Io error with the library path.
std::expected<std::vector<NovelEntry>, vfs::VfsError> list_novels(
    const std::filesystem::path& library);

// What a folder handed to the engine holds.
enum class FolderKind : std::uint8_t {
  None,         // no novel
  SingleNovel,  // info.txt, script/main.scr, scripts/main.scr or script.zip
  Library,      // none of those, and a "novels" folder whose list holds a novel
};

struct NovelFolder {
  FolderKind kind = FolderKind::None;
  std::vector<NovelEntry> novels;  // a library's list (list_novels); empty otherwise
};

// What `root` holds, each name looked up as resolve_in_dir does. A novels folder that cannot be
// listed holds no novel.
NovelFolder find_novels(const std::filesystem::path& root);

}  // namespace mirn::app
