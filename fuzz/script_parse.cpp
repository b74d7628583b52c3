// Feeds arbitrary bytes to the script parser: it must return a program for every input, with
// one command per line and consistent tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mirn/script/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const mirn::script::ScriptProgram p = mirn::script::parse_script(std::span(data, size));
  for (const auto& [name, target] : p.labels) {
    if (target.index >= p.commands.size()) std::abort();
  }
  for (const auto& [i, f] : p.if_to_fi) {
    if (i >= f || f >= p.commands.size()) std::abort();
  }
  if (p.text_count > p.commands.size()) std::abort();
  return 0;
}
