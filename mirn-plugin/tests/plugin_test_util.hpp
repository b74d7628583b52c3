// Test helpers of the plug-in library: temporary folders, files, the committed fixtures, and
// the permission probe that tells whether this process is refused unreadable files (it is not
// when it runs as root).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/plugin/runtime.hpp"
#include "mirn/test_support/temp_dir.hpp"

namespace mirn::plugin::testing {

namespace fs = std::filesystem;

using test_support::TempDir;
using test_support::write_file;

inline void write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes) {
  write_file(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A runtime of the C interface, destroyed with its owner.
struct RuntimeDeleter {
  void operator()(TLMIRNRuntime* rt) const { tlmirn_destroy(rt); }
};
using RuntimePtr = std::unique_ptr<TLMIRNRuntime, RuntimeDeleter>;

// A log sink that drops every line.
inline void quiet_sink(void*, std::uint32_t, const char*) {}

inline fs::path fixture(std::string_view rel) { return fs::path(MIRN_FIXTURES) / rel; }

// Takes every read and search right away from `path` and tells whether that holds this process
// back: false where permission bits deny nothing (as for root).
inline bool make_unreadable(const fs::path& path) {
  ::chmod(path.c_str(), 0);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return true;
    ::closedir(dir);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace mirn::plugin::testing
