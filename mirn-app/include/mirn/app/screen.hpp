// One entry of the screen stack: a tagged record of the six screens, each owning its state
// outright (copies of what it shows and its cached drawings).
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "mirn/app/gameplay.hpp"
#include "mirn/app/novel_select.hpp"
#include "mirn/app/save_load_menu.hpp"
#include "mirn/app/settings_menu.hpp"

namespace mirn::app {

enum class ScreenKind : std::uint8_t {
  NovelSelect = 0,
  About = 1,
  Gameplay = 2,
  SettingsMenu = 3,
  SaveLoadMenu = 4,
  ConfirmDialog = 5,
};

// Alternatives in ScreenKind order.
using ScreenState = std::variant<NovelSelectState, AboutState, GameplayState, SettingsMenuState,
                                 SaveLoadMenuState, ConfirmDialogState>;

struct Screen {
  ScreenState state;

  ScreenKind kind() const { return static_cast<ScreenKind>(state.index()); }
};

// "novel_select", "about", "gameplay", "settings_menu", "save_load_menu", "confirm_dialog".
std::string_view screen_label(ScreenKind kind);

}  // namespace mirn::app
