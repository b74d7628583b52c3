/*
 * Reads the global variable bank from global.sav and writes it back. GlobalVarsFile carries what
 * the last load found over to later saves: a file that could not be read blocks them, and one that
 * could not be parsed is copied aside before it is overwritten.
 */
#include "mirn/session/global_vars.hpp"

#include <fmt/format.h>

#include <string>

#include "mirn/base/utf8.hpp"
#include "mirn/script/global_sav.hpp"

namespace mirn::session {

void load_global_vars(const vfs::Vfs& vfs, script::VariableBank& global, GlobalVarsFile& file,
                      RecentLogRing& log, GlobalVarsLoad when) {
  // A reset replaces a bank the player has been playing with: losing it is an error there.
  const DebugLevel failure_level =
      when == GlobalVarsLoad::Reset ? DebugLevel::Error : DebugLevel::Warning;
  file.damaged.reset();
  auto bytes = vfs::vfs_read(vfs, kGlobalSavPath);
  if (!bytes) {
    if (bytes.error().is_not_found()) {
      file.read_failure.reset();
      // At a reset a missing file means an empty bank; otherwise the bank keeps what it holds.
      if (when == GlobalVarsLoad::Reset) global.clear();
      log_record_str(log, DebugLevel::Verbose, kTargetCore, "global.sav doesn't exist");
      return;
    }
    log_record(log, failure_level, kTargetCore,
               fmt::format("Failed to read global.sav: {}", bytes.error().message()));
    // Kept so that save_global_vars refuses to write over contents nobody has seen, until a later
    // load reads the file or finds it gone.
    file.read_failure = std::move(bytes.error());
    return;
  }
  file.read_failure.reset();
  const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::string text = base::to_valid_utf8(raw);
  auto parsed = script::read_global_sav(text);
  if (!parsed) {
    log_record(log, failure_level, kTargetCore,
               fmt::format("Failed to parse global.sav: {}", parsed.error().message()));
    // What the bank already holds is newer than the damaged file.
    for (auto& [name, value] : script::salvage_global_sav(text)) {
      global.try_emplace(name, std::move(value));
    }
    // The raw bytes, not the repaired text, are what the next save copies aside.
    file.damaged = std::move(*bytes);
    return;
  }
  global = std::move(*parsed);
}

std::expected<void, EngineError> save_global_vars(const vfs::Vfs& vfs,
                                                  const script::VariableBank& global,
                                                  GlobalVarsFile& file,
                                                  std::atomic<std::uint64_t>& save_generation) {
  if (file.read_failure) return std::unexpected(EngineError::vfs(*file.read_failure));
  if (file.damaged) {
    auto copied = vfs::vfs_write(vfs, kDamagedGlobalSavPath, *file.damaged);
    // Without the copy global.sav is left alone, and the bytes stay in file.damaged for the next
    // save to try again.
    if (!copied) return std::unexpected(EngineError::vfs(std::move(copied.error())));
    file.damaged.reset();
  }
  const std::string text = script::write_global_sav(global);
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  auto written = vfs::vfs_write(vfs, kGlobalSavPath, {data, text.size()});
  if (!written) return std::unexpected(EngineError::vfs(std::move(written.error())));
  // Counted only once the file is written; a failed save leaves the generation as it was.
  save_generation.fetch_add(1);
  return {};
}

}  // namespace mirn::session
