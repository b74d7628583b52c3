/*
 * Checks that an EngineError reports the right kind and a fixed text for each way of creating it
 * listed here. Errors from the lower modules keep their own text behind a prefix that names the
 * module. The texts are compared in full because they end up in log records.
 */
#include "mirn/session/error.hpp"

#include <gtest/gtest.h>

namespace mirn::session {
namespace {

TEST(EngineError, TextOfEveryVariant) {
  struct Case {
    EngineError error;
    EngineErrorKind kind;
    const char* text;
  };
  // Slot numbers are padded to two digits and grow when they need more: 3 gives 03, 17 stays 17
  // and 120 stays 120. In the text for an invalid slot the upper end is excluded, which is why 18
  // itself is reported.
  const Case cases[] = {
      {EngineError::vfs(vfs::VfsError::not_found("script/main.scr")), EngineErrorKind::Vfs,
       "VFS error: resource not found: script/main.scr"},
      {EngineError::script(script::ScriptError::xml_parse("unexpected end")),
       EngineErrorKind::Script, "Script error: XML parse error: unexpected end"},
      {EngineError::graphics(gfx::GfxError::invalid_dimensions(2, 3)), EngineErrorKind::Graphics,
       "Graphics error: invalid image dimensions: 2x3"},
      {EngineError::audio(audio::AudioError::empty()), EngineErrorKind::Audio,
       "Audio error: audio data is empty"},
      {EngineError::io(std::make_error_code(std::errc::permission_denied)), EngineErrorKind::Io,
       "I/O error: Permission denied"},
      {EngineError::invalid_save_slot(18), EngineErrorKind::InvalidSaveSlot,
       "Invalid save slot 18 (must be 0..18)"},
      {EngineError::save_slot_not_found(3), EngineErrorKind::SaveSlotNotFound,
       "Save slot 03 not found"},
      {EngineError::save_slot_not_found(17), EngineErrorKind::SaveSlotNotFound,
       "Save slot 17 not found"},
      {EngineError::save_slot_not_found(120), EngineErrorKind::SaveSlotNotFound,
       "Save slot 120 not found"},
      {EngineError::novel_not_found("alpha"), EngineErrorKind::NovelNotFound,
       "Novel not found: alpha"},
      {EngineError::missing_script_file("current script filename is empty"),
       EngineErrorKind::MissingScriptFile, "Missing script file: current script filename is empty"},
      {EngineError::no_active_session(), EngineErrorKind::NoActiveSession,
       "No active novel session"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
    // The free function and the fmt formatter must give the same text as message(), since log
    // lines are built by formatting the error directly.
    EXPECT_EQ(fmt_engine_error(c.error), c.text);
    EXPECT_EQ(fmt::format("Failed to persist global.sav: {}", c.error),
              std::string("Failed to persist global.sav: ") + c.text);
  }
}

TEST(EngineError, IoErrorOfAStorageFileNamesThePath) {
  // The path is stored in the inner error, so it appears between the prefix and the system's
  // reason without EngineError adding it.
  const auto e = EngineError::vfs(vfs::VfsError::io(
      std::make_error_code(std::errc::permission_denied), std::filesystem::path("/s/global.sav")));
  EXPECT_EQ(e.message(), "VFS error: I/O error at '/s/global.sav': Permission denied");
}

}  // namespace
}  // namespace mirn::session
