// Shared pieces of the cross-architecture check: a seeded generator, an output hash and the
// report line. Everything here is integer arithmetic with fixed widths, so the driver itself
// behaves the same on every target; only the engine code under test can differ.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace mirn::crosscheck {

// splitmix64: fixed, portable, no library distributions (their algorithms are unspecified).
// Each call is its own statement in the checks: the order of arguments evaluated in one call
// is unspecified and does differ between compilers and targets.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(next() >> 32); }
  // 0 .. n-1 (n > 0); the small bias of the modulo does not matter here.
  std::uint32_t below(std::uint32_t n) { return u32() % n; }
  std::int32_t between(std::int32_t lo, std::int32_t hi) {  // lo .. hi inclusive
    return static_cast<std::int32_t>(static_cast<std::int64_t>(lo) +
                                     static_cast<std::int64_t>(below(static_cast<std::uint32_t>(
                                         static_cast<std::int64_t>(hi) - lo + 1))));
  }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  // A float in [-1, 1) from 24 random bits: exact, no rounding involved.
  float signed_unit() {
    return static_cast<float>(static_cast<std::int32_t>(u32() >> 8) - (1 << 23)) /
           static_cast<float>(1 << 23);
  }

 private:
  std::uint64_t state_;
};

// FNV-1a over bytes, fed with explicit little-endian encodings of every value.
class Hash {
 public:
  void bytes(std::span<const std::uint8_t> data) {
    for (const std::uint8_t b : data) {
      h_ = (h_ ^ b) * 0x100000001B3ull;
    }
  }
  void u32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)};
    bytes(b);
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f32(float v) {  // the exact bit pattern
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(bits);
  }
  void pixels(std::span<const std::uint32_t> p) {
    for (const std::uint32_t v : p) u32(v);
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// Prints "<name> <cases> <hash>"; the two targets' outputs are compared line by line.
void report(std::string_view name, std::uint32_t cases, const Hash& hash);

// The checks; each returns false when it could not run at all.
bool check_pixels();
bool check_mixer();
bool check_outlines();
bool check_seconds();

}  // namespace mirn::crosscheck
