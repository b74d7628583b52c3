// How the application opens a novel's session, shared by a library's launch (open_novel) and a
// single novel's start (create_app), which differ only in what NovelOpening holds.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "mirn/app/app.hpp"
#include "mirn/app/font_chain.hpp"
#include "mirn/audio/player.hpp"
#include "mirn/session/error.hpp"

namespace mirn::app::detail {

// The skin sources for a novel folder (none: the novel list): the host's skin folder, else
// the one `skin_name` names under the game root (none: no named skin), and the novel's own
// "skin" folder on top; the custom font and the fallback font files the App holds.
SkinSources skin_sources_named(const App& app,
                               const std::optional<std::filesystem::path>& novel_folder,
                               std::optional<std::string_view> skin_name);

struct NovelOpening {
  std::optional<std::filesystem::path> save_folder;
  std::optional<std::string_view> skin_name;  // as for skin_sources_named
  audio::AudioPortFactory audio;              // makes the session's player
};

// Opens the novel's file system over its folder and the opening's save folder, loads the skin
// and the novel's font chain, makes the session from the App's preferences and seed (carrying
// the application's translation store when it holds anything) and puts a gameplay screen over
// the whole stack. On failure nothing in the App has changed.
std::expected<void, session::EngineError> open_novel_session(App& app, NovelEntry entry,
                                                             NovelOpening opening);

}  // namespace mirn::app::detail
