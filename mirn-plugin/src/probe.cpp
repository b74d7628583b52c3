/*
 * Examines a folder the host points at and reports as JSON whether it holds a playable novel or a
 * library of several. The C entry checks the path, has the folder classified, then either
 * summarises the library from its first novel or gathers a single novel's scripts from its folder
 * and script archive. Results travel as a code, an optional report and an optional message; the
 * entry turns the message into the thread's last error and copies the report out only for code 1.
 * Nothing is kept between calls apart from that error.
 */
#include "mirn/plugin/probe.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "json_text.hpp"
#include "mirn/app/library.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/plugin/last_error.hpp"
#include "mirn/vfs/archive.hpp"
#include "mirn/vfs/paths.hpp"
#include "path_text.hpp"

namespace mirn::plugin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The frame size a probe reports: the stacked layout's.
constexpr base::FrameSize kReportedFrame = base::layout_frame_size(base::LayoutMode::Stacked);

// The last argument of resolve_in_dir selects what is looked for: false a file, true a folder.
bool has_file(const fs::path& root, std::string_view name) {
  return app::resolve_in_dir(root, name, false).has_value();
}

bool has_dir(const fs::path& root, std::string_view name) {
  return app::resolve_in_dir(root, name, true).has_value();
}

bool is_folder_following_links(const fs::path& path) {
  // stat follows symbolic links where lstat would not, so a link to a folder counts as one. A
  // dangling link or an unreadable path makes it fail and gives false.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

json archive_list(const fs::path& root) {
  json names = json::array();
  // In the categories' order: background, foreground, script, sound.
  for (const vfs::ArchiveCategory category : vfs::kArchiveCategories) {
    const std::string_view name = vfs::archive_file_name(category);
    if (has_file(root, name)) names.push_back(name);
  }
  return names;
}

// Adds "{word}/{name}" for every regular file of `folder` whose extension is "scr" (ASCII case
// ignored) and that does not lead out of the novel's folder `root`. Sub-folders are not
// entered; a listing that fails part way keeps what it found.
void add_folder_scripts(const fs::path& root, const fs::path& folder, std::string_view word,
                        std::set<std::string>& scripts) {
  // Links are followed when testing for a regular file, so a link in the folder could point
  // elsewhere; the bound is what keeps such files out of the list.
  const vfs::FolderBound bound(root);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Closes the listing on every way out, including an exception from formatting or inserting a
  // name.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // Names end up in the JSON report, which must be UTF-8. The tests on the name come before
    // those that touch the disk, so unrelated files cost little.
    if (!base::is_valid_utf8(name)) continue;
    const auto ext = detail::file_extension(name);
    if (!ext || !vfs::equals_ignore_ascii_case(*ext, "scr")) continue;
    const fs::path file = folder / name;
    if (!is_file_following_links(file)) continue;
    if (bound.place(file.native()) != vfs::FolderBound::Place::Inside) continue;
    // The name keeps its case on disk, so Intro.SCR in the folder becomes script/Intro.SCR.
    scripts.insert(fmt::format("{}/{}", word, name));
  }
}

// Adds "script/{entry}" for every entry of the script archive whose name ends in ".scr" (ASCII
// case ignored); an archive that cannot be opened or read is the storage error.
std::optional<vfs::VfsError> add_archive_scripts(const fs::path& zip,
                                                 std::set<std::string>& scripts) {
  auto file = vfs::ArchiveFile::open(zip);
  if (!file) return file.error();
  auto size = file->length();
  if (!size) return size.error();
  auto archive = vfs::open_category_zip(std::move(*file), *size, "script/");
  if (!archive) return archive.error();
  for (const vfs::ArchiveEntry& entry : vfs::archive_entries(*archive)) {
    // The set merges names: script/main.scr found both loose and in the archive is listed and
    // counted once.
    if (vfs::ascii_lower(entry.name).ends_with(".scr")) scripts.insert("script/" + entry.name);
  }
  return std::nullopt;
}

