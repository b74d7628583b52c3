// Feeds arbitrary text to the global.sav reader. Whatever it accepts must write and read back to
// the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mirn/script/global_sav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bank = mirn::script::read_global_sav(text);
  if (!bank) {
    if (bank.error().text.empty()) std::abort();
    return 0;
  }
  const std::string written = mirn::script::write_global_sav(*bank);
  const auto again = mirn::script::read_global_sav(written);
  if (!again || again->size() != bank->size() ||
      mirn::script::write_global_sav(*again) != written) {
    std::abort();
  }
  return 0;
}
