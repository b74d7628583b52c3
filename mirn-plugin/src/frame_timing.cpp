/*
 * Turns step-counter readings into timings: totals of steps and nanoseconds, and a ring of recent
 * samples from which the slowest step of the last second is read. A reading is measured against
 * the last accepted one, so the first, and the first after a pause, only set the baseline.
 */
#include "mirn/plugin/frame_timing.hpp"

#include <algorithm>

#include "mirn/base/saturating.hpp"

namespace mirn::plugin {

namespace {

std::uint64_t nanoseconds_between(TimingClock::time_point from, TimingClock::time_point to) {
  if (to <= from) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

void record_frame_timing(FrameTimingRing& ring, std::uint64_t steps, bool paused,
                         TimingClock::time_point now) {
  if (paused) {
    ring.last_sample.reset();
    return;
  }
  if (steps <= ring.last_steps) return;
  const std::uint64_t new_steps = steps - ring.last_steps;
  if (ring.last_sample) {
    const std::uint64_t elapsed = nanoseconds_between(*ring.last_sample, now);
    // A gap of zero or above two seconds is left out of the totals, yet the baseline below still
    // moves.
    if (elapsed > 0 && elapsed <= 2'000'000'000ULL) {
      ring.timed_steps = base::sat_add(ring.timed_steps, new_steps);
      ring.timed_ns = base::sat_add(ring.timed_ns, elapsed);
      // The early return above keeps new_steps over zero; three steps in 48 ms store 16,000,000 ns
      // per step.
      ring.entries[ring.write_index] = {now, elapsed / new_steps, true};
      ring.write_index = (ring.write_index + 1) % FrameTimingRing::kEntries;
    }
  }
  ring.last_steps = steps;
  ring.last_sample = now;
}

std::uint64_t max_recent_step_ns(const FrameTimingRing& ring, TimingClock::time_point now) {
  std::uint64_t most = 0;
  for (const FrameTimingEntry& e : ring.entries) {
    if (!e.used) continue;
    if (nanoseconds_between(e.stamp, now) > 1'000'000'000ULL) continue;
    most = std::max(most, e.ns_per_step);
  }
  return most;
}

}  // namespace mirn::plugin
