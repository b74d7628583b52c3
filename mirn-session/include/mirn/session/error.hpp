// EngineError: the error of the engine's own operations. It wraps the errors of the four
// libraries below and adds the session's failures; message() is what players and logs see.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "mirn/audio/error.hpp"
#include "mirn/gfx/error.hpp"
#include "mirn/script/error.hpp"
#include "mirn/vfs/error.hpp"

namespace mirn::session {

// Slot numbers run from 0 to kSaveSlotCount - 1.
inline constexpr std::uint64_t kSaveSlotCount = 18;

// The variants in order; the value is the variant's index.
enum class EngineErrorKind : std::uint8_t {
  Vfs,                // "VFS error: {}"
  Script,             // "Script error: {}"
  Graphics,           // "Graphics error: {}"
  Audio,              // "Audio error: {}"
  Io,                 // "I/O error: {}"
  InvalidSaveSlot,    // "Invalid save slot {} (must be 0..{})"
  SaveSlotNotFound,   // "Save slot {:02} not found"
  NovelNotFound,      // "Novel not found: {}"
  MissingScriptFile,  // "Missing script file: {}"
  NoActiveSession,    // "No active novel session"
};

struct InvalidSaveSlot {
  std::uint64_t slot = 0;
  std::uint64_t count = kSaveSlotCount;  // the exclusive bound
  bool operator==(const InvalidSaveSlot&) const = default;
};
struct SaveSlotNotFound {
  std::uint64_t slot = 0;
  bool operator==(const SaveSlotNotFound&) const = default;
};
struct NovelNotFound {
  std::string name;
  bool operator==(const NovelNotFound&) const = default;
};
struct MissingScriptFile {
  std::string text;
  bool operator==(const MissingScriptFile&) const = default;
};
struct NoActiveSession {
  bool operator==(const NoActiveSession&) const = default;
};

struct EngineError {
  using Payload = std::variant<vfs::VfsError, script::ScriptError, gfx::GfxError, audio::AudioError,
                               std::error_code, InvalidSaveSlot, SaveSlotNotFound, NovelNotFound,
                               MissingScriptFile, NoActiveSession>;
  Payload payload;

  EngineErrorKind kind() const { return static_cast<EngineErrorKind>(payload.index()); }

  static EngineError vfs(vfs::VfsError e) { return {std::move(e)}; }
  static EngineError script(script::ScriptError e) { return {std::move(e)}; }
  static EngineError graphics(gfx::GfxError e) { return {std::move(e)}; }
  static EngineError audio(audio::AudioError e) { return {std::move(e)}; }
  static EngineError io(std::error_code code) { return {code}; }
  static EngineError invalid_save_slot(std::uint64_t slot) { return {InvalidSaveSlot{slot}}; }
  static EngineError save_slot_not_found(std::uint64_t slot) { return {SaveSlotNotFound{slot}}; }
  static EngineError novel_not_found(std::string name) { return {NovelNotFound{std::move(name)}}; }
  static EngineError missing_script_file(std::string text) {
    return {MissingScriptFile{std::move(text)}};
  }
  static EngineError no_active_session() { return {NoActiveSession{}}; }

  // The text form, e.g. "Save slot 03 not found".
  std::string message() const;
};

// The text form of an error (the same as message()).
std::string fmt_engine_error(const EngineError& error);

}  // namespace mirn::session

template <>
struct fmt::formatter<mirn::session::EngineError> : fmt::formatter<std::string_view> {
  auto format(const mirn::session::EngineError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
