#include "mirn/vfs/flush_queue.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "mirn/base/background_thread.hpp"

namespace mirn::vfs {

namespace fs = std::filesystem;

namespace {

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Opens `path` for flushing; -1 with errno set on failure.
int open_for_sync(const fs::path& path, bool folder) {
  const char* name = path.empty() ? "." : path.c_str();
  const int flags = O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  int fd;
  do {
    fd = ::open(name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FlushQueue::FlushQueue() : FlushQueue(fsync_retrying) {}

FlushQueue::FlushQueue(SyncFunction sync, std::size_t most_held)
    : sync_(std::move(sync)), most_held_(most_held != 0 ? most_held : default_most_held()) {}

std::size_t FlushQueue::default_most_held() {
  constexpr rlim_t kLeast = 64;
  constexpr rlim_t kMost = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return static_cast<std::size_t>(std::clamp<rlim_t>(limit.rlim_cur / 4, kLeast, kMost));
}

FlushQueue::~FlushQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  for (const int fd : replaced_) ::close(fd);
}

void FlushQueue::flush_later(fs::path file, int replaced) {
  {
    std::lock_guard lock(mutex_);
    ++asked_;
    if (replaced >= 0) {
      // A worker that cannot keep up must not run the process out of descriptors: past the
      // bound the file is let go at once, as a write without a queue does.
      if (replaced_.size() < most_held_) {
        replaced_.push_back(replaced);
      } else {
        ::close(replaced);
      }
    }
    if (std::find(pending_.begin(), pending_.end(), file) == pending_.end()) {
      pending_.push_back(std::move(file));
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

std::optional<VfsError> FlushQueue::wait() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = asked_;
  finished_.wait(lock, [&] { return done_ >= target; });
  return std::exchange(failure_, std::nullopt);
}

void FlushQueue::run() {
  // A flush waits for the disk, but its system calls take the core for real time too (on a
  // virtual machine each one reaches the device through the host). At the normal priority every
  // wake-up took the core from a step at once; at nice 19 the flush waits for the step's end or
  // the scheduler's turn, and a step that waits for it frees the core.
  base::lower_thread_priority();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and nothing is left to flush
    std::vector<fs::path> files = std::exchange(pending_, {});
    const std::vector<int> replaced = std::exchange(replaced_, {});
    const std::uint64_t covered = asked_;
    lock.unlock();

    // Whatever the paths hold now is flushed: a later write of one renames a new file in and
    // asks again, so the newest content is always flushed.
    std::optional<VfsError> failure;
    std::vector<fs::path> folders;
    for (const fs::path& file : files) {
      const int fd = open_for_sync(file, false);
      int err = fd < 0 ? errno : 0;
      if (fd >= 0) {
        err = sync_(fd);
        ::close(fd);
      }
      if (err != 0 && err != ENOENT && !failure) {
        failure = VfsError::io(std::error_code(err, std::system_category()), file);
      }
      fs::path folder = file.parent_path();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(std::move(folder));
      }
    }
    // The folders last: their entries name files whose data is already on storage.
    for (const fs::path& folder : folders) {
      const int fd = open_for_sync(folder, true);
      if (fd < 0) continue;
      (void)sync_(fd);
      ::close(fd);
    }
    for (const int fd : replaced) ::close(fd);

    lock.lock();
    done_ = covered;
    if (failure && !failure_) failure_ = std::move(failure);
    finished_.notify_all();
  }
}

}  // namespace mirn::vfs
