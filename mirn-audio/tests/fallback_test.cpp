// The decoder's own pieces: ID3v2 skipping, the ADTS scanner with its resynchronisation, and
// headerless IMA-ADPCM.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mirn/audio/decoder.hpp"

namespace mirn::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// EXPECT is used because ASSERT needs a void function; a file that can't be opened is reported by
// name and gives empty bytes.
Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(MIRN_FIXTURES) + "/audio/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An ID3v2 tag with `size` bytes of body (syncsafe), optionally with the footer flag.
Bytes id3(std::uint32_t size, bool footer = false) {
  Bytes b = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
  // The size is split into four groups of 7 bits, highest first, with the top bit of each byte
  // left clear. For 300 that gives 0, 0, 2, 44, since 2 x 128 + 44 = 300.
  b.push_back(static_cast<std::uint8_t>((size >> 21) & 0x7F));
  b.push_back(static_cast<std::uint8_t>((size >> 14) & 0x7F));
  b.push_back(static_cast<std::uint8_t>((size >> 7) & 0x7F));
  b.push_back(static_cast<std::uint8_t>(size & 0x7F));
  // The size field counts neither the 10-byte header nor the footer, so id3(20, true) comes to 10
  // + 20 + 10 = 40 bytes.
  b.resize(b.size() + size + (footer ? 10 : 0), 0);
  return b;
}

// A tag cut this way still announces its full size: head(id3(50), 30) keeps 30 of 60 bytes. An n
// above the size would pad with zeros instead.
Bytes head(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(SkipId3Tags, Table) {
  const Bytes audio = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
  Bytes bad_size = id3(20);
  bad_size[7] |= 0x80;  // not syncsafe
  struct Case {
    const char* what;
    Bytes data;
    std::size_t offset;
  };
  // Offsets are header plus body, summed over consecutive tags: (10 + 20) + (10 + 5) = 45. A
  // truncated or malformed tag isn't skipped, but whole tags before it still are, hence 30 and not
  // 0 for the cut second tag.
  const Case cases[] = {
      {"none", audio, 0},
      {"one tag", concat({id3(300), audio}), 310},
      {"two tags back to back", concat({id3(20), id3(5), audio}), 45},
      {"footer", concat({id3(20, true), audio}), 40},
      {"size past the end", head(id3(50), 30), 0},
      {"second tag runs past the end", concat({id3(20), head(id3(50), 30)}), 30},
      {"size byte with top bit", concat({bad_size, audio}), 0},
      {"shorter than a header", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0}, 0},
      {"tag that is the whole file", id3(0), 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skip_id3_tags(c.data), c.offset) << c.what;
  }
}

// ADTS frames of the committed ffmpeg file (after its ID3v2 tag, before its APE tag).
struct AdtsFile {
  Bytes bytes;
  std::vector<std::pair<std::size_t, std::size_t>> frames;  // start, length
};

// Walks the frames by their own length fields, without the decoder, which gives the tests an
// independent frame count. The walk ends at the first position that doesn't hold 0xFF.
AdtsFile adts_file() {
  AdtsFile f;
  f.bytes = read_fixture("adts_main.aac");
  std::size_t pos = skip_id3_tags(f.bytes);
  while (pos + 7 <= f.bytes.size() && f.bytes[pos] == 0xFF) {
    // The 13-bit frame length lies across three bytes: 2 low bits, 8 bits, 3 high bits. For 0x80,
    // 0x02, 0x1F it is 0 + 16 + 0 = 16. It includes the header, so adding it to pos lands on the
    // next frame.
    const std::size_t len =
        ((f.bytes[pos + 3] & 3u) << 11) | (f.bytes[pos + 4] << 3) | (f.bytes[pos + 5] >> 5);
    f.frames.emplace_back(pos, len);
    pos += len;
  }
  return f;
}

