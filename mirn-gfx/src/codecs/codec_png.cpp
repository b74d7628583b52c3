// PNG reading and writing through libpng. libpng reports errors by longjmp, so every call into
// it runs inside a small C-style function holding only plain data; C++ objects (the surface, the
// output vector) are made before or after those calls, never across one.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_limits.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/codecs/texture.hpp"

namespace mirn::gfx {
namespace {

// Compressed image data is read in pieces of this size.
constexpr std::size_t kIdatReadBytes = 1024;

// Plain state shared with libpng's callbacks.
struct PngIo {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  // Output of the encoder, grown with realloc so that no C++ object is involved.
  std::uint8_t* out;
  std::size_t out_size;
  std::size_t out_cap;
  char message[256];
  // While the rows are read: the image's height and interlacing, and whether the reader stopped
  // because every row was in.
  bool reading_rows;
  bool interlaced;
  png_uint_32 height;
  bool rows_done;
};

void on_png_error(png_structp png, png_const_charp msg) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  std::snprintf(io->message, sizeof io->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Whether libpng has every row of the image: the row counter is past the last row (the last
// pass, for an interlaced image).
bool all_rows_read(png_structp png, const PngIo& io) {
  if (png_get_current_pass_number(png) >= 7) return true;
  return !io.interlaced && png_get_current_row_number(png) >= io.height;
}

void on_png_read(png_structp png, png_bytep dst, std::size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  // With every row in, libpng would inflate whatever data follows the last row, however much
  // that is (a decompression bomb costs seconds). The reading stops here instead.
  if (io->reading_rows && all_rows_read(png, *io)) {
    io->rows_done = true;
    png_longjmp(png, 1);
  }
  if (io->size - io->pos < n) {
    png_error(png, "unexpected end of file");
  }
  std::memcpy(dst, io->data + io->pos, n);
  io->pos += n;
}

void on_png_write(png_structp png, png_bytep src, std::size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (io->out_cap - io->out_size < n) {
    std::size_t cap = std::max<std::size_t>(io->out_cap * 2, 4096);
    while (cap - io->out_size < n) {
      cap *= 2;
    }
    void* grown = std::realloc(io->out, cap);
    if (grown == nullptr) {
      png_error(png, "out of memory");
    }
    io->out = static_cast<std::uint8_t*>(grown);
    io->out_cap = cap;
  }
  std::memcpy(io->out + io->out_size, src, n);
  io->out_size += n;
}

void on_png_flush(png_structp) {}

struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int color_type;
  bool has_trns;
};

// Reads the chunks up to the image data. Nothing is sized from the header yet.
bool png_read_header(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  // Our own size checks decide, not libpng's defaults; ancillary chunks stay bounded.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, kMaxDecoderBytes);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->color_type = png_get_color_type(png, info);
  header->has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// After the rows: the chunk the reader stopped in must be whole and its checksum right, as
// libpng would have checked on finishing it. Returns false with the message set otherwise.
bool finish_last_chunk(PngIo* io) {
  std::size_t at = 8;  // the first chunk, after the signature
  while (io->size - at >= 8) {
    const std::size_t length = load_be32(io->data + at);
    const std::size_t end = at + 8 + length + 4;  // no overflow: length is below 2^32
    if (io->pos < end) {
      if (end > io->size) break;
      const uLong crc = crc32_z(crc32(0, nullptr, 0), io->data + at + 4, length + 4);
      if (crc != load_be32(io->data + end - 4)) {
        std::snprintf(io->message, sizeof io->message, "%.4s: CRC error",
                      reinterpret_cast<const char*>(io->data + at + 4));
        return false;
      }
      return true;
    }
    at = end;
  }
  std::snprintf(io->message, sizeof io->message, "unexpected end of file");
  return false;
}

// Every row of every pass, as png_read_image reads them, with a safe point before each row for a
// decode on a background thread. Apart from the jump's function, so no local of that one is
// changed between its setjmp and a longjmp.
[[gnu::noinline]] void png_read_all_rows(png_structp png, png_bytep* rows, png_uint_32 height) {
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      base::pause_for_step();
      if (base::background_stop_asked()) png_error(png, "decode stopped");
      png_read_row(png, rows[y], nullptr);
    }
  }
}

// Decodes the first image as 8-bit RGBA into `rows`, one pointer per image row.
bool png_read_rgba(png_structp png, png_infop info, png_bytep* rows, std::size_t row_bytes) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (setjmp(png_jmpbuf(png))) {
    io->reading_rows = false;
    return io->rows_done && finish_last_chunk(io);
  }
  // What libpng has read ahead of the last row is inflated even so; small reads keep that to
  // about a megabyte of output, whatever the file holds.
  png_set_compression_buffer_size(png, kIdatReadBytes);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != row_bytes) {
    png_error(png, "unexpected row size after transformations");
  }
  io->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  io->height = png_get_image_height(png, info);
  io->reading_rows = true;
  png_read_all_rows(png, rows, io->height);
  io->reading_rows = false;
  return true;
}

