// decode_audio against reference decodes of files made by real encoders, its dispatch by
// extension and content, its fallbacks and every error text.
#include "mirn/audio/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mirn/base/background_thread.hpp"

namespace mirn::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string fixture_path(const std::string& name) {
  return std::string(MIRN_FIXTURES) + "/audio/" + name;
}

Bytes read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> read_floats(const std::string& name) {
  const Bytes b = read_fixture(name);
  std::vector<float> out(b.size() / 4);
  std::memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

std::string error_text(const std::expected<AudioClip, AudioError>& r) {
  return r ? std::string("(decoded)") : r.error().message();
}

struct Reference {
  std::string file;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string reference;
};

std::vector<Reference> manifest() {
  std::ifstream in(fixture_path("manifest.txt"));
  std::vector<Reference> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Reference r;
    s >> r.file >> r.rate >> r.channels >> r.reference;
    if (!r.file.empty()) {
      out.push_back(r);
    }
  }
  return out;
}

float max_difference(std::span<const float> a, std::span<const float> b) {
  float m = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    m = std::max(m, std::fabs(a[i] - b[i]));
  }
  return m;
}

TEST(DecodeAudio, MatchesReferenceDecodes) {
  const auto refs = manifest();
  ASSERT_GE(refs.size(), 20u);
  for (const Reference& r : refs) {
    SCOPED_TRACE(r.file);
    const auto clip = decode_audio(r.file, read_fixture(r.file));
    ASSERT_TRUE(clip) << error_text(clip);
    const std::vector<float> want = read_floats(r.reference);
    EXPECT_EQ((*clip)->sample_rate, r.rate);
    EXPECT_EQ((*clip)->channels, r.channels);
    EXPECT_EQ((*clip)->samples.size() / r.channels, want.size() / r.channels);
    EXPECT_EQ((*clip)->samples.size(), want.size());
    EXPECT_LE(max_difference((*clip)->samples, want), 1e-4f);
  }
}

// A thread whose owner asked it to stop gives up its decode at the next packet or read with an
// error, not a clip cut short; with the flag down the same file decodes.
TEST(DecodeAudio, StopsWhenItsThreadIsAskedToStop) {
  for (const char* file : {"lame_id3v2.mp3", "opusenc.opus", "oggenc.ogg", "flac.flac",
                           "adts_main.aac", "ffmpeg_aac.m4a"}) {
    const Bytes bytes = read_fixture(file);
    for (const bool asked : {false, true}) {
      std::atomic<bool> stop{asked};
      bool decoded = false;
      std::thread([&] {
        base::watch_stop_flag(&stop);
        decoded = decode_audio(file, bytes).has_value();
      }).join();
      EXPECT_EQ(decoded, !asked) << file;
    }
  }
}

// Paying the first decode's one-off costs ahead, once or again, changes no decode: every
// reference file decodes to the same samples, bit for bit, before and after.
TEST(DecodeAudio, PreparingChangesNoDecode) {
  const auto refs = manifest();
  std::vector<AudioClip> before;
  for (const Reference& r : refs) {
    auto clip = decode_audio(r.file, read_fixture(r.file));
    ASSERT_TRUE(clip) << r.file << ": " << error_text(clip);
    before.push_back(*clip);
  }
  prepare_decoding();
  prepare_decoding();
  for (std::size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(refs[i].file);
    const auto clip = decode_audio(refs[i].file, read_fixture(refs[i].file));
    ASSERT_TRUE(clip) << error_text(clip);
    EXPECT_EQ((*clip)->sample_rate, before[i]->sample_rate);
    EXPECT_EQ((*clip)->channels, before[i]->channels);
    ASSERT_EQ((*clip)->samples.size(), before[i]->samples.size());
    EXPECT_EQ(std::memcmp((*clip)->samples.data(), before[i]->samples.data(),
                          before[i]->samples.size() * sizeof(float)),
              0);
  }
}

