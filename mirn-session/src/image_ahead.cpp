/*
 * Decodes the images that coming script commands will need on a background thread, ahead of the
 * step that shows them. upcoming_images walks the script from pc, look_ahead_images hands the
 * names to want, and run decodes them one at a time and offers the pixels to the shared
 * AheadImages. The queue, the wanted and tried names and the running name are guarded by mutex_,
 * which is released while a decode runs. settle lets a caller take one name back from the worker.
 */
#include "mirn/session/image_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

#include "image_files.hpp"
#include "mirn/base/background_thread.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/session/session.hpp"

namespace mirn::session {

namespace {

namespace cmd = script::cmd;
using script::CommandKind;

bool listed(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// The file and pixels for `name`, or nothing for any failure: the step reports it when it gets
// there.
std::optional<std::pair<base::FileBytesKey, gfx::Surface>> decode_quietly(const vfs::Vfs& vfs,
                                                                          std::string_view name,
                                                                          ImageDecoder decode) {
  try {
    detail::ImageFileLookup found = detail::read_image_file(vfs, name);
    if (!found.file) return std::nullopt;
    auto image = decode(found.file->name, found.file->bytes);
    if (!image) return std::nullopt;
    return std::pair{std::move(*found.file), std::move(*image)};
  } catch (const std::exception&) {
    // Out of memory on the way: the step will try again and fare as it would have.
    return std::nullopt;
  }
}

}  // namespace

// Gives null without a cache or decoder, or when no thread can be started; look_ahead_images then
// does nothing.
std::unique_ptr<ImageAheadWorker> ImageAheadWorker::start(const vfs::Vfs& vfs,
                                                          std::shared_ptr<gfx::AheadImages> ahead,
                                                          ImageDecoder decode,
                                                          std::chrono::nanoseconds stall_watch) {
  if (!ahead || decode == nullptr) return nullptr;
  std::unique_ptr<ImageAheadWorker> worker(
      new ImageAheadWorker(vfs, std::move(ahead), decode, stall_watch));
  try {
    // The plain pointer stays valid because the destructor joins the thread.
    worker->thread_ = std::thread([w = worker.get()] {
      base::run_as_background_thread();
      base::watch_stop_flag(&w->stopping_);
      w->run();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  // Set after the thread has started, as it is made from that thread; run does not read it.
  worker->clock_ = base::cpu_clock_of(worker->thread_);
  return worker;
}

ImageAheadWorker::~ImageAheadWorker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the worker cannot miss it between testing its condition and falling
    // asleep. Names still queued are dropped, since run tests stop_ first.
    stop_ = true;
    stopping_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    const base::WaitingOnBackground waiting(thread_.get_id());  // for a decode running
    thread_.join();
  }
}

// The new list replaces the old one. With A, B and C wanted, A running and B already tried, only C
// is queued; A's pixels are still kept when it ends.
void ImageAheadWorker::want(std::vector<std::string> names) {
  {
    std::lock_guard lock(mutex_);
    // A name no longer wanted loses its mark, so it gets a fresh try when it comes up again.
    std::erase_if(tried_, [&](const std::string& n) { return !listed(names, n); });
    wanted_ = std::move(names);
    ahead_->keep_only(wanted_);
    queue_.clear();
    for (const std::string& name : wanted_) {
      if (running_ == name || listed(tried_, name) || ahead_->holds(name)) continue;
      queue_.push_back(name);
    }
    if (queue_.empty()) return;
  }
  wake_.notify_one();
}

// Afterwards the name is not queued, and its decode has either ended or been given up. If the wait
// fails, the name is marked abandoned: run then throws its pixels away, and another call for it
// does not wait again.
void ImageAheadWorker::settle(std::string_view name) {
  std::unique_lock lock(mutex_);
  if (running_ == name && abandoned_ != name &&
      !base::wait_for_background(
          ended_, lock, thread_.get_id(), clock_, [&] { return running_ != name; }, stall_watch_)) {
    abandoned_ = std::string(name);
  }
  std::erase(queue_, name);
}

void ImageAheadWorker::wait_idle() {
  const base::WaitingOnBackground waiting(thread_.get_id());
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, as run takes a name off it before decoding.
  ended_.wait(lock, [&] { return queue_.empty() && !running_; });
}

void ImageAheadWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string name = std::move(queue_.front());
    queue_.pop_front();
    // Set before the lock is released, so want and settle find the name either queued or running,
    // with no gap between.
    running_ = name;
    lock.unlock();
    // A full budget refuses what would be decoded: no decode is spent on it, and it is asked
    // again once there may be room.
    const bool room = ahead_->has_room();
    auto decoded = room ? decode_quietly(vfs_, name, decode_) : std::nullopt;
    lock.lock();
    const bool abandoned = abandoned_ == name;
    abandoned_.reset();
    // The list may have changed during the decode, so the name is looked up again before its
    // pixels are offered.
    const bool kept = decoded && !abandoned && listed(wanted_, name) &&
                      ahead_->offer(name, std::move(decoded->first), std::move(decoded->second));
    // A failure is not tried again while the name stays wanted; pixels that were kept and then
    // dropped (the cache grew, or was cleared) may be decoded again.
    if (room && !kept) tried_.push_back(name);
    // Cleared in the same locked stretch as the offer, so whoever waits on ended_ finds the
    // outcome already recorded.
    running_.reset();
    ended_.notify_all();
  }
}

// The order is the order of decoding, nearest need first. The walk ends where the script may go
// elsewhere, since what follows may not be what runs.
std::vector<std::string> upcoming_images(const Session& s) {
  std::vector<std::string> out;
  const gfx::Scene& scene = s.scene;
  const auto add = [&](std::string name) {
    if (out.size() < kMaxImagesAhead && !detail::colour_name(name) && !listed(out, name)) {
      out.push_back(std::move(name));
    }
  };
  const auto add_sprite = [&](std::string name) {
    if (!scene.image_cache.contains(name)) add(std::move(name));
  };
  // A scene change made and not yet composed comes first.
  if (scene.dirty) {
    if (scene.bg_changed && !scene.background_path.empty()) add(scene.background_path);
    for (const gfx::SceneSprite& sprite : scene.sprites) add_sprite(sprite.path);
  }
  bool vars_changed = false;
  // A name as the command will substitute it, or nothing when the variables may differ by then.
  const auto name_of = [&](std::string_view path) -> std::optional<std::string> {
    if (path.empty() || std::memchr(path.data(), '$', path.size()) == nullptr) {
      return std::string(path);
    }
    // After a setvar the value of a "$" name is not known yet, so it is left out; names without
    // "$" are still taken.
    if (vars_changed) return std::nullopt;
    return script::interpolate_vars(s.vars, path);
  };
  const std::size_t count = s.program->commands.size();
  for (std::uint64_t i = s.pc; i < count && i - s.pc < kImageLookaheadCommands; ++i) {
    const script::ScriptCommand& command = s.program->commands[static_cast<std::size_t>(i)];
    switch (script::kind_of(command)) {
      case CommandKind::Bgload:
        // The prefix has to match the one run_bgload adds, as images are matched by their whole
        // name.
        if (auto name = name_of(std::get<cmd::Bgload>(command).path)) add("background/" + *name);
        continue;
      case CommandKind::Setimg:
        // An empty name or "~" clears the sprites in run_setimg, so there is no image to decode.
        if (auto name = name_of(std::get<cmd::Setimg>(command).path);
            name && !name->empty() && *name != "~") {
          add_sprite("foreground/" + *name);
        }
        continue;
      case CommandKind::Setvar:
      case CommandKind::Gsetvar:
      case CommandKind::Random:
        vars_changed = true;
        continue;
      case CommandKind::Choice:
      case CommandKind::If:
      case CommandKind::Jump:
      case CommandKind::Goto:
      case CommandKind::Endscript:
      case CommandKind::Eof:
        return out;
      case CommandKind::Text:
      case CommandKind::Sound:
      case CommandKind::Music:
      case CommandKind::Delay:
      case CommandKind::Cleartext:
      case CommandKind::Fi:
      case CommandKind::Label:
      case CommandKind::Skip:
        continue;
    }
  }
  return out;
}

void look_ahead_images(Session& s) {
  if (s.image_ahead) s.image_ahead->want(upcoming_images(s));
}

void start_image_ahead(Session& s, ImageDecoder decode, std::chrono::nanoseconds stall_watch) {
  // The old worker is joined and its images dropped before the new one starts on the same cache.
  stop_image_ahead(s);
  s.image_decoder = decode;
  s.image_ahead = ImageAheadWorker::start(s.vfs, s.scene.image_cache.ahead(), decode, stall_watch);
  look_ahead_images(s);
}

void stop_image_ahead(Session& s) {
  // Joins the thread before the cache is cleared; the other way round, a decode just ending could
  // still put its pixels in.
  s.image_ahead.reset();
  if (const auto& ahead = s.scene.image_cache.ahead()) ahead->clear();
}

}  // namespace mirn::session
