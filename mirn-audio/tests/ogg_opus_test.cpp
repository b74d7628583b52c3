// The Ogg page and packet reader and the Opus packet loop (pre-skip, lost packets).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode_internal.hpp"

namespace mirn::audio::internal {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(MIRN_FIXTURES) + "/audio/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One Ogg page holding the given lacing values and body.
Bytes page(std::uint32_t serial, std::uint32_t seq, std::uint8_t flags,
           const std::vector<std::uint8_t>& lacing, const Bytes& body) {
  Bytes p = {'O', 'g', 'g', 'S', 0, flags};
  p.resize(p.size() + 8, 0);  // granule position
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
  p.resize(p.size() + 4, 0);  // checksum, filled below
  p.push_back(static_cast<std::uint8_t>(lacing.size()));
  p.insert(p.end(), lacing.begin(), lacing.end());
  p.insert(p.end(), body.begin(), body.end());
  const std::uint32_t crc = ogg_crc(p);
  for (int i = 0; i < 4; ++i)
    p[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  return p;
}

Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

std::vector<Bytes> all_packets(OggPacketReader& r) {
  std::vector<Bytes> out;
  for (OpusPacket p = r.next(); p.kind == OpusPacket::Packet; p = r.next()) {
    out.emplace_back(p.payload.begin(), p.payload.end());
  }
  return out;
}

TEST(OggPacketReader, AssemblesPacketsAcrossPagesAndSkipsOtherStreams) {
  Bytes file;
  append(file, page(7, 0, 0x02, {3}, filled(3, 'a')));
  append(file, page(9, 0, 0x02, {2}, filled(2, 'z')));  // another stream
  Bytes body = filled(510, 'b');
  append(file, page(7, 1, 0, {0, 255, 255}, body));  // an empty packet, then a packet that goes on
  append(file, page(7, 2, 0x01, {90, 4}, [] {
           Bytes b = filled(90, 'b');
           append(b, filled(4, 'c'));
           return b;
         }()));
  append(file, page(7, 3, 0x04, {1}, filled(1, 'd')));
  append(file, page(7, 4, 0, {1}, filled(1, 'e')));  // after the end of the stream
  OggPacketReader r(file, 7);
  const auto packets = all_packets(r);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[0], filled(3, 'a'));
  EXPECT_TRUE(packets[1].empty());
  EXPECT_EQ(packets[2], filled(600, 'b'));
  EXPECT_EQ(packets[3], filled(4, 'c'));
  EXPECT_EQ(packets[4], filled(1, 'd'));
}

TEST(OggPacketReader, DropsPagesWithBadChecksumsAndPacketsThatLoseAPage) {
  Bytes file;
  append(file, page(5, 0, 0x02, {3}, filled(3, 'a')));
  append(file, page(5, 1, 0, {255}, filled(255, 'b')));  // starts a packet...
  Bytes broken = page(5, 2, 0x01, {10, 2}, [] {
    Bytes b = filled(10, 'b');
    append(b, filled(2, 'x'));
    return b;
  }());
  broken[30] ^= 0x55;  // ...whose next page is damaged
  append(file, broken);
  append(file, filled(17, 0));  // junk between pages
  append(file, page(5, 3, 0x01, {20, 2}, [] {
           Bytes b = filled(20, 'b');
           append(b, filled(2, 'y'));
           return b;
         }()));
  OggPacketReader r(file, 5);
  const auto packets = all_packets(r);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], filled(3, 'a'));
  EXPECT_EQ(packets[1], filled(2, 'y'));
}

