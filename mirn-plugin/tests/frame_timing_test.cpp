/*
 * Feeds chosen step counts and times to record_frame_timing and checks the running sums, the ring
 * entries and the slowest recent step read back by max_recent_step_ns. No real clock is read, so
 * results are exact. Each test starts with a fresh ring, whose first call sets only the step count
 * and time that the next call is measured from.
 */
#include "mirn/plugin/frame_timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace mirn::plugin {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Well past the clock's epoch, so a test can also step back from it and stay at a positive time.
const TimingClock::time_point kStart = TimingClock::time_point{} + std::chrono::hours(1);

TEST(FrameTiming, StepsShareTheTimeSinceTheLastSample) {
  FrameTimingRing ring;
  record_frame_timing(ring, 1, false, kStart);
  // The first sample only sets the base.
  EXPECT_EQ(ring.timed_steps, 0u);
  // Four new steps in 40 ms make one entry of 10 ms per step, not four entries.
  record_frame_timing(ring, 5, false, kStart + milliseconds(40));
  EXPECT_EQ(ring.timed_steps, 4u);
  EXPECT_EQ(ring.timed_ns, 40'000'000u);
  EXPECT_EQ(ring.write_index, 1u);
  EXPECT_EQ(ring.entries[0].ns_per_step, 10'000'000u);
  EXPECT_EQ(max_recent_step_ns(ring, kStart + milliseconds(40)), 10'000'000u);
}

TEST(FrameTiming, NoNewStepsChangeNothing) {
  FrameTimingRing ring;
  record_frame_timing(ring, 3, false, kStart);
  record_frame_timing(ring, 3, false, kStart + milliseconds(500));
  // The base time stays at the last advance, so the wait counts towards the next step.
  EXPECT_EQ(ring.last_sample, kStart);
  EXPECT_EQ(ring.timed_steps, 0u);
}

TEST(FrameTiming, PauseForgetsTheSampleTimeAndGapsOverTwoSecondsAreNotTimed) {
  FrameTimingRing ring;
  record_frame_timing(ring, 1, false, kStart);
  record_frame_timing(ring, 1, true, kStart + milliseconds(10));
  EXPECT_FALSE(ring.last_sample.has_value());
  record_frame_timing(ring, 2, false, kStart + milliseconds(20));
  EXPECT_EQ(ring.timed_steps, 0u);
  EXPECT_EQ(ring.last_steps, 2u);

  // 2001 ms is over the limit and adds nothing, but it still moves the base: the next gap is 4001
  // - 2001 = 2000 ms, exactly the limit, and is timed.
  record_frame_timing(ring, 3, false, kStart + milliseconds(20) + milliseconds(2001));
  EXPECT_EQ(ring.timed_steps, 0u);
  record_frame_timing(ring, 4, false, kStart + milliseconds(20) + milliseconds(4001));
  EXPECT_EQ(ring.timed_steps, 1u);
  EXPECT_EQ(ring.timed_ns, 2'000'000'000u);
}

TEST(FrameTiming, ClockGoingBackwardsIsNotTimed) {
  FrameTimingRing ring;
  record_frame_timing(ring, 1, false, kStart);
  record_frame_timing(ring, 2, false, kStart - milliseconds(5));
  EXPECT_EQ(ring.timed_steps, 0u);
  // The count is taken over even though the interval is dropped.
  EXPECT_EQ(ring.last_steps, 2u);
}

TEST(FrameTiming, RingWrapsAfter128EntriesAndOnlyTheLastSecondCounts) {
  FrameTimingRing ring;
  auto now = kStart;
  record_frame_timing(ring, 0 + 1, false, now);
  for (std::uint64_t i = 0; i < 130; ++i) {
    now += milliseconds(i == 0 ? 900 : 10);  // the first entry is the slow one
    record_frame_timing(ring, i + 2, false, now);
  }
  // Entries 129 and 130 went into slots 0 and 1, leaving 2 as the next slot.
  EXPECT_EQ(ring.write_index, 130u % 128u);
  // The slow first entry was overwritten by the wrap.
  EXPECT_EQ(max_recent_step_ns(ring, now), 10'000'000u);

  FrameTimingRing old;
  record_frame_timing(old, 1, false, kStart);
  record_frame_timing(old, 2, false, kStart + milliseconds(100));
  // The entry is stamped at 100 ms, so its age here is exactly 1000 ms and still counts; one
  // millisecond more drops it.
  EXPECT_EQ(max_recent_step_ns(old, kStart + milliseconds(1100)), 100'000'000u);
  EXPECT_EQ(max_recent_step_ns(old, kStart + milliseconds(1101)), 0u);
  // An entry stamped later than the reading counts as age 0.
  EXPECT_EQ(max_recent_step_ns(old, kStart), 100'000'000u);
}

TEST(FrameTiming, SumsSaturate) {
  FrameTimingRing ring;
  ring.timed_steps = std::numeric_limits<std::uint64_t>::max() - 1;
  ring.timed_ns = std::numeric_limits<std::uint64_t>::max() - 1;
  record_frame_timing(ring, 1, false, kStart);
  // Adding 10 steps and 1,000,000 ns would wrap plain unsigned sums to 8 and 999,998.
  record_frame_timing(ring, 11, false, kStart + milliseconds(1));
  EXPECT_EQ(ring.timed_steps, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ring.timed_ns, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace mirn::plugin