// Later links of a chained Ogg Vorbis file that change rate or channel count are converted to
// the first link's format, as ffmpeg converts them: the same format and length as ffmpeg's
// decode, the first link untouched, the later links close to ffmpeg's.
TEST(DecodeAudio, ChainedOggKeepsTheFirstLinksFormat) {
  std::vector<AudioClip> clips;
  for (const char* name : {"chained_rate.ogg", "chained_three.ogg"}) {
    SCOPED_TRACE(name);
    const auto clip = decode_audio(std::string("sound/") + name, read_fixture(name));
    ASSERT_TRUE(clip) << error_text(clip);
    const std::vector<float> want = read_floats(std::string(name) + ".f32");
    EXPECT_EQ((*clip)->sample_rate, 22050u);
    EXPECT_EQ((*clip)->channels, 1);
    const std::span<const float> got = (*clip)->samples.span();
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 64.0);
    // The first link, 0.2 s at 22050 Hz, is not converted at all.
    EXPECT_LE(max_difference(got.first(4000), std::span(want).first(4000)), 1e-4f);
    clips.push_back(*clip);
  }
  // The 44100 Hz stereo link, resampled and mixed down.
  const std::vector<float> want = read_floats("chained_rate.ogg.f32");
  const std::span<const float> two = clips[0]->samples.span();
  double error = 0;
  double energy = 0;
  for (std::size_t i = 0; i < std::min(two.size(), want.size()); ++i) {
    error += (two[i] - want[i]) * (two[i] - want[i]);
    energy += want[i] * want[i];
  }
  EXPECT_LE(error, energy * 1e-3);
  // A third link back in the first format follows the whole converted second link (ffmpeg
  // drops the resampler's last few samples there) and is not converted.
  const std::span<const float> three = clips[1]->samples.span();
  const std::vector<float> want_three = read_floats("chained_three.ogg.f32");
  ASSERT_GT(three.size(), two.size() + 4000);
  EXPECT_EQ(max_difference(three.first(two.size()), two), 0.0f);
  EXPECT_LE(max_difference(three.last(4000), std::span(want_three).last(4000)), 1e-4f);
}

// Every link of a chained Ogg Opus file is decoded with its own header (channels, pre-skip,
// gain); a link with another channel count is mixed to the first link's, as chained Vorbis
// links are. The reference is ffmpeg's libopus decode of each link, its pre-skip dropped, the
// stereo link mixed down to mono.
TEST(DecodeAudio, ChainedOpusDecodesEveryLink) {
  const auto clip = decode_audio("sound/chained_opus.opus", read_fixture("chained_opus.opus"));
  ASSERT_TRUE(clip) << error_text(clip);
  const std::vector<float> want = read_floats("chained_opus.opus.f32");
  EXPECT_EQ((*clip)->sample_rate, 48000u);
  EXPECT_EQ((*clip)->channels, 1);
  ASSERT_EQ((*clip)->samples.size(), want.size());
  EXPECT_LE(max_difference((*clip)->samples, want), 1e-4f);

  // The other way round, a stereo link then a mono one: the mono link is spread over both
  // channels. A six-channel link between them cannot be decoded and is passed over.
  const Bytes stereo = read_fixture("opusenc.opus");
  const Bytes six = read_fixture("opusenc_6ch.opus");
  const Bytes mono = read_fixture("opusenc_mono.ogg");
  Bytes chained = stereo;
  chained.insert(chained.end(), six.begin(), six.end());
  chained.insert(chained.end(), mono.begin(), mono.end());
  const auto two = decode_audio("c.opus", chained);
  const auto first = decode_audio("s.opus", stereo);
  const auto second = decode_audio("m.ogg", mono);
  ASSERT_TRUE(two && first && second) << error_text(two);
  EXPECT_EQ((*two)->channels, 2);
  const std::span<const float> got = (*two)->samples.span();
  const std::span<const float> got_first = (*first)->samples.span();
  ASSERT_EQ(got.size(), got_first.size() + 2 * (*second)->samples.size());
  EXPECT_EQ(max_difference(got.first(got_first.size()), got_first), 0.0f);
  float apart = 0;
  float off = 0;
  for (std::size_t i = 0; i < (*second)->samples.size(); ++i) {
    const float left = got[got_first.size() + 2 * i];
    const float right = got[got_first.size() + 2 * i + 1];
    apart = std::max(apart, std::fabs(left - right));
    off = std::max(off, std::fabs(left - (*second)->samples[i] * 0.70710678f));
  }
  EXPECT_EQ(apart, 0.0f);
  EXPECT_LE(off, 1e-4f);
}

TEST(DecodeAudio, AdtsWithCrcDecodesIdentically) {
  const auto plain = decode_audio("a.aac", read_fixture("adts_main.aac"));
  const auto crc = decode_audio("a.aac", read_fixture("adts_crc.aac"));
  ASSERT_TRUE(plain && crc);
  EXPECT_EQ((*plain)->samples, (*crc)->samples);
  EXPECT_FALSE((*plain)->samples.empty());
}

TEST(DecodeAudio, OpusOutputGainIsApplied) {
  const auto plain = decode_audio("o.opus", read_fixture("opusenc.opus"));
  const auto quiet = decode_audio("o.opus", read_fixture("opus_gain.opus"));
  ASSERT_TRUE(plain && quiet);
  ASSERT_EQ((*plain)->samples.size(), (*quiet)->samples.size());
  float peak_plain = 0;
  float peak_quiet = 0;
  for (std::size_t i = 0; i < (*plain)->samples.size(); ++i) {
    peak_plain = std::max(peak_plain, std::fabs((*plain)->samples[i]));
    peak_quiet = std::max(peak_quiet, std::fabs((*quiet)->samples[i]));
  }
  EXPECT_NEAR(peak_quiet / peak_plain, 0.5f, 0.02f);  // -6 dB
}