// Needs at least one frame, as front() and back() are undefined on an empty vector.
Bytes frames_only(const AdtsFile& f) {
  const std::size_t begin = f.frames.front().first;
  const std::size_t end = f.frames.back().first + f.frames.back().second;
  return Bytes(f.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
               f.bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

TEST(DecodeAdtsAac, FindsFramesAfterTagsAndStopsAtTrailingTags) {
  const AdtsFile f = adts_file();
  ASSERT_GT(f.frames.size(), 5u);
  const auto whole = decode_adts_aac("a.aac", f.bytes);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->sample_rate, 44100u);
  EXPECT_EQ(whole->channels, 2);
  // Each frame gives 1024 samples per channel, interleaved for two channels, so the total shows
  // that no frame was dropped or invented.
  EXPECT_EQ(whole->samples.size(), f.frames.size() * 1024 * 2);

  const Bytes bare = frames_only(f);
  const auto plain = decode_adts_aac("a.aac", bare);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->samples, whole->samples);

  // Trailing ID3v1 "TAG" block and APE tag end decoding without an error.
  for (const char* tail : {"TAG0123456789012345678901234567890123456789", "APETAGEX-and-more"}) {
    const std::string t(tail);
    Bytes b = bare;
    b.insert(b.end(), t.begin(), t.end());
    const auto r = decode_adts_aac("a.aac", b);
    ASSERT_TRUE(r) << tail;
    EXPECT_EQ(r->samples, whole->samples) << tail;
  }
}

TEST(DecodeAdtsAac, ResynchronisesOverStrayBytes) {
  const AdtsFile f = adts_file();
  const Bytes bare = frames_only(f);
  // The frame offsets count from the start of the file, while bare starts at frame 0, so the
  // difference is where frame 3 starts in bare.
  const std::size_t cut = f.frames[3].first - f.frames[0].first;
  Bytes b(bare.begin(), bare.begin() + static_cast<std::ptrdiff_t>(cut));
  // The 0xFF 0xF1 in here looks like the start of a header. Read as one, its length field would
  // run into the next frame's first two bytes and give 6144 + 2040 + 7 = 8191, a false start the
  // scanner has to pass over.
  const Bytes junk = {0x00, 0x11, 0xFF, 0x00, 0x42, 0xFF, 0xF1, 0x00, 0x13};
  b.insert(b.end(), junk.begin(), junk.end());
  b.insert(b.end(), bare.begin() + static_cast<std::ptrdiff_t>(cut), bare.end());
  const auto clean = decode_adts_aac("a.aac", bare);
  const auto r = decode_adts_aac("a.aac", b);
  ASSERT_TRUE(clean && r);
  EXPECT_EQ(r->samples, clean->samples);
}

TEST(DecodeAdtsAac, SingleFrameEndingTheDataIsAccepted) {
  const AdtsFile f = adts_file();
  // A frame cut out on its own has no following header to confirm it; ending exactly at the end of
  // the data has to be enough.
  const auto [start, len] = f.frames[1];
  const Bytes one(f.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                  f.bytes.begin() + static_cast<std::ptrdiff_t>(start + len));
  const auto r = decode_adts_aac("one.aac", one);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->samples.size(), 1024u * 2);
}

TEST(DecodeAdtsAac, Failures) {
  const AdtsFile f = adts_file();
  Bytes far(4097, 0x00);  // the first frame lies beyond the search window
  const Bytes bare = frames_only(f);
  far.insert(far.end(), bare.begin(), bare.end());
  struct Case {
    const char* what;
    Bytes data;
    const char* text;
  };
  const Case cases[] = {
      {"empty", {}, "unsupported audio format for 'x.aac': no valid ADTS AAC frame header found"},
      {"six bytes",
       {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F},
       "unsupported audio format for 'x.aac': no valid ADTS AAC frame header found"},
      {"garbage before the first frame", far,
       "unsupported audio format for 'x.aac': no valid ADTS AAC frame header found"},
      {"only an ID3 tag", id3(40),
       "unsupported audio format for 'x.aac': no valid ADTS AAC frame header found"},
      // A header whose frame holds only zero bytes: found, but nothing decodes.
      {"frame of zeros", Bytes{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       nullptr},
  };
  for (const Case& c : cases) {
    const auto r = decode_adts_aac("x.aac", c.data);
    ASSERT_FALSE(r) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(r.error().message(), c.text) << c.what;
    } else {
      EXPECT_EQ(r.error().kind, AudioErrorKind::DecodeFailed) << c.what;
    }
  }
}

