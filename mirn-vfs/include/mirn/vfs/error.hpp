// VfsError: the one error type of the novel storage. Each kind carries its payload, and
// message() gives the text the player or the log sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace mirn::vfs {

enum class VfsErrorKind : std::uint8_t {
  Io,                 // code (+ description), optional path
  NotFound,           // text: the path
  InvalidPath,        // text: the reason
  Zip,                // text: the ZIP reader's description
  EntryTooLarge,      // text: entry name, limit
  SkinVersionTooNew,  // text: found version, text2: highest supported version
  InvalidColor,       // text: the whole colour value
};

struct VfsError {
  VfsErrorKind kind = VfsErrorKind::Io;
  // Io: the operating system's (or reader's) error.
  std::error_code code;
  // Io: its description when it is not the code's own text (e.g. "failed to write whole buffer").
  std::string description;
  // Io: the file the error is about, when there is one.
  std::optional<std::filesystem::path> path;
  std::string text;
  std::string text2;
  std::uint64_t limit = 0;

  static VfsError io(std::error_code code, std::optional<std::filesystem::path> path = {});
  static VfsError io_described(std::error_code code, std::string description,
                               std::optional<std::filesystem::path> path = {});
  static VfsError not_found(std::string path);
  static VfsError invalid_path(std::string reason);
  static VfsError zip(std::string description);
  static VfsError entry_too_large(std::string name, std::uint64_t limit);
  static VfsError skin_version_too_new(std::string found, std::string highest);
  static VfsError invalid_color(std::string value);

  // The Io kind's error text: the description when set, else the code's message.
  std::string io_description() const;
  // The full text, e.g. "resource not found: script/main.scr".
  std::string message() const;

  bool is_not_found() const { return kind == VfsErrorKind::NotFound; }
};

}  // namespace mirn::vfs
