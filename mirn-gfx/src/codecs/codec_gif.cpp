// GIF through giflib, reading records only up to the first image: its colour map, the
// transparent index of a preceding graphics control extension, and interlaced row order. The
// image is drawn on the logical screen; the rest of the screen stays transparent.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec_limits.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/gfx/codecs/codec.hpp"

namespace mirn::gfx {
namespace {

struct GifInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

int read_gif_bytes(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  if (n <= 0) {
    return 0;
  }
  const std::size_t take = std::min(static_cast<std::size_t>(n), in->size - in->pos);
  if (take == 0) {
    return 0;
  }
  std::memcpy(out, in->data + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

GfxError gif_error(std::string text) { return GfxError::gif_decode(std::move(text)); }

GfxError gif_error_code(int code) {
  const char* text = GifErrorString(code);
  return gif_error(text ? text : "unknown error");
}

// Rows in the order an interlaced image stores them: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
std::vector<std::uint32_t> interlaced_rows(std::uint32_t height) {
  std::vector<std::uint32_t> order;
  order.reserve(height);
  static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
  static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass]) {
      order.push_back(y);
    }
  }
  return order;
}

GfxResult<Surface> decode_first_image(GifFileType* gif) {
  const auto sw = static_cast<std::uint32_t>(gif->SWidth);
  const auto sh = static_cast<std::uint32_t>(gif->SHeight);
  if (gif->SWidth < 0 || gif->SHeight < 0) {
    return std::unexpected(gif_error("invalid screen size"));
  }
  if (auto bad = detail::check_decoded_size(GfxErrorKind::GifDecode, sw, sh, 4)) {
    return std::unexpected(*bad);
  }
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
      return std::unexpected(gif_error_code(gif->Error));
    }
    if (record == TERMINATE_RECORD_TYPE) {
      return std::unexpected(gif_error("file holds no image"));
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return std::unexpected(gif_error_code(gif->Error));
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          transparent = gcb.TransparentColor;
        }
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
          return std::unexpected(gif_error_code(gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) {
      continue;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      return std::unexpected(gif_error_code(gif->Error));
    }
    break;
  }

  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr) {
    return std::unexpected(gif_error("image has no colour map"));
  }
  if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0) {
    return std::unexpected(gif_error("invalid image position"));
  }
  const auto fw = static_cast<std::uint32_t>(desc.Width);
  const auto fh = static_cast<std::uint32_t>(desc.Height);
  // The frame is decoded in full even where it leaves the screen, so bound it like a canvas.
  if (fw > kMaxImageSide || fh > kMaxImageSide || std::uint64_t{fw} * fh > kMaxImagePixels) {
    return std::unexpected(gif_error("image exceeds the size limit"));
  }

  Surface surface = detail::make_transparent_surface(sw, sh);
  if (fw == 0 || fh == 0) {
    return surface;
  }
  // The map as pixels. The transparent index keeps its colour at alpha 0; indices past the map
  // stay fully clear.
  std::uint32_t colours[256] = {};
  const int count = std::min(map->ColorCount, 256);
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = map->Colors[i];
    colours[i] = 0xff000000u | std::uint32_t{c.Blue} << 16 | std::uint32_t{c.Green} << 8 | c.Red;
  }
  if (transparent >= 0 && transparent < 256) {
    colours[transparent] &= 0x00ffffffu;
  }

  std::vector<GifPixelType> line(fw);
  std::vector<std::uint32_t> order;
  if (desc.Interlace) {
    order = interlaced_rows(fh);
  }
  const auto left = static_cast<std::uint32_t>(desc.Left);
  const auto top = static_cast<std::uint32_t>(desc.Top);
  const std::uint32_t visible_w = left < sw ? std::min(fw, sw - left) : 0;
  for (std::uint32_t i = 0; i < fh; ++i) {
    base::pause_for_step();  // a safe point for a decode on a background thread
    if (base::background_stop_asked()) return std::unexpected(gif_error("decode stopped"));
    if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR) {
      return std::unexpected(gif_error_code(gif->Error));
    }
    const std::uint32_t row = desc.Interlace ? order[i] : i;
    if (std::uint64_t{top} + row >= sh) {
      continue;
    }
    std::uint32_t* dst = surface.pixels.data() + std::size_t{top + row} * sw + left;
    for (std::uint32_t x = 0; x < visible_w; ++x) {
      dst[x] = colours[line[x]];
    }
  }
  return surface;
}

}  // namespace

GfxResult<Surface> decode_gif(std::span<const std::uint8_t> bytes) {
  GifInput input{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, read_gif_bytes, &error);
  if (gif == nullptr) {
    return std::unexpected(gif_error_code(error));
  }
  GfxResult<Surface> result = decode_first_image(gif);
  DGifCloseFile(gif, &error);
  return result;
}

}  // namespace mirn::gfx
