// Speed of decode_script_text on a generated script of about 8 MB: once as UTF-8 (validity check
// and copy) and once as Shift_JIS (validity check, detection over the sample, full decode).
// Reference: splitting the same UTF-8 bytes into lines with memchr.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/script/text_decoding.hpp"

namespace {

// A lower bound: the loop in generate_script tests the size before each command, so the text ends
// just past it, with a whole line.
constexpr std::size_t kScriptSize = 8 * 1000 * 1000;

// A deterministic script: dialogue and narration in Japanese between the usual commands.
std::string generate_script() {
  static const char* const kSpeakers[] = {"【美咲】", "【健太】", "【先生】", "【？？？】"};
  static const char* const kPhrases[] = {
      "こんにちは",
      "今日はいい天気ですね",
      "どうしたの",
      "ちょっと待って",
      "ありがとう",
      "そんなはずはない",
      "また明日",
      "一緒に帰ろうか",
      "本当に大丈夫？",
      "窓の外を見つめていた",
      "風が桜の花びらを運ぶ",
      "教室には誰もいない",
      "彼女は小さく笑った",
      "時計の針が十二時を指す",
      "雨の音だけが響いていた",
      "駅前の喫茶店で",
      "約束を覚えている？",
      "僕は何も言えなかった",
      "静かな夜だった",
      "ねえ、聞いてる？",
  };
  // The fixed seed makes every run decode the same text, so timings can be compared between runs.
  std::mt19937 rng(20240601);
  // The array is taken by reference so that std::size still sees its length instead of a decayed
  // pointer.
  auto pick = [&](auto& array) { return array[rng() % std::size(array)]; };
  std::string out;
  // The extra 256 bytes hold the last command's overshoot, so the string does not reallocate while
  // growing.
  out.reserve(kScriptSize + 256);
  int label = 0;
  while (out.size() < kScriptSize) {
    const unsigned kind = rng() % 100;
    // The thresholds are cumulative, so each branch's share is the gap to the one before: 35%
    // spoken lines, 25% narration, 7% bgload and so on. A kind of 62 fails the first two tests and
    // lands on bgload.
    if (kind < 35) {
      out += "text ";
      out += pick(kSpeakers);
      out += "「";
      out += pick(kPhrases);
      out += "。」\n";
    } else if (kind < 60) {
      out += "text ";
      out += pick(kPhrases);
      out += "。";
      out += pick(kPhrases);
      out += "。\n";
    } else if (kind < 67) {
      out += "bgload bg" + std::to_string(rng() % 40) + ".png\n";
    } else if (kind < 74) {
      out +=
          "setimg ch" + std::to_string(rng() % 20) + ".png " + std::to_string(rng() % 192) + " 0\n";
    } else if (kind < 78) {
      out += "sound se" + std::to_string(rng() % 30) + ".wav\n";
    } else if (kind < 81) {
      out += "music bgm" + std::to_string(rng() % 12) + ".ogg\n";
    } else if (kind < 87) {
      out += "setvar affection + 1\n";
    } else if (kind < 91) {
      out += "if affection >= " + std::to_string(rng() % 10) + "\n  text ";
      out += pick(kPhrases);
      out += "\nfi\n";
    } else if (kind < 94) {
      out += "choice ";
      out += pick(kPhrases);
      out += "|";
      out += pick(kPhrases);
      out += "\nsetvar selected = $selected\n";
    } else if (kind < 97) {
      out += "label scene" + std::to_string(label++) + "\n";
    } else {
      // The + 1 avoids a modulo by zero before the first label exists. With label at 3, the target
      // is scene0 to scene3, where scene3 is the next label to be written.
      out += "goto scene" + std::to_string(rng() % (label + 1)) + "\n";
    }
  }
  return out;
}

// Tries CP932 first and falls back to SHIFT_JIS if iconv does not offer that name. Any failure
// ends the program, so no benchmark runs on a partly converted script.
std::string to_shift_jis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    cd = iconv_open("SHIFT_JIS", "UTF-8");
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    std::exit(1);
  }
  // The UTF-8 length is enough room: the script's Japanese characters shrink from three bytes to
  // two, and ASCII stays at one.
  std::string out(utf8.size(), '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
    std::perror("iconv");
    std::exit(1);
  }
  iconv_close(cd);
  // iconv has lowered out_left by what it wrote, so the difference is the real length. For "こ" and
  // a newline, 4 bytes are reserved, 1 is left over and 3 are kept.
  out.resize(out.size() - out_left);
  return out;
}

const std::string& utf8_script() {
  static const std::string script = generate_script();
  return script;
}

// Converts the cached UTF-8 script, so both encodings carry the same text and the conversion is
// paid for once, outside the timed loops.
const std::string& shift_jis_script() {
  static const std::string script = to_shift_jis(utf8_script());
  return script;
}

