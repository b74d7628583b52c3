// Index tables of the legacy script encodings (generated into encoding_tables.cpp).
#pragma once

#include <cstdint>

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
extern const std::uint16_t kJis0208[kJis0208Size];
extern const std::uint16_t kEucKr[kEucKrSize];
extern const std::uint16_t kGb18030[kGb18030Size];
extern const Gb18030Range kGb18030Ranges[kGb18030RangesSize];
// Bytes 0x80..0xFF.
extern const std::uint16_t kWindows1251[128];

}  // namespace mirn::script::detail
