#include "mirn/app/library.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mirn/base/utf8.hpp"
#include "mirn/vfs/paths.hpp"

namespace mirn::app {

namespace fs = std::filesystem;

namespace {

// The last component of `folder` when it is an ordinary name; trailing separators are not
// components.
std::string folder_name_of(const fs::path& folder) {
  std::string_view text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  if (text == "/") return {};
  const std::size_t slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  if (!base::is_valid_utf8(last)) return {};
  return std::string(last);
}

// The exact key first, else the last key equal to it ignoring ASCII case.
std::optional<std::string_view> lookup_key(const vfs::IniFile& ini, std::string_view key) {
  if (auto exact = vfs::ini_get(ini, key)) return exact;
  return vfs::ini_get_ignore_case(ini, key);
}

vfs::VfsError listing_error(int err, const fs::path& library) {
  return vfs::VfsError::io(std::error_code(err, std::generic_category()), library);
}

bool is_directory_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<fs::path> resolve_in_dir(const fs::path& folder, std::string_view name, bool want_dir,
                                       vfs::Within within) {
  if (want_dir) return vfs::safe_join(folder, name, within);
  auto normal = vfs::normalize_vfs_path(name);
  if (!normal) return std::nullopt;
  return vfs::resolve_case_insensitive(folder, *normal, false, nullptr, within);
}

std::expected<vfs::IniFile, vfs::VfsError> read_ini_file(const fs::path& file) {
  // The setting-file reader already refuses anything but a regular file of at most 1 MiB.
  return vfs::read_text_file(file);
}

std::expected<vfs::Preferences, vfs::VfsError> read_config_ini(const fs::path& file) {
  auto ini = read_ini_file(file);
  if (!ini) return std::unexpected(std::move(ini.error()));
  return vfs::preferences_from_ini(*ini);
}

std::optional<NovelImage> find_novel_image(const fs::path& folder, std::string_view base) {
  std::string name(base);
  name += ".png";
  if (auto png = resolve_in_dir(folder, name, false)) return NovelImage{std::move(*png), false};
  name.resize(base.size());
  name += ".dta";
  if (auto dta = resolve_in_dir(folder, name, false)) return NovelImage{std::move(*dta), true};
  return std::nullopt;
}

std::expected<NovelEntry, vfs::VfsError> read_novel_entry(const fs::path& folder) {
  // An info file that is not there, or not one the novel's folder holds, is never opened.
  const auto info = resolve_in_dir(folder, "info.txt", false);
  if (!info) {
    return std::unexpected(
        vfs::VfsError::io(std::error_code(ENOENT, std::system_category()), folder / "info.txt"));
  }
  auto ini = read_ini_file(*info);
  if (!ini) return std::unexpected(std::move(ini.error()));

  NovelEntry entry;
  entry.folder_name = folder_name_of(folder);
  entry.title = std::string(lookup_key(*ini, "title").value_or(kNamelessTitle));
  if (auto size = lookup_key(*ini, "fontsize")) {
    entry.font_size =
        static_cast<std::uint8_t>(std::clamp<std::int32_t>(vfs::ini_int(*size), 0, 255));
  }
  entry.icon = find_novel_image(folder, "icon");
  entry.thumbnail = find_novel_image(folder, "thumbnail");
  entry.path = folder;
  return entry;
}

std::expected<std::vector<NovelEntry>, vfs::VfsError> list_novels(const fs::path& library) {
  std::vector<NovelEntry> novels;
  struct stat st{};
  if (::stat(library.c_str(), &st) != 0) return novels;

  DIR* dir = ::opendir(library.c_str());
  if (dir == nullptr) return std::unexpected(listing_error(errno, library));
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};

  // A link leading out of the library, or back to it, is no novel of the library.
  const vfs::FolderBound bound(library, true);

  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(listing_error(errno, library));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;

    fs::path candidate = library / name;
    if (!is_directory_following_links(candidate)) continue;
    if (bound.place(candidate.native()) != vfs::FolderBound::Place::Inside) continue;
    if (!resolve_in_dir(candidate, "info.txt", false)) continue;
    if (auto entry = read_novel_entry(candidate)) novels.push_back(std::move(*entry));
  }

  // The path decides between folders whose names are not valid UTF-8 (empty folder_name), so a
  // plain sort gives one order whatever order the folder listing came in.
  std::sort(novels.begin(), novels.end(), [](const NovelEntry& a, const NovelEntry& b) {
    if (a.title != b.title) return a.title < b.title;
    if (a.folder_name != b.folder_name) return a.folder_name < b.folder_name;
    return a.path < b.path;
  });
  return novels;
}

NovelFolder find_novels(const fs::path& root) {
  for (const std::string_view marker :
       {"info.txt", "script/main.scr", "scripts/main.scr", "script.zip"}) {
    if (resolve_in_dir(root, marker, false)) return {FolderKind::SingleNovel, {}};
  }
  const auto library = resolve_in_dir(root, "novels", true);
  if (!library) return {};
  auto novels = list_novels(*library);
  if (!novels || novels->empty()) return {};
  return {FolderKind::Library, std::move(*novels)};
}

}  // namespace mirn::app