TEST(OggPacketReader, StreamSerialsInOrderOfFirstPages) {
  Bytes file;
  append(file, page(11, 0, 0x02, {8}, Bytes{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'}));
  append(file, page(22, 0, 0x02, {3}, filled(3, 'v')));
  EXPECT_EQ(ogg_stream_serial(file, 0), 11u);
  EXPECT_EQ(ogg_stream_serial(file, 1), 22u);
  EXPECT_EQ(ogg_stream_serial(file, 5), 11u);  // past the end: the first Opus stream
  EXPECT_EQ(ogg_stream_serial(Bytes(40, 0), 0), std::nullopt);
}

// An OpusHead packet: version 1, the channel count, the pre-skip, 48000 Hz, gain 0, family 0.
Bytes opus_head(std::uint8_t channels, std::uint16_t pre_skip) {
  return {'O',
          'p',
          'u',
          's',
          'H',
          'e',
          'a',
          'd',
          1,
          channels,
          static_cast<std::uint8_t>(pre_skip),
          static_cast<std::uint8_t>(pre_skip >> 8),
          0x80,
          0xBB,
          0,
          0,
          0,
          0,
          0};
}

// The packets of every link, with each Link packet's channel count and pre-skip as text.
std::vector<std::string> chain_events(OggPacketReader& r) {
  std::vector<std::string> out;
  for (OpusPacket p = r.next(); p.kind != OpusPacket::End; p = r.next()) {
    if (p.kind == OpusPacket::Link) {
      out.push_back("link " + std::to_string(p.link.channels.value_or(0)) + " " +
                    std::to_string(p.link.pre_skip));
    } else {
      out.emplace_back(p.payload.begin(), p.payload.end());
    }
  }
  return out;
}

// A chained file: each link's headers open it, the links follow one another, whether the one
// before ended with its last page or lost it. A stream that begins before the data of the one
// being read is grouped with it, not chained, and is skipped.
TEST(OggPacketReader, ChainedLinksFollowOneAnother) {
  Bytes file;
  append(file, page(1, 0, 0x02, {19}, opus_head(2, 312)));
  append(file, page(9, 0, 0x02, {3}, filled(3, 'v')));  // grouped with the first link
  append(file, page(1, 1, 0, {4}, Bytes{'t', 'a', 'g', 's'}));
  append(file, page(1, 2, 0x04, {2}, Bytes{'a', '1'}));
  append(file, page(2, 0, 0x02, {19}, opus_head(1, 100)));
  append(file, page(2, 1, 0, {4, 2}, Bytes{'t', 'a', 'g', 's', 'b', '1'}));  // no last page
  append(file, page(3, 0, 0x02, {19}, opus_head(2, 7)));
  append(file, page(3, 1, 0, {4}, Bytes{'t', 'a', 'g', 's'}));
  append(file, page(3, 2, 0x04, {2, 2}, Bytes{'c', '1', 'c', '2'}));
  OggPacketReader r(file, 1);
  const OpusTrack first = read_ogg_opus_headers(r);
  EXPECT_EQ(first.channels, 2);
  EXPECT_EQ(chain_events(r),
            (std::vector<std::string>{"a1", "link 1 100", "b1", "link 2 7", "c1", "c2"}));

  // Many links, each only its headers: read one after the other, none inside another.
  Bytes many;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    append(many, page(100 + i, 0, 0x02, {19}, opus_head(1, 0)));
    append(many, page(100 + i, 1, 0x04, {4}, Bytes{'t', 'a', 'g', 's'}));
  }
  OggPacketReader chain(many, 100);
  read_ogg_opus_headers(chain);
  EXPECT_EQ(chain_events(chain).size(), 19999u);
}

// Replays the audio packets of a real Opus file, with some of them emptied.
class ReplaySource final : public OpusPacketSource {
 public:
  explicit ReplaySource(std::vector<Bytes> packets) : packets_(std::move(packets)) {}
  OpusPacket next() override {
    if (i_ == packets_.size()) {
      return {OpusPacket::End, {}, {}, {}};
    }
    return {OpusPacket::Packet, packets_[i_++], {}, {}};
  }

 private:
  std::vector<Bytes> packets_;
  std::size_t i_ = 0;
};

struct OpusFile {
  OpusTrack track;
  std::vector<Bytes> packets;
};

OpusFile opus_file() {
  const Bytes file = read_fixture("opusenc.opus");
  OggPacketReader reader(file, *ogg_stream_serial(file, 0));
  OpusFile f;
  f.track = read_ogg_opus_headers(reader);
  f.packets = all_packets(reader);
  return f;
}

TEST(DecodeOpus, PreSkipAndLostPackets) {
  const OpusFile f = opus_file();
  ASSERT_EQ(f.track.channels, 2);
  ASSERT_EQ(f.track.pre_skip, 312u);
  ASSERT_GT(f.packets.size(), 4u);

  ReplaySource all(f.packets);
  const auto whole = decode_opus("o.opus", f.track, all);
  ASSERT_TRUE(whole);
  // 20 ms packets at 48 kHz, less the pre-skip.
  EXPECT_EQ(whole->samples.size() / 2, f.packets.size() * 960 - 312);

  // An empty payload is a lost packet: libopus conceals the longest frame (5760 frames).
  std::vector<Bytes> lost = f.packets;
  lost[2].clear();
  ReplaySource with_loss(lost);
  const auto concealed = decode_opus("o.opus", f.track, with_loss);
  ASSERT_TRUE(concealed);
  EXPECT_EQ(concealed->samples.size() / 2, (f.packets.size() - 1) * 960 + 5760 - 312);

  // The pre-skip runs across packets.
  OpusTrack long_skip = f.track;
  long_skip.pre_skip = 960 * 2 + 100;
  ReplaySource again(f.packets);
  const auto skipped = decode_opus("o.opus", long_skip, again);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->samples.size() / 2, f.packets.size() * 960 - 960 * 2 - 100);
}

TEST(DecodeOpus, Errors) {
  OpusTrack mono;
  mono.channels = 1;
  ReplaySource nothing({});
  EXPECT_EQ(decode_opus("a.opus", mono, nothing).error().message(),
            "failed to decode audio 'a.opus': no valid Opus frames could be decoded");
  ReplaySource garbage({Bytes{0xFF, 0xFF, 0xFF}});
  EXPECT_EQ(decode_opus("a.opus", mono, garbage).error().message(),
            "failed to decode audio 'a.opus': opus_decode_float: corrupted stream");
  OpusTrack none;  // no channel set: stereo
  ReplaySource one_lost({Bytes{}});
  const auto r = decode_opus("a.opus", none, one_lost);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->channels, 2);
  EXPECT_EQ(r->sample_rate, 48000u);
  OpusTrack zero;
  zero.channels = 0;
  ReplaySource unused({});
  EXPECT_EQ(decode_opus("a.opus", zero, unused).error().message(),
            "unsupported audio format for 'a.opus': unsupported Opus channel count: 0");
}

}  // namespace
}  // namespace mirn::audio::internal

namespace mirn::audio::internal {
namespace {

TEST(OpusHeadGain, ReadOnlyFromAWholeOpusHead) {
  Bytes head = {'O',  'p',  'u',  's',  'H', 'e', 'a',  'd',  1, 2,
                0x38, 0x01, 0x80, 0xBB, 0,   0,   0x00, 0xFA, 0};
  EXPECT_EQ(opus_head_gain(head), -1536);  // -6 dB in Q7.8
  EXPECT_EQ(opus_head_gain(std::span(head).first(18)), -1536);
  EXPECT_EQ(opus_head_gain(std::span(head).first(17)), 0);
  head[0] = 'o';
  EXPECT_EQ(opus_head_gain(head), 0);
  EXPECT_EQ(opus_head_gain({}), 0);
}

}  // namespace
}  // namespace mirn::audio::internal
