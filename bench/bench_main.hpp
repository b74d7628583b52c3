// Shared main for the benchmark programs: runs the registered benchmarks, remembers each
// result under the name the program registered it with, and lets the program print its goal
// lines ("goal <name>: <figure> <unit> (target <op> <value>) ok|short") which scripts/bench
// collects at the end.
//
// A program names every goal it will report with declare_goal() before it runs anything. The
// declaration is printed at once ("goal-declared <name>"), so scripts/bench fails loudly when a
// declared goal never printed its line (a crash, a skipped branch, a line lost in the output),
// and when a goal line was printed without a declaration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::bench {

struct Result {
  double real_ns = 0;  // real time per iteration in nanoseconds
  double cpu_ns = 0;   // CPU time per iteration in nanoseconds
  std::map<std::string, double> counters;
};

// The console table without colour codes: an escape sequence left before a goal line would
// hide that line from the summary's search.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // "BM_X" or "BM_X/<args>": without what Google Benchmark appends for MinTime, Iterations,
  // UseRealTime and the like, so a goal's look-up does not depend on how its benchmark is run.
  static std::string registered_name(const Run& r) {
    const benchmark::BenchmarkName& n = r.run_name;
    return n.args.empty() ? n.function_name : n.function_name + "/" + n.args;
  }
  CollectingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) {
        continue;
      }
      Result& out = results[registered_name(r)];
      const double scale = 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      out.real_ns = r.GetAdjustedRealTime() * scale;
      out.cpu_ns = r.GetAdjustedCPUTime() * scale;
      for (const auto& [k, c] : r.counters) {
        out.counters[k] = c.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Result> results;
};

using Results = std::map<std::string, Result>;

// The result of the benchmark registered as `name`, or null when it did not run.
inline const Result* find(const Results& results, const std::string& name) {
  const auto it = results.find(name);
  return it == results.end() ? nullptr : &it->second;
}

// Names a goal this program will report; call for each before run_all.
inline void declare_goal(std::string_view name) {
  std::fflush(stdout);
  std::printf("goal-declared %.*s\n", static_cast<int>(name.size()), name.data());
  std::fflush(stdout);
}

// Prints one goal line. `op` is "<=" or ">=". Starts on a fresh line whatever came before.
inline bool goal(const std::string& name, double figure, const char* unit, const char* op,
                 double target) {
  const bool ok = (op[0] == '<') ? figure <= target : figure >= target;
  std::fflush(stdout);
  std::printf("\ngoal %s: %.3f %s (target %s %g) %s\n", name.c_str(), figure, unit, op, target,
              ok ? "ok" : "short");
  std::fflush(stdout);
  return ok;
}

// A goal whose benchmark did not run (left out by --benchmark_filter, or failed): the line says
// so instead of a figure that would read as met.
inline void goal_not_measured(const std::string& name) {
  std::fflush(stdout);
  std::printf("\ngoal %s: not measured (its benchmark did not run)\n", name.c_str());
  std::fflush(stdout);
}

// The goal `name` from the result of benchmark `bench` (figure(result) gives its figure), or
// its "not measured" line when that benchmark did not run.
template <class Figure>
void goal_of(const Results& results, const std::string& bench, const std::string& name,
             Figure figure, const char* unit, const char* op, double target) {
  if (const Result* r = find(results, bench)) {
    goal(name, figure(*r), unit, op, target);
  } else {
    goal_not_measured(name);
  }
}

// Runs every registered benchmark and returns what each measured.
inline Results run_all(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.results;
}

}  // namespace mirn::bench
