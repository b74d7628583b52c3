// Test helpers: a temporary folder removed at the end, whole-file read/write, and the rule for
// tests that need an outside tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// A test that needs a tool skips without it on a developer's machine, and fails under CI (the
// CI environment variable set), where every tool must be installed. Use in the test body.
#define MIRN_VFS_NEED_TOOL(tool)                                                    \
  do {                                                                              \
    if (!::mirn::vfs::testing::tool_available(tool)) {                              \
      if (std::getenv("CI") != nullptr) FAIL() << (tool) << " is missing under CI"; \
      GTEST_SKIP() << (tool) << " is missing";                                      \
    }                                                                               \
  } while (false)

namespace mirn::vfs::testing {

// Whether the shell finds `tool` on the search path.
inline bool tool_available(const std::string& tool) {
  const std::string cmd = "command -v '" + tool + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mirn-vfs-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline std::string text_of(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

// Names in a folder (not recursive), sorted.
inline std::vector<std::string> list_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mirn::vfs::testing
