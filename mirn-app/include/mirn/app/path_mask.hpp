// Masking of file paths in text that leaves the engine (log lines, asset names, error texts):
// the folders the host gave become "<save>", "<cache>" and "<game>", and absolute paths under
// folders that identify a user or a device become "<path>/" and the file name alone.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::app {

// The folders replaced by their tokens, each optional.
struct MaskRoots {
  std::optional<std::filesystem::path> save_root;
  std::optional<std::filesystem::path> cache_root;
  std::optional<std::filesystem::path> game_root;
};

// Folders whose paths name a user or a device, in the order they are masked.
inline constexpr std::array<std::string_view, 6> kUserPathPrefixes = {
    "/Users/", "/var/mobile/", "/private/var/", "/data/user/", "/storage/emulated/", "/home/"};

// `text` with backslashes as "/" and each root (save, cache, game in that order; trailing
// slashes aside) replaced by its token wherever it is followed by the end of the text, a "/",
// Unicode white space, or closing punctuation (any of . , : ; ) ] ' ") that runs up to the end
// or white space; so a longer folder name ("/x/game2", "/x/game.bak") is never taken for the
// root. Invalid UTF-8 in the text and the roots is replaced by U+FFFD first.
std::string redact_paths(const MaskRoots& roots, std::string_view text);

// redact_paths, then every path token starting with a user-identifying prefix replaced by
// "<path>/{}" with the token's file name ("path" when it has none). A path token ends before
// Unicode white space, a quote, ")", "," or "]".
std::string mask_path(const MaskRoots& roots, std::string_view text);

// The display form of one asset path: masked; an absolute path (or one with a drive letter) that
// no token covers shows as "<path>/" and its file name ("asset" when it has none); a relative
// path shows as it is.
std::string display_asset_path(const MaskRoots& roots, std::string_view path);

}  // namespace mirn::app
