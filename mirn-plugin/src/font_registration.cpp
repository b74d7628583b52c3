#include "mirn/plugin/font_registration.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "mirn/base/utf8.hpp"
#include "path_text.hpp"
#include "word_text.hpp"

namespace mirn::plugin {

namespace fs = std::filesystem;

namespace {

bool is_regular_file_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_font_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto extension = detail::file_extension(name);
  if (!extension) return false;
  const std::string lower = detail::ascii_lower(*extension);
  return lower == "ttf" || lower == "ttc" || lower == "otf";
}

// The registration list with its dedupe set: a file is added, as given, the first time its key
// (canonical path, else the path as built) is seen.
class FontList {
 public:
  explicit FontList(std::vector<fs::path>& out) : out_(out) {}

  void add(const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (seen_.insert(ec ? path.native() : canonical.native()).second) out_.push_back(path);
  }

 private:
  std::vector<fs::path>& out_;
  std::set<std::string> seen_;
};

// The folder holding `dir`, trailing separators and "." components aside (they name the same
// folder); none for the root and for a bare name.
std::optional<fs::path> parent_folder(std::string_view dir) {
  for (;;) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (!dir.ends_with("/.")) break;
    dir.remove_suffix(1);
  }
  if (dir == "/") return std::nullopt;
  const fs::path parent = fs::path(dir).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

}  // namespace

std::vector<fs::path> scan_font_dir(const fs::path& dir) {
  std::vector<fs::path> fonts;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A listing that fails part way ends with what it found.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (is_regular_file_following_links(path) && has_font_extension(path)) fonts.push_back(path);
  }
  return fonts;
}

FontRegistration plan_font_registration(std::string_view fonts_dir,
                                        std::span<const std::string_view> system_files) {
  FontRegistration plan;
  if (fonts_dir.empty() || !base::is_valid_utf8(fonts_dir)) return plan;
  const fs::path dir(fonts_dir);
  FontList fonts(plan.font_files);

  for (std::string_view name : preferred_font_names) {
    const fs::path path = dir / name;
    if (is_regular_file_following_links(path)) fonts.add(path);
  }
  std::vector<fs::path> scanned = scan_font_dir(dir);
  // Path order: component by component, bytewise.
  std::sort(scanned.begin(), scanned.end());
  for (const fs::path& path : scanned) fonts.add(path);
  for (std::string_view file : system_files) {
    const fs::path path(file);
    if (is_regular_file_following_links(path)) fonts.add(path);
  }

  plan.translation_font_dirs.push_back(dir);
  if (const auto parent = parent_folder(fonts_dir)) {
    const fs::path translation = *parent / "translation";
    if (is_folder_following_links(translation)) plan.translation_font_dirs.push_back(translation);
  }
  return plan;
}

}  // namespace mirn::plugin
