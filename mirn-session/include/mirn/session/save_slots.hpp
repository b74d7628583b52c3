// The story's save slots: saving the story into one of 18 slots (the script, a text position,
// the date, the local variables and what is on screen, plus a 64x48 thumbnail of the top
// screen), loading it back by replaying the script's text commands, and the listing the
// save/load menu shows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/session/error.hpp"
#include "mirn/session/input.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::session {

struct Session;

// What the listing keeps of a slot's date (cut between characters): more than one line of the
// menu can show, so that drawing a date costs the same however long it was saved.
inline constexpr std::size_t kMaxListedDateBytes = 1024;

// One slot of the save/load menu.
struct SaveSlotInfo {
  std::string date;                       // as saved, cut to kMaxListedDateBytes; empty when unused
  std::optional<gfx::Surface> thumbnail;  // 64x48, when the slot's thumbnail file decodes
  std::uint16_t slot = 0;
  bool used = false;
};

// Saves the story into `slot` (0..17) as "save/save{:02}.sav" with its thumbnail
// "save/save{:02}.img". The thumbnail is encoded before anything is written, and the .sav is
// written before the .img, so a failure before the .sav write leaves the old slot whole.
// Fails with InvalidSaveSlot, MissingScriptFile (no current script), Script, Graphics or Vfs.
// The position stored is the number of lines a load replays: the lines before the one shown,
// or all of them at an open choice; while a slot just loaded has not been caught up with, that
// slot's position.
std::expected<void, EngineError> save_slot(Session& session, std::uint64_t slot,
                                           const LocalDateTime& now);

// Loads `slot`: the session is reset, the saved script reloaded and its text commands replayed
// silently up to the saved position, then the saved background, sprites and music restored.
// The commands between the last replayed line and the saved line or choice ran before the
// save: when the story runs them again they change no variable (setvar, gsetvar, random).
// Fails with InvalidSaveSlot, SaveSlotNotFound (unreadable save), Script (save does not parse)
// or MissingScriptFile (the saved script no longer exists); on failure the session is as it
// was.
std::expected<void, EngineError> load_slot(Session& session, std::uint64_t slot);

// How the listing reads a slot file: at most the first `max_bytes` bytes of the file a VFS path
// names. The listing reads its files through nothing else.
using SlotFileReader =
    std::function<vfs::VfsResult<vfs::FileHead>(std::string_view path, std::size_t max_bytes)>;

// The menu's entry for one slot: unused when its save cannot be read; used with an empty date
// when it does not parse; a thumbnail only when the .img file is exactly 64x48 16-bit pixels.
// Only the head of each file is read: a save of up to 64 KiB is parsed whole, as a load would
// parse it; of a larger one only its date is read, which must then lie within its first 64 KiB
// (else it shows as a save that does not parse). Read through the session's file system, or
// through `read`.
SaveSlotInfo read_slot_info(const Session& session, std::uint64_t slot);
SaveSlotInfo read_slot_info(std::uint64_t slot, const SlotFileReader& read);

// The entries of slots 0 to 17, in order.
std::vector<SaveSlotInfo> list_save_slots(const Session& session);
std::vector<SaveSlotInfo> list_save_slots(const SlotFileReader& read);

}  // namespace mirn::session
