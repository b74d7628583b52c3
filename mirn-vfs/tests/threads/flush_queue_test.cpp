#include "mirn/vfs/flush_queue.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "../vfs_test_util.hpp"
#include "mirn/vfs/atomic.hpp"
#include "mirn/vfs/preferences.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The flushes a queue made: which path each synchronised descriptor named, on which thread. A
// closed gate holds the worker inside its next flush until it is opened.
class SyncLog {
 public:
  FlushQueue::SyncFunction function(int result = 0) {
    return [this, result](int fd) {
      std::unique_lock lock(mutex_);
      calls_[fd_path(fd)] += 1;
      if (std::this_thread::get_id() == caller_) ++on_caller_;
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return gate_open_; });
      return result;
    };
  }
  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_open_ = true;
    }
    changed_.notify_all();
  }
  // Blocks until the worker has entered `n` flushes in all.
  void await_entered(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  int count(const fs::path& p) {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(fs::weakly_canonical(p).string());
    return it == calls_.end() ? 0 : it->second;
  }
  int total() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  int on_caller() {
    std::lock_guard lock(mutex_);
    return on_caller_;
  }

 private:
  static std::string fd_path(int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> calls_;
  std::thread::id caller_ = std::this_thread::get_id();
  int on_caller_ = 0;
  int entered_ = 0;
  bool gate_open_ = true;
};

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(FlushQueue, WriteIsInPlaceAtOnceAndFlushedOnTheWorker) {
  TempDir dir;
  SyncLog log;
  FlushQueue queue(log.function());
  const fs::path target = dir / "saves/global.sav";
  write_file(target, "old");
  ASSERT_TRUE(atomic_write_file(target, bytes_of("new"), &queue));
  // In place, with no temporary file beside it, before any flush is waited for.
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(list_names(dir / "saves"), std::vector<std::string>{"global.sav"});
  EXPECT_FALSE(queue.wait());
  EXPECT_EQ(log.count(target), 1);
  EXPECT_EQ(log.count(dir / "saves"), 1);
  EXPECT_EQ(log.on_caller(), 0);
}

TEST(FlushQueue, WritesBeforeAFlushMakeOneFlushOfTheNewest) {
  TempDir dir;
  SyncLog log;
  FlushQueue queue(log.function());
  const fs::path a = dir / "global.sav";
  const fs::path b = dir / "config.ini";
  log.close_gate();
  ASSERT_TRUE(atomic_write_file(a, bytes_of("a0"), &queue));
  log.await_entered(1);  // the worker holds the first flush of a
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(atomic_write_file(a, bytes_of("a" + std::to_string(i)), &queue));
  }
  ASSERT_TRUE(atomic_write_file(b, bytes_of("b"), &queue));
  log.open_gate();
  EXPECT_FALSE(queue.wait());
  // a: its first write, then one flush for the five that waited; b once; the folder once per
  // batch.
  EXPECT_EQ(log.count(a), 2);
  EXPECT_EQ(log.count(b), 1);
  EXPECT_EQ(log.count(dir.path()), 2);
  EXPECT_EQ(read_file(a), "a5");
  EXPECT_EQ(log.on_caller(), 0);
}

// After wait returns every file written before it has been flushed, in each of its folders.
TEST(FlushQueue, WaitCoversEveryEarlierWrite) {
  TempDir dir;
  SyncLog log;
  FlushQueue queue(log.function());
  std::vector<fs::path> files;
  for (int i = 0; i < 20; ++i) files.push_back(dir / ("f" + std::to_string(i % 4)) / "x.sav");
  for (const fs::path& f : files) ASSERT_TRUE(atomic_write_file(f, bytes_of("x"), &queue));
  EXPECT_FALSE(queue.wait());
  for (const fs::path& f : files) {
    EXPECT_GE(log.count(f), 1) << f;
    EXPECT_GE(log.count(f.parent_path()), 1) << f;
  }
  // Nothing asked: nothing to wait for.
  const int total = log.total();
  EXPECT_FALSE(queue.wait());
  EXPECT_EQ(log.total(), total);
}

