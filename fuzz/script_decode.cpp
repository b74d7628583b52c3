// Arbitrary bytes through the script decoding stage and every decoder: no crash, no sanitizer
// report, and the output is always well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "mirn/script/text_decoding.hpp"

namespace {

using mirn::script::TextEncoding;

void require_utf8(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  if (mirn::script::valid_utf8_prefix_length(bytes) != bytes.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  const mirn::script::DecodedScript script = mirn::script::decode_script_text(bytes);
  require_utf8(script.text);

  const std::size_t valid = mirn::script::valid_utf8_prefix_length(bytes);
  if (valid > size) {
    std::abort();
  }
  const std::string lossy = mirn::script::decode_utf8_lossy(bytes);
  require_utf8(lossy);
  // The valid prefix comes through unchanged.
  if (std::string_view(lossy).substr(0, valid) !=
      std::string_view(reinterpret_cast<const char*>(data), valid)) {
    std::abort();
  }

  for (const TextEncoding encoding :
       {TextEncoding::utf8, TextEncoding::utf16le, TextEncoding::utf16be, TextEncoding::shift_jis,
        TextEncoding::euc_kr, TextEncoding::windows_1251, TextEncoding::gb18030}) {
    const mirn::script::DecodedText plain = mirn::script::decode_text(bytes, encoding);
    require_utf8(plain.text);
    const mirn::script::DecodedText marked = mirn::script::decode_text_with_bom(bytes, encoding);
    require_utf8(marked.text);
  }
  return 0;
}
