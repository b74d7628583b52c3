// Flushing to storage off the caller's thread: files that an atomic write has already put in
// place are fsynced, with their folders, by one worker thread, so a frame never waits for the
// disk. Several requests for the same file before its flush make one flush of its newest content.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mirn/vfs/error.hpp"

namespace mirn::vfs {

class FlushQueue {
 public:
  // Makes what an open file descriptor (a file's or a folder's) holds durable: 0, or the errno of
  // the failure. Tests count and pace flushes through it.
  using SyncFunction = std::function<int(int fd)>;

  // Flushes with fsync(2), retrying interrupted calls.
  FlushQueue();
  // `most_held`: the most replaced files held open at once; 0 takes default_most_held().
  explicit FlushQueue(SyncFunction sync, std::size_t most_held = 0);
  // Runs every flush still asked for, then ends the worker.
  ~FlushQueue();
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // Asks for `file`, then its folder, to be flushed. Never waits for the disk; the worker thread
  // starts on the first request. `replaced`, when not -1, is an open descriptor of the file that
  // the write put `file` in place of: the worker closes it after the flush, so freeing that
  // file's storage (which can wait on the disk) happens off the caller's thread.
  void flush_later(std::filesystem::path file, int replaced = -1);

  // The most replaced files held open at once unless the constructor is given a number: a
  // quarter of the process's soft limit on descriptors, from 64 to 4096. A request past it closes
  // its file at once, on the caller's thread, where freeing the file's storage waits for the disk
  // (a synchronous discard on a file system mounted with it, about a millisecond each). Fast
  // play writes a file every few steps, and behind one slow flush outgrew a fixed 256.
  static std::size_t default_most_held();
  std::size_t most_held() const { return most_held_; }

  // Blocks until every flush asked for before the call has run. Returns the first failure since
  // the previous wait (a file that cannot be opened or synchronised; a folder's failure is not
  // reported, and a file removed in the meantime needs no flush).
  std::optional<VfsError> wait();

 private:
  void run();

  SyncFunction sync_;
  std::size_t most_held_;
  std::mutex mutex_;
  std::condition_variable wake_;      // the worker: work or stop
  std::condition_variable finished_;  // the waiters: a batch ran
  std::vector<std::filesystem::path> pending_;
  std::vector<int> replaced_;  // descriptors closed after the next flush
  std::uint64_t asked_ = 0;    // requests made
  std::uint64_t done_ = 0;     // requests whose flush has run
  std::optional<VfsError> failure_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace mirn::vfs
