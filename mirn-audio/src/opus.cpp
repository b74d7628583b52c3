// Ogg Opus: our own Ogg page and packet reader, OpusHead, and decoding through libopus.
#include <fmt/format.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstring>

#include "decode_internal.hpp"
#include "mirn/base/bytes.hpp"
#include "mirn/base/step_gate.hpp"

namespace mirn::audio::internal {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) {
      r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    }
    t[i] = r;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

using base::load_le16;
using base::load_le32;

// 5760 frames: the longest Opus frame, 120 ms at 48000 Hz.
constexpr int kMaxFrame = 5760;

struct DecoderGuard {
  OpusDecoder* dec = nullptr;
  ~DecoderGuard() {
    if (dec != nullptr) {
      opus_decoder_destroy(dec);
    }
  }
};

}  // namespace

std::uint32_t ogg_crc(std::span<const std::uint8_t> page) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::uint8_t b = (i >= 22 && i < 26) ? 0 : page[i];
    crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
  }
  return crc;
}

namespace {

struct OggPage {
  std::size_t start = 0;
  std::size_t segments = 0;  // lacing values after the 27-byte header
  std::size_t body = 0;
  std::uint8_t flags = 0;
  std::uint32_t serial = 0;
  std::uint32_t seq = 0;
  std::size_t end() const { return start + 27 + segments + body; }
};

// The next whole page with a good checksum at or after `pos`.
std::optional<OggPage> find_page(std::span<const std::uint8_t> data, std::size_t pos) {
  static constexpr std::uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};
  const std::size_t size = data.size();
  while (pos < size && size - pos >= 27) {
    const auto* hit = std::search(data.data() + pos, data.data() + size, kCapture, kCapture + 4);
    const auto p = static_cast<std::size_t>(hit - data.data());
    if (p >= size || size - p < 27) {
      return std::nullopt;
    }
    const std::uint8_t* h = data.data() + p;
    OggPage page;
    page.start = p;
    page.segments = h[26];
    if (h[4] == 0 && size - p >= 27 + page.segments) {
      for (std::size_t i = 0; i < page.segments; ++i) {
        page.body += h[27 + i];
      }
      if (size - p - 27 - page.segments >= page.body &&
          ogg_crc(data.subspan(p, 27 + page.segments + page.body)) == load_le32(h + 22)) {
        page.flags = h[5];
        page.serial = load_le32(h + 14);
        page.seq = load_le32(h + 18);
        return page;
      }
    }
    pos = p + 1;  // not a page: look for the next capture pattern
  }
  return std::nullopt;
}

// Whether the page's body begins with an OpusHead packet.
bool begins_opus_head(std::span<const std::uint8_t> data, const OggPage& page) {
  const std::size_t body = page.start + 27 + page.segments;
  return page.body >= 8 && std::memcmp(data.data() + body, "OpusHead", 8) == 0;
}

}  // namespace

std::optional<std::uint32_t> ogg_stream_serial(std::span<const std::uint8_t> data,
                                               std::size_t index) {
  std::vector<std::uint32_t> seen;
  std::optional<std::uint32_t> first_opus;
  for (auto page = find_page(data, 0); page; page = find_page(data, page->end())) {
    if ((page->flags & 0x02) == 0 ||
        std::find(seen.begin(), seen.end(), page->serial) != seen.end()) {
      continue;
    }
    if (seen.size() == index) {
      return page->serial;
    }
    seen.push_back(page->serial);
    if (!first_opus && begins_opus_head(data, *page)) {
      first_opus = page->serial;
    }
    if (seen.size() > 64) {
      break;
    }
  }
  return first_opus;
}

bool OggPacketReader::next_page() {
  for (auto page = find_page(data_, pos_); page; page = find_page(data_, pos_)) {
    if (page->serial != serial_) {
      // Streams of one link all begin before any data: an Opus stream that begins after this
      // one's data is the next link, even when this one lost its last page.
      if (data_begun_ && (page->flags & 0x02) != 0 && !in_headers_ &&
          begins_opus_head(data_, *page)) {
        pos_ = page->start;
        return false;
      }
      pos_ = page->end();
      continue;
    }
    pos_ = page->end();
    if ((page->flags & 0x02) == 0) {
      data_begun_ = true;
    }
    const bool in_order = have_seq_ && page->seq == seq_ + 1;
    have_seq_ = true;
    seq_ = page->seq;
    if (page->flags & 0x01) {
      // Continues a packet: usable only if we hold its start from the page just before.
      if (!partial_open_ || !in_order) {
        partial_open_ = false;
        partial_.clear();
        discarding_ = true;
      }
    } else {
      partial_open_ = false;
      partial_.clear();
      discarding_ = false;
    }
    lacing_ = data_.subspan(page->start + 27, page->segments);
    body_ = data_.subspan(page->start + 27 + page->segments, page->body);
    seg_ = 0;
    body_pos_ = 0;
    have_page_ = true;
    last_page_ = (page->flags & 0x04) != 0;
    return true;
  }
  pos_ = data_.size();
  return false;
}

