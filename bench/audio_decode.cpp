// Decoding three minutes of stereo 44.1 kHz audio in every format, like with like:
// - in-process against a bare libavformat/libavcodec decode loop written here (libav's own
//   decoders, for Opus too where ours goes through libopus; the same bytes in memory, float
//   output into one buffer of the final size, on the same kind of pages as ours), warm in this
//   process and on the first decode of a fresh process, as the median of interleaved rounds; the
//   bare loop into plain malloc memory is shown as context;
// - peak resident memory of a fresh process decoding each file, beyond what it held before
//   (the input bytes among it), against the decoded size;
// - whole processes, as context: tools/mirn-decode against `ffmpeg -threads 1 ... -f f32le -`
//   and sox where it reads the format, CPU time of each.
// The files are made at start with the real encoders from a synthetic signal (a tone on the
// left, pink noise on the right). Fresh processes are this program run again with --child.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench_main.hpp"
#include "mirn/audio/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Format {
  const char* name;
  const char* file;
  // The libav decoder of the peer, when named: for Opus libav's own decoder, not libopus
  // through libav, so that the peer is libav's work alone, as for the other formats.
  const char* libav_decoder;
  bool sox_reads;
};

const Format kFormats[] = {
    {"mp3", "x.mp3", nullptr, false},      {"mp2", "x.mp2", nullptr, false},
    {"vorbis", "x.ogg", nullptr, true},    {"opus", "x.opus", "opus", false},
    {"flac", "x.flac", nullptr, true},     {"aac", "x.aac", nullptr, false},
    {"m4a", "x.m4a", nullptr, false},      {"wav", "x.wav", nullptr, true},
    {"adpcm_ms", "ms.wav", nullptr, true},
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

// The whole file with one read, so the input costs its own size and no more.
Bytes read_file(const fs::path& p) {
  Bytes out;
  const int fd = open(p.c_str(), O_RDONLY);
  if (fd < 0) {
    return out;
  }
  out.resize(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  out.resize(done);
  return out;
}

double cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------------------------------------
// The bare decode loop: what any program using FFmpeg would write, no checks beyond its own.

struct Memory {
  const Bytes* data;
  std::size_t pos = 0;
};

int bare_read(void* opaque, std::uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const std::size_t n = std::min(static_cast<std::size_t>(size), m->data->size() - m->pos);
  if (n == 0) {
    return AVERROR_EOF;
  }
  std::memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

std::int64_t bare_seek(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  const auto size = static_cast<std::int64_t>(m->data->size());
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += static_cast<std::int64_t>(m->pos);
      break;
    case SEEK_END:
      offset += size;
      break;
    default:
      return -1;
  }
  m->pos = static_cast<std::size_t>(std::clamp<std::int64_t>(offset, 0, size));
  return offset;
}

// Interleaved floats of one frame at `out`; the frame's sample count times its channels.
std::size_t bare_convert(const AVFrame& f, float* out) {
  const int ch = f.ch_layout.nb_channels;
  const int n = f.nb_samples;
  const auto total = static_cast<std::size_t>(n) * static_cast<std::size_t>(ch);
  switch (f.format) {
    case AV_SAMPLE_FMT_FLT:
      std::memcpy(out, f.data[0], total * sizeof(float));
      break;
    case AV_SAMPLE_FMT_FLTP:
      for (int c = 0; c < ch; ++c) {
        const auto* src = reinterpret_cast<const float*>(f.extended_data[c]);
        for (int i = 0; i < n; ++i) out[i * ch + c] = src[i];
      }
      break;
    case AV_SAMPLE_FMT_S16: {
      const auto* src = reinterpret_cast<const std::int16_t*>(f.data[0]);
      for (std::size_t i = 0; i < total; ++i) out[i] = src[i] * (1.0f / 32768.0f);
      break;
    }
    case AV_SAMPLE_FMT_S16P:
      for (int c = 0; c < ch; ++c) {
        const auto* src = reinterpret_cast<const std::int16_t*>(f.extended_data[c]);
        for (int i = 0; i < n; ++i) out[i * ch + c] = src[i] * (1.0f / 32768.0f);
      }
      break;
    case AV_SAMPLE_FMT_S32: {
      const auto* src = reinterpret_cast<const std::int32_t*>(f.data[0]);
      for (std::size_t i = 0; i < total; ++i) {
        out[i] = static_cast<float>(src[i] * (1.0 / 2147483648.0));
      }
      break;
    }
    default:
      std::fprintf(stderr, "bare loop: sample format %d not converted\n", f.format);
      std::abort();
  }
  return total;
}

// Decodes `in` into `out` (room for `capacity` floats); returns the floats written.
std::size_t bare_decode(const Bytes& in, const Format& f, float* out, std::size_t capacity) {
  Memory mem{&in, 0};
  constexpr int kIo = 1 << 15;
  AVIOContext* io = avio_alloc_context(static_cast<std::uint8_t*>(av_malloc(kIo)), kIo, 0, &mem,
                                       bare_read, nullptr, bare_seek);
  AVFormatContext* fmt = avformat_alloc_context();
  fmt->pb = io;
  std::size_t written = 0;
  if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) == 0) {
    int stream = -1;  // the first audio stream
    for (unsigned k = 0; k < fmt->nb_streams && stream < 0; ++k) {
      if (fmt->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream = static_cast<int>(k);
      }
    }
    if (stream < 0) {
      std::fprintf(stderr, "bare loop: no audio stream in %s (%s)\n", f.file, fmt->iformat->name);
      std::abort();
    }
    const AVCodecParameters* par = fmt->streams[stream]->codecpar;
    const AVCodec* codec = f.libav_decoder != nullptr
                               ? avcodec_find_decoder_by_name(f.libav_decoder)
                               : avcodec_find_decoder(par->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, par);
    ctx->thread_count = 1;
    ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    ctx->pkt_timebase = fmt->streams[stream]->time_base;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const auto n = static_cast<std::size_t>(frame->nb_samples) *
                       static_cast<std::size_t>(frame->ch_layout.nb_channels);
        if (n <= capacity - written) {
          written += bare_convert(*frame, out + written);
        }
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fmt, packet) == 0) {
      if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) == 0) {
        receive();
      }
      av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }
  avformat_free_context(fmt);
  av_freep(&io->buffer);
  avio_context_free(&io);
  return written;
}

