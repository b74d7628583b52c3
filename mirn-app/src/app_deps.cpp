/*
 * Forwards the application's slot saves and text layout to the session. Saves and loads hand back
 * the session's result or error unchanged, and both layout exporters get the same fonts and
 * translation from the session.
 */
#include "app_deps.hpp"

namespace mirn::app::detail {

void gameplay_export_layout(const GameplayState& state, session::Session& session,
                            session::TextLayout& layout, float x, float y) {
  // Peek is tested first, so it wins over an active choice: with both set, the text pane is
  // exported and the options are not.
  if (state.peek || !session.choice.active) {
    session::export_dialogue_layout(session.text_pane, session.fonts, &session.translation, layout,
                                    x, y);
  } else {
    session::export_choice_layout(session.choice, session.fonts, &session.translation, layout, x,
                                  y);
  }
}

std::expected<void, session::EngineError> save_slot(session::Session& session, std::uint64_t slot,
                                                    const session::LocalDateTime& now) {
  return session::save_slot(session, slot, now);
}
std::expected<void, session::EngineError> load_slot(session::Session& session, std::uint64_t slot) {
  return session::load_slot(session, slot);
}
std::vector<session::SaveSlotInfo> list_slots(session::Session& session) {
  return session::list_save_slots(session);
}

}  // namespace mirn::app::detail
