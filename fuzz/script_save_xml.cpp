// Feeds arbitrary text to the slot save reader. Whatever it accepts must write and read back to
// the same file: writing a read record is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mirn/script/save.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto save = mirn::script::read_save_xml(text);
  if (!save) {
    if (save.error().text.empty()) std::abort();
    return 0;
  }
  const std::string written = mirn::script::write_save_xml(*save);
  const auto again = mirn::script::read_save_xml(written);
  if (!again || mirn::script::write_save_xml(*again) != written) std::abort();
  return 0;
}
