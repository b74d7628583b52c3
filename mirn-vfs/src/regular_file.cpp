#include "mirn/vfs/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mirn::vfs {

namespace {

constexpr std::size_t kMinGrowth = 16384;

VfsError errno_error(int err, const std::filesystem::path& path) {
  return VfsError::io(std::error_code(err, std::system_category()), path);
}

VfsError not_regular_error(const std::filesystem::path& path) {
  return VfsError::io_described(std::make_error_code(std::errc::invalid_argument),
                                "not a regular file", path);
}

VfsError too_large_error(const std::filesystem::path& path, std::size_t limit,
                         std::string_view what) {
  return VfsError::io_described(std::make_error_code(std::errc::file_too_large),
                                fmt::format("{} larger than {} bytes", what, limit), path);
}

// Folders keep their own error; every other kind of file that is not regular is refused alike.
std::optional<VfsError> kind_error(const struct stat& st, const std::filesystem::path& path) {
  if (S_ISDIR(st.st_mode)) return errno_error(EISDIR, path);
  if (!S_ISREG(st.st_mode)) return not_regular_error(path);
  return std::nullopt;
}

}  // namespace

VfsResult<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t limit, std::string_view what) {
  // Look before opening, so that a FIFO or device is never opened at all.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_error(errno, path));
  if (auto e = kind_error(st, path)) return std::unexpected(std::move(*e));
  return read_found_regular_file(path.native(), limit, what);
}

VfsResult<std::vector<std::uint8_t>> read_found_regular_file(const std::string& path,
                                                             std::size_t limit,
                                                             std::string_view what) {
  // The path becomes a std::filesystem::path only for an error; errno is taken before that.
  const auto fail = [&](int err) { return std::unexpected(errno_error(err, path)); };
  struct stat st{};
  int fd = -1;
  do {
    // Non-blocking in case the name turned into a FIFO since the look; reads of a regular file
    // are not affected.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(*kind_error(st, path));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::unexpected(too_large_error(path, limit, what));
  }

  // One byte more than the size, so that the end is seen in one pass and a file that grew
  // after fstat (or reports no size, as some system files do) is still caught at the limit.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (have > limit) return std::unexpected(too_large_error(path, limit, what));
      const std::size_t grown = std::min(std::max(have * 2, kMinGrowth), limit + 1);
      bytes.reserve(grown);
      bytes.resize(grown);
    }
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > limit) return std::unexpected(too_large_error(path, limit, what));
  bytes.resize(have);
  return bytes;
}

}  // namespace mirn::vfs