TEST(DecodeAudio, ErrorsOfRealFiles) {
  struct Case {
    const char* path;
    const char* fixture;
    const char* text;
  };
  const Case cases[] = {
      {"sound/opusenc_6ch.opus", "opusenc_6ch.opus",
       "unsupported audio format for 'sound/opusenc_6ch.opus': unsupported Opus channel count: 6"},
      {"v.m4a", "video_only.mp4",
       "unsupported audio format for 'v.m4a': no supported audio track found"},
      {"y.wav", "adpcm_yamaha.wav",
       "unsupported audio format for 'y.wav': no decoder for codec 'adpcm_yamaha'"},
      // AIFF is not among the containers this system reads.
      {"p.mp3", "pcm.aiff",
       "unsupported audio format for 'p.mp3': Invalid data found when processing input"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(decode_audio(c.path, read_fixture(c.fixture))), c.text) << c.fixture;
  }
}

TEST(DecodeAudio, ErrorTexts) {
  EXPECT_EQ(AudioError::empty().message(), "audio data is empty");
  EXPECT_EQ(AudioError::invalid_adpcm("x").message(), "invalid IMA-ADPCM data: x");
  EXPECT_EQ(AudioError::decode_failed("a/b.ogg", "bad").message(),
            "failed to decode audio 'a/b.ogg': bad");
  EXPECT_EQ(AudioError::unsupported_format("c.mp3", "what").message(),
            "unsupported audio format for 'c.mp3': what");
  EXPECT_EQ(AudioError::device("gone").message(), "audio device error: gone");
  EXPECT_EQ(format_audio_error(AudioError::empty()), "audio data is empty");
  EXPECT_EQ(fmt::format("{}", AudioError::device("gone")), "audio device error: gone");
}

TEST(DecodeAudio, EmptyDataWhateverThePath) {
  for (const char* path : {"", "a.mp3", "b.raw", "c.ogg", "d"}) {
    const auto r = decode_audio(path, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AudioErrorKind::Empty);
    EXPECT_EQ(r.error().message(), "audio data is empty");
  }
}

// Headerless IMA-ADPCM bytes: predictor 0x0100, index 10, then codes.
Bytes adpcm_bytes(std::size_t codes_bytes = 64) {
  Bytes b = {0x00, 0x01, 10, 0};
  for (std::size_t i = 0; i < codes_bytes; ++i) {
    b.push_back(static_cast<std::uint8_t>(0x37 + i * 13));
  }
  return b;
}

bool is_raw_adpcm_clip(const std::expected<AudioClip, AudioError>& r, std::size_t bytes) {
  return r && (*r)->sample_rate == 22050 && (*r)->channels == 1 &&
         (*r)->samples.size() == 1 + 2 * (bytes - 4) && (*r)->samples[0] == 256.0f / 32768.0f;
}

