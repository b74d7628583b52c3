// Threads that work ahead of the engine's step (reading fonts, decoding images and music) run at
// the lowest priority, so on a busy or single core the step that draws the next frame is never
// slowed by them. A step that needs their result waits, which frees the core for them. The
// thread that flushes saves runs at nice 19 but is not marked: it never stops for a step, since
// a step may wait for it.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace mirn::base {

namespace detail {
inline thread_local bool g_background = false;
inline thread_local const std::atomic<bool>* t_stop_flag = nullptr;
}  // namespace detail

// Whether the calling thread has called run_as_background_thread.
inline bool in_background_thread() noexcept { return detail::g_background; }

// Lowers the calling thread's priority to nice 19, without marking it. Best effort: a refusal
// leaves it as it is.
inline void lower_thread_priority() noexcept {
#if defined(__linux__)
  // On Linux the nice value is per thread when given the thread's id.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 19);
#endif
}

// Marks the calling thread as one that works ahead and lowers its priority to the least: the
// idle scheduling class where the system has it, else nice 19. Best effort. Such a thread cannot
// be lifted out of that class without privileges, so nothing may wait on it without end: a step
// waits for its work only while it runs (wait_for_background), the step gate wakes it without a
// lock or a condition variable, and stopping it stops its work at the next safe point.
inline void run_as_background_thread() noexcept {
  detail::g_background = true;
  lower_thread_priority();
#if defined(__linux__)
  // In the idle class a thread that wakes up never takes the core from a running step, and a
  // step's thread that wakes up takes the core back at once; at nice 19 a step's thread that
  // woke up (after a short wait in the step) could wait for the end of the background thread's
  // scheduler slice, milliseconds on a busy core. (The save flusher stays at nice 19: steps and
  // shutdown wait for it, and the idle class could starve it.)
  const sched_param param{};
  (void)::sched_setscheduler(static_cast<pid_t>(::syscall(SYS_gettid)), SCHED_IDLE, &param);
#endif
}

// Gives the calling thread the flag its owner sets to stop it. Long work checks
// background_stop_asked() at its safe points and gives up there with an error, so stopping the
// thread waits for a piece of that work, not for all of it.
inline void watch_stop_flag(const std::atomic<bool>* flag) noexcept { detail::t_stop_flag = flag; }

// Whether the calling thread's owner asked it to stop; false on a thread without a flag.
inline bool background_stop_asked() noexcept {
  const std::atomic<bool>* flag = detail::t_stop_flag;
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace mirn::base
