#include "mirn/vfs/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "regular_file_stamped.hpp"
#include "resolve_native.hpp"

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

// An open regular file, closed when dropped, with its status at the open.
struct OpenFile {
  int fd = -1;
  struct stat st{};
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a path the caller has just found to be a regular file; errors name the path, which
// becomes a std::filesystem::path only for an error (errno is taken before that).
std::optional<VfsError> open_found_regular_file(const std::string& path, OpenFile& file) {
  do {
    // Non-blocking in case the name turned into a FIFO since the look; reads of a regular file
    // are not affected.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return errno_error(errno, path);
  if (::fstat(file.fd, &file.st) != 0) return errno_error(errno, path);
  return kind_error(file.st, path);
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

VfsResult<FileHead> read_found_regular_file_head(const std::string& path, std::size_t max_bytes) {
  OpenFile file;
  if (auto e = open_found_regular_file(path, file)) return std::unexpected(std::move(*e));
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(file.st.st_size, 0));
  FileHead head;
  if (max_bytes == 0) {
    head.whole = size == 0;
    return head;
  }
  // Room for the whole file and one byte more when that fits, so that its end is seen in one
  // pass; a file that reports no size (or grew) is read on up to the bound.
  head.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, max_bytes - 1) + 1));
  std::size_t have = 0;
  bool at_end = false;
  while (true) {
    if (have == head.bytes.size()) {
      if (have == max_bytes) break;
      head.bytes.resize(std::min(std::max(have * 2, kMinGrowth), max_bytes));
    }
    const ssize_t got = ::read(file.fd, head.bytes.data() + have, head.bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno, path));
    }
    if (got == 0) {
      at_end = true;
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  head.bytes.resize(have);
  head.whole = at_end || size == have;
  return head;
}

VfsResult<std::vector<std::uint8_t>> read_found_regular_file(const std::string& path,
                                                             std::size_t limit,
                                                             std::string_view what) {
  return detail::read_found_regular_file(path, limit, what, nullptr);
}

VfsResult<std::vector<std::uint8_t>> detail::read_found_regular_file(const std::string& path,
                                                                     std::size_t limit,
                                                                     std::string_view what,
                                                                     FileStamp* opened) {
  const auto fail = [&](int err) { return std::unexpected(errno_error(err, path)); };
  OpenFile file;
  if (auto e = open_found_regular_file(path, file)) return std::unexpected(std::move(*e));
  if (opened != nullptr) *opened = stamp_of(file.st);
  const int fd = file.fd;
  const struct stat& st = file.st;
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
