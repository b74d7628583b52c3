/*
 * Turns the payload of an EngineError into one line of text, with a prefix that names the failing
 * part for errors passed up from other layers.
 */
#include "mirn/session/error.hpp"

#include <type_traits>

namespace mirn::session {

std::string EngineError::message() const {
  // The lambda names std::string as its return type because the last branch returns a plain
  // literal while the others return strings.
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, vfs::VfsError>) {
          return fmt::format("VFS error: {}", p.message());
        } else if constexpr (std::is_same_v<T, script::ScriptError>) {
          return fmt::format("Script error: {}", p.message());
        } else if constexpr (std::is_same_v<T, gfx::GfxError>) {
          return fmt::format("Graphics error: {}", p.message());
        } else if constexpr (std::is_same_v<T, audio::AudioError>) {
          return fmt::format("Audio error: {}", p.message());
        } else if constexpr (std::is_same_v<T, std::error_code>) {
          return fmt::format("I/O error: {}", p.message());
        } else if constexpr (std::is_same_v<T, InvalidSaveSlot>) {
          return fmt::format("Invalid save slot {} (must be 0..{})", p.slot, p.count);
        } else if constexpr (std::is_same_v<T, SaveSlotNotFound>) {
          // Padded to two digits: slot 3 reads "03".
          return fmt::format("Save slot {:02} not found", p.slot);
        } else if constexpr (std::is_same_v<T, NovelNotFound>) {
          return fmt::format("Novel not found: {}", p.name);
        } else if constexpr (std::is_same_v<T, MissingScriptFile>) {
          return fmt::format("Missing script file: {}", p.text);
        } else {
          // Reached by every payload type not tested above, so a type added to the variant without
          // its own branch compiles and gets this text.
          return "No active novel session";
        }
      },
      payload);
}

std::string fmt_engine_error(const EngineError& error) { return error.message(); }

}  // namespace mirn::session
