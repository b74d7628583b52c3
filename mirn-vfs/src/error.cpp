/*
 * Builds VfsError values, one factory for each kind of failure, and turns them into text. A
 * factory sets the kind and the fields that kind uses, leaving the others at their defaults.
 * message() picks its wording by kind and reads those same fields, so a factory and its case must
 * change together.
 */
#include "mirn/vfs/error.hpp"

#include <utility>

namespace mirn::vfs {

namespace {
VfsError of_kind(VfsErrorKind kind) {
  VfsError e;
  e.kind = kind;
  return e;
}
}  // namespace

VfsError VfsError::io(std::error_code code, std::optional<std::filesystem::path> path) {
  VfsError e = of_kind(VfsErrorKind::Io);
  e.code = code;
  e.path = std::move(path);
  return e;
}

// The kind stays Io and the code is kept for callers to test; the description only replaces the
// system's text in messages.
VfsError VfsError::io_described(std::error_code code, std::string description,
                                std::optional<std::filesystem::path> path) {
  VfsError e = io(code, std::move(path));
  e.description = std::move(description);
  return e;
}

VfsError VfsError::not_found(std::string vfs_path) {
  VfsError e = of_kind(VfsErrorKind::NotFound);
  e.vfs_path = std::move(vfs_path);
  return e;
}

VfsError VfsError::invalid_path(std::string reason) {
  VfsError e = of_kind(VfsErrorKind::InvalidPath);
  e.reason = std::move(reason);
  return e;
}

VfsError VfsError::zip(std::string description) {
  VfsError e = of_kind(VfsErrorKind::Zip);
  e.description = std::move(description);
  return e;
}

// `limit` is the bound that was passed, not the size of the entry.
VfsError VfsError::entry_too_large(std::string entry_name, std::uint64_t limit) {
  VfsError e = of_kind(VfsErrorKind::EntryTooLarge);
  e.entry_name = std::move(entry_name);
  e.limit = limit;
  return e;
}

VfsError VfsError::skin_version_too_new(std::string found_version, std::string max_version) {
  VfsError e = of_kind(VfsErrorKind::SkinVersionTooNew);
  e.found_version = std::move(found_version);
  e.max_version = std::move(max_version);
  return e;
}

VfsError VfsError::invalid_color(std::string color) {
  VfsError e = of_kind(VfsErrorKind::InvalidColor);
  e.color = std::move(color);
  return e;
}

// An empty description, as io() leaves it, falls back to the text of the error code.
std::string VfsError::io_description() const {
  return description.empty() ? code.message() : description;
}

std::string VfsError::message() const {
  switch (kind) {
    case VfsErrorKind::Io:
      // Without a path the " at '...'" part disappears: "I/O error: ..." instead of "I/O error at
      // '/a': ...".
      return fmt::format("I/O error{}: {}",
                         path ? fmt::format(" at '{}'", path->string()) : std::string(),
                         io_description());
    case VfsErrorKind::NotFound:
      return fmt::format("resource not found: {}", vfs_path);
    case VfsErrorKind::InvalidPath:
      return fmt::format("invalid VFS path: {}", reason);
    case VfsErrorKind::Zip:
      return fmt::format("ZIP archive error: {}", description);
    case VfsErrorKind::EntryTooLarge:
      return fmt::format("ZIP entry '{}' exceeds maximum allowed size of {} bytes", entry_name,
                         limit);
    case VfsErrorKind::SkinVersionTooNew:
      return fmt::format("skin version '{}' is newer than maximum supported version '{}'",
                         found_version, max_version);
    case VfsErrorKind::InvalidColor:
      return fmt::format(
          "invalid 5-bit RGB color '{}' (expected 'r,g,b' with components in 0..=31)", color);
  }
  // Reached when kind holds a value with no case above. Leaving out a default label lets compilers
  // warn about a forgotten kind.
  return "unknown VFS error";
}

}  // namespace mirn::vfs
