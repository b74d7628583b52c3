// While an engine step runs, background threads stop at their next safe point until it ends. A
// low-priority thread that gets the core in the middle of a step keeps it for a whole scheduler
// slice (milliseconds on a busy core); stopping it at a safe point keeps the step's time its own.
// A step that waits for a background thread's result opens the gate for that wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "mirn/base/background_thread.hpp"

namespace mirn::base {

// How long a background thread stays stopped at one safe point at most: a safety net, so that a
// step waiting for it in a way not marked with WaitingOnBackground slows down instead of hanging.
inline constexpr std::chrono::milliseconds kStepPauseBound{10};

namespace detail {

// Steps running (low half) and steps waiting for background work (high half), in one word so
// that a safe point costs one load. The gate is closed while a step runs and none waits.
inline std::atomic<std::uint64_t> g_step_gate{0};
inline constexpr std::uint64_t kOneStep = 1;
inline constexpr std::uint64_t kOneWait = std::uint64_t{1} << 32;
inline std::atomic<std::uint32_t> g_paused{0};  // background threads stopped at a safe point
inline thread_local std::uint32_t t_steps = 0;  // steps the calling thread is running

constexpr bool gate_closed(std::uint64_t word) noexcept {
  return (word & 0xffffffffu) != 0 && (word >> 32) == 0;
}

struct GateWake {
  std::mutex mutex;
  std::condition_variable opened;
};

// Never destroyed: a thread may still pass a safe point while the process exits.
inline GateWake& gate_wake() {
  static GateWake* wake = new GateWake;
  return *wake;
}

// Wakes the stopped threads, if there are any. The count is read after the gate word changed and
// a thread counts itself before it reads the word (both in one total order), so either the
// thread sees the gate open or it is counted here.
inline void wake_paused() noexcept {
  if (g_paused.load() == 0) return;
  GateWake& wake = gate_wake();
  { std::lock_guard lock(wake.mutex); }  // a thread between its check and its sleep gets there
  wake.opened.notify_all();
}

}  // namespace detail

// Held by the engine step for its length. Steps of several instances, nested or on several
// threads, are counted: the gate opens when the last one ends.
class StepRunning {
 public:
  StepRunning() noexcept {
    detail::g_step_gate.fetch_add(detail::kOneStep);
    ++detail::t_steps;
  }
  ~StepRunning() {
    --detail::t_steps;
    const std::uint64_t word = detail::g_step_gate.fetch_sub(detail::kOneStep) - detail::kOneStep;
    if ((word & 0xffffffffu) == 0) detail::wake_paused();
  }
  StepRunning(const StepRunning&) = delete;
  StepRunning& operator=(const StepRunning&) = delete;
};

// Held around a wait, in a step, for something a background thread does (a join, a result it
// produces, a file it is reading): the gate is open meanwhile, so the awaited thread runs. Does
// nothing on a thread that runs no step.
class WaitingOnBackground {
 public:
  WaitingOnBackground() noexcept : lifted_(detail::t_steps != 0) {
    if (!lifted_) return;
    detail::g_step_gate.fetch_add(detail::kOneWait);
    detail::wake_paused();
  }
  ~WaitingOnBackground() {
    if (lifted_) detail::g_step_gate.fetch_sub(detail::kOneWait);
  }
  WaitingOnBackground(const WaitingOnBackground&) = delete;
  WaitingOnBackground& operator=(const WaitingOnBackground&) = delete;

 private:
  bool lifted_;
};

enum class StepPause {
  None,     // no step was running, or the caller is not a background thread
  Resumed,  // stopped until the gate opened
  Bounded,  // stopped for the whole bound with the gate still closed
};

namespace detail {

[[gnu::noinline]] inline StepPause pause_until_open(std::chrono::nanoseconds bound) noexcept {
  try {
    GateWake& wake = gate_wake();
    std::unique_lock lock(wake.mutex);
    g_paused.fetch_add(1);
    const bool open = wake.opened.wait_for(lock, bound, [] { return !gate_closed(g_step_gate.load()); });
    g_paused.fetch_sub(1);
    return open ? StepPause::Resumed : StepPause::Bounded;
  } catch (...) {
    return StepPause::None;  // the lock could not be taken: carry on rather than stop
  }
}

}  // namespace detail

// A safe point of a background thread: one where it holds no lock a step may take. While a step
// runs it stops here until the step ends or waits for background work, or `bound` passes. Costs
// one relaxed load while no step runs; a thread not marked by run_as_background_thread never
// stops.
inline StepPause pause_for_step(std::chrono::nanoseconds bound = kStepPauseBound) noexcept {
  if (!detail::gate_closed(detail::g_step_gate.load(std::memory_order_relaxed))) [[likely]] {
    return StepPause::None;
  }
  if (!in_background_thread()) return StepPause::None;
  return detail::pause_until_open(bound);
}

// How many background threads are stopped at a safe point now.
inline std::uint32_t background_threads_paused() noexcept { return detail::g_paused.load(); }

}  // namespace mirn::base
