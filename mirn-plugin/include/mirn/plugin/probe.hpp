// The folder probe: whether a folder holds one playable novel or a library of novels, and a
// short JSON report about it, answered without a runtime. It only reads the file system and
// keeps nothing between calls, so it may run on any thread beside runtimes and other probes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::plugin {

inline constexpr std::string_view kMissingGameRoot = "Missing game_root path.";
inline constexpr std::string_view kDirectoryMissingFormat = "Directory does not exist: {}";
inline constexpr std::string_view kCorruptScriptZipFormat = "Corrupt or unreadable script.zip: {}";
inline constexpr std::string_view kNoScripts =
    "MIRN novel has no .scr script files in script/, scripts/, or script.zip.";
inline constexpr std::string_view kMissingMainScriptWarning =
    "Missing script/main.scr; falling back to first discovered script.";
inline constexpr std::string_view kMissingInfoWarning =
    "Missing or unreadable info.txt; using folder name as title.";
// The title of a single novel without a readable info file whose folder has no usable name.
inline constexpr std::string_view kFallbackNovelTitle = "MIRN Novel";

struct ProbeResult {
  // The report; present only with code 1.
  std::optional<nlohmann::json> report;
  // 1 report made, 0 not a novel, -1 a broken novel.
  std::int32_t code = 0;
  // For the calling thread's last error.
  std::optional<std::string> message;
};

// Probes `root` (the path as the host gave it; it need not be absolute).
ProbeResult probe_novel_dir(std::string_view root);

}  // namespace mirn::plugin

// The probe behind the plug-in table's probe slot: 1 with the report written into `out` as
// compact NUL-terminated JSON; 0 when the folder holds no novel; -1 for a missing, empty or
// non-UTF-8 `game_root`, a broken novel, or a fault caught inside (the message is the calling
// thread's last error); -2 when `out` is null or smaller than the report plus its NUL (nothing
// written). Never throws.
extern "C" std::int32_t tlmirn_probe_game(const char* game_root, char* out,
                                          std::size_t cap) noexcept;
