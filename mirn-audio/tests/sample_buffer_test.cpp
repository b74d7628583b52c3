// SampleBuffer: growth by appending across the size where blocks get pages of their own, the
// trim, copies and moves, against a plain vector fed the same samples.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "mirn/audio/decoder.hpp"

namespace mirn::audio {
namespace {

TEST(SampleBuffer, GrowsTrimsAndCopiesLikeAVector) {
  SampleBuffer buf;
  std::vector<float> want;
  // Chunks of odd sizes up to 3 MiB of floats: from malloc into mapped pages and on.
  for (std::size_t k = 0; want.size() < (std::size_t{3} << 18); ++k) {
    const std::size_t n = 1000 + k * 37;
    float* dst = buf.prepare_append(n + 5);  // room asked for beyond what is used
    for (std::size_t i = 0; i < n; ++i) {
      dst[i] = static_cast<float>(want.size() + i);
    }
    buf.commit_append(n);
    for (std::size_t i = 0; i < n; ++i) {
      want.push_back(static_cast<float>(want.size()));
    }
    ASSERT_EQ(buf, want) << k;
  }
  EXPECT_GE(buf.capacity(), buf.size());
  buf.shrink_to_fit();
  EXPECT_LT(buf.capacity() - buf.size(), 1024u);  // within its last page
  EXPECT_EQ(buf, want);

  const SampleBuffer copy = buf;
  EXPECT_EQ(copy, want);
  SampleBuffer moved = std::move(buf);
  EXPECT_EQ(moved, want);
  EXPECT_TRUE(buf.empty());  // moving empties the source

  moved.assign(std::span(moved.data() + 5, 20));  // its own samples
  EXPECT_EQ(moved, std::vector<float>(want.begin() + 5, want.begin() + 25));
  moved.assign(std::span(want).first(10));
  moved.shrink_to_fit();  // back below the mapping size
  EXPECT_EQ(moved, std::vector<float>(want.begin(), want.begin() + 10));
  moved.resize(12);
  EXPECT_EQ(moved[10], 0.0f);
  moved.push_back(-1.0f);
  EXPECT_EQ(moved.back(), -1.0f);
  moved.clear();
  moved.shrink_to_fit();
  EXPECT_EQ(moved.capacity(), 0u);
  EXPECT_EQ(moved, SampleBuffer());
  EXPECT_EQ((SampleBuffer{1.0f, 2.0f}), (std::vector<float>{1.0f, 2.0f}));
}

}  // namespace
}  // namespace mirn::audio
