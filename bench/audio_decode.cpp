// Decoding three minutes of stereo 44.1 kHz audio in every format, in-process, against the
// ffmpeg command-line tool with the same decoders on the same file (libopus for Opus), and the
// peak memory of a decode beyond its input. The files are made at start with the real
// encoders from a synthetic signal (a tone on the left, pink noise on the right).
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/audio/decoder.hpp"

// Peak memory of a decode: a counting global operator new keeps the bytes asked for and not
// yet freed (the decoder's sample buffers are all C++ allocations); FFmpeg's and libopus's
// own allocations go to malloc and are seen through mallinfo2, sampled at every C++
// allocation while a measurement runs.
namespace {
constexpr std::size_t kHeader = 16;  // keeps the size; preserves malloc's alignment
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_live_peak{0};
std::atomic<bool> g_sampling{false};
std::atomic<std::size_t> g_heap_peak{0};

std::size_t heap_in_use() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void raise(std::atomic<std::size_t>& peak, std::size_t now) {
  std::size_t old = peak.load(std::memory_order_relaxed);
  while (now > old && !peak.compare_exchange_weak(old, now)) {
  }
}

void note_new(std::size_t n) {
  const std::size_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  raise(g_live_peak, now);
  if (g_sampling.load(std::memory_order_relaxed)) {
    raise(g_heap_peak, heap_in_use());
  }
}
}  // namespace

void* operator new(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(p, &n, sizeof n);
  note_new(n);
  return p + kHeader;
}
[[gnu::noinline]] void release(void* q) noexcept {
  if (q == nullptr) {
    return;
  }
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  std::size_t n = 0;
  std::memcpy(&n, p, sizeof n);
  g_live.fetch_sub(n, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Format {
  const char* name;
  const char* file;
  const char* ffmpeg_decoder;  // forced decoder for the reference run, or null
};

const Format kFormats[] = {
    {"mp3", "x.mp3", nullptr},     {"mp2", "x.mp2", nullptr},   {"vorbis", "x.ogg", nullptr},
    {"opus", "x.opus", "libopus"}, {"flac", "x.flac", nullptr}, {"aac", "x.aac", nullptr},
    {"m4a", "x.m4a", nullptr},     {"wav", "x.wav", nullptr},   {"adpcm_ms", "ms.wav", nullptr},
};

fs::path g_dir;

bool run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
  }
  return rc == 0;
}

bool make_files() {
  char templ[] = "/tmp/mirn-audio-bench-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    return false;
  }
  g_dir = templ;
  const std::string d = g_dir.string();
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  std::fprintf(stderr, "making 3-minute files in %s ...\n", d.c_str());
  return run(ff +
             "-f lavfi -i sine=f=440:r=44100:d=180 -f lavfi -i "
             "anoisesrc=r=44100:d=180:a=0.2:c=pink "
             "-filter_complex amerge=inputs=2 -c:a pcm_s16le " +
             d + "/x.wav") &&
         run("lame --quiet -b 192 " + d + "/x.wav " + d + "/x.mp3") &&
         run(ff + "-i " + d + "/x.wav -c:a mp2 -b:a 256k " + d + "/x.mp2") &&
         run("oggenc -Q -q 5 -o " + d + "/x.ogg " + d + "/x.wav") &&
         run("opusenc --quiet --bitrate 128 " + d + "/x.wav " + d + "/x.opus") &&
         run("flac -s -f -o " + d + "/x.flac " + d + "/x.wav") &&
         run(ff + "-i " + d + "/x.wav -c:a aac -b:a 192k " + d + "/x.aac") &&
         run(ff + "-i " + d + "/x.aac -c copy " + d + "/x.m4a") &&
         run(ff + "-i " + d + "/x.wav -c:a adpcm_ms " + d + "/ms.wav");
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ffmpeg_command(const Format& f) {
  std::string cmd = "ffmpeg -nostdin -v error -threads 1 -flags2 +skip_manual ";
  if (f.ffmpeg_decoder != nullptr) {
    cmd += std::string("-c:a ") + f.ffmpeg_decoder + " ";
  }
  return cmd + "-i " + (g_dir / f.file).string() + " -f f32le -y /dev/null";
}

void bench_ours(benchmark::State& state, const Format* f) {
  const Bytes bytes = read_file(g_dir / f->file);
  for (auto _ : state) {
    auto clip = mirn::audio::decode_audio(f->file, bytes);
    if (!clip) {
      state.SkipWithError(mirn::audio::format_audio_error(clip.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(clip);
  }
}

void bench_ffmpeg(benchmark::State& state, const Format* f) {
  const std::string cmd = ffmpeg_command(*f);
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
}

struct Peak {
  double counted = 0;  // peak of C++ bytes asked for, beyond the input
  double heap = 0;     // peak of all heap in use (mallinfo2, allocator rounding included)
};

// Peak memory beyond the input during one decode, as multiples of the decoded samples' size.
Peak peak_ratio(const Format& f) {
  const Bytes bytes = read_file(g_dir / f.file);
  const std::size_t live = g_live.load();
  const std::size_t heap = heap_in_use();
  g_live_peak.store(live);
  g_heap_peak.store(heap);
  g_sampling.store(true);
  auto clip = mirn::audio::decode_audio(f.file, bytes);
  raise(g_heap_peak, heap_in_use());
  g_sampling.store(false);
  if (!clip) {
    return {};
  }
  const double decoded = static_cast<double>((*clip)->samples.size() * sizeof(float));
  return {static_cast<double>(g_live_peak.load() - live) / decoded,
          static_cast<double>(g_heap_peak.load() - heap) / decoded};
}

// The result of a benchmark whose name starts with `name`, or null.
const mirn::bench::Result* find_result(const std::map<std::string, mirn::bench::Result>& results,
                                       const std::string& name) {
  for (const auto& [key, value] : results) {
    if (key == name || key.rfind(name + "/", 0) == 0) {
      return &value;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_files()) {
    std::fprintf(stderr, "could not make the benchmark files\n");
    return 1;
  }
  for (const Format& f : kFormats) {
    benchmark::RegisterBenchmark((std::string("decode/") + f.name).c_str(), bench_ours, &f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
    benchmark::RegisterBenchmark((std::string("ffmpeg/") + f.name).c_str(), bench_ffmpeg, &f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  const auto results = mirn::bench::run_all(argc, argv);

  double worst_peak = 0;
  for (const Format& f : kFormats) {
    const Peak p = peak_ratio(f);
    std::printf(
        "peak memory %s: %.6f x decoded size (all heap, allocator rounding included: %.6f x)\n",
        f.name, p.counted, p.heap);
    worst_peak = std::max(worst_peak, p.counted);
  }
  for (const Format& f : kFormats) {
    const auto* ours = find_result(results, std::string("decode/") + f.name);
    const auto* theirs = find_result(results, std::string("ffmpeg/") + f.name);
    if (ours == nullptr || theirs == nullptr || theirs->real_ns <= 0) {
      std::printf("decode %s: no result\n", f.name);
      continue;
    }
    mirn::bench::goal(std::string("decode ") + f.name + " vs ffmpeg",
                      ours->real_ns / theirs->real_ns, "x", "<=", 1.0);
  }
  mirn::bench::goal("decode peak memory", worst_peak, "x decoded size", "<=", 2.0);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
