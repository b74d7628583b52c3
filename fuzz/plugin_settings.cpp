// Feeds arbitrary bytes to the readers of the host's settings: as the settings JSON of a create
// call, as an option key and value (split at the first NUL, also through the C-string form), as
// soft-keyboard text, and as a log line to mask. Nothing may throw, and every decided value must
// lie in the range its rule allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "mirn/app/path_mask.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/plugin/input_map.hpp"
#include "mirn/plugin/option_keys.hpp"
#include "mirn/plugin/settings.hpp"
#include "mirn/plugin/value_words.hpp"

namespace {

using namespace mirn::plugin;

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_volume(std::optional<std::int32_t> v) { return !v || (*v >= 0 && *v <= 127); }

void check_settings(const PluginSettings& s) {
  check(s.layout >= 0 && s.layout <= 2);
  check(s.font_size == 0 || (s.font_size >= 6 && s.font_size <= 24));
  check(s.text_speed >= -1 && s.text_speed <= 3);
  check(s.wait_input_anim >= -1 && s.wait_input_anim <= 1);
  check(is_volume(s.held_music_volume) && is_volume(s.held_sound_volume));
  for (const auto* path :
       {&s.skin_dir, &s.translation_fonts_dir, &s.overlay_path, &s.custom_font_path}) {
    check(!*path || (!(*path)->empty() && (*path)->find('\0') == std::string::npos));
  }
}

void check_action(const OptionAction& action) {
  if (const auto* command = std::get_if<OptionCommand>(&action)) {
    switch (command->command) {
      case 18:
        check(command->value == 0 || (command->value >= 6 && command->value <= 24));
        break;
      case 19:
        check(command->value >= -2 && command->value <= 3 && command->value != 0);
        break;
      case 20:
      case 21:
        check(is_volume(command->value));
        break;
      case 22:
        check(command->value >= -1 && command->value <= 1);
        break;
      case 27:
        check(command->value == 0 || command->value == 1);
        break;
      default:
        check(false);
    }
  } else if (const auto* layout = std::get_if<OptionLayout>(&action)) {
    check(layout->choice.layout >= 0 && layout->choice.layout <= 2);
  } else if (const auto* viewport = std::get_if<OptionViewport>(&action)) {
    check(viewport->size.width >= 1 && viewport->size.height >= 1);
  } else if (const auto* font = std::get_if<OptionCustomFont>(&action)) {
    check(!font->path || !font->path->empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The whole input as settings, with a scale taken from its first bytes.
  float scale = 1.0f;
  if (size >= 4) std::memcpy(&scale, data, 4);
  check_settings(read_plugin_settings(bytes, scale));

  // A key and a value.
  const std::size_t nul = bytes.find('\0');
  const std::string_view key = bytes.substr(0, nul);
  const std::string_view value = nul == std::string_view::npos ? "" : bytes.substr(nul + 1);
  check_action(decide_option(key, value));
  const std::string key_c(key), value_c(value);
  check_action(decide_host_option(key_c.c_str(), value_c.c_str()));
  // The value under every key, so that each rule sees every input.
  for (const OptionRow& row : option_key_table) check_action(decide_option(row.key, value));

  check(count_text_input_presses(bytes) <= kMaxTextInputBytes);

  mirn::app::MaskRoots roots;
  roots.game_root = std::string(key.substr(0, 32));
  const std::string masked = mirn::app::mask_path(roots, value);
  check(mirn::base::is_valid_utf8(masked));
  return 0;
}
