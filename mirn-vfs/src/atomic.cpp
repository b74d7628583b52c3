#include "mirn/vfs/atomic.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "mirn/base/utf8.hpp"
#include "mirn/vfs/flush_queue.hpp"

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

// A decimal number as our writes spell it: digits only, no sign, no leading zero.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The writer's pid when `name` is exactly a temporary name of ours: ".{name}.{pid}.{n}.tmp".
std::optional<pid_t> temp_file_writer(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const std::size_t counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || counter_dot == 0) return std::nullopt;
  if (!parse_decimal<std::uint64_t>(name.substr(counter_dot + 1))) return std::nullopt;
  name = name.substr(0, counter_dot);
  const std::size_t pid_dot = name.rfind('.');
  // The file name between the leading dot and the pid is never empty.
  if (pid_dot == std::string_view::npos || pid_dot < 2) return std::nullopt;
  const auto pid = parse_decimal<pid_t>(name.substr(pid_dot + 1));
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

// A process that no longer runs; this process, and one we may not signal, still run.
bool writer_has_ended(pid_t pid) {
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporary files that writers which have ended left in `folder` (a write killed
// part way leaves its file behind). Best effort: a folder or file that cannot be read or removed
// is left as it is.
void remove_ended_writers_files(const fs::path& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const auto writer = temp_file_writer(e->d_name);
    if (!writer || !writer_has_ended(*writer)) continue;
    struct stat st{};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(dir);
}

// Folders this process has written into: each is cleaned of ended writers' files once, before
// the first write.
class WrittenFolders {
 public:
  // True the first time a folder is named.
  bool first_time(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    return seen_.insert(folder.native()).second;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
};

// A read-only descriptor of the regular file at `target`, or -1 (nothing there, or something
// else: a link is replaced itself and a device or pipe is never opened for reading).
int open_replaced_file(const fs::path& target) {
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

WrittenFolders& written_folders() {
  static WrittenFolders folders;
  return folders;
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
  return atomic_write_file(target, bytes, nullptr);
}

std::expected<void, VfsError> atomic_write_file(const fs::path& target,
                                                std::span<const std::uint8_t> bytes,
                                                FlushQueue* flushes) {
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (has_nul(parent)) return std::unexpected(nul_error(parent));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(VfsError::io(ec, parent));
  }
  // The lock only marks the folder; the folder is read outside it.
  if (written_folders().first_time(parent)) remove_ended_writers_files(parent);

  const std::string name = temp_file_name(target, next_temp_file_number());
  const fs::path temp = parent.empty() ? fs::path(name) : parent / name;
  if (has_nul(temp)) return std::unexpected(nul_error(temp));

  // Exclusive creation: a file already at this name belongs to someone else and is left alone.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_error(errno, temp));

  auto written = write_all(fd, bytes, temp);
  if (written && flushes == nullptr) {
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
  // With a flush queue, the file being replaced stays open until the queue's worker closes it:
  // the rename then only unlinks it, and releasing its blocks (a discard on some filesystems,
  // which waits for the device) happens on the worker.
  const int replaced = flushes != nullptr ? open_replaced_file(target) : -1;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (replaced >= 0) ::close(replaced);
    ::unlink(temp.c_str());
    return std::unexpected(errno_error(err, target));
  }
  if (flushes != nullptr) {
    flushes->flush_later(target, replaced);
  } else {
    sync_folder(parent);
  }
  return {};
}

}  // namespace mirn::vfs
