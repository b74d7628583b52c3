// parse_script on a generated ~8 MB script with a realistic mix of commands, in UTF-8 and in
// Shift_JIS: warm in a loop, against a plain line split of the same bytes; the first parse in a
// fresh process (run as a child of this program); and the bytes parse_script allocates, counted
// by the replaced operator new below. Also one dialogue line of 1 MiB of hostile markup.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_main.hpp"
#include "mirn/script/parser.hpp"

namespace {

// What the replaced operator new and delete have seen while `on` (the benchmark is one thread).
struct AllocationCount {
  bool on = false;
  std::int64_t live = 0;   // bytes allocated and not yet freed since counting began
  std::int64_t peak = 0;   // the most `live` has been
  std::int64_t total = 0;  // every byte allocated
};
AllocationCount g_allocations;

void* count_allocation(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  if (g_allocations.on) {
    const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
    g_allocations.live += n;
    g_allocations.total += n;
    g_allocations.peak = std::max(g_allocations.peak, g_allocations.live);
  }
  return p;
}

// g++ takes the free() below, once inlined into a caller of operator delete, for a mismatched
// deallocation; here operator new itself is malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void count_free(void* p) {
  if (p != nullptr && g_allocations.on) {
    g_allocations.live -= static_cast<std::int64_t>(malloc_usable_size(p));
  }
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

// Array, nothrow and sized forms of the standard library forward to these two.
void* operator new(std::size_t n) { return count_allocation(std::malloc(n == 0 ? 1 : n)); }
void operator delete(void* p) noexcept { count_free(p); }
void operator delete(void* p, std::size_t) noexcept { count_free(p); }

namespace {

const std::string& script_utf8() {
  static const std::string text = [] {
    constexpr std::size_t kTarget = 8u << 20;
    std::mt19937 rng(12345);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const char* const speakers[] = {"Alice", "Bob", "Mirei", "\xE5\x85\x88\xE7\x94\x9F", "$hero"};
    const char* const lines[] = {
        "The rain had not stopped since morning, and the station was almost empty.",
        "\xE3\x81\x9D\xE3\x82\x8C\xE3\x81\xAF\xE3\x80\x81\xE6\x98\xA5\xE3\x81\xAE\xE7\xB5\x82"
        "\xE3\x82\x8F\xE3\x82\x8A\xE3\x81\xAE\xE3\x81\x93\xE3\x81\xA8\xE3\x81\xA0\xE3\x81\xA3"
        "\xE3\x81\x9F\xE3\x80\x82",
        "I <b>never</b> said that.<br>Not once.",
        "Where are you going at this hour, $name?",
        "\xE3\x80\x8CWe should go back,\xE3\x80\x8D she whispered.",
        "Nothing happened. Nothing at all.",
    };
    std::string s;
    s.reserve(kTarget + 4096);
    int scene = 0;
    while (s.size() < kTarget) {
      ++scene;
      s += "label scene_" + std::to_string(scene) + "\n";
      s += "bgload background/room_" + std::to_string(pick(40)) + ".jpg 30\n";
      s += "music sound/bgm_" + std::to_string(pick(12)) + ".ogg\n";
      s += "setimg foreground/char_" + std::to_string(pick(20)) + ".png " +
           std::to_string(pick(200)) + " 0\n";
      for (int i = 0; i < 14; ++i) {
        switch (pick(4)) {
          case 0:
            s += "text ";
            s += lines[pick(6)];
            s += '\n';
            break;
          case 1:
            s += '[';
            s += speakers[pick(5)];
            s += "] \"";
            s += lines[pick(6)];
            s += "\"\n";
            break;
          case 2:
            s += "text @";
            s += lines[pick(6)];
            s += "\r\n";
            break;
          default:
            s += '"';
            s += lines[pick(6)];
            s += "\"\n";
            break;
        }
        if (i == 5) s += "sound sound/se_" + std::to_string(pick(30)) + ".wav\n";
        if (i == 9) s += "setvar affection_" + std::to_string(pick(8)) + " += 1\n";
      }
      s += "choice Go outside|Stay in the room|Call \xE3\x81\x82\xE3\x81\x8A\xE3\x81\x84\n";
      s += "if selected == 1\n";
      s += "  setvar route = \"outside\"\n";
      s += "  goto scene_" + std::to_string(scene + 1) + "\n";
      s += "fi\n";
      s += "# end of scene\n";
      s += "delay 1.5s\n";
      s += "cleartext\n";
    }
    return s;
  }();
  return text;
}

// The same script in Shift_JIS, converted by the C library (every character above is in JIS X
// 0208).
const std::string& script_shift_jis() {
  static const std::string text = [] {
    const std::string& in = script_utf8();
    std::string out(in.size() * 2, '\0');
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::string();
    out.resize(out.size() - dst_left);
    return out;
  }();
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_ParseScriptUtf8(benchmark::State& state) {
  const std::string& s = script_utf8();
  for (auto _ : state) {
    mirn::script::ScriptProgram p = mirn::script::parse_script(bytes_of(s));
    benchmark::DoNotOptimize(p.commands.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ParseScriptUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ParseScriptShiftJis(benchmark::State& state) {
  const std::string& s = script_shift_jis();
  if (s.empty()) {
    state.SkipWithError("no Shift_JIS conversion");
    return;
  }
  for (auto _ : state) {
    mirn::script::ScriptProgram p = mirn::script::parse_script(bytes_of(s));
    if (!p.warnings.empty()) {
      state.SkipWithError("not detected as Shift_JIS");
      return;
    }
    benchmark::DoNotOptimize(p.commands.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ParseScriptShiftJis)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ParseDecodedText(benchmark::State& state) {
  const std::string& s = script_utf8();
  for (auto _ : state) {
    mirn::script::ScriptProgram p = mirn::script::parse_script_text(s);
    benchmark::DoNotOptimize(p.commands.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ParseDecodedText)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The floor: cutting the same bytes into line views, nothing else.
void BM_LineSplit(benchmark::State& state) {
  const std::string& s = script_utf8();
  std::vector<std::string_view> lines;
  for (auto _ : state) {
    lines.clear();
    std::string_view rest = s;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) {
        lines.push_back(rest);
        break;
      }
      lines.push_back(rest.substr(0, nl));
      rest.remove_prefix(nl + 1);
    }
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One dialogue line of 1 MiB of hostile markup: every '<' shares the one far '>' and a long run
// of blanks before it.
const std::string& hostile_markup_line() {
  static const std::string line =
      "\"" + std::string(512u << 10, '<') + std::string(512u << 10, ' ') + ">\"\n";
  return line;
}

void BM_ParseHostileMarkupLine(benchmark::State& state) {
  const std::string& s = hostile_markup_line();
  for (auto _ : state) {
    mirn::script::ScriptProgram p = mirn::script::parse_script(bytes_of(s));
    benchmark::DoNotOptimize(p.commands.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ParseHostileMarkupLine)->Unit(benchmark::kMillisecond)->MinTime(0.5);

double mb_per_s(const mirn::bench::Result& r, std::size_t bytes) {
  return static_cast<double>(bytes) / (r.cpu_ns * 1e-9) / 1e6;
}

const std::string& script_named(std::string_view name) {
  return name == "shift_jis" ? script_shift_jis() : script_utf8();
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The child's side of the fresh-process figure: the first parse this process makes, as MB/s of
// CPU time (page faults of fresh memory included).
int first_parse(std::string_view name) {
  const std::string& s = script_named(name);
  const double start = process_cpu_seconds();
  mirn::script::ScriptProgram p = mirn::script::parse_script(bytes_of(s));
  const double seconds = process_cpu_seconds() - start;
  benchmark::DoNotOptimize(p.commands.data());
  std::printf("%.3f\n", static_cast<double>(s.size()) / seconds / 1e6);
  return 0;
}

// Median over `runs` child processes of the first parse, in MB/s; 0 when a child failed.
double median_first_parse(std::string_view name, int runs) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 0;
  self[n] = '\0';
  std::string command;
  command.append("'").append(self).append("' --first-parse=").append(name);
  std::vector<double> figures;
  for (int i = 0; i < runs; ++i) {
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return 0;
    double mbs = 0;
    const int read = std::fscanf(child, "%lf", &mbs);
    if (pclose(child) != 0 || read != 1) return 0;
    figures.push_back(mbs);
  }
  std::ranges::sort(figures);
  return figures[figures.size() / 2];
}

struct Footprint {
  double peak_per_byte = 0;   // most bytes held at once during the parse, per input byte
  double total_per_byte = 0;  // all bytes allocated during the parse, per input byte
};

// What one parse of `s` allocates, the program it returns included (it is alive at the peak).
Footprint footprint(const std::string& s) {
  g_allocations = AllocationCount{.on = true};
  {
    mirn::script::ScriptProgram p = mirn::script::parse_script(bytes_of(s));
    benchmark::DoNotOptimize(p.commands.data());
  }
  g_allocations.on = false;
  const auto size = static_cast<double>(s.size());
  return {static_cast<double>(g_allocations.peak) / size,
          static_cast<double>(g_allocations.total) / size};
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kFirstParse = "--first-parse=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kFirstParse)) {
    return first_parse(std::string_view(argv[1]).substr(kFirstParse.size()));
  }
  for (const char* name : {"parse_script 1 MiB hostile markup line", "parse_script utf-8",
                           "parse_script shift_jis", "parse_script utf-8 peak bytes per input byte",
                           "parse_script shift_jis peak bytes per input byte"}) {
    mirn::bench::declare_goal(name);
  }
  const auto results = mirn::bench::run_all(argc, argv);
  mirn::bench::goal_of(
      results, "BM_ParseHostileMarkupLine", "parse_script 1 MiB hostile markup line",
      [](const mirn::bench::Result& r) { return r.cpu_ns / 1e6; }, "ms", "<=", 50);
  const auto* parse = mirn::bench::find(results, "BM_ParseScriptUtf8");
  const auto* split = mirn::bench::find(results, "BM_LineSplit");
  if (parse == nullptr || split == nullptr) {
    for (const char* name : {"parse_script utf-8", "parse_script shift_jis",
                             "parse_script utf-8 peak bytes per input byte",
                             "parse_script shift_jis peak bytes per input byte"}) {
      mirn::bench::goal_not_measured(name);
    }
    return 0;
  }
  const double parse_mbs = mb_per_s(*parse, script_utf8().size());
  const double split_mbs = mb_per_s(*split, script_utf8().size());
  std::printf("script: %.2f MB, parse_script %.1f MB/s, line split %.1f MB/s, ratio %.3f\n",
              script_utf8().size() / 1e6, parse_mbs, split_mbs, parse_mbs / split_mbs);
  mirn::bench::goal("parse_script utf-8", parse_mbs, "MB/s", ">=", 150);
  const auto* sjis = mirn::bench::find(results, "BM_ParseScriptShiftJis");
  if (sjis != nullptr) {
    mirn::bench::goal("parse_script shift_jis", mb_per_s(*sjis, script_shift_jis().size()), "MB/s",
                      ">=", 60);
  } else {
    mirn::bench::goal_not_measured("parse_script shift_jis");
  }

  struct Encoding {
    const char* name;   // as --first-parse= takes it
    const char* label;  // as the goal lines show it
    double warm_mbs;
  };
  const Encoding encodings[] = {
      {"utf8", "utf-8", parse_mbs},
      {"shift_jis", "shift_jis", sjis ? mb_per_s(*sjis, script_shift_jis().size()) : 0.0}};
  for (const Encoding& e : encodings) {
    const std::string& s = script_named(e.name);
    if (s.empty()) continue;
    // Context: the first parse pays for every fresh page it touches, which depends on the machine.
    std::printf(
        "parse_script %s: first parse in a fresh process %.1f MB/s (median of 5), warm %.1f MB/s\n",
        e.label, median_first_parse(e.name, 5), e.warm_mbs);
    const Footprint f = footprint(s);
    std::printf("parse_script %s: %.2f bytes allocated per input byte in all\n", e.label,
                f.total_per_byte);
    mirn::bench::goal(std::string("parse_script ") + e.label + " peak bytes per input byte",
                      f.peak_per_byte, "B/B", "<=", 3);
  }
  return 0;
}
