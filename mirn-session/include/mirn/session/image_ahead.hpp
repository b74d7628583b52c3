// Decoding ahead of the story: the images the next commands will show are read and decoded on a
// worker thread into the image cache's AheadImages, so the step that shows one finds its pixels
// there instead of decoding. The step still reads the file itself and takes the pixels only when
// the bytes match, so frames, messages and the files recorded missing are those of a decode made
// in the step, whenever the worker ends.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mirn/base/step_gate.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/pixels/image_cache.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::session {

struct Session;

// How an image file becomes pixels: gfx::decode_image, or a test's stand-in that counts.
using ImageDecoder = gfx::GfxResult<gfx::Surface> (*)(std::optional<std::string_view> name,
                                                      std::span<const std::uint8_t> bytes);

// How many commands past pc the story is looked through, and how many images are wanted ahead.
inline constexpr std::uint64_t kImageLookaheadCommands = 16;
inline constexpr std::size_t kMaxImagesAhead = 4;

// The thread that decodes ahead. It reads through the novel's file system (whose reads may run on
// several threads) and offers what it decodes to `ahead`; it never touches the session, and a
// failure is dropped: the step that needs the image meets it again and reports it. Destroying it
// stops a running decode at its next safe point and joins the thread.
class ImageAheadWorker {
 public:
  // Nothing when the thread cannot be started: images are then decoded in the step, as always.
  // `stall_watch` is how long a wait watches the thread before it may call it stalled.
  static std::unique_ptr<ImageAheadWorker> start(
      const vfs::Vfs& vfs, std::shared_ptr<gfx::AheadImages> ahead, ImageDecoder decode,
      std::chrono::nanoseconds stall_watch = base::kBackgroundWatch);
  ImageAheadWorker(const ImageAheadWorker&) = delete;
  ImageAheadWorker& operator=(const ImageAheadWorker&) = delete;
  ~ImageAheadWorker();

  // The images wanted now, nearest first. Decodes are queued for those neither held nor failed
  // or refused since they became wanted; queued names and held images no longer wanted are
  // dropped.
  void want(std::vector<std::string> names);
  // The step is about to read `name` itself: waits while the worker decodes it, so its pixels can
  // be taken, and drops it from the queue. A worker that stalls (it hardly gets the core) is not
  // waited for: the step decodes the image itself and the worker's pixels for it are dropped.
  void settle(std::string_view name);
  // Waits until nothing is queued or running.
  void wait_idle();

 private:
  ImageAheadWorker(const vfs::Vfs& vfs, std::shared_ptr<gfx::AheadImages> ahead,
                   ImageDecoder decode, std::chrono::nanoseconds stall_watch)
      : vfs_(vfs), ahead_(std::move(ahead)), decode_(decode), stall_watch_(stall_watch) {}
  void run();

  const vfs::Vfs& vfs_;
  const std::shared_ptr<gfx::AheadImages> ahead_;
  const ImageDecoder decode_;
  const std::chrono::nanoseconds stall_watch_;
  std::mutex mutex_;
  std::condition_variable wake_;   // work queued, or stop
  std::condition_variable ended_;  // a decode ended
  std::vector<std::string> wanted_;
  std::vector<std::string> tried_;  // wanted names failed or refused since they became wanted
  std::deque<std::string> queue_;
  std::optional<std::string> running_;
  std::optional<std::string> abandoned_;  // running, and no longer waited for
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  // stop_, read by the decode at its safe points
  std::thread thread_;
  std::optional<clockid_t> clock_;  // the thread's CPU clock
};

// The images the story will want next, nearest first, at most kMaxImagesAhead: those of a scene
// change not yet composed, then those bgload and setimg name in the next kImageLookaheadCommands
// commands, their names substituted with today's variables. The look stops at a choice, an if, a
// jump, a goto, endscript and the end of the script; past a command that changes a variable, a
// name that refers to one is not guessed. Solid colours and sprites already cached are left out.
std::vector<std::string> upcoming_images(const Session& session);

// Tells the session's worker (when it has one) what upcoming_images finds.
void look_ahead_images(Session& session);

// Starts the session's worker with `decode`, used by the step's own decodes too, and tells it
// what to decode. An older worker is stopped first.
void start_image_ahead(Session& session, ImageDecoder decode = &gfx::decode_image,
                       std::chrono::nanoseconds stall_watch = base::kBackgroundWatch);

// Stops the session's worker and drops what it decoded: images are decoded in the step alone.
void stop_image_ahead(Session& session);

}  // namespace mirn::session
