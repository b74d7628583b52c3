// global.sav: the global variables that outlive every play of a novel. The session reads the
// file when it is created and when it is reset for a slot load, and writes it after every
// gsetvar, when the player leaves the novel and when the runtime persists.
//
// The operations take the session's parts (its file system, global bank, log ring and save
// generation) so that the session and the runtime can both call them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "mirn/script/vars.hpp"
#include "mirn/session/error.hpp"
#include "mirn/session/log.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::session {

// The file's name inside the novel file system (stored in the novel's save folder).
inline constexpr std::string_view kGlobalSavPath = "save/global.sav";

// What a session remembers about its global.sav between a load and the next save.
struct GlobalVarsFile {
  // Set while the file exists but could not be read (permissions, an I/O error): its
  // variables never reached the bank, so writing the bank over it would lose them. Cleared by
  // the next load that reads the file or finds it absent.
  std::optional<vfs::VfsError> read_failure;
  // The bytes of a file that did not parse: copied to global.sav.damaged before the first
  // write over it, so that whatever the lenient reading could not take stays with the player.
  std::optional<std::vector<std::uint8_t>> damaged;
};

// Where the bytes of a damaged global.sav are kept (beside it, in the save folder).
inline constexpr std::string_view kDamagedGlobalSavPath = "save/global.sav.damaged";

// Which load this is: the session's creation, or a reset before a slot load. A reset hands the
// global bank over as it is: only this load may empty it (when the file is absent), so a file
// that cannot be read or parsed never costs the player the variables held in memory.
enum class GlobalVarsLoad : std::uint8_t { Create, Reset };

// Reads global.sav into `global`:
// - read and parsed: the bank becomes the file's variables;
// - absent: a verbose "global.sav doesn't exist"; a reset empties the bank, a creation leaves it;
// - present but unreadable: "Failed to read global.sav: {}" (warning at creation, error at a
//   reset); the bank is kept and `file` remembers the failure, which blocks saving;
// - read but not parsed: "Failed to parse global.sav: {}" (warning at creation, error at a
//   reset); the bank is kept and gains every whole variable the file still holds that it lacks,
//   and `file` keeps the bytes for the copy the next save makes before replacing the file.
void load_global_vars(const vfs::Vfs& vfs, script::VariableBank& global, GlobalVarsFile& file,
                      RecentLogRing& log, GlobalVarsLoad when);

// Writes `global` to global.sav atomically and raises `save_generation` by one. Refused with
// the remembered storage error while the file could not be read. A damaged file is first
// copied to global.sav.damaged (replacing an older copy); while that copy cannot be written
// the file is not replaced. A failed write gives the Vfs error. Nothing is counted on failure.
std::expected<void, EngineError> save_global_vars(const vfs::Vfs& vfs,
                                                  const script::VariableBank& global,
                                                  GlobalVarsFile& file,
                                                  std::atomic<std::uint64_t>& save_generation);

}  // namespace mirn::session
