#include "mirn/vfs/atomic.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "mirn/base/utf8.hpp"

namespace mirn::vfs {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

VfsError nul_error(const fs::path& p) {
  return VfsError::io_described(std::make_error_code(std::errc::invalid_argument),
                                "file name contained an unexpected NUL byte", p);
}

VfsError errno_error(int err, const fs::path& p) {
  return VfsError::io(std::error_code(err, std::system_category()), p);
}

void sync_folder(const fs::path& folder) {
  if (folder.empty() || has_nul(folder)) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

// Writes everything, retrying interrupted calls; returns the error or nothing.
std::expected<void, VfsError> write_all(int fd, std::span<const std::uint8_t> bytes,
                                        const fs::path& temp) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno, temp));
    }
    if (n == 0) {
      return std::unexpected(VfsError::io_described(std::make_error_code(std::errc::io_error),
                                                    "failed to write whole buffer", temp));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::uint64_t next_temp_file_number() {
  return g_temp_counter.fetch_add(1, std::memory_order_seq_cst);
}

std::string temp_file_name(const fs::path& target, std::uint64_t number) {
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) name = "mirn";
  return fmt::format(".{}.{}.{}.tmp", name, static_cast<unsigned long>(::getpid()), number);
}

std::expected<void, VfsError> atomic_write_file(const fs::path& target,
                                                std::span<const std::uint8_t> bytes) {
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (has_nul(parent)) return std::unexpected(nul_error(parent));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(VfsError::io(ec, parent));
  }

  const std::string name = temp_file_name(target, next_temp_file_number());
  const fs::path temp = parent.empty() ? fs::path(name) : parent / name;
  if (has_nul(temp)) return std::unexpected(nul_error(temp));

  // Exclusive creation: a file already at this name belongs to someone else and is left alone.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_error(errno, temp));

  auto written = write_all(fd, bytes, temp);
  if (written) {
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      written = std::unexpected(errno_error(errno, temp));
      break;
    }
  }
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }

  if (has_nul(target)) {
    ::unlink(temp.c_str());
    return std::unexpected(nul_error(target));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_error(err, target));
  }
  sync_folder(parent);
  return {};
}

}  // namespace mirn::vfs