// Needs at least one novel, as the first one supplies the title, font size and images for the
// whole library. The script count here is the number of novels, and the archive flags are fixed at
// false.
ProbeResult probe_library(const fs::path& root, const std::vector<app::NovelEntry>& novels) {
  ProbeResult result;
  const app::NovelEntry& first = novels.front();
  json report = json::object();
  report["archives"] = archive_list(root);
  report["entry_script"] = "script/main.scr";
  report["font_size"] = first.font_size;
  report["has_bg_zip"] = false;
  report["has_custom_font"] = has_file(root, "_default.ttf");
  report["has_custom_skin"] = has_dir(root, "skins");
  report["has_fg_zip"] = false;
  report["has_icon"] = first.icon.has_value();
  report["has_script_zip"] = false;
  report["has_sound_zip"] = false;
  report["has_thumbnail"] = first.thumbnail.has_value();
  report["height"] = kReportedFrame.height;
  report["multi_novel"] = true;
  report["novel_count"] = novels.size();
  report["script_count"] = novels.size();
  report["title"] = first.title;
  report["valid"] = true;
  report["warnings"] = json::array();
  report["width"] = kReportedFrame.width;
  result.report = std::move(report);
  result.code = 1;
  return result;
}

// The category archives a single novel holds.
struct Markers {
  bool script_zip = false;
  bool background_zip = false;
  bool foreground_zip = false;
  bool sound_zip = false;
};

ProbeResult probe_single_novel(std::string_view root_text, const fs::path& root,
                               const Markers& markers) {
  ProbeResult result;

  std::set<std::string> scripts;
  // The folder "scripts" is tried only where "script" does not exist; an empty "script" folder
  // still hides it.
  if (auto folder = app::resolve_in_dir(root, "script", true)) {
    add_folder_scripts(root, *folder, "script", scripts);
  } else if (auto alternate = app::resolve_in_dir(root, "scripts", true)) {
    add_folder_scripts(root, *alternate, "scripts", scripts);
  }
  if (markers.script_zip) {
    // Looked up again: the archive is opened by the name found on disk.
    const std::string_view name = vfs::archive_file_name(vfs::ArchiveCategory::Script);
    // If the archive has gone since the marker was set, the plain name is used, and opening it
    // then fails with a proper storage error.
    const auto zip = app::resolve_in_dir(root, name, false).value_or(root / name);
    // A broken archive fails the whole probe, even when loose scripts were already found.
    if (auto error = add_archive_scripts(zip, scripts)) {
      result.code = -1;
      result.message = fmt::format(fmt::runtime(kCorruptScriptZipFormat), error->message());
      return result;
    }
  }
  if (scripts.empty()) {
    result.code = -1;
    result.message = std::string(kNoScripts);
    return result;
  }

  json warnings = json::array();
  // Points into the set, which is not changed after this, so the pointer stays good until the
  // report is built.
  const std::string* entry_script = nullptr;
  // The set runs in byte order and "/" sorts before "s", so a main script under script/ is met
  // before one under scripts/.
  for (const std::string& name : scripts) {
    if (vfs::equals_ignore_ascii_case(name, "script/main.scr") ||
        vfs::equals_ignore_ascii_case(name, "scripts/main.scr")) {
      entry_script = &name;
      break;
    }
  }
  if (entry_script == nullptr) {
    // With no main script the first in order stands in: script/a.scr and script/b.scr give
    // script/a.scr plus a warning. The set is known not to be empty here.
    entry_script = &*scripts.begin();
    warnings.push_back(kMissingMainScriptWarning);
  }

  std::string title;
  std::uint8_t font_size = 0;
  std::optional<app::NovelImage> icon;
  std::optional<app::NovelImage> thumbnail;
  if (auto entry = app::read_novel_entry(root)) {
    title = std::move(entry->title);
    font_size = entry->font_size;
    icon = std::move(entry->icon);
    thumbnail = std::move(entry->thumbnail);
  } else {
    // A novel without readable details is still valid. The title comes from the folder's path, the
    // images are looked up directly, and the font size stays 0.
    warnings.push_back(kMissingInfoWarning);
    title = std::string(detail::last_ordinary_component(root_text).value_or(kFallbackNovelTitle));
    icon = app::find_novel_image(root, "icon");
    thumbnail = app::find_novel_image(root, "thumbnail");
  }

  json report = json::object();
  report["archives"] = archive_list(root);
  report["entry_script"] = *entry_script;
  report["font_size"] = font_size;
  report["has_bg_zip"] = markers.background_zip;
  report["has_custom_font"] = has_file(root, "default.ttf") || has_file(root, "skin/font.ttf");
  report["has_custom_skin"] = has_dir(root, "skin");
  report["has_fg_zip"] = markers.foreground_zip;
  report["has_icon"] = icon.has_value();
  report["has_script_zip"] = markers.script_zip;
  report["has_sound_zip"] = markers.sound_zip;
  report["has_thumbnail"] = thumbnail.has_value();
  report["height"] = kReportedFrame.height;
  report["multi_novel"] = false;
  report["script_count"] = scripts.size();
  report["title"] = std::move(title);
  report["valid"] = true;
  report["warnings"] = std::move(warnings);
  report["width"] = kReportedFrame.width;
  result.report = std::move(report);
  result.code = 1;
  return result;
}

}  // namespace