bool png_write_rgb(png_structp png, png_infop info, const std::uint8_t* rgba, png_uint_32 width,
                   png_uint_32 height) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The rows hold R, G, B, A; the filler setting tells libpng to drop the fourth byte.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_write_row(png, rgba + std::size_t{y} * width * 4);
  }
  png_write_end(png, nullptr);
  return true;
}

// Channels of the decoded samples after expansion: what the pixel buffer is sized by.
unsigned decoded_channels(int color_type, bool has_trns) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return has_trns ? 2 : 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_PALETTE:
    case PNG_COLOR_TYPE_RGB:
      return has_trns ? 4 : 3;
    default:
      return 4;
  }
}

GfxError png_error_value(GfxErrorKind kind, const PngIo& io) {
  return GfxError::with_text(kind, io.message[0] ? io.message : "unknown error");
}

}  // namespace

GfxResult<Surface> decode_png(std::span<const std::uint8_t> bytes) {
  PngIo io{bytes.data(), bytes.size(), 0, nullptr, 0, 0, {}, false, false, 0, false};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_png_error, on_png_warning);
  if (png == nullptr) {
    return std::unexpected(GfxError::with_text(GfxErrorKind::PngDecode, "out of memory"));
  }
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* png;
    png_infop* info;
    ~Guard() { png_destroy_read_struct(png, *info ? info : nullptr, nullptr); }
  } guard{&png, &info};
  if (info == nullptr) {
    return std::unexpected(GfxError::with_text(GfxErrorKind::PngDecode, "out of memory"));
  }
  png_set_read_fn(png, &io, on_png_read);

  PngHeader header{};
  if (!png_read_header(png, info, &header)) {
    return std::unexpected(png_error_value(GfxErrorKind::PngDecode, io));
  }
  if (auto bad = detail::check_surface_size(header.width, header.height)) {
    return std::unexpected(*bad);
  }
  const unsigned channels = decoded_channels(header.color_type, header.has_trns);
  if (std::uint64_t{header.width} * header.height * channels > kMaxDecoderBytes) {
    return std::unexpected(GfxError::invalid_dimensions(header.width, header.height));
  }

  Surface surface = detail::make_transparent_surface(header.width, header.height);
  std::vector<png_bytep> rows(header.height);
  const std::size_t row_bytes = std::size_t{header.width} * 4;
  for (png_uint_32 y = 0; y < header.height; ++y) {
    rows[y] = detail::surface_bytes(surface) + y * row_bytes;
  }
  if (!png_read_rgba(png, info, rows.data(), row_bytes)) {
    return std::unexpected(png_error_value(GfxErrorKind::PngDecode, io));
  }
  return surface;
}

GfxResult<std::vector<std::uint8_t>> encode_png(const Surface& surface) {
  if (surface.width == 0 || surface.height == 0) {
    return std::unexpected(GfxError::invalid_dimensions(surface.width, surface.height));
  }
  if (surface.pixels.size() != std::size_t{surface.width} * surface.height) {
    return std::unexpected(GfxError::buffer_size_mismatch(
        std::uint64_t{surface.width} * surface.height * 4, surface.pixels.size() * 4));
  }
  PngIo io{nullptr, 0, 0, nullptr, 0, 0, {}, false, false, 0, false};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_png_error, on_png_warning);
  if (png == nullptr) {
    return std::unexpected(GfxError::with_text(GfxErrorKind::PngEncode, "out of memory"));
  }
  png_infop info = png_create_info_struct(png);
  struct Guard {
    png_structp* png;
    png_infop* info;
    PngIo* io;
    ~Guard() {
      png_destroy_write_struct(png, *info ? info : nullptr);
      std::free(io->out);
    }
  } guard{&png, &info, &io};
  if (info == nullptr) {
    return std::unexpected(GfxError::with_text(GfxErrorKind::PngEncode, "out of memory"));
  }
  png_set_write_fn(png, &io, on_png_write, on_png_flush);
  static_assert(std::endian::native == std::endian::little);
  const auto* rgba = reinterpret_cast<const std::uint8_t*>(surface.pixels.data());
  if (!png_write_rgb(png, info, rgba, surface.width, surface.height)) {
    return std::unexpected(png_error_value(GfxErrorKind::PngEncode, io));
  }
  return std::vector<std::uint8_t>(io.out, io.out + io.out_size);
}

}  // namespace mirn::gfx
