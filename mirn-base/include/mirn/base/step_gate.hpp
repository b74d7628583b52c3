// While an engine step runs, background threads stop at their next safe point until it ends. A
// low-priority thread that gets the core in the middle of a step keeps it for a whole scheduler
// slice (milliseconds on a busy core); stopping it at a safe point keeps the step's time its own.
// A step that waits for a background thread's work lets that thread through for the wait.
#pragma once

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mirn/base/background_thread.hpp"

namespace mirn::base {

// How long a background thread stays stopped at one safe point at most while the gate stays
// closed: a safety net, so that a step waiting for it in a way not marked with
// WaitingOnBackground slows down instead of hanging. The bound starts again each time the gate
// opens: a step that waits for the thread cannot end, so steps that go on ending wait for
// nothing it does, and the thread goes on between them instead of in the middle of one.
inline constexpr std::chrono::milliseconds kStepPauseBound{10};

namespace detail {

inline std::atomic<std::uint32_t> g_steps{0};     // steps running, on any thread
inline std::atomic<std::uint32_t> g_paused{0};    // background threads stopped at a safe point
inline std::atomic<std::uint64_t> g_openings{0};  // times the last running step ended
inline thread_local std::uint32_t t_steps = 0;    // steps the calling thread is running

struct GateWake {
  std::mutex mutex;
  std::condition_variable opened;  // the last step ended, or a thread was let through
  // Threads a waiting step needs, once per wait: they pass the gate while listed.
  std::vector<std::thread::id> let_through;

  bool lets_through(std::thread::id id) const {
    return std::ranges::find(let_through, id) != let_through.end();
  }
};

// Never destroyed: a thread may still pass a safe point while the process exits.
inline GateWake& gate_wake() {
  static GateWake* wake = new GateWake;
  return *wake;
}

// Wakes the stopped threads, if there are any. The count is read after the step count changed
// and a thread counts itself before it reads the step count (both in one total order), so either
// the thread sees the gate open or it is counted here.
inline void wake_paused() noexcept {
  if (g_paused.load() == 0) return;
  GateWake& wake = gate_wake();
  {
    std::lock_guard lock(wake.mutex);
  }  // a thread between its check and its sleep gets there
  wake.opened.notify_all();
}

}  // namespace detail

// Held by the engine step for its length. Steps of several instances, nested or on several
// threads, are counted: the gate opens when the last one ends.
class StepRunning {
 public:
  StepRunning() noexcept {
    detail::g_steps.fetch_add(1);
    ++detail::t_steps;
  }
  ~StepRunning() {
    --detail::t_steps;
    if (detail::g_steps.fetch_sub(1) == 1) {
      detail::g_openings.fetch_add(1);
      detail::wake_paused();
    }
  }
  StepRunning(const StepRunning&) = delete;
  StepRunning& operator=(const StepRunning&) = delete;
};

// Held around a wait, in a step, for something the thread `worker` does (its end, a result it
// produces, a file it is reading): that thread passes the gate meanwhile, the others stay
// stopped, so the core goes to the work waited for. Does nothing on a thread that runs no step.
class WaitingOnBackground {
 public:
  explicit WaitingOnBackground(std::thread::id worker) noexcept
      : worker_(detail::t_steps != 0 ? worker : std::thread::id()) {
    if (worker_ == std::thread::id()) return;
    detail::GateWake& wake = detail::gate_wake();
    try {
      std::lock_guard lock(wake.mutex);
      wake.let_through.push_back(worker_);
    } catch (...) {
      worker_ = std::thread::id();  // out of memory: the worker waits out its bound instead
      return;
    }
    wake.opened.notify_all();
  }
  ~WaitingOnBackground() {
    if (worker_ == std::thread::id()) return;
    detail::GateWake& wake = detail::gate_wake();
    std::lock_guard lock(wake.mutex);
    wake.let_through.erase(std::ranges::find(wake.let_through, worker_));
  }
  WaitingOnBackground(const WaitingOnBackground&) = delete;
  WaitingOnBackground& operator=(const WaitingOnBackground&) = delete;

