// Seconds values of the script ("2.5s" and the like) converted to frames, over random decimals.
#include <cstdint>
#include <optional>
#include <string>

#include "check.hpp"
#include "mirn/script/tokens.hpp"

namespace mirn::crosscheck {

// Feeds 20000 random texts from a fixed seed to is_seconds_value and folds each answer into one
// hash, which report prints. The draws follow one fixed order, so two builds can be compared by
// that line alone. It returns true whatever the answers are; a difference shows only in the hash.
bool check_seconds() {
  Rng rng(0x5345434Fu);
  Hash hash;
  constexpr std::uint32_t kCases = 20000;
  static constexpr char kDigits[] = "0123456789";
  for (std::uint32_t i = 0; i < kCases; ++i) {
    std::string text;
    if (rng.chance(10)) text += rng.chance(50) ? '-' : '+';
    // No integer digits is a valid draw, so ".5s" and a bare "s" are tried too.
    const std::uint32_t int_digits = rng.below(8);
    for (std::uint32_t d = 0; d < int_digits; ++d) text += kDigits[rng.below(10)];
    if (rng.chance(70)) {
      text += '.';
      const std::uint32_t frac_digits = 1 + rng.below(12);
      for (std::uint32_t d = 0; d < frac_digits; ++d) text += kDigits[rng.below(10)];
    }
    if (rng.chance(10)) {
      text += 'e';
      text += std::to_string(rng.between(-12, 12));
    }
    text += rng.chance(50) ? 's' : 'S';
    const std::optional<std::uint32_t> frames = mirn::script::is_seconds_value(text);
    // Hashed apart from the value: a refused text and an accepted one of zero frames both add 0
    // below.
    hash.u32(frames ? 1u : 0u);
    hash.u32(frames.value_or(0));
  }
  report("script.seconds", kCases, hash);
  return true;
}

}  // namespace mirn::crosscheck
