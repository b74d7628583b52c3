// The novel select screen of a library (five rows of icon and title, a scroll bar, "About" and
// "Play", the selected novel's thumbnail on the top screen) and the About screen (version,
// credits, "Back"): their state, input steps and drawing, textured by the skin or drawn plain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "mirn/app/library.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/session/input.hpp"

namespace mirn::app {

struct Skin;

// The version shown on the novel list's plain top screen ("MIRN {}") and the About screen.
inline constexpr std::string_view kEngineVersionText = "1.4.9";
inline constexpr std::size_t kVisibleNovelRows = 5;

// A list image as the screen holds it. A failed load is remembered, so a broken or refused
// file is read once, not on every redraw.
struct ListImage {
  std::optional<gfx::Surface> surface;
  bool failed = false;
};

struct NovelSelectState {
  std::vector<NovelEntry> novels;     // the library scan's order
  std::vector<ListImage> icons;       // per entry, loaded when its row is first drawn
  std::vector<ListImage> thumbnails;  // per entry, loaded when first drawn as the selection
  std::size_t selection = 0;
  std::size_t scroll = 0;  // the first visible row
  gfx::Rect about_rect{16, 160, 96, 32};
  gfx::Rect play_rect{144, 160, 96, 32};
  bool about_highlight = false;
  bool play_highlight = false;
};

struct AboutState {
  gfx::Rect back_rect{80, 160, 96, 32};
  bool back_highlight = false;
};

// A fresh list screen: selection and scroll 0, no image loaded, no highlight.
NovelSelectState new_novel_select(std::vector<NovelEntry> novels);

enum class NovelSelectAnswer : std::uint8_t { Nothing = 0, OpenAbout = 1, Launch = 2 };

struct NovelSelectResult {
  NovelSelectAnswer answer = NovelSelectAnswer::Nothing;
  std::size_t index = 0;  // the entry to launch

  bool operator==(const NovelSelectResult&) const = default;
};

// One step of input: direction keys move the selection (LEFT and RIGHT by five rows), a touch
// selects a row or presses About or Play, A or START launches the selection.
NovelSelectResult novel_select_input(NovelSelectState& state, const session::InputState& input);

// One step of the About screen's input; true when the screen closes (A, B or START newly
// pressed, or a new touch on Back). Updates the Back highlight.
bool about_input(AboutState& state, const session::InputState& input);

// Paints both screens; loads the visible rows' icons and the selection's thumbnail when not yet
// tried.
void draw_novel_select(NovelSelectState& state, gfx::Surface& top, gfx::Surface& bottom,
                       Skin& skin);

// Paints the About screen on the bottom surface.
void draw_about_screen(const AboutState& state, gfx::Surface& bottom, Skin& skin);

// An icon or thumbnail: a ".dta" file (extension ignoring case) as a raw texture of the size
// known for `name` ("icon" 32x32, "thumbnail" 100x75), any other file as an image. Only a
// regular file of at most 64 MiB is read; anything unreadable or undecodable gives none.
std::optional<gfx::Surface> load_list_image(const std::filesystem::path& path,
                                            std::string_view name);

}  // namespace mirn::app