// Where the bare loop writes: plain malloc, or pages of their own with the transparent huge
// pages that our sample buffer asks for (the same memory, so only the decoding differs).
enum class BareMemory { Plain, HugePages };

// One bare decode into a fresh buffer of `floats` floats, freed afterwards, as ours is.
std::size_t bare_decode_fresh(const Bytes& in, const Format& f, std::size_t floats,
                              BareMemory memory) {
  const std::size_t bytes = floats * sizeof(float);
  float* out = nullptr;
  if (memory == BareMemory::Plain) {
    out = static_cast<float*>(std::malloc(bytes));
  } else {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    madvise(p, bytes, MADV_HUGEPAGE);
    out = static_cast<float*>(p);
  }
  const std::size_t n = bare_decode(in, f, out, floats);
  benchmark::DoNotOptimize(out);
  if (memory == BareMemory::Plain) {
    std::free(out);
  } else {
    munmap(out, bytes);
  }
  return n;
}

BareMemory memory_of(const std::string& side) {
  return side == "bare_plain" ? BareMemory::Plain : BareMemory::HugePages;
}

std::size_t our_decode(const Bytes& in, const Format& f) {
  const auto clip = mirn::audio::decode_audio(f.file, in);
  if (!clip) {
    std::fprintf(stderr, "%s\n", clip.error().message().c_str());
    std::exit(1);
  }
  return (*clip)->samples.size();
}

// ---------------------------------------------------------------------------------------------
// Fresh processes

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::atol(line.c_str() + std::strlen(key));
    }
  }
  return -1;
}

// The child: one decode (ours, or a bare loop into `floats` floats) of one file, printing
// "<cpu ns> <peak resident bytes beyond what was resident before> <floats>".
int child_main(const std::string& side, const Format& f, std::size_t floats) {
  const Bytes in = read_file(g_dir / f.file);
  // Restart the peak from what is resident now, the input among it.
  if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", c);
    std::fclose(c);
  }
  const long before = status_kib("VmRSS:");
  const double t0 = cpu_ns();
  const std::size_t n =
      side == "ours" ? our_decode(in, f) : bare_decode_fresh(in, f, floats, memory_of(side));
  const double t1 = cpu_ns();
  const long peak = status_kib("VmHWM:");
  std::printf("%.0f %ld %zu\n", t1 - t0, (peak - before) * 1024, n);
  return 0;
}

