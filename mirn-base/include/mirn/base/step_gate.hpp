// While an engine step runs, background threads stop at their next safe point until it ends. A
// low-priority thread that gets the core in the middle of a step keeps it for a whole scheduler
// slice (milliseconds on a busy core); stopping it at a safe point keeps the step's time its own.
// A step that waits for a background thread's work lets that thread through for the wait.
#pragma once

#include <pthread.h>
#include <time.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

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
// Changes whenever a stopped thread may pass: the gate opened or a thread was let through. The
// stopped threads sleep on it. The step's side only changes it and wakes them: no lock, nothing
// a stopped thread holds, so a step never waits for a thread of the lowest priority to run.
// (A condition variable's broadcast can wait for earlier woken waiters to leave it.)
inline std::atomic<std::uint32_t> g_gate_changes{0};
inline thread_local std::uint32_t t_steps = 0;  // steps the calling thread is running

// Threads a waiting step needs, once per wait: they pass the gate while listed. A full list lets
// no more through; such a thread waits out its bound instead.
inline constexpr std::size_t kLetThroughSlots = 16;
inline std::atomic<std::thread::id> g_let_through[kLetThroughSlots];
static_assert(std::atomic<std::thread::id>::is_always_lock_free);

inline bool lets_through(std::thread::id id) noexcept {
  for (const auto& slot : g_let_through) {
    if (slot.load() == id) return true;
  }
  return false;
}

inline void wake_stopped() noexcept {
  g_gate_changes.fetch_add(1);
  if (g_paused.load() == 0) return;  // counted before it reads g_gate_changes: see pause_until_open
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_gate_changes), FUTEX_WAKE_PRIVATE,
            INT32_MAX, nullptr, nullptr, 0);
#else
  g_gate_changes.notify_all();
#endif
}

// Sleeps while g_gate_changes holds `seen`, for `timeout` at most.
inline void sleep_on_gate(std::uint32_t seen, std::chrono::nanoseconds timeout) noexcept {
#if defined(__linux__)
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((timeout - secs).count())};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_gate_changes), FUTEX_WAIT_PRIVATE, seen,
            &ts, nullptr, 0);
#else
  (void)seen;
  std::this_thread::sleep_for(
      std::min<std::chrono::nanoseconds>(timeout, std::chrono::milliseconds(1)));
#endif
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
      detail::wake_stopped();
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
  explicit WaitingOnBackground(std::thread::id worker) noexcept {
    if (detail::t_steps == 0 || worker == std::thread::id()) return;
    for (auto& slot : detail::g_let_through) {
      std::thread::id empty;
      if (slot.compare_exchange_strong(empty, worker)) {
        slot_ = &slot;
        detail::wake_stopped();
        return;
      }
    }
    // Every slot taken: the worker waits out its bound instead.
  }
  ~WaitingOnBackground() {
    if (slot_ != nullptr) slot_->store(std::thread::id());
  }
  WaitingOnBackground(const WaitingOnBackground&) = delete;
  WaitingOnBackground& operator=(const WaitingOnBackground&) = delete;

 private:
  std::atomic<std::thread::id>* slot_ = nullptr;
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

// The clock a wait for the calling thread's work may watch: a background thread's own, and
// nothing for any other thread, whose work is always waited for.
inline std::optional<clockid_t> stall_clock() noexcept {
  clockid_t clock{};
  if (!in_background_thread() || ::pthread_getcpuclockid(::pthread_self(), &clock) != 0) {
    return std::nullopt;
  }
  return clock;
}

// How long a wait for a background thread is watched before it may be called stalled, and the
// least share of it the thread must have run for to count as making progress. A background thread
// runs at the lowest priority: on cores kept busy by threads of normal priority it gets a few
// percent of one, and a step that waited for it without a bound waited seconds. The window is
// short: a step that gives up only after a long one has already overrun its time, since the
// other background threads between their safe points share the core with the one waited for.
inline constexpr std::chrono::milliseconds kBackgroundWatch{1};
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
  const std::thread::id self = std::this_thread::get_id();
  if (lets_through(self)) return StepPause::None;
  // Counted before g_gate_changes is read: a step that ends after that read sees the count and
  // wakes this thread; one that ended before it changed the value this thread then reads.
  g_paused.fetch_add(1);
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + bound;
  std::uint64_t openings = g_openings.load();
  bool open = false;
  for (;;) {
    const std::uint32_t seen = g_gate_changes.load();
    if (g_steps.load() == 0 || lets_through(self)) {
      open = true;
      break;
    }
    // The gate may open and close again before this thread gets the core: that restarts the
    // bound, and the thread waits for the next opening.
    const auto now = Clock::now();
    if (const std::uint64_t o = g_openings.load(); o != openings) {
      openings = o;
      deadline = now + bound;
    }
    if (now >= deadline) break;
    sleep_on_gate(seen, deadline - now);
  }
  g_paused.fetch_sub(1);
  return open ? StepPause::Resumed : StepPause::Bounded;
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
