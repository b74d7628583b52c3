// Image decoding speed: our decoders against a bare call of the same library on the same file,
// for PNG, JPEG and WebP at 256x192 and 1280x960, the two timed in interleaved pairs. The files
// are encoded in memory at start. The ratio shows what the wrapper adds (size checks,
// conversion to RGBA surfaces).
#include <benchmark/benchmark.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "bench_main.hpp"
#include "interleaved_pairs.hpp"
#include "mirn/gfx/codecs/codec.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Size {
  std::uint32_t w;
  std::uint32_t h;
};
// The loops in main walk these sizes inside the format loop twice, once to encode and once to
// compare, so both passes depend on the same order.
constexpr Size kSizes[] = {{256, 192}, {1280, 960}};

// A picture with smooth gradients, edges and some noise, like a background painting.
std::vector<std::uint8_t> make_rgb(Size s) {
  // Widening the width first keeps the product out of 32-bit arithmetic. 1280x960 needs 3686400
  // bytes: three per pixel, with no padding between rows, a layout the three encoders rely on.
  std::vector<std::uint8_t> rgb(std::size_t{s.w} * s.h * 3);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < s.h; ++y) {
    for (std::uint32_t x = 0; x < s.w; ++x) {
      // A linear congruential step from a fixed seed; unsigned overflow wraps by definition, so a
      // given size yields the same picture on every run.
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the noise runs from -8 to 7.
      const int noise = static_cast<int>(seed >> 28) - 8;
      const double fx = static_cast<double>(x) / s.w;
      const double fy = static_cast<double>(y) / s.h;
      // Cells are 37 by 23 pixels, and those whose column and row numbers add up to a multiple of
      // 5 form stepped diagonal bands. Pixel (40, 100) lies in column 1, row 4, so it is in a
      // band.
      const bool band = ((x / 37 + y / 23) % 5) == 0;
      std::uint8_t* p = rgb.data() + (std::size_t{y} * s.w + x) * 3;
      // The sum is clamped as an int before it is narrowed: x = 0 with noise -8 and no band gives
      // -8, which a bare cast would turn into 248 instead of 0.
      p[0] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>(200 * fx) + noise + (band ? 40 : 0), 0, 255));
      p[1] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>(120 + 100 * std::sin(fy * 6)) + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(255 * fx * fy) + noise, 0, 255));
    }
  }
  return rgb;
}

