// Feeds arbitrary text to the lenient XML reader: a tree or an error, never a crash, and no tree
// deeper than the nesting bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/script/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto root = mirn::script::parse_xml_lenient(text);
  if (!root) return 0;
  std::vector<std::pair<const mirn::script::XmlElement*, std::size_t>> pending = {{&*root, 1}};
  while (!pending.empty()) {
    const auto [element, depth] = pending.back();
    pending.pop_back();
    if (depth > mirn::script::kMaxXmlDepth) std::abort();
    for (const auto& child : element->children) pending.emplace_back(&child, depth + 1);
  }
  return 0;
}
