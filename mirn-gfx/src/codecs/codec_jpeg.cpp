// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so the calls into it run inside
// C-style functions holding only plain data; the surface is made between the header and the
// pixels, outside any jump.
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>

#include "codec_limits.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/gfx/codecs/codec.hpp"

namespace mirn::gfx {
namespace {

// Progressive files with more scans than this are refused: each scan can cost a pass over
// the whole coefficient buffer, so a hostile file could otherwise take seconds.
constexpr int kMaxJpegScans = 100;

// Plain state reachable from libjpeg's callbacks; `err` first so the error manager pointer
// leads back to it.
struct JpegState {
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

JpegState* state_of(j_common_ptr cinfo) { return reinterpret_cast<JpegState*>(cinfo->err); }

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  JpegState* st = state_of(cinfo);
  (*cinfo->err->format_message)(cinfo, st->message);
  std::longjmp(st->jump, 1);
}

// Warnings are counted and otherwise ignored (libjpeg repairs what they report), except one:
// data that ends before the end-of-image marker, where libjpeg would pad the rest of the
// picture with grey. A cut file is malformed, and no partial picture is returned.
void on_jpeg_emit(j_common_ptr cinfo, int level) {
  if (level >= 0) {
    return;  // trace messages
  }
  ++cinfo->err->num_warnings;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
    on_jpeg_error(cinfo);
  }
}

// Called for every row band read or put out: a safe point for a decode on a background thread.
void on_jpeg_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) {
    return;
  }
  base::pause_for_step();
  if (base::background_stop_asked()) {
    JpegState* st = state_of(cinfo);
    std::snprintf(st->message, sizeof st->message, "decode stopped");
    std::longjmp(st->jump, 1);
  }
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    JpegState* st = state_of(cinfo);
    std::snprintf(st->message, sizeof st->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(st->jump, 1);
  }
}

struct JpegHeader {
  JDIMENSION width;
  JDIMENSION height;
  J_COLOR_SPACE color_space;
};

bool jpeg_read_header_plain(JpegState* st, jpeg_decompress_struct* cinfo, const std::uint8_t* data,
                            std::size_t size, JpegHeader* header) {
  if (setjmp(st->jump)) {
    return false;
  }
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = static_cast<long>(kMaxDecoderBytes);
  cinfo->progress = &st->progress;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  header->width = cinfo->image_width;
  header->height = cinfo->image_height;
  header->color_space = cinfo->jpeg_color_space;
  return true;
}

// Decodes into rows of `stride` bytes: RGBA, or CMYK for CMYK and YCCK files (4 bytes each).
bool jpeg_read_pixels_plain(JpegState* st, jpeg_decompress_struct* cinfo, std::uint8_t* out,
                            std::size_t stride, J_COLOR_SPACE out_space) {
  if (setjmp(st->jump)) {
    return false;
  }
  cinfo->out_color_space = out_space;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
      cinfo->output_components != 4) {
    std::snprintf(st->message, sizeof st->message, "unexpected output format");
    return false;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out + std::size_t{cinfo->output_scanline} * stride;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      std::snprintf(st->message, sizeof st->message, "no scanline decoded");
      return false;
    }
  }
  return true;
}

}  // namespace

GfxResult<Surface> decode_jpeg(std::span<const std::uint8_t> bytes) {
  JpegState st;
  std::memset(&st, 0, sizeof st);
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&st.err);
  st.err.error_exit = on_jpeg_error;
  st.err.emit_message = on_jpeg_emit;
  st.progress.progress_monitor = on_jpeg_progress;
  struct Guard {
    jpeg_decompress_struct* cinfo;
    ~Guard() { jpeg_destroy_decompress(cinfo); }
  } guard{&cinfo};
  const auto fail = [&] { return std::unexpected(GfxError::jpeg_decode(st.message)); };

  JpegHeader header{};
  if (!jpeg_read_header_plain(&st, &cinfo, bytes.data(), bytes.size(), &header)) {
    return fail();
  }
  const bool cmyk = header.color_space == JCS_CMYK || header.color_space == JCS_YCCK;
  const unsigned native_bytes = header.color_space == JCS_GRAYSCALE ? 1u : (cmyk ? 4u : 3u);
  if (auto bad = detail::check_decoded_size(GfxErrorKind::JpegDecode, header.width, header.height,
                                            native_bytes)) {
    return std::unexpected(*bad);
  }

  Surface surface = detail::make_transparent_surface(header.width, header.height);
  std::uint8_t* px = detail::surface_bytes(surface);
  if (!jpeg_read_pixels_plain(&st, &cinfo, px, std::size_t{header.width} * 4,
                              cmyk ? JCS_CMYK : JCS_EXT_RGBA)) {
    return fail();
  }
  if (cmyk) {
    // Stored as Adobe writes it (inverted), like libjpeg-turbo's own tools read it.
    const std::size_t n = surface.pixels.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* p = px + i * 4;
      const unsigned k = p[3];
      p[0] = static_cast<std::uint8_t>((p[0] * k + 127) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * k + 127) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * k + 127) / 255);
      p[3] = 255;
    }
  }
  return surface;
}

}  // namespace mirn::gfx