// A missing folder gives a message with the result's default code; a folder with neither novel nor
// library gives the default result without a message. A report exists only for the two recognised
// kinds.
ProbeResult probe_novel_dir(std::string_view root_text) {
  const fs::path root(root_text);
  if (!is_folder_following_links(root)) {
    ProbeResult result;
    result.message = fmt::format(fmt::runtime(kDirectoryMissingFormat), root_text);
    return result;
  }

  const app::NovelFolder folder = app::find_novels(root);
  switch (folder.kind) {
    case app::FolderKind::SingleNovel: {
      // Just notes which archives exist; none is opened until probe_single_novel reads the script
      // one.
      const auto has_archive = [&root](vfs::ArchiveCategory category) {
        return has_file(root, vfs::archive_file_name(category));
      };
      Markers markers;
      markers.script_zip = has_archive(vfs::ArchiveCategory::Script);
      markers.background_zip = has_archive(vfs::ArchiveCategory::Background);
      markers.foreground_zip = has_archive(vfs::ArchiveCategory::Foreground);
      markers.sound_zip = has_archive(vfs::ArchiveCategory::Sound);
      return probe_single_novel(root_text, root, markers);
    }
    case app::FolderKind::Library:
      return probe_library(root, folder.novels);
    case app::FolderKind::None:
      break;
  }
  return {};
}

}  // namespace mirn::plugin

extern "C" std::int32_t tlmirn_probe_game(const char* game_root, char* out,
                                          std::size_t cap) noexcept {
  using namespace mirn::plugin;
  try {
    // A null pointer becomes an empty view, since building a string_view from null is undefined,
    // and the test below refuses both alike.
    const std::string_view root = game_root == nullptr ? std::string_view() : game_root;
    if (root.empty() || !mirn::base::is_valid_utf8(root)) {
      set_thread_last_error(kMissingGameRoot);
      return -1;
    }
    ProbeResult result = probe_novel_dir(root);
    if (result.message) set_thread_last_error(*result.message);
    // Failure codes go back unchanged and leave `out` untouched; a code of 1 gives way to the
    // result of copying the text.
    if (result.code != 1 || !result.report) return result.code;
    return detail::copy_c_text(detail::dump_compact(*result.report), out, cap);
  } catch (...) {
    // Nothing may reach the host as an exception; the host reads the fault as the last error.
    set_thread_fault_error();
    return -1;
  }
}
