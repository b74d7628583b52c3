/*
 * Checks how the memory total is read from meminfo text, how that total becomes the low-memory
 * flag, and how surfaces and error messages are built from raw pixel data. The parser turns
 * kilobytes into bytes and gives nullopt when it finds no usable number, which the flag treats as
 * not low. The override is state shared by the whole process, so the test that sets it also clears
 * it.
 */
#include "mirn/gfx/memory.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "../src/memory_internal.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {
namespace {

TEST(ParseMemTotal, Table) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"MemTotal:        3145728 kB\nMemFree: 1 kB\n", 3145728ull * 1024},
      {"MemFree: 5 kB\r\nMemTotal: 3145729 kB\r\n", 3145729ull * 1024},
      {"MemTotal: +12 kB", 12ull * 1024},
      {"MemTotal:", std::nullopt},
      {"MemTotal: kB", std::nullopt},
      {"MemTotal: 12x kB", std::nullopt},
      {"MemTotal: 18014398509481984 kB", std::nullopt},  // 2^54: the product overflows
      {"MemTotal: 1 kB\nMemTotal: 2 kB", 1024},          // only the first line counts
      {"MemTotal: -1 kB\nMemTotal: 2 kB", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_mem_total(c.text), c.bytes) << c.text;
  }
}

TEST(LowMemoryFlag, ThresholdIsThreeGibibytes) {
  struct Case {
    const char* text;
    bool low;
  };
  // The limit is inclusive: 3145728 kB is 3221225472 bytes and still counts as low, one kilobyte
  // more does not. The last row is 2^54 - 1 kB, whose product 2^64 - 1024 is the largest that fits
  // 64 bits.
  const Case cases[] = {
      {"MemTotal:        3145728 kB\n", true},  // exactly 3 GiB
      {"MemTotal:        3145729 kB\n", false},
      {"MemTotal:        1 kB\n", true},
      {"MemTotal:        0 kB\n", true},
      {"MemFree: 1 kB\n", false},                   // no line
      {"MemTotal: kB\n", false},                    // no number
      {"MemTotal: 18014398509481984 kB\n", false},  // 2^54: no value
      {"MemTotal: 18014398509481983 kB\n", false},  // fits, far above 3 GiB
  };
  for (const Case& c : cases) EXPECT_EQ(low_memory_from_meminfo(c.text), c.low) << c.text;
}

TEST(LowMemoryFlag, OverrideWins) {
  detail::set_low_memory_override(true);
  EXPECT_TRUE(low_memory_flag());
  detail::set_low_memory_override(false);
  EXPECT_FALSE(low_memory_flag());
  // Gives up the forced value so that it does not reach later tests in this process. The checks
  // above are EXPECT and not ASSERT, so a failure there still gets to this line.
  detail::set_low_memory_override(std::nullopt);
}

TEST(SurfaceFromPixels, SizesAndErrors) {
  const std::uint8_t bytes[16] = {1, 2, 3, 4};
  auto ok = surface_from_pixels(2, 2, bytes);
  ASSERT_TRUE(ok);
  // The bytes 1, 2, 3, 4 are red, green, blue and alpha in that order, with red ending up lowest
  // in the word.
  EXPECT_EQ(ok->pixels[0], 0x04030201u);
  // One byte less than the 2 * 2 * 4 = 16 that the size calls for.
  auto short_buf = surface_from_pixels(2, 2, std::span(bytes, 15));
  ASSERT_FALSE(short_buf);
  EXPECT_EQ(fmt_gfx_error(short_buf.error()), "buffer size mismatch: expected 16 bytes, got 15");
  EXPECT_EQ(fmt_gfx_error(GfxError::invalid_dimensions(8193, 1)),
            "invalid image dimensions: 8193x1");
  EXPECT_EQ(fmt_gfx_error(GfxError::with_text(GfxErrorKind::UnsupportedFormat, "<unknown>")),
            "unsupported image format: <unknown>");
}

}  // namespace
}  // namespace mirn::gfx