// libpng delivers the encoded stream in pieces; the io pointer is the vector that encode_png_rgb
// registered, and each piece is added at its end.
void png_append(png_structp png, png_bytep data, std::size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Writing to memory leaves nothing to flush, but the callback must exist: given null, libpng falls
// back to its stdio flush, which takes the io pointer for a FILE.
void png_flush_none(png_structp) {}

Bytes encode_png_rgb(const std::vector<std::uint8_t>& rgb, Size s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_append, png_flush_none);
  png_set_IHDR(png, info, s.w, s.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < s.h; ++y) {
    png_write_row(png, rgb.data() + std::size_t{y} * s.w * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes encode_jpeg_rgb(const std::vector<std::uint8_t>& rgb, Size s) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which already reports its
  // own failures through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // A null buffer and zero size make the library allocate the output itself and grow it as needed.
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = s.w;
  cinfo.image_height = s.h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults are derived from in_color_space, so that field is set first; they also reset the
  // quality, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < s.h) {
    // JSAMPROW is not const, but the compressor only reads the row. The library advances
    // next_scanline, which both picks the row and ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * s.w * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // mem and size are final only after jpeg_finish_compress has written out the remaining data.
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  // jpeg_destroy_compress does not release the memory destination's buffer; it came from malloc
  // and belongs to the caller.
  std::free(mem);
  return out;
}

Bytes encode_webp_rgb(const std::vector<std::uint8_t>& rgb, Size s) {
  std::uint8_t* mem = nullptr;
  const std::size_t n = WebPEncodeRGB(rgb.data(), static_cast<int>(s.w), static_cast<int>(s.h),
                                      static_cast<int>(s.w * 3), 80, &mem);
  Bytes out(mem, mem + n);
  WebPFree(mem);
  return out;
}

// Bare library calls: the plain decode of each file into the library's own output buffer.
void bare_png_read(png_structp png, png_bytep dst, std::size_t n) {
  // The io pointer is the address of bare_png's cursor, not the data itself, so the advance below
  // is still there at the next callback.
  auto* cursor = static_cast<const std::uint8_t**>(png_get_io_ptr(png));
  std::memcpy(dst, *cursor, n);
  *cursor += n;
}

std::size_t bare_png(const Bytes& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The cursor starts past the 8-byte PNG signature, and png_set_sig_bytes tells libpng so;
  // changing one without the other would make the header parse fail.
  const std::uint8_t* cursor = file.data() + 8;
  png_set_read_fn(png, &cursor, bare_png_read);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  // This must follow the transforms and precede png_get_rowbytes, which then reports the size of
  // the output rows. For the RGB files made here a row 256 pixels wide takes 768 bytes, with no
  // alpha added.
  png_read_update_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  std::vector<std::uint8_t> pixels(row_bytes * h);
  std::vector<png_bytep> rows(h);
  for (png_uint_32 y = 0; y < h; ++y) {
    // libpng wants one pointer per row; these point into a single contiguous block.
    rows[y] = pixels.data() + y * row_bytes;
  }
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels.size();
}

std::size_t bare_jpeg(const Bytes& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  // jpeg_read_header chooses a default output colour space, so the choice is made after it and
  // before jpeg_start_decompress.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output dimensions are settled by jpeg_start_decompress, so the buffer is sized after that
  // call.
  const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  std::vector<std::uint8_t> pixels(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return pixels.size();
}

std::size_t bare_webp(const Bytes& file) {
  int w = 0;
  int h = 0;
  std::uint8_t* px = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
  WebPFree(px);
  // This counts pixels, 49152 for 256x192, while the PNG and JPEG versions return bytes. The
  // callers merely pass it to DoNotOptimize, so the unit does not matter.
  return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

struct Format {
  const char* name;
  const char* ext;
  Bytes (*encode)(const std::vector<std::uint8_t>&, Size);
  std::size_t (*bare)(const Bytes&);
};
const Format kFormats[] = {
    {"png", "png", encode_png_rgb, bare_png},
    {"jpeg", "jpg", encode_jpeg_rgb, bare_jpeg},
    {"webp", "webp", encode_webp_rgb, bare_webp},
};

// Registration and look-up both build the name here, for example "decode/png/256x192/ours", so the
// keys in the results cannot drift apart.
std::string bench_name(const Format& f, Size s, const char* who) {
  return std::string("decode/") + f.name + "/" + std::to_string(s.w) + "x" + std::to_string(s.h) +
         "/" + who;
}

// One decode by our decoder; false when it failed.
bool decode_ours(const Bytes& file, const std::string& name) {
  auto r = mirn::gfx::decode_image(name, file);
  if (!r) return false;
  benchmark::DoNotOptimize(r->pixels.data());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (const Format& f : kFormats) {
    mirn::bench::declare_goal(std::string("decode ") + f.name + " vs bare lib" + f.name);
  }
  std::vector<Bytes> files;  // kept alive for the benchmarks
  // The benchmarks keep pointers to elements of this vector. Reserving all 3 x 2 = 6 places
  // prevents a reallocation that would leave those pointers dangling; a format or size added to
  // the arrays is counted automatically.
  files.reserve(std::size(kFormats) * std::size(kSizes));
  for (const Format& f : kFormats) {
    for (const Size s : kSizes) {
      files.push_back(f.encode(make_rgb(s), s));
      const Bytes* file = &files.back();
      const std::string name = std::string("x.") + f.ext;
      benchmark::RegisterBenchmark(bench_name(f, s, "ours").c_str(),
                                   [file, name](benchmark::State& state) {
                                     for (auto _ : state) {
                                       if (!decode_ours(*file, name)) {
                                         // A run marked with an error is left out of the collected
                                         // results, so the comparison below skips this size.
                                         // SkipWithError does not leave the loop by itself, hence
                                         // the break.
                                         state.SkipWithError("decode failed");
                                         break;
                                       }
                                     }
                                   });
      benchmark::RegisterBenchmark(bench_name(f, s, "bare").c_str(),
                                   [file, bare = f.bare](benchmark::State& state) {
                                     for (auto _ : state) {
                                       benchmark::DoNotOptimize(bare(*file));
                                     }
                                   });
    }
  }
  const auto results = mirn::bench::run_all(argc, argv);

  // The ratios come from interleaved pairs of the two decodes, so that one noisy round cannot
  // decide a verdict; only sizes whose two benchmarks ran (see --benchmark_filter) are compared.
  std::size_t index = 0;
  for (const Format& f : kFormats) {
    double log_sum = 0;
    int count = 0;
    for (const Size s : kSizes) {
      // The index moves on before the check that may skip a size, so it stays in step with the
      // order in which the files were encoded.
      const Bytes& file = files[index++];
      const auto ours = results.find(bench_name(f, s, "ours"));
      const auto bare = results.find(bench_name(f, s, "bare"));
      if (ours == results.end() || bare == results.end()) {
        continue;
      }
      const std::string name = std::string("x.") + f.ext;
      const mirn::bench::PairResult p = mirn::bench::interleaved_pairs(
          [&] { decode_ours(file, name); }, [&] { benchmark::DoNotOptimize(f.bare(file)); });
      std::printf(
          "decode %s %ux%u: ours %.1f us, bare %.1f us, ratio %.3f (median of %d interleaved "
          "pairs)\n",
          f.name, s.w, s.h, p.a_ns / 1e3, p.b_ns / 1e3, p.ratio, p.pairs);
      // Averaging logarithms gives the geometric mean: ratios of 1.21 and 1.00 yield 1.10.
      log_sum += std::log(p.ratio);
      ++count;
    }
    if (count > 0) {
      // Both sizes weigh alike: the geometric mean of their ratios.
      mirn::bench::goal(std::string("decode ") + f.name + " vs bare lib" + f.name,
                        std::exp(log_sum / count), "x", "<=", 1.15);
    }
  }
  return 0;
}
