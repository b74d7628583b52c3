// VfsError: the one error type of the novel storage. Each kind carries its own typed payload,
// and message() gives the text the player or the log sees.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mirn::vfs {

enum class VfsErrorKind : std::uint8_t {
  Io,                 // code (+ description), optional path
  NotFound,           // vfs_path
  InvalidPath,        // reason
  Zip,                // description: the ZIP reader's
  EntryTooLarge,      // entry_name, limit
  SkinVersionTooNew,  // found_version, max_version
  InvalidColor,       // color
};

struct VfsError {
  VfsErrorKind kind = VfsErrorKind::Io;
  // Io: the operating system's (or reader's) error.
  std::error_code code;
  // Io: its description when it is not the code's own text (e.g. "failed to write whole
  // buffer"). Zip: the ZIP reader's description of what is wrong.
  std::string description;
  // Io: the file the error is about, when there is one.
  std::optional<std::filesystem::path> path;
  // NotFound: the VFS path that no place holds.
  std::string vfs_path;
  // InvalidPath: why the path was refused, quoting it.
  std::string reason;
  // EntryTooLarge: the entry's name after the archive's prefix, and the limit in bytes.
  std::string entry_name;
  std::uint64_t limit = 0;
  // SkinVersionTooNew: the version skin.ini gives, and the newest one the engine reads.
  std::string found_version;
  std::string max_version;
  // InvalidColor: the whole colour value.
  std::string color;

  static VfsError io(std::error_code code, std::optional<std::filesystem::path> path = {});
  static VfsError io_described(std::error_code code, std::string description,
                               std::optional<std::filesystem::path> path = {});
  static VfsError not_found(std::string vfs_path);
  static VfsError invalid_path(std::string reason);
  static VfsError zip(std::string description);
  static VfsError entry_too_large(std::string entry_name, std::uint64_t limit);
  static VfsError skin_version_too_new(std::string found_version, std::string max_version);
  static VfsError invalid_color(std::string color);

  // The Io kind's error text: the description when set, else the code's message.
  std::string io_description() const;
  // The full text, e.g. "resource not found: script/main.scr".
  std::string message() const;

  bool is_not_found() const { return kind == VfsErrorKind::NotFound; }

  bool operator==(const VfsError&) const = default;
};

template <class T>
using VfsResult = std::expected<T, VfsError>;

}  // namespace mirn::vfs

// fmt::format("{}", error) gives error.message().
template <>
struct fmt::formatter<mirn::vfs::VfsError> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const mirn::vfs::VfsError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
