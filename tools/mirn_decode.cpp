// mirn-decode FILE: decodes one sound file as the engine does and writes its samples to standard
// output as raw 32-bit little-endian floats, interleaved (as `ffmpeg ... -f f32le -` does), so
// the whole process can be timed against the command-line decoders.
#include <cstdio>
#include <vector>

#include "mirn/audio/decoder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mirn-decode FILE\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  if (std::fseek(in, 0, SEEK_END) == 0) {
    const long size = std::ftell(in);
    if (size > 0) {
      bytes.resize(static_cast<std::size_t>(size));
    }
    std::rewind(in);
  }
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  bytes.resize(got);
  const auto clip = mirn::audio::decode_audio(argv[1], bytes);
  if (!clip) {
    std::fprintf(stderr, "%s\n", clip.error().message().c_str());
    return 1;
  }
  const auto& samples = (*clip)->samples;
  if (std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) != samples.size()) {
    return 1;
  }
  return 0;
}
