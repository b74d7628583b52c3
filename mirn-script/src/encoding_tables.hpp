// Index tables of the legacy script encodings (generated into encoding_tables.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace mirn::script::detail {

struct Gb18030Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};

inline constexpr std::uint32_t kJis0208Size = 11104;
inline constexpr std::uint32_t kEucKrSize = 23750;
inline constexpr std::uint32_t kGb18030Size = 23940;
inline constexpr std::uint32_t kGb18030RangesSize = 207;

// Pointer -> code point; 0 where the index has no code point.
template <std::uint32_t N>
using IndexTable = std::array<std::uint16_t, N>;
extern const IndexTable<kJis0208Size> kJis0208;
extern const IndexTable<kEucKrSize> kEucKr;
extern const IndexTable<kGb18030Size> kGb18030;
extern const Gb18030Range kGb18030Ranges[kGb18030RangesSize];
// Bytes 0x80..0xFF.
extern const IndexTable<128> kWindows1251;

// How the generated file writes an index: `count` pointers from `start` take the code points at
// `pool_offset` of the index's pool; pointers outside every run have none. Runs that repeat
// code points share them in the pool, so no stretch of the index is written twice.
struct IndexRun {
  std::uint32_t start;
  std::uint32_t count;
  std::uint32_t pool_offset;
};

// The index as one array, filled at compile time.
template <std::uint32_t N>
constexpr IndexTable<N> expand_index(std::span<const std::uint16_t> pool,
                                     std::span<const IndexRun> runs) {
  IndexTable<N> out{};
  for (const IndexRun& run : runs) {
    for (std::uint32_t i = 0; i < run.count; ++i) out[run.start + i] = pool[run.pool_offset + i];
  }
  return out;
}

}  // namespace mirn::script::detail
