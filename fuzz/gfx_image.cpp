// Image decoders and raw textures on arbitrary bytes. The first byte picks the entry point:
// decode_image under a name (none, or one extension per format), or decode_dta with its size,
// kind and palette split taken from the next bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/codecs/texture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirn::gfx;
  if (size < 1) {
    return 0;
  }
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  static constexpr std::optional<std::string_view> kNames[] = {
      std::nullopt, "a.png", "b.jpg", "c.gif", "d.bmp", "e.webp", "f.tga",
  };
  const unsigned pick = data[0] % 8;
  if (pick < 7) {
    const GfxResult<Surface> r = decode_image(kNames[pick], rest);
    if (r && r->pixels.size() != std::size_t{r->width} * r->height) {
      __builtin_trap();
    }
    return 0;
  }
  // Raw textures: width and height (one byte each, plus one), kind, palette length.
  if (rest.size() < 4) {
    return 0;
  }
  const std::uint32_t w = rest[0] + 1u;
  const std::uint32_t h = rest[1] + 1u;
  const auto kind = static_cast<DtaFormat>(rest[2] % 4);
  const std::size_t pal_len = std::min<std::size_t>(rest[3], rest.size() - 4);
  const std::span<const std::uint8_t> palette = rest.subspan(4, pal_len);
  const std::span<const std::uint8_t> texels = rest.subspan(4 + pal_len);
  const std::optional<std::span<const std::uint8_t>> pal =
      pal_len == 0 ? std::nullopt : std::optional(palette);
  const GfxResult<Surface> r = decode_dta(texels, pal, w, h, kind);
  if (r) {
    (void)encode_thumbnail_bgr555(*r);
  }
  return 0;
}
