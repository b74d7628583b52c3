// Arbitrary text through the lenient XML reader (script_checks.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "script_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!mirn::script::fuzz_checks::lenient_xml_holds(std::span(data, size))) std::abort();
  return 0;
}
