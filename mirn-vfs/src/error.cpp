#include "mirn/vfs/error.hpp"

#include <fmt/format.h>

#include <utility>

namespace mirn::vfs {

VfsError VfsError::io(std::error_code code, std::optional<std::filesystem::path> path) {
  VfsError e;
  e.kind = VfsErrorKind::Io;
  e.code = code;
  e.path = std::move(path);
  return e;
}

VfsError VfsError::io_described(std::error_code code, std::string description,
                                std::optional<std::filesystem::path> path) {
  VfsError e = io(code, std::move(path));
  e.description = std::move(description);
  return e;
}

namespace {
VfsError with_text(VfsErrorKind kind, std::string text) {
  VfsError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace

VfsError VfsError::not_found(std::string path) {
  return with_text(VfsErrorKind::NotFound, std::move(path));
}

VfsError VfsError::invalid_path(std::string reason) {
  return with_text(VfsErrorKind::InvalidPath, std::move(reason));
}

VfsError VfsError::zip(std::string description) {
  return with_text(VfsErrorKind::Zip, std::move(description));
}

VfsError VfsError::entry_too_large(std::string name, std::uint64_t limit) {
  VfsError e = with_text(VfsErrorKind::EntryTooLarge, std::move(name));
  e.limit = limit;
  return e;
}

VfsError VfsError::skin_version_too_new(std::string found, std::string highest) {
  VfsError e = with_text(VfsErrorKind::SkinVersionTooNew, std::move(found));
  e.text2 = std::move(highest);
  return e;
}

VfsError VfsError::invalid_color(std::string value) {
  return with_text(VfsErrorKind::InvalidColor, std::move(value));
}

std::string VfsError::io_description() const {
  return description.empty() ? code.message() : description;
}

std::string VfsError::message() const {
  switch (kind) {
    case VfsErrorKind::Io:
      return fmt::format("I/O error{}: {}",
                         path ? fmt::format(" at '{}'", path->string()) : std::string(),
                         io_description());
    case VfsErrorKind::NotFound:
      return fmt::format("resource not found: {}", text);
    case VfsErrorKind::InvalidPath:
      return fmt::format("invalid VFS path: {}", text);
    case VfsErrorKind::Zip:
      return fmt::format("ZIP archive error: {}", text);
    case VfsErrorKind::EntryTooLarge:
      return fmt::format("ZIP entry '{}' exceeds maximum allowed size of {} bytes", text, limit);
    case VfsErrorKind::SkinVersionTooNew:
      return fmt::format("skin version '{}' is newer than maximum supported version '{}'", text,
                         text2);
    case VfsErrorKind::InvalidColor:
      return fmt::format(
          "invalid 5-bit RGB color '{}' (expected 'r,g,b' with components in 0..=31)", text);
  }
  return "unknown VFS error";
}

}  // namespace mirn::vfs
