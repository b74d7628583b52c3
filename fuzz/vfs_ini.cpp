// Setting-file readers on arbitrary bytes: decoding, INI parsing, skin.ini and img.ini.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_set>

#include "mirn/vfs/ini.hpp"
#include "mirn/vfs/skin.hpp"

using namespace mirn::vfs;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = decode_text_bytes({data, size});
  // The output is valid UTF-8 and never starts with a UTF-16 mark, so it decodes to itself.
  if (decode_text_bytes(bytes_of(text)) != text) std::abort();

  // The raw bytes too: the readers must take any text, not only decoded text.
  const std::string raw(reinterpret_cast<const char*>(data), size);
  for (const std::string* t : {&text, &raw}) {
    const IniFile ini = parse_ini(*t);
    std::unordered_set<std::string> keys;
    for (const IniEntry& e : ini.entries) {
      if (!keys.insert(e.key).second) std::abort();  // each key once
      // A value written escaped reads back unchanged from one line.
      const IniFile back = parse_ini("k=" + ini_escape(e.value));
      if (back.entries.size() != 1 || back.entries[0].value != e.value) std::abort();
      (void)ini_int(e.value);
    }
    SkinIniSettings skin;
    (void)read_skin_ini(skin, ini);
    const ScreenSize s = read_img_ini(*t);
    if (s.from_file ? (s.width < 1 || s.height < 1) : (s.width != 256 || s.height != 192)) {
      std::abort();
    }
  }
  return 0;
}