OpusPacket OggPacketReader::next() {
  for (;;) {
    if (!have_page_ || seg_ == lacing_.size()) {
      if ((have_page_ && last_page_) || !next_page()) {
        // The stream is over; the next link, if one follows, goes on.
        if (in_headers_) {
          return {OpusPacket::End, {}, {}, {}};
        }
        if (auto link = next_link(pos_)) {
          return {OpusPacket::Link, {}, {}, *link};
        }
        return {OpusPacket::End, {}, {}, {}};
      }
      continue;
    }
    std::size_t len = 0;
    bool complete = false;
    while (seg_ < lacing_.size()) {
      const std::uint8_t l = lacing_[seg_++];
      len += l;
      if (l < 255) {
        complete = true;
        break;
      }
    }
    const auto piece = body_.subspan(body_pos_, len);
    body_pos_ += len;
    if (discarding_) {
      discarding_ = !complete;
      continue;
    }
    if (partial_open_) {
      partial_.insert(partial_.end(), piece.begin(), piece.end());
      if (!complete) {
        continue;
      }
      partial_open_ = false;
      return {OpusPacket::Packet, partial_, {}, {}};
    }
    if (complete) {
      return {OpusPacket::Packet, piece, {}, {}};
    }
    partial_.assign(piece.begin(), piece.end());
    partial_open_ = true;
  }
}

std::optional<OpusTrack> OggPacketReader::next_link(std::size_t from) {
  for (auto page = find_page(data_, from); page; page = find_page(data_, page->end())) {
    if ((page->flags & 0x02) == 0 || !begins_opus_head(data_, *page)) {
      continue;
    }
    serial_ = page->serial;
    pos_ = page->start;
    have_page_ = false;
    last_page_ = false;
    discarding_ = false;
    have_seq_ = false;
    data_begun_ = false;
    partial_.clear();
    partial_open_ = false;
    // The headers are read without moving on to yet another link, so that a file of many
    // links never nests one reading in another.
    in_headers_ = true;
    const OpusTrack track = read_ogg_opus_headers(*this);
    in_headers_ = false;
    return track;
  }
  pos_ = data_.size();
  return std::nullopt;
}

std::int16_t opus_head_gain(std::span<const std::uint8_t> head) {
  if (head.size() < 18 || std::memcmp(head.data(), "OpusHead", 8) != 0) {
    return 0;
  }
  return static_cast<std::int16_t>(load_le16(head.data() + 16));
}

OpusTrack read_ogg_opus_headers(OggPacketReader& reader) {
  OpusTrack track;
  const OpusPacket head = reader.next();
  if (head.kind == OpusPacket::Packet && head.payload.size() >= 19 &&
      std::memcmp(head.payload.data(), "OpusHead", 8) == 0) {
    track.channels = head.payload[9];
    track.pre_skip = load_le16(head.payload.data() + 10);
    track.output_gain = opus_head_gain(head.payload);
  }
  reader.next();  // OpusTags
  return track;
}

namespace {

// The decoder of the link being read, with what is left of its pre-skip; no decoder while a
// later link that cannot be decoded is skipped.
struct OpusLink {
  DecoderGuard g;
  int channels = 0;
  std::uint32_t skip = 0;
};

// open_link's result for a channel count other than 1 or 2.
constexpr int kUnsupportedChannels = 1;

// Sets up `link` for a track: its own channel count, pre-skip and output gain. OPUS_OK,
// kUnsupportedChannels, or libopus's error code.
int open_link(OpusLink& link, const OpusTrack& track) {
  if (link.g.dec != nullptr) {
    opus_decoder_destroy(link.g.dec);
    link.g.dec = nullptr;
  }
  link.channels = track.channels.value_or(2);
  if (link.channels != 1 && link.channels != 2) {
    return kUnsupportedChannels;
  }
  int err = OPUS_OK;
  link.g.dec = opus_decoder_create(48000, link.channels, &err);
  if (link.g.dec == nullptr || err != OPUS_OK) {
    if (link.g.dec != nullptr) {
      opus_decoder_destroy(link.g.dec);
      link.g.dec = nullptr;
    }
    return err != OPUS_OK ? err : OPUS_ALLOC_FAIL;
  }
  if (track.output_gain != 0) {
    opus_decoder_ctl(link.g.dec, OPUS_SET_GAIN_REQUEST, static_cast<opus_int32>(track.output_gain));
  }
  link.skip = track.pre_skip;
  return OPUS_OK;
}

// Appends `frames` interleaved frames of a link with `link_channels` to `out`, mixed to the
// output's `out_channels` as later links of a chained Vorbis file are. 0, or LinkConverter's
// code.
int append_mixed(LinkConverter& converter, const float* samples, std::size_t frames,
                 int link_channels, int out_channels, SampleBuffer& out) {
  AVFrame frame{};
  frame.format = AV_SAMPLE_FMT_FLT;
  frame.sample_rate = 48000;
  if (!converter.has_format()) {
    av_channel_layout_default(&frame.ch_layout, out_channels);
    converter.set_format(frame);
  }
  av_channel_layout_default(&frame.ch_layout, link_channels);
  frame.nb_samples = static_cast<int>(frames);
  std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(const_cast<float*>(samples))};
  frame.extended_data = planes;
  const int rc = converter.convert(frame, out);
  av_channel_layout_uninit(&frame.ch_layout);
  return rc;
}

}  // namespace

