// The application's calls into the session's slot saves and the gameplay screen's text layout,
// gathered in one place.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "mirn/app/gameplay.hpp"
#include "mirn/app/skin.hpp"
#include "mirn/session/error.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/save_slots.hpp"
#include "mirn/session/session.hpp"
#include "mirn/session/text_layout.hpp"

namespace mirn::app::detail {

// Dialogue lines, or the choice lines while a choice shows and the pane is not peeked at.
void gameplay_export_layout(const GameplayState& state, session::Session& session,
                            session::TextLayout& layout, float x, float y);

std::expected<void, session::EngineError> save_slot(session::Session& session, std::uint64_t slot,
                                                    const session::LocalDateTime& now);
std::expected<void, session::EngineError> load_slot(session::Session& session, std::uint64_t slot);
std::vector<session::SaveSlotInfo> list_slots(session::Session& session);

}  // namespace mirn::app::detail
