// Test helpers: a temporary folder removed at the end and whole-file read/write; tests that need
// an outside tool use MIRN_REQUIRE_TOOL.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/test_support/require.hpp"
#include "mirn/test_support/temp_dir.hpp"

namespace mirn::vfs::testing {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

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
