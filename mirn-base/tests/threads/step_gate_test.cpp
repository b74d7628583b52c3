// The step gate: a background thread stops at a safe point while a step runs and goes on when the
// last step ends or a step waits for it; its wait is bounded; other threads never stop. Its own
// program, run under ThreadSanitizer too. The waits that must end early are given bounds far longer
// than any run, so an early end shows that the gate released them.
#include "mirn/base/step_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace mirn::base {
namespace {

constexpr std::chrono::nanoseconds kLong = std::chrono::minutes(2);

void wait_until_paused(std::uint32_t n) {
  while (background_threads_paused() != n) std::this_thread::yield();
}

// A thread that marks itself a background thread and passes one safe point.
class BackgroundThread {
 public:
  explicit BackgroundThread(std::chrono::nanoseconds bound)
      : thread_([this, bound] {
          run_as_background_thread();
          result_ = pause_for_step(bound);
          done_ = true;
        }) {}
  ~BackgroundThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  std::thread::id id() const { return thread_.get_id(); }
  StepPause join() {
    thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> done_{false};
  StepPause result_ = StepPause::None;
  std::thread thread_;
};

// A step held on a thread of its own until released.
class StepOnOtherThread {
 public:
  StepOnOtherThread()
      : thread_([this] {
          const StepRunning step;
          started_ = true;
          while (!release_) std::this_thread::yield();
        }) {
    while (!started_) std::this_thread::yield();
  }
  ~StepOnOtherThread() {
    release_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

TEST(StepGate, BackgroundThreadStopsWhileAStepRunsAndGoesOnWhenItEnds) {
  std::optional<StepRunning> step(std::in_place);
  BackgroundThread background(kLong);
  wait_until_paused(1);
  EXPECT_FALSE(background.done());
  step.reset();
  EXPECT_EQ(background.join(), StepPause::Resumed);
  EXPECT_EQ(background_threads_paused(), 0u);
}

// Nested steps on one thread and a step on another: the gate opens with the last of them.
TEST(StepGate, TheLastStepToEndOpensTheGate) {
  std::optional<StepRunning> outer(std::in_place);
  std::optional<StepRunning> inner(std::in_place);
  std::optional<StepOnOtherThread> other(std::in_place);
  BackgroundThread background(kLong);
  wait_until_paused(1);
  inner.reset();
  outer.reset();
  // The thread leaves only through an open gate (or the long bound): it is still there.
  EXPECT_EQ(background_threads_paused(), 1u);
  EXPECT_FALSE(background.done());
  other.reset();
  EXPECT_EQ(background.join(), StepPause::Resumed);
}

TEST(StepGate, TheWaitIsBounded) {
  const StepRunning step;
  BackgroundThread background(std::chrono::milliseconds(1));
  EXPECT_EQ(background.join(), StepPause::Bounded);  // joined while the step still runs
}

// The gate opens and closes again while the stopped thread does not get to look (here the
// opening is counted with the gate held closed), again and again within its bound, for longer
// than the bound: each opening starts the bound again, so the thread does not come out as
// bounded, and it goes on when the gate opens.
TEST(StepGate, TheBoundStartsAgainWhenTheGateOpens) {
  constexpr auto kBound = std::chrono::milliseconds(200);
  std::optional<StepOnOtherThread> step(std::in_place);
  BackgroundThread background(kBound);
  wait_until_paused(1);
  for (int i = 0; i < 8; ++i) {  // 8 x kBound / 2 in all
    std::this_thread::sleep_for(kBound / 2);
    detail::g_openings.fetch_add(1);
    detail::wake_stopped();
  }
  EXPECT_FALSE(background.done());
  step.reset();
  EXPECT_EQ(background.join(), StepPause::Resumed);
}

// A step waiting for one stopped thread lets that one through for the wait, and only it; on a
// thread running no step the scope does nothing.
TEST(StepGate, AStepWaitingForAThreadLetsItThrough) {
  {
    std::optional<StepRunning> step(std::in_place);
    BackgroundThread awaited(kLong);
    BackgroundThread other(kLong);
    wait_until_paused(2);
    {
      const WaitingOnBackground waiting(awaited.id());
      EXPECT_EQ(awaited.join(), StepPause::Resumed);
    }
    EXPECT_EQ(background_threads_paused(), 1u);
    EXPECT_FALSE(other.done());
    step.reset();
    EXPECT_EQ(other.join(), StepPause::Resumed);
  }
  const StepOnOtherThread step;
  BackgroundThread background(std::chrono::milliseconds(1));
  const WaitingOnBackground waiting(background.id());
  EXPECT_EQ(background.join(), StepPause::Bounded);
}

// A thread let through passes its later safe points while the wait lasts.
TEST(StepGate, AThreadLetThroughPassesItsSafePoints) {
  const StepRunning step;
  std::atomic<bool> listed{false};
  std::atomic<int> passed{0};
  std::thread worker([&] {
    run_as_background_thread();
    while (!listed) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
      if (pause_for_step(kLong) == StepPause::None) ++passed;
    }
  });
  {
    const WaitingOnBackground waiting(worker.get_id());
    listed = true;
    worker.join();
  }
  EXPECT_EQ(passed, 100);
}

TEST(StepGate, OtherThreadsNeverStop) {
  const StepRunning step;
  EXPECT_EQ(pause_for_step(kLong), StepPause::None);  // the step's own thread
  StepPause plain = StepPause::Resumed;
  std::thread([&] { plain = pause_for_step(kLong); }).join();
  EXPECT_EQ(plain, StepPause::None);
  EXPECT_EQ(background_threads_paused(), 0u);
}

// A background thread runs in the idle scheduling class, or at nice 19 where that is refused.
TEST(BackgroundThread, RunsAtTheLeastPriority) {
  int policy = -1;
  int nice = 0;
  std::thread([&] {
    run_as_background_thread();
    policy = ::sched_getscheduler(0);
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  }).join();
  EXPECT_TRUE(policy == SCHED_IDLE || nice == 19) << policy << " " << nice;
  EXPECT_FALSE(in_background_thread());  // the calling thread is left as it was
}

// A wait for a background thread's work ends when the work is done, waits on while the thread
// runs, gives up once it does not run (here it sleeps), and waits on regardless where the
// thread's clock is unknown.
TEST(StepGate, AWaitForBackgroundWorkGivesUpOnAStalledThread) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool release = false;
  constexpr auto kSpinFor = 60ms;
  // Sleeps until released, then finishes.
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
    done = true;
    changed.notify_all();
  });
  const std::optional<clockid_t> clock = cpu_clock_of(worker);
  ASSERT_TRUE(clock);
  const auto finished = [&] { return done; };
  std::unique_lock lock(mutex);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_background(changed, lock, worker.get_id(), clock, finished, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // Unknown clock: the sleeping thread is waited for until another thread lets it finish.
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    const std::lock_guard hold(mutex);
    release = true;
    changed.notify_all();
  });
  EXPECT_TRUE(wait_for_background(changed, lock, worker.get_id(), std::nullopt, finished, 5ms));
  lock.unlock();
  releaser.join();
  worker.join();
  lock.lock();
  EXPECT_TRUE(wait_for_background(changed, lock, std::thread::id(), std::nullopt, finished));

  // A thread that runs (for kSpinFor) is waited for across several watches.
  done = false;
  std::thread spinner([&] {
    std::unique_lock own(mutex);
    const auto until = std::chrono::steady_clock::now() + kSpinFor;
    own.unlock();
    while (std::chrono::steady_clock::now() < until) {
    }
    own.lock();
    done = true;
    changed.notify_all();
  });
  EXPECT_TRUE(
      wait_for_background(changed, lock, spinner.get_id(), cpu_clock_of(spinner), finished, 15ms));
  lock.unlock();
  spinner.join();
}

TEST(StepGate, NoStepNoStop) {
  BackgroundThread background(kLong);
  EXPECT_EQ(background.join(), StepPause::None);
}

}  // namespace
}  // namespace mirn::base