struct ChildResult {
  double cpu_ns = 0;
  double extra_bytes = 0;
  std::size_t floats = 0;
};

std::string g_self;

ChildResult run_child(const std::string& side, const Format& f, std::size_t floats) {
  const std::string cmd = g_self + " --child " + side + " " + f.name + " " +
                          std::to_string(floats) + " " + g_dir.string();
  ChildResult r;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf %zu", &r.cpu_ns, &r.extra_bytes, &r.floats) != 3) {
      r = {};
    }
    pclose(p);
  }
  return r;
}

// CPU time (user and system) of one whole process, its output thrown away.
double process_cpu_ns(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  const auto ns = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
  };
  return ns(use.ru_utime) + ns(use.ru_stime);
}

// ---------------------------------------------------------------------------------------------
// Google Benchmark views of the warm decodes (for the table; the goals use the pairs below)

std::size_t g_floats[std::size(kFormats)] = {};

void bench_ours(benchmark::State& state, const Format* f) {
  const Bytes bytes = read_file(g_dir / f->file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(our_decode(bytes, *f));
  }
}

void bench_bare(benchmark::State& state, const Format* f, std::size_t floats, BareMemory memory) {
  const Bytes bytes = read_file(g_dir / f->file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_decode_fresh(bytes, *f, floats, memory));
  }
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  if (argc == 6 && std::string(argv[1]) == "--child") {
    g_dir = argv[5];
    for (const Format& f : kFormats) {
      if (f.name == std::string(argv[3])) {
        return child_main(argv[2], f, std::strtoull(argv[4], nullptr, 10));
      }
    }
    return 2;
  }
  g_self = fs::canonical("/proc/self/exe").string();
  // --formats=mp3,wav measures only those (while working on one of them).
  std::vector<std::string> only;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg.starts_with("--formats=")) {
      std::string_view list = arg.substr(10);
      for (std::size_t comma; (comma = list.find(',')) != std::string_view::npos;) {
        only.emplace_back(list.substr(0, comma));
        list.remove_prefix(comma + 1);
      }
      only.emplace_back(list);
      std::copy(argv + a + 1, argv + argc + 1, argv + a);
      --argc;
      break;
    }
  }
  const auto wanted = [&](const Format& f) {
    return only.empty() || std::find(only.begin(), only.end(), f.name) != only.end();
  };
  for (const Format& f : kFormats) {
    if (wanted(f)) {
      const std::string name = std::string("decode ") + f.name;
      mirn::bench::declare_goal(name + " warm vs bare libav loop");
      mirn::bench::declare_goal(name + " fresh process vs bare libav loop");
      mirn::bench::declare_goal(name + " peak RSS beyond input");
    }
  }
  if (!make_files()) {
    std::fprintf(stderr, "could not make the benchmark files\n");
    return 1;
  }
  std::vector<Bytes> files;
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    files.push_back(read_file(g_dir / kFormats[i].file));
    if (!wanted(kFormats[i])) {
      continue;
    }
    g_floats[i] = our_decode(files[i], kFormats[i]);
    const std::size_t bare =
        bare_decode_fresh(files[i], kFormats[i], g_floats[i], BareMemory::Plain);
    if (bare != g_floats[i]) {
      std::printf("note %s: the bare loop decodes %zu floats, ours %zu\n", kFormats[i].name, bare,
                  g_floats[i]);
    }
  }
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    const Format* f = &kFormats[i];
    if (!wanted(*f)) {
      continue;
    }
    benchmark::RegisterBenchmark((std::string("decode/") + f->name).c_str(), bench_ours, f)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("bare_libav/") + f->name).c_str(), bench_bare, f,
                                 g_floats[i], BareMemory::HugePages)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("bare_libav_malloc/") + f->name).c_str(), bench_bare,
                                 f, g_floats[i], BareMemory::Plain)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  mirn::bench::run_all(argc, argv);

  // The three sides of one round, in an order that turns with the round, so that drift in
  // the machine's speed falls on every side alike; the ratios are medians over the rounds.
  constexpr int kRounds = 11;
  const char* const kSides[] = {"ours", "bare", "bare_plain"};
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    const Format& f = kFormats[i];
    if (!wanted(f)) {
      continue;
    }
    const auto warm_once = [&](int side) {
      const double t0 = cpu_ns();
      if (side == 0) {
        benchmark::DoNotOptimize(our_decode(files[i], f));
      } else {
        benchmark::DoNotOptimize(
            bare_decode_fresh(files[i], f, g_floats[i], memory_of(kSides[side])));
      }
      return cpu_ns() - t0;
    };
    std::vector<double> warm[2];
    std::vector<double> fresh[2];
    std::vector<double> memory;
    double fresh_ms[3] = {};
    for (int k = 0; k < kRounds; ++k) {
      double t[3] = {};
      ChildResult c[3];
      for (int j = 0; j < 3; ++j) {
        const int side = (j + k) % 3;
        t[side] = warm_once(side);
        c[side] = run_child(kSides[side], f, side == 0 ? 0 : g_floats[i]);
      }
      for (int b = 0; b < 2; ++b) {
        warm[b].push_back(t[0] / t[b + 1]);
        if (c[0].cpu_ns > 0 && c[b + 1].cpu_ns > 0) {
          fresh[b].push_back(c[0].cpu_ns / c[b + 1].cpu_ns);
        }
      }
      if (c[0].floats > 0) {
        memory.push_back(c[0].extra_bytes / static_cast<double>(c[0].floats * sizeof(float)));
      }
      for (int side = 0; side < 3; ++side) {
        fresh_ms[side] += c[side].cpu_ns / 1e6 / kRounds;
      }
    }
    std::printf(
        "decode %s first decode in a fresh process (CPU, mean): ours %.1f ms, bare loop %.1f ms, "
        "bare loop into malloc %.1f ms\n",
        f.name, fresh_ms[0], fresh_ms[1], fresh_ms[2]);
    std::printf(
        "context decode %s vs bare libav loop into malloc (4 KiB pages): warm %.3f x, fresh %.3f "
        "x\n",
        f.name, median(warm[1]), median(fresh[1]));
    const std::string name = std::string("decode ") + f.name;
    mirn::bench::goal(name + " warm vs bare libav loop", median(warm[0]), "x", "<=", 1.1);
    mirn::bench::goal(name + " fresh process vs bare libav loop", median(fresh[0]), "x", "<=", 1.1);
    mirn::bench::goal(name + " peak RSS beyond input", median(memory), "x decoded size", "<=", 1.3);
  }

  // Whole processes, as context: the engine keeps the whole decode in memory by design, the
  // command-line tools stream it.
  constexpr int kRuns = 5;
  for (const Format& f : kFormats) {
    if (!wanted(f)) {
      continue;
    }
    const std::string file = (g_dir / f.file).string();
    std::vector<std::string> ffmpeg = {"ffmpeg",   "-nostdin", "-v",      "error",
                                       "-threads", "1",        "-flags2", "+skip_manual"};
    if (f.libav_decoder != nullptr) {
      ffmpeg.insert(ffmpeg.end(), {"-c:a", f.libav_decoder});
    }
    ffmpeg.insert(ffmpeg.end(), {"-i", file, "-f", "f32le", "-"});
    const std::vector<std::string> ours = {MIRN_DECODE_TOOL, file};
    const std::vector<std::string> sox = {"sox", file, "-t", "f32", "-"};
    std::vector<double> vs_ffmpeg;
    std::vector<double> vs_sox;
    for (int k = 0; k < kRuns; ++k) {
      const double a = process_cpu_ns(ours);
      const double b = process_cpu_ns(ffmpeg);
      if (a > 0 && b > 0) vs_ffmpeg.push_back(a / b);
      if (f.sox_reads) {
        const double c = process_cpu_ns(sox);
        if (a > 0 && c > 0) vs_sox.push_back(a / c);
      }
    }
    std::printf("context decode %s whole process (CPU): %.3f x ffmpeg", f.name, median(vs_ffmpeg));
    if (f.sox_reads) {
      std::printf(", %.3f x sox", median(vs_sox));
    }
    std::printf("\n");
  }
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
