// WebP through libwebp: still images straight into the surface, animations through the
// demuxer, whose first frame is decoded onto a transparent canvas at its offset.
#include <webp/decode.h>
#include <webp/demux.h>

#include "codec_limits.hpp"
#include "mirn/gfx/codecs/codec.hpp"

namespace mirn::gfx {
namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  return "unknown error";
}

GfxError webp_error(std::string text) { return GfxError::webp_decode(std::move(text)); }

// Decodes one VP8/VP8L (or VP8X still) bitstream as RGBA into rows of `stride` bytes.
std::optional<GfxError> decode_into(const std::uint8_t* data, std::size_t size, int width,
                                    int height, std::uint8_t* out, std::size_t stride,
                                    std::size_t out_size) {
  // The config starts with no defined contents. The init call clears it and checks the ABI of the
  // headers against the linked library, so it has to come before any field is set.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    return webp_error("library version mismatch");
  }
  // Fills config.input from the bitstream's own header, which the size test below relies on.
  VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
  if (status != VP8_STATUS_OK) {
    return webp_error(status_text(status));
  }
  // The caller sized `out` from width and height, so a bitstream that states other dimensions is
  // refused before a row is written.
  if (config.input.width != width || config.input.height != height) {
    return webp_error("frame size differs from its header");
  }
  config.output.colorspace = MODE_RGBA;
  // With external memory libwebp writes straight into `out` and neither allocates nor frees it;
  // the caller keeps ownership.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  // Counts the bytes from `out` to the end of the buffer, not the whole surface, so that libwebp
  // can refuse an output that would not fit.
  config.output.u.RGBA.size = out_size;
  status = WebPDecode(data, size, &config);
  // Runs before the status is tested, so the success and failure paths both release what libwebp
  // holds. The pixels in `out` stay.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    return webp_error(status_text(status));
  }
  return std::nullopt;
}

GfxResult<Surface> decode_animation(std::span<const std::uint8_t> bytes) {
  // Only a view: the demuxer keeps pointing into `bytes`, which must outlive it.
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) {
    return std::unexpected(webp_error("malformed animation"));
  }
  // Cleans up on every return below. The iterator is released before the demuxer it came from, and
  // `it` stays null until a frame has been fetched, so earlier returns delete the demuxer alone.
  struct Guard {
    WebPDemuxer* d;
    WebPIterator* it = nullptr;
    ~Guard() {
      if (it != nullptr) {
        WebPDemuxReleaseIterator(it);
      }
      WebPDemuxDelete(d);
    }
  } guard{demux};
  const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  // Bounds the canvas before memory is reserved for it.
  if (auto bad = detail::check_decoded_size(GfxErrorKind::WebpDecode, cw, ch, 4)) {
    return std::unexpected(*bad);
  }
  WebPIterator iter{};
  // Frame numbers start at 1; 0 would ask for the last frame.
  if (!WebPDemuxGetFrame(demux, 1, &iter)) {
    return std::unexpected(webp_error("animation has no frame"));
  }
  guard.it = &iter;
  // The sums are made in 64 bits so they cannot wrap. On a canvas 100 wide, a frame 95 wide at x
  // 10 ends at 105 and is refused.
  if (iter.x_offset < 0 || iter.y_offset < 0 || iter.width <= 0 || iter.height <= 0 ||
      static_cast<std::uint64_t>(iter.x_offset) + static_cast<std::uint64_t>(iter.width) > cw ||
      static_cast<std::uint64_t>(iter.y_offset) + static_cast<std::uint64_t>(iter.height) > ch) {
    return std::unexpected(webp_error("first frame lies outside the canvas"));
  }
  Surface surface = detail::make_transparent_surface(cw, ch);
  const std::size_t stride = std::size_t{cw} * 4;
  // Byte position of the frame's top left pixel. With a canvas 100 wide the stride is 400, so a
  // frame at (10, 5) starts at 5 * 400 + 10 * 4 = 2040.
  const std::size_t offset = static_cast<std::size_t>(iter.y_offset) * stride +
                             static_cast<std::size_t>(iter.x_offset) * 4;
  // Passing the canvas stride rather than the frame's own row length makes each frame row land
  // under the previous one. Pixels outside the frame stay transparent.
  if (auto bad = decode_into(iter.fragment.bytes, iter.fragment.size, iter.width, iter.height,
                             detail::surface_bytes(surface) + offset, stride,
                             surface.pixels.size() * 4 - offset)) {
    return std::unexpected(*bad);
  }
  return surface;
}

}  // namespace

GfxResult<Surface> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) {
    return std::unexpected(webp_error(status_text(status)));
  }
  // Animations branch off first because WebPDecode handles still images only.
  if (features.has_animation) {
    return decode_animation(bytes);
  }
  if (features.width <= 0 || features.height <= 0) {
    return std::unexpected(webp_error("invalid size"));
  }
  const auto w = static_cast<std::uint32_t>(features.width);
  const auto h = static_cast<std::uint32_t>(features.height);
  if (auto bad =
          detail::check_decoded_size(GfxErrorKind::WebpDecode, w, h, features.has_alpha ? 4 : 3)) {
    return std::unexpected(*bad);
  }
  Surface surface = detail::make_transparent_surface(w, h);
  if (auto bad = decode_into(bytes.data(), bytes.size(), features.width, features.height,
                             detail::surface_bytes(surface), std::size_t{w} * 4,
                             surface.pixels.size() * 4)) {
    return std::unexpected(*bad);
  }
  return surface;
}

}  // namespace mirn::gfx
