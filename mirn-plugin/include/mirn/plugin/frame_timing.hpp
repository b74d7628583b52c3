// The frame-timing ring a plug-in handle keeps behind its status record: how long the engine's
// steps took, measured between the host's calls by the monotonic clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace mirn::plugin {

using TimingClock = std::chrono::steady_clock;

struct FrameTimingEntry {
  TimingClock::time_point stamp{};
  std::uint64_t ns_per_step = 0;
  bool used = false;
};

struct FrameTimingRing {
  static constexpr std::size_t kEntries = 128;

  std::uint64_t last_steps = 0;
  std::uint64_t timed_steps = 0;  // saturating
  std::uint64_t timed_ns = 0;     // saturating
  std::uint64_t write_index = 0;  // 0..127
  std::array<FrameTimingEntry, kEntries> entries{};
  std::optional<TimingClock::time_point> last_sample;
};

// One sample at `now` with the runtime's step count: a paused runtime only forgets the last
// sample time; otherwise the steps run since the last sample share the time since it, when that
// lies within two seconds.
void record_frame_timing(FrameTimingRing& ring, std::uint64_t steps, bool paused,
                         TimingClock::time_point now);

// The largest nanoseconds per step among the entries at most one second old at `now` (an entry
// stamped later than `now` counts as age 0); 0 when there is none.
std::uint64_t max_recent_step_ns(const FrameTimingRing& ring, TimingClock::time_point now);

}  // namespace mirn::plugin