TEST(FlushQueue, DestructionRunsThePendingFlushes) {
  TempDir dir;
  SyncLog log;
  {
    FlushQueue queue(log.function());
    log.close_gate();
    ASSERT_TRUE(atomic_write_file(dir / "a.sav", bytes_of("1"), &queue));
    log.await_entered(1);
    ASSERT_TRUE(atomic_write_file(dir / "b.sav", bytes_of("2"), &queue));
    log.open_gate();
  }
  EXPECT_EQ(log.count(dir / "a.sav"), 1);
  EXPECT_EQ(log.count(dir / "b.sav"), 1);
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The file a write replaces stays open until the worker has flushed, so releasing its storage
// never happens in the caller's call; a worker that falls behind holds no more than the bound.
TEST(FlushQueue, ReplacedFilesAreLetGoByTheWorkerWithinABound) {
  TempDir dir;
  SyncLog log;
  constexpr int kMostHeld = 40;
  FlushQueue queue(log.function(), kMostHeld);
  const fs::path target = dir / "global.sav";
  write_file(target, "v0");
  const int before = open_descriptors();
  log.close_gate();
  ASSERT_TRUE(atomic_write_file(target, bytes_of("v1"), &queue));
  log.await_entered(1);  // the worker holds its first flush (and one descriptor for it)
  constexpr int kWrites = kMostHeld + 60;
  for (int i = 2; i <= kWrites; ++i) {
    ASSERT_TRUE(atomic_write_file(target, bytes_of("v" + std::to_string(i)), &queue));
  }
  EXPECT_EQ(read_file(target), "v" + std::to_string(kWrites));
  // Less the flush being held (its descriptor and the first write's replaced file).
  const int held = open_descriptors() - before - 2;
  EXPECT_EQ(held, kMostHeld);
  log.open_gate();
  EXPECT_FALSE(queue.wait());
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"global.sav"});
}

// By default a queue holds a quarter of the descriptors the process may open, within bounds.
TEST(FlushQueue, DefaultBoundFollowsTheDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t soft;
    std::size_t most_held;
  };
  for (const Case c : {Case{1024, 256}, Case{200, 64}, Case{20000, 4096}, Case{4000, 1000}}) {
    if (saved.rlim_max != RLIM_INFINITY && c.soft > saved.rlim_max) continue;
    rlimit lowered = saved;
    lowered.rlim_cur = c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0) << c.soft;
    EXPECT_EQ(FlushQueue::default_most_held(), c.most_held) << c.soft;
    EXPECT_EQ(FlushQueue().most_held(), c.most_held) << c.soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
}

// The errors of the write itself come back from the call; nothing is left to flush.
TEST(FlushQueue, WriteErrorsComeBackFromTheCall) {
  TempDir dir;
  SyncLog log;
  FlushQueue queue(log.function());
  write_file(dir / "occupied/inside.txt", "keep");  // a folder cannot be replaced by a file
  write_file(dir / "file", "plain");
  struct Case {
    fs::path target;
    fs::path error_path;
  };
  for (const Case& c :
       {Case{dir / "occupied", dir / "occupied"}, Case{dir / "file/sub/x.sav", dir / "file/sub"}}) {
    const auto result = atomic_write_file(c.target, bytes_of("x"), &queue);
    ASSERT_FALSE(result) << c.target;
    ASSERT_TRUE(result.error().path);
    EXPECT_EQ(*result.error().path, c.error_path);
  }
  EXPECT_FALSE(queue.wait());
  EXPECT_EQ(log.total(), 0);
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"file", "occupied"}));
}

TEST(FlushQueue, FlushFailureComesBackFromTheNextWaitOnly) {
  TempDir dir;
  SyncLog log;
  FlushQueue queue(log.function(EIO));
  const fs::path target = dir / "global.sav";
  ASSERT_TRUE(atomic_write_file(target, bytes_of("x"), &queue));
  const auto failed = queue.wait();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, VfsErrorKind::Io);
  EXPECT_EQ(failed->code, std::errc::io_error);
  ASSERT_TRUE(failed->path);
  EXPECT_EQ(*failed->path, target);
  EXPECT_FALSE(queue.wait());
  EXPECT_EQ(read_file(target), "x");
}

// A file removed before its flush needs none; that is no failure.
TEST(FlushQueue, RemovedFileIsNoFailure) {
  TempDir dir;
  SyncLog log;
  FlushQueue queue(log.function());
  log.close_gate();
  ASSERT_TRUE(atomic_write_file(dir / "a.sav", bytes_of("1"), &queue));
  log.await_entered(1);
  ASSERT_TRUE(atomic_write_file(dir / "b.sav", bytes_of("2"), &queue));
  fs::remove(dir / "b.sav");
  log.open_gate();
  EXPECT_FALSE(queue.wait());
  EXPECT_EQ(log.count(dir / "b.sav"), 0);
}

TEST(FlushQueue, PreferencesWriteLeavesItsFlushToTheQueue) {
  TempDir dir;
  SyncLog log;
  FlushQueue queue(log.function());
  ASSERT_TRUE(write_ini_atomic(dir / "config.ini", Preferences{}, &queue));
  EXPECT_NE(read_file(dir / "config.ini").find("fontsize="), std::string::npos);
  EXPECT_FALSE(queue.wait());
  EXPECT_EQ(log.count(dir / "config.ini"), 1);
  EXPECT_EQ(log.on_caller(), 0);
}

TEST(FlushQueue, ManyQueuesLeaveNoThreadBehind) {
  TempDir dir;
  // A sanitizer may start a helper thread of its own at the first thread made: that is made first.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  for (int i = 0; i < 500; ++i) {
    FlushQueue queue([](int) { return 0; });
    if (i % 2 == 0) {
      ASSERT_TRUE(atomic_write_file(dir / "g.sav", bytes_of("x"), &queue));
    }
  }
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace mirn::vfs