 private:
  std::thread::id worker_;
};

// A thread's CPU clock, to tell whether it gets the core; nothing where it cannot be had. Valid
// while the thread lives.
inline std::optional<clockid_t> cpu_clock_of(std::thread& thread) noexcept {
  clockid_t clock{};
  if (!thread.joinable() || ::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) {
    return std::nullopt;
  }
  return clock;
}

inline std::optional<clockid_t> own_cpu_clock() noexcept {
  clockid_t clock{};
  if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) return std::nullopt;
  return clock;
}

// How long a wait for a background thread is watched before it may be called stalled, and the
// least share of it the thread must have run for to count as making progress. A background thread
// runs at the lowest priority: on cores kept busy by threads of normal priority it gets a few
// percent of one, and a step that waited for it without a bound waited seconds.
inline constexpr std::chrono::milliseconds kBackgroundWatch{4};
inline constexpr int kBackgroundLeastShare = 4;  // ran at least 1/4 of the time watched

// Waits on `changed` until `done()`, letting `worker` through the step gate meanwhile, and gives up
// once the worker stalls: over a whole `watch` it ran for less than its least share. A worker
// whose clock is unknown is waited for until done. Returns done(); a caller that gets false does
// the work itself, at its own priority, to the same result.
template <class Done>
bool wait_for_background(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                         std::thread::id worker, std::optional<clockid_t> worker_clock, Done done,
                         std::chrono::nanoseconds watch = kBackgroundWatch) {
  if (done()) return true;
  const WaitingOnBackground waiting(worker);
  const auto cpu_now = [&]() -> std::optional<std::chrono::nanoseconds> {
    timespec ts{};
    if (!worker_clock || ::clock_gettime(*worker_clock, &ts) != 0) return std::nullopt;
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  for (;;) {
    const auto cpu_before = cpu_now();
    const auto wall_before = std::chrono::steady_clock::now();
    if (changed.wait_for(lock, watch, done)) return true;
    const auto cpu_after = cpu_now();
    // Without a clock to read there is no telling: wait as before.
    if (!cpu_before || !cpu_after) continue;
    const auto watched = std::chrono::steady_clock::now() - wall_before;
    if ((*cpu_after - *cpu_before) * kBackgroundLeastShare < watched) return done();
  }
}

enum class StepPause {
  None,     // no step was running, the caller was let through, or it is not a background thread
  Resumed,  // stopped until the gate opened or it was let through
  Bounded,  // stopped for the whole bound with the gate still closed
};

namespace detail {

[[gnu::noinline]] inline StepPause pause_until_open(std::chrono::nanoseconds bound) noexcept {
  try {
    GateWake& wake = gate_wake();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(wake.mutex);
    if (wake.lets_through(self)) return StepPause::None;
    g_paused.fetch_add(1);
    const auto passes = [&] { return g_steps.load() == 0 || wake.lets_through(self); };
    bool open = passes();
    while (!open) {
      // The gate may open and close again before this thread gets the core: that restarts the
      // bound, and the thread waits for the next opening.
      const std::uint64_t openings = g_openings.load();
      if (!wake.opened.wait_for(lock, bound,
                                [&] { return passes() || g_openings.load() != openings; })) {
        break;
      }
      open = passes();
    }
    g_paused.fetch_sub(1);
    return open ? StepPause::Resumed : StepPause::Bounded;
  } catch (...) {
    return StepPause::None;  // the lock could not be taken: carry on rather than stop
  }
}

}  // namespace detail

// A safe point of a background thread: one where it holds no lock a step may take. While a step
// runs it stops here until no step runs or a step waits for it, or `bound` passes without the
// gate opening. Costs one relaxed load while no step runs; a thread not marked by
// run_as_background_thread never stops.
inline StepPause pause_for_step(std::chrono::nanoseconds bound = kStepPauseBound) noexcept {
  if (detail::g_steps.load(std::memory_order_relaxed) == 0) [[likely]]
    return StepPause::None;
  if (!in_background_thread()) return StepPause::None;
  return detail::pause_until_open(bound);
}

// How many background threads are stopped at a safe point now.
inline std::uint32_t background_threads_paused() noexcept { return detail::g_paused.load(); }

}  // namespace mirn::base
