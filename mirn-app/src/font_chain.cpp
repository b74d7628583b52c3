/*
 * Builds the ordered set of fonts that text is drawn with, from files that may be absent or no
 * fonts at all. A custom font leads, then the font of the novel's skin, the general skin's, the
 * game root's and the fallback list. Both loaders share that tail through chain_candidates; the
 * novel loader also puts the novel's own font bytes between the custom font and the tail. The last
 * two functions extend a list of fallback paths, checking only that each new one is a regular
 * file.
 */
#include "mirn/app/font_chain.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_set>

#include "mirn/vfs/paths.hpp"
#include "skin_bound.hpp"

namespace mirn::app {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a font file counts; a path that is missing or cannot be
// examined gives false.
bool regular_file_at(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A regular file whose first bytes are a font header.
bool usable_font_file(const fs::path& path) {
  return regular_file_at(path) && gfx::read_font_file(path.native()).has_value();
}

// `name` inside `folder`, case ignored, when it is a regular file inside `within`.
std::optional<fs::path> font_in(const std::optional<fs::path>& folder, std::string_view name,
                                vfs::Within within) {
  if (!folder) return std::nullopt;
  auto normal = vfs::normalize_vfs_path(name);
  if (!normal) return std::nullopt;
  return vfs::resolve_case_insensitive(*folder, *normal, false, nullptr, within);
}

// The candidates after the custom font, in chain order.
std::vector<fs::path> chain_candidates(const SkinSources& in) {
  std::vector<fs::path> out;
  // At most three skin and game fonts precede the fallback files.
  out.reserve(3 + in.fallback_font_files.size());
  const auto novel_bound = detail::root_bound(in.novel_root);
  const auto skin_bound = detail::root_bound(in.skin_root);
  if (auto f = font_in(in.novel_skin_dir, "font.ttf", detail::within_bound(novel_bound))) {
    out.push_back(std::move(*f));
  }
  if (auto f = font_in(in.skin_dir, "font.ttf", detail::within_bound(skin_bound))) {
    out.push_back(std::move(*f));
  }
  if (auto f = font_in(in.game_root, "_default.ttf", vfs::Within::base_folder())) {
    out.push_back(std::move(*f));
  }
  out.insert(out.end(), in.fallback_font_files.begin(), in.fallback_font_files.end());
  return out;
}

// collect_font_files, telling whether the first candidate was added.
bool collect_reporting_first(gfx::FontSet& set, std::span<const fs::path> candidates) {
  bool first_added = false;
  std::unordered_set<std::string> added;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const fs::path& path = candidates[i];
    if (!regular_file_at(path)) continue;
    std::error_code ec;
    // The resolved path is the identity used against duplicates: when b.ttf links to a.ttf and
    // both are listed, only the earlier one is added. If resolving fails, the path as written
    // serves instead.
    fs::path key = fs::canonical(path, ec);
    if (ec) key = path;
    if (added.contains(key.native())) continue;
    if (!gfx::read_font_file(path.native())) continue;
    set.add_font_file(path.native());
    added.insert(key.native());
    // This marks the candidate at index 0, not the first success: if candidate 0 is unusable and
    // candidate 1 is added, the result stays false.
    if (i == 0) first_added = true;
  }
  return first_added;
}

}  // namespace

void collect_font_files(gfx::FontSet& set, std::span<const fs::path> candidates) {
  collect_reporting_first(set, candidates);
}

gfx::FontSet load_skin_fonts(const SkinSources& inputs) {
  std::vector<fs::path> candidates;
  if (inputs.custom_font) candidates.push_back(*inputs.custom_font);
  const std::vector<fs::path> rest = chain_candidates(inputs);
  candidates.insert(candidates.end(), rest.begin(), rest.end());

  gfx::FontSet set;
  const bool custom_first = collect_reporting_first(set, candidates);
  // Without a custom font, candidate 0 is some other file, so custom_first alone does not prove
  // that the explicit path may be set.
  if (inputs.custom_font && custom_first) set.explicit_font_path = inputs.custom_font->native();
  return set;
}

gfx::FontSet load_novel_fonts(const vfs::Vfs& novel, const SkinSources& inputs) {
  gfx::FontSet set;
  if (inputs.custom_font && usable_font_file(*inputs.custom_font)) {
    set.add_font_file(inputs.custom_font->native());
    set.explicit_font_path = inputs.custom_font->native();
  }
  if (auto bytes = vfs::vfs_read(novel, "default.ttf")) {
    (void)gfx::add_font_bytes(set, *bytes);  // a file that is no font is skipped
  }
  collect_font_files(set, chain_candidates(inputs));
  return set;
}

std::vector<fs::path> append_existing_font_files(std::vector<fs::path> list,
                                                 std::span<const std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    const fs::path path(candidate);
    if (!regular_file_at(path)) continue;
    // Compares paths as written, so two spellings of one file both stay in the list.
    if (std::find(list.begin(), list.end(), path) != list.end()) continue;
    list.push_back(path);
  }
  return list;
}

std::vector<fs::path> collect_system_fallback_fonts(std::vector<fs::path> list) {
  return append_existing_font_files(std::move(list), kSystemFontFiles);
}

}  // namespace mirn::app