// The samples agree only if the CRC bytes after the 7-byte header are kept out of the AAC payload.
TEST(DecodeAdtsAac, CrcHeaderBytesAreRemoved) {
  const auto plain = decode_adts_aac("a.aac", read_fixture("adts_main.aac"));
  const auto crc = decode_adts_aac("a.aac", read_fixture("adts_crc.aac"));
  ASSERT_TRUE(plain && crc);
  EXPECT_EQ(plain->samples, crc->samples);
}

TEST(DecodeImaAdpcm, HeaderAndCodes) {
  struct Case {
    const char* what;
    Bytes data;
    std::vector<std::int16_t> samples;
  };
  // Bytes 0 and 1 are the little-endian signed predictor, which is also the first sample, and byte
  // 2 is the step index. The 0xAB shows that byte 3 has no effect. Each later byte adds two
  // samples.
  const Case cases[] = {
      {"header only: the predictor", {0x34, 0x12, 0, 0}, {0x1234}},
      {"negative predictor", {0x00, 0x80, 0, 0xAB}, {-32768}},
      // Code 8 at index 0 (step 7): 7 >> 3 = 0, predictor unchanged, index stays 0; then
      // code 0: +0, index 0.
      {"code 8 at index 0", {10, 0, 0, 0, 0x08}, {10, 10, 10}},
      // Index 200 is taken as 88 (step 32767): code 7 adds 32767 + 16383 + 8191 + 4095 and
      // clamps; code 0xF subtracts the same from 32767.
      {"index above 88", {0, 0, 200, 0, 0xF7}, {0, 32767, -28669}},
      // Index 0, step 7: code 4 adds 7 + 0 = 7 (index 2, step 9); code 1 adds 1 + 2 = 3.
      {"low nibble first", {0, 0, 0, 0, 0x14}, {0, 7, 10}},
  };
  for (const Case& c : cases) {
    const auto r = decode_ima_adpcm(c.data);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.samples) << c.what;
  }
}

TEST(DecodeImaAdpcm, Errors) {
  const Bytes three = {1, 2, 3};
  EXPECT_EQ(decode_ima_adpcm(three).error().message(),
            "invalid IMA-ADPCM data: buffer too short for 4-byte IMA-ADPCM header (got 3 bytes)");
  EXPECT_EQ(decode_ima_adpcm({}).error().message(),
            "invalid IMA-ADPCM data: buffer too short for 4-byte IMA-ADPCM header (got 0 bytes)");
  // The predictor 0x4000 is 16384, and 16384 / 32768 = 0.5 is the single sample a header without
  // codes gives.
  const Bytes four = {0, 0x40, 0, 0};
  EXPECT_EQ(adpcm_to_decoded(four, 0).error().message(),
            "invalid IMA-ADPCM data: sample rate must be non-zero");
  const auto clip = adpcm_to_decoded(four, 8000);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->sample_rate, 8000u);
  EXPECT_EQ(clip->channels, 1);
  EXPECT_EQ(clip->samples, std::vector<float>{0.5f});
}

TEST(DecodeImaAdpcm, ClipMatchesSamples) {
  Bytes data = {0x10, 0xFE, 30, 7};
  for (int i = 0; i < 200; ++i) {
    data.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  }
  const auto samples = decode_ima_adpcm(data);
  const auto clip = adpcm_to_decoded(data, 22050);
  ASSERT_TRUE(samples && clip);
  ASSERT_EQ(samples->size(), 1 + 2 * (data.size() - 4));
  ASSERT_EQ(clip->samples.size(), samples->size());
  for (std::size_t i = 0; i < samples->size(); ++i) {
    // Exact equality holds because a 16-bit integer fits a float and dividing by a power of two
    // only changes the exponent.
    EXPECT_EQ(clip->samples[i], static_cast<float>((*samples)[i]) / 32768.0f);
  }
}

}  // namespace
}  // namespace mirn::audio
