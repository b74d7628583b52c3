// Arbitrary bytes through the script decoding stage and every decoder (script_checks.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "script_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!mirn::script::fuzz_checks::decoding_holds(std::span(data, size))) std::abort();
  return 0;
}
