// Two pieces of work compared fairly: timed rounds of one and the other, interleaved (the order
// alternating from pair to pair) on the thread's CPU clock, so that a noisy moment of the
// machine lands on both sides of a pair; the verdict is the median over the pairs.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mirn::bench {

struct PairResult {
  double a_ns = 0;   // median time of one call of the first side
  double b_ns = 0;   // median time of one call of the second side
  double ratio = 0;  // median over the pairs of (first per call) / (second per call)
  int pairs = 0;
};

inline double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  if (v.size() % 2 == 1) return *mid;
  return (*mid + *std::max_element(v.begin(), mid)) / 2;
}

// CPU time per call of `n` calls of fn.
template <class F>
double per_call_ns(F& fn, std::uint64_t n) {
  const double t0 = thread_cpu_ns();
  for (std::uint64_t i = 0; i < n; ++i) fn();
  benchmark::ClobberMemory();
  return (thread_cpu_ns() - t0) / static_cast<double>(n);
}

// How many calls of fn fill about `seconds` of CPU time (at least one).
template <class F>
std::uint64_t calls_for(F& fn, double seconds) {
  std::uint64_t n = 1;
  for (;;) {
    const double each = per_call_ns(fn, n);
    if (each * static_cast<double>(n) >= seconds * 1e9 / 8 || n >= (std::uint64_t{1} << 32)) {
      return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(seconds * 1e9 / each));
    }
    n *= 2;
  }
}

// `pairs` rounds of each side, each round about `round_seconds` long.
template <class A, class B>
PairResult interleaved_pairs(A&& a, B&& b, int pairs = 15, double round_seconds = 0.02) {
  const std::uint64_t na = calls_for(a, round_seconds);
  const std::uint64_t nb = calls_for(b, round_seconds);
  std::vector<double> ta, tb, ratio;
  for (int i = 0; i < pairs; ++i) {
    double x = 0, y = 0;
    if (i % 2 == 0) {
      x = per_call_ns(a, na);
      y = per_call_ns(b, nb);
    } else {
      y = per_call_ns(b, nb);
      x = per_call_ns(a, na);
    }
    ta.push_back(x);
    tb.push_back(y);
    ratio.push_back(y > 0 ? x / y : 0);
  }
  return {median(ta), median(tb), median(ratio), pairs};
}

}  // namespace mirn::bench