AudioResult<DecodedAudio> decode_opus(std::string_view path, const OpusTrack& track,
                                      OpusPacketSource& source) {
  const std::string path_text(path);
  OpusLink link;
  if (const int rc = open_link(link, track); rc != OPUS_OK) {
    if (rc == kUnsupportedChannels) {
      return std::unexpected(AudioError::unsupported_format(
          path_text, fmt::format("unsupported Opus channel count: {}", link.channels)));
    }
    return std::unexpected(AudioError::unsupported_format(
        path_text,
        fmt::format("failed to create Opus decoder: opus_decoder_create: {}", opus_strerror(rc))));
  }
  // The first link decides the output's channel count.
  const int channels = link.channels;
  std::vector<float> buffer(static_cast<std::size_t>(kMaxFrame) * 2);
  LinkConverter converter;
  SampleBuffer out;
  int last_error = 0;  // libopus error code; 0: none
  const auto failed = [&](std::string message) {
    return std::unexpected(AudioError::decode_failed(path_text, std::move(message)));
  };
  for (bool done = false; !done;) {
    const OpusPacket packet = source.next();
    switch (packet.kind) {
      case OpusPacket::End:
        done = true;
        break;
      case OpusPacket::Error:
        if (out.empty()) {
          return failed(packet.error);
        }
        done = true;
        break;
      case OpusPacket::Link:
        // What the converter holds of the link before comes first. A link that cannot be
        // decoded is passed over.
        if (converter.flush(out) == kTooLargeCode) {
          return failed(kTooLargeMessage);
        }
        (void)open_link(link, packet.link);
        break;
      case OpusPacket::Packet: {
        if (link.g.dec == nullptr) {
          break;
        }
        base::pause_for_step();  // a music decode on its thread holds nothing a step takes
        if (base::background_stop_asked()) return failed("decode stopped");
        const bool lost = packet.payload.empty();
        const auto len =
            static_cast<opus_int32>(std::min<std::size_t>(packet.payload.size(), 0x7FFFFFFF));
        const auto ch = static_cast<std::size_t>(link.channels);
        const bool same = link.channels == channels;
        // Once the pre-skip is behind, decode straight into the output while the bound
        // leaves room for the longest frame.
        float* direct = same && link.skip == 0 ? output_room(out, kMaxFrame * ch) : nullptr;
        const int n =
            opus_decode_float(link.g.dec, lost ? nullptr : packet.payload.data(), lost ? 0 : len,
                              direct != nullptr ? direct : buffer.data(), kMaxFrame, 0);
        if (n < 0) {
          last_error = n;
          break;
        }
        if (direct != nullptr) {
          out.commit_append(static_cast<std::size_t>(n) * ch);
          break;
        }
        const auto drop = std::min(static_cast<std::uint32_t>(n), link.skip);
        link.skip -= drop;
        const auto frames = static_cast<std::size_t>(n) - drop;
        if (!same) {
          // Frames the converter refuses are lost, as a packet that fails to decode is.
          if (append_mixed(converter, buffer.data() + drop * ch, frames, link.channels, channels,
                           out) == kTooLargeCode) {
            return failed(kTooLargeMessage);
          }
          break;
        }
        float* dst = output_room(out, frames * ch);
        if (dst == nullptr) {
          return failed(kTooLargeMessage);
        }
        std::copy_n(buffer.data() + drop * ch, frames * ch, dst);
        out.commit_append(frames * ch);
        break;
      }
    }
  }
  if (converter.flush(out) == kTooLargeCode) {
    return failed(kTooLargeMessage);
  }
  opus_decoder_destroy(link.g.dec);
  link.g.dec = nullptr;
  source.finish();
  std::vector<float>().swap(buffer);
  if (out.empty()) {
    return failed(last_error == 0
                      ? std::string("no valid Opus frames could be decoded")
                      : fmt::format("opus_decode_float: {}", opus_strerror(last_error)));
  }
  DecodedAudio clip;
  clip.sample_rate = 48000;
  clip.channels = static_cast<std::uint16_t>(channels);
  out.shrink_to_fit();
  clip.samples = std::move(out);
  return clip;
}

}  // namespace mirn::audio::internal
