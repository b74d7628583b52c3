// The application's calls into the session's slot saves and the gameplay screen's text layout
// and indicator, gathered in one place.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "mirn/app/gameplay.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/session/error.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/save_slots.hpp"
#include "mirn/session/session.hpp"
#include "mirn/session/text_layout.hpp"
#include "mirn/session/text_pane.hpp"

namespace mirn::app::detail {

// Dialogue lines, or the choice lines while a choice shows and the pane is not peeked at.
void gameplay_export_layout(const GameplayState& state, session::Session& session,
                            session::TextLayout& layout, float x, float y);

// What the indicator looks like in the next draw: -1 when none shows, the wait indicator's
// opacity, or 256 + 2 * frame + mirrored for the delay indicator. Equal looks draw equal pixels.
std::int32_t gameplay_indicator_look(const GameplayState& state, const session::Session& session,
                                     bool wait_input_anim, bool advance);

// Moves the indicator's counters on as the draw of an engine step does.
void advance_gameplay_indicator(GameplayState& state, const session::Session& session);

// The rows of the bottom screen a gameplay redraw drew: above the toolbar and the toolbar's.
struct GameplayRows {
  base::RowSpan dialogue;
  base::RowSpan toolbar;
};

// draw_gameplay without the scene: the application copies that only when it changed. With
// `kept` and `pane`, the look the rows above the toolbar were last drawn from on `bottom` and
// the plain text pane drawn there (each none when not known): when the look is the same now,
// those rows are left as they are, and a plain pane is drawn again only where it changed. Both
// are then set to what was drawn, or none when the dialogue reached into the toolbar rows.
// With `toolbar`, the toolbar layer last drawn (none when not known): when its look is the same
// now, its rows are copied instead of drawn; it is then set to the layer drawn, or none when the
// strip does not cover its rows.
GameplayRows draw_gameplay_bottom(GameplayState& state, session::Session& session,
                                  gfx::Surface& bottom, Skin& skin, bool wait_input_anim,
                                  const session::LocalDateTime& now, bool advance,
                                  std::optional<DialogueLook>* kept = nullptr,
                                  std::optional<session::PaneDrawn>* pane = nullptr,
                                  std::optional<ToolbarLayer>* toolbar = nullptr);

std::expected<void, session::EngineError> save_slot(session::Session& session, std::uint64_t slot,
                                                    const session::LocalDateTime& now);
std::expected<void, session::EngineError> load_slot(session::Session& session, std::uint64_t slot);
std::vector<session::SaveSlotInfo> list_slots(session::Session& session);

}  // namespace mirn::app::detail
