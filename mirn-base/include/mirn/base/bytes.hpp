// Fixed-width integers read from bytes in either byte order: unchecked loads from a pointer the
// caller has bounded, and checked reads from a span that give nothing past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mirn::base {

constexpr std::uint16_t load_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
constexpr std::uint64_t load_le64(const std::uint8_t* p) {
  return std::uint64_t{load_le32(p)} | std::uint64_t{load_le32(p + 4)} << 32;
}
constexpr std::uint16_t load_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
constexpr std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// True when `count` bytes at `offset` lie inside a buffer of `size` bytes (no overflow).
constexpr bool in_bounds(std::size_t size, std::size_t offset, std::size_t count) {
  return offset <= size && count <= size - offset;
}

constexpr std::optional<std::uint16_t> read_le16(std::span<const std::uint8_t> b, std::size_t at) {
  if (!in_bounds(b.size(), at, 2)) return std::nullopt;
  return load_le16(b.data() + at);
}
constexpr std::optional<std::uint32_t> read_le32(std::span<const std::uint8_t> b, std::size_t at) {
  if (!in_bounds(b.size(), at, 4)) return std::nullopt;
  return load_le32(b.data() + at);
}
constexpr std::optional<std::uint64_t> read_le64(std::span<const std::uint8_t> b, std::size_t at) {
  if (!in_bounds(b.size(), at, 8)) return std::nullopt;
  return load_le64(b.data() + at);
}
constexpr std::optional<std::uint16_t> read_be16(std::span<const std::uint8_t> b, std::size_t at) {
  if (!in_bounds(b.size(), at, 2)) return std::nullopt;
  return load_be16(b.data() + at);
}
constexpr std::optional<std::uint32_t> read_be32(std::span<const std::uint8_t> b, std::size_t at) {
  if (!in_bounds(b.size(), at, 4)) return std::nullopt;
  return load_be32(b.data() + at);
}

}  // namespace mirn::base
