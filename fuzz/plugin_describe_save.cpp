// Feeds arbitrary bytes to the save description, through both entry points: the bytes as a save
// alone, split into a save and a thumbnail, and split into a save and an options JSON text, each
// with a capacity the input chooses. Every result must be one the entry allows, a written text
// must be NUL-terminated compact JSON of a known kind, and nothing may be written on -2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirn/plugin/save_description.hpp"

namespace {

void check(std::int32_t result, const std::vector<char>& out, std::size_t cap) {
  if (result == 0) return;
  if (result == -2) {
    for (std::size_t i = 0; i < cap; ++i) {
      if (out[i] != '#') std::abort();
    }
    return;
  }
  if (result != 1) std::abort();
  const void* end = std::memchr(out.data(), '\0', cap);
  if (end == nullptr) std::abort();
  const std::string text(out.data());
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) std::abort();
  const auto kind = doc.value("kind", std::string());
  if (kind != "slot" && kind != "global" && kind != "thumbnail") std::abort();
  if (doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Three leading bytes: the entry and its split, the capacity, where to split the rest.
  const std::uint8_t mode = data[0] % 3;
  // Small capacities show -2; the largest is always enough.
  const std::size_t cap = data[1] < 16 ? data[1] * std::size_t{64} : std::size_t{1} << 16;
  const std::size_t split_byte = data[2];
  data += 3;
  size -= 3;
  std::vector<char> out(cap + 1, '#');
  const std::size_t split = split_byte * size / 256;

  std::int32_t result = 0;
  switch (mode) {
    case 0:
      result = tlmirn_describe_save(data, size, nullptr, 0, out.data(), cap);
      break;
    case 1:
      result = tlmirn_describe_save(data + split, size - split, data, split, out.data(), cap);
      break;
    default: {
      const std::string options(reinterpret_cast<const char*>(data), split);
      result =
          mirn::plugin::describe_save(data + split, size - split, options.c_str(), out.data(), cap);
      break;
    }
  }
  check(result, out, cap);
  if (out[cap] != '#') std::abort();
  return 0;
}
