// parse_script on a generated ~8 MB UTF-8 script with a realistic mix of commands, against a plain
// line split of the same bytes.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_main.hpp"
#include "mirn/script/parser.hpp"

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

double mb_per_s(const mirn::bench::Result& r, std::size_t bytes) {
  return static_cast<double>(bytes) / (r.cpu_ns * 1e-9) / 1e6;
}

}  // namespace

// The result of the benchmark whose name begins with `prefix`, or nothing (a filtered run).
const mirn::bench::Result* find_result(const std::map<std::string, mirn::bench::Result>& results,
                                       std::string_view prefix) {
  for (const auto& [name, r] : results) {
    if (name.starts_with(prefix)) return &r;
  }
  return nullptr;
}

int main(int argc, char** argv) {
  const auto results = mirn::bench::run_all(argc, argv);
  const auto* parse = find_result(results, "BM_ParseScriptUtf8");
  const auto* split = find_result(results, "BM_LineSplit");
  if (parse == nullptr || split == nullptr) return 0;
  const double parse_mbs = mb_per_s(*parse, script_utf8().size());
  const double split_mbs = mb_per_s(*split, script_utf8().size());
  std::printf("script: %.2f MB, parse_script %.1f MB/s, line split %.1f MB/s, ratio %.3f\n",
              script_utf8().size() / 1e6, parse_mbs, split_mbs, parse_mbs / split_mbs);
  mirn::bench::goal("parse_script utf-8", parse_mbs, "MB/s", ">=", 150);
  if (const auto* sjis = find_result(results, "BM_ParseScriptShiftJis")) {
    mirn::bench::goal("parse_script shift_jis", mb_per_s(*sjis, script_shift_jis().size()), "MB/s",
                      ">=", 60);
  }
  return 0;
}
