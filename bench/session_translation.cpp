// Translation lookups as the panes make them on every redraw: 100,000 dialogue lines looked up
// in tables of 50,000 entries, half of the lines known, some written with CR LF line breaks or
// surrounding spaces. Reports the time per lookup, for the dialogue (normalising) lookup and
// for the exact lookup of options and speaker names.
#include <cstdint>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/session/translation.hpp"

namespace {

using namespace mirn::session;

constexpr int kEntries = 50000;
constexpr int kLookups = 100000;

std::uint32_t next(std::uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 16;
}

// A line of about 40 characters, Latin and Japanese pieces mixed, unique by its number.
std::string make_line(std::uint32_t& seed, int n) {
  const char* latin[] = {"the rain ",       "at the station ", "I told you ",  "umbrella ",
                         "maybe tomorrow ", "run! ",           "Tokyo Tower ", "seven o'clock "};
  const char* japanese[] = {"傘を持ってくる",   "べきだったね。", "駅まで走ろう",
                            "名前はまだ無い。", "見当がつかぬ",   "静かに。",
                            "授業を始めます",   "ニャーニャー"};
  std::string line;
  std::size_t chars = 0;
  while (chars < 40) {
    const bool jp = next(seed) % 2;
    const std::string piece = jp ? japanese[next(seed) % 8] : latin[next(seed) % 8];
    line += piece;
    chars += jp ? piece.size() / 3 : piece.size();
  }
  return line + std::to_string(n);
}

struct Fixture {
  TranslationState state = new_translation_state();
  std::vector<std::string> queries;

  Fixture() {
    std::uint32_t seed = 2024;
    std::vector<std::string> known;
    for (int i = 0; i < kEntries; ++i) {
      known.push_back(make_line(seed, i));
      state.dialogue_table[known.back()] = "translation " + std::to_string(i);
      state.strings_table["option " + std::to_string(i)] = "choix " + std::to_string(i);
    }
    state.overlay_shown = true;
    for (int i = 0; i < kLookups; ++i) {
      std::string q = i % 2 == 0 ? known[next(seed) % kEntries] : make_line(seed, kEntries + i);
      switch (next(seed) % 8) {
        case 0:
          q = "  " + q + "\r\n";  // as a script may carry it
          break;
        case 1:
          q.insert(q.size() / 2, "\r\n");
          break;
        default:
          break;
      }
      queries.push_back(std::move(q));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LookupDialogue(benchmark::State& st) {
  Fixture& f = fixture();
  std::int64_t hits = 0;
  for (auto _ : st) {
    for (const std::string& q : f.queries) {
      auto t = lookup_translation_normalized(f.state, q);
      hits += t.has_value();
      benchmark::DoNotOptimize(t);
    }
  }
  st.counters["hits"] = static_cast<double>(hits) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_LookupDialogue)->Unit(benchmark::kMillisecond);

void BM_LookupExact(benchmark::State& st) {
  Fixture& f = fixture();
  std::vector<std::string> options;
  std::uint32_t seed = 7;
  for (int i = 0; i < kLookups; ++i) {
    const std::string o = "option " + std::to_string(next(seed) % (2 * kEntries));
    options.push_back(i % 4 == 0 ? " " + o + " " : o);
  }
  for (auto _ : st) {
    for (const std::string& o : options) {
      auto t = lookup_translation(f.state, o);
      benchmark::DoNotOptimize(t);
    }
  }
}
BENCHMARK(BM_LookupExact)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("translation dialogue lookup");
  mirn::bench::declare_goal("translation exact lookup");
  auto r = mirn::bench::run_all(argc, argv);
  // The real time of one pass over the lines, per line.
  const auto per_lookup_us = [](const mirn::bench::Result& x) {
    return x.real_ns / kLookups / 1000.0;
  };
  mirn::bench::goal_of(r, "BM_LookupDialogue", "translation dialogue lookup", per_lookup_us, "us",
                       "<=", 1);
  mirn::bench::goal_of(r, "BM_LookupExact", "translation exact lookup", per_lookup_us, "us",
                       "<=", 1);
  return 0;
}