TEST(DecodeAudio, DispatchByExtensionAndContent) {
  const Bytes adpcm = adpcm_bytes();
  const Bytes vorbis = read_fixture("oggenc.ogg");
  const Bytes m4a = read_fixture("ffmpeg_aac.m4a");
  const Bytes adts = read_fixture("adts_main.aac");
  Bytes wav_adpcm = adpcm;  // byte 2 <= 88 and byte 3 == 0: looks like a raw IMA-ADPCM header
  Bytes not_adpcm_header = adpcm;
  not_adpcm_header[3] = 1;

  // Upper-case .RAW is "raw"; raw ADPCM is taken at once.
  EXPECT_TRUE(is_raw_adpcm_clip(decode_audio("SOUND/SE01.RAW", adpcm), adpcm.size()));
  EXPECT_TRUE(is_raw_adpcm_clip(decode_audio("x.adpcm", adpcm), adpcm.size()));
  // "raw" with container magic goes to the general path.
  {
    const auto r = decode_audio("voice.raw", vorbis);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ((*r)->sample_rate, 44100u);
    EXPECT_EQ((*r)->channels, 2);
  }
  // A dot only in a folder name: no extension; unrecognised bytes end as raw ADPCM.
  EXPECT_TRUE(is_raw_adpcm_clip(decode_audio("a.b/track", adpcm), adpcm.size()));
  EXPECT_TRUE(is_raw_adpcm_clip(decode_audio("a.b\\track", adpcm), adpcm.size()));
  EXPECT_TRUE(is_raw_adpcm_clip(decode_audio("track.", adpcm), adpcm.size()));
  EXPECT_TRUE(is_raw_adpcm_clip(decode_audio("noise.xyz", adpcm), adpcm.size()));
  // ".mp3" alone has the extension "mp3": no ADPCM fallback, the general path's error.
  {
    const auto r = decode_audio(".mp3", adpcm);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AudioErrorKind::UnsupportedFormat);
  }
  // "aac" holding MP4 skips the ADTS scanner and is probed.
  {
    const auto r = decode_audio("music.aac", m4a);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ((*r)->sample_rate, 22050u);
  }
  // ADTS under other names: the general path or the ADTS sniff finds it.
  for (const char* path : {"bgm.mp3", "bgm.dat", "bgm"}) {
    const auto r = decode_audio(path, adts);
    ASSERT_TRUE(r) << path << ": " << error_text(r);
    EXPECT_EQ((*r)->sample_rate, 44100u);
  }
  // Headerless ADPCM named .wav/.ogg/.oga decodes once the general path fails; named .mp3 etc.
  // it stays an error; a header that does not look like ADPCM keeps the error too.
  for (const char* path : {"se.wav", "se.ogg", "se.OGA"}) {
    EXPECT_TRUE(is_raw_adpcm_clip(decode_audio(path, wav_adpcm), wav_adpcm.size())) << path;
    EXPECT_FALSE(decode_audio(path, not_adpcm_header)) << path;
  }
  for (const char* path : {"se.mp3", "se.mp2", "se.mp1", "se.aac", "se.m4a", "se.mp4", "se.flac"}) {
    EXPECT_FALSE(decode_audio(path, wav_adpcm)) << path;
  }
  // Unrecognised data shorter than 4 bytes under an unlisted name: the general path's error.
  {
    const Bytes three = {1, 2, 3};
    const auto r = decode_audio("x.xyz", three);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AudioErrorKind::UnsupportedFormat);
    const auto raw = decode_audio("x.raw", three);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(),
              "invalid IMA-ADPCM data: buffer too short for 4-byte IMA-ADPCM header (got 3 bytes)");
  }
  // Container magic never falls back to ADPCM, whatever the name.
  using namespace std::literals;
  for (std::string_view magic : {"RIFF\x10\0\0\0WAVEjunkjunk"sv, "fLaCjunkjunk"sv, "OggSjunkjunk"sv,
                                 "\0\0\0\x18"
                                 "ftypjunkjunk"sv,
                                 "ID3\x04\0\0\0\0\0\0junk"sv}) {
    const Bytes b(magic.begin(), magic.end());
    EXPECT_FALSE(decode_audio("x.xyz", b)) << magic;
    EXPECT_FALSE(decode_audio("x.wav", b)) << magic;
    EXPECT_FALSE(decode_audio("x.raw", b)) << magic;
  }
}

TEST(DecodeAudio, OpusPreSkipDropsLeadingFrames) {
  // opusenc writes pre-skip 312; the reference keeps every frame after it.
  const Bytes b = read_fixture("opusenc.opus");
  const auto head =
      std::search(b.begin(), b.end(), std::begin("OpusHead"), std::end("OpusHead") - 1);
  ASSERT_NE(head, b.end());
  EXPECT_EQ(head[10] | (head[11] << 8), 312);
  EXPECT_EQ(head[16] | (head[17] << 8), 0);  // no gain: no gain call
}

TEST(DecodeAudio, DecodedOutputIsBounded) {
  // Three minutes of 192 kHz stereo silence: 17 KB of FLAC, more than 256 MiB of floats.
  const auto r = decode_audio("sound/silence_long.flac", read_fixture("silence_long.flac"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "failed to decode audio 'sound/silence_long.flac': decoded audio exceeds 256 MiB");
  // The same bound for raw ADPCM, checked before anything is decoded.
  const Bytes big((std::size_t{32} << 20) + 4, 0);  // 1 + 2^26 samples
  const auto raw = decode_audio("big.raw", big);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(),
            "failed to decode audio 'big.raw': decoded audio exceeds 256 MiB");
}

TEST(DecodeAudio, SafeOnSeveralThreads) {
  const auto refs = manifest();
  std::vector<Bytes> files;
  for (const Reference& r : refs) {
    files.push_back(read_fixture(r.file));
  }
  std::vector<std::vector<std::size_t>> sizes(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < refs.size(); ++i) {
        const std::size_t k = (i + t * 5) % refs.size();
        const auto clip = decode_audio(refs[k].file, files[k]);
        sizes[t].push_back(clip ? (*clip)->samples.size() * 1000 + k : 0);
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (std::size_t t = 1; t < sizes.size(); ++t) {
    std::vector<std::size_t> a = sizes[0];
    std::vector<std::size_t> b = sizes[t];
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

}  // namespace
}  // namespace mirn::audio