// The span only views the string, which must outlive it; the callers pass the static scripts.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_DecodeScriptShiftJis(benchmark::State& state) {
  const auto bytes = bytes_of(shift_jis_script());
  for (auto _ : state) {
    mirn::script::DecodedScript decoded = mirn::script::decode_script_text(bytes);
    // A wrong guess would time a different decoding path, so the run is skipped instead of
    // reporting a misleading speed.
    if (decoded.encoding != mirn::script::TextEncoding::shift_jis) {
      state.SkipWithError("not detected as Shift_JIS");
      break;
    }
    benchmark::DoNotOptimize(decoded.text.data());
  }
  // Counts input bytes, so this rate is per Shift_JIS byte, not per byte of the longer UTF-8 text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// A few seconds, so the first, cold iteration (page faults of the output) cannot decide alone.
BENCHMARK(BM_DecodeScriptShiftJis)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_DecodeScriptUtf8(benchmark::State& state) {
  const auto bytes = bytes_of(utf8_script());
  for (auto _ : state) {
    mirn::script::DecodedScript decoded = mirn::script::decode_script_text(bytes);
    // A warning would mean the input was not taken as plain valid UTF-8, and the timing would not
    // be that of the validate-and-copy case.
    if (decoded.warning) {
      state.SkipWithError("generated script is not valid UTF-8");
      break;
    }
    benchmark::DoNotOptimize(decoded.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeScriptUtf8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Times the validity scan alone, to show how much of BM_DecodeScriptUtf8 goes to checking and how
// much to the rest.
void BM_ValidUtf8Prefix(benchmark::State& state) {
  const auto bytes = bytes_of(utf8_script());
  for (auto _ : state) {
    benchmark::DoNotOptimize(mirn::script::valid_utf8_prefix_length(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ValidUtf8Prefix)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the cheapest pass over the same bytes that still looks at every line.
void BM_LineSplitUtf8(benchmark::State& state) {
  const std::string& script = utf8_script();
  for (auto _ : state) {
    std::vector<std::string_view> lines;
    // Room for 262144 lines is reserved up front, so that up to that count the loop measures
    // splitting and not vector regrowth.
    lines.reserve(1 << 18);
    const char* p = script.data();
    const char* const end = p + script.size();
    while (p < end) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      // Without a further newline the line runs to the end of the text. The newline itself is left
      // out: "a\nb\n" gives "a" and "b", and no empty third line, because p then equals end.
      const char* stop = nl ? nl : end;
      lines.emplace_back(p, static_cast<std::size_t>(stop - p));
      p = stop + 1;
    }
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_LineSplitUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Megabytes are decimal: 8,000,000 bytes in 50,000,000 ns is 0.05 s, hence 160 MB/s. A zero time
// yields 0 instead of a division by zero.
double megabytes_per_second(const mirn::bench::Result& r, std::size_t bytes) {
  return r.real_ns > 0 ? static_cast<double>(bytes) / (r.real_ns * 1e-9) / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("decode shift_jis script");
  mirn::bench::declare_goal("decode utf-8 script");
  // Asking for the sizes also builds both scripts here, before any benchmark starts.
  const std::size_t utf8_size = utf8_script().size();
  const std::size_t sjis_size = shift_jis_script().size();
  std::printf("script: %zu bytes UTF-8, %zu bytes Shift_JIS\n", utf8_size, sjis_size);
  const auto results = mirn::bench::run_all(argc, argv);
  // Binds a byte count to a function from result to speed, so each encoding is divided by its own
  // input size.
  const auto rate = [](std::size_t bytes) {
    return [bytes](const mirn::bench::Result& r) { return megabytes_per_second(r, bytes); };
  };
  const auto* sjis = mirn::bench::find(results, "BM_DecodeScriptShiftJis");
  const auto* utf8 = mirn::bench::find(results, "BM_DecodeScriptUtf8");
  const auto* split = mirn::bench::find(results, "BM_LineSplitUtf8");
  // The ratios need all three results, and find gives null for a benchmark that did not run.
  if (sjis && utf8 && split) {
    const double split_mbs = rate(utf8_size)(*split);
    std::printf("ratio to line split: shift_jis %.2f, utf-8 %.2f\n",
                rate(sjis_size)(*sjis) / split_mbs, rate(utf8_size)(*utf8) / split_mbs);
  }
  mirn::bench::goal_of(results, "BM_DecodeScriptShiftJis", "decode shift_jis script",
                       rate(sjis_size), "MB/s", ">=", 60);
  mirn::bench::goal_of(results, "BM_DecodeScriptUtf8", "decode utf-8 script", rate(utf8_size),
                       "MB/s", ">=", 150);
  return 0;
}
