// How an image name finds its file, shared by the story's own reads and the decodes made ahead
// of it, so both read the same file through the same file system rules. Private to the library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mirn/base/file_bytes_key.hpp"
#include "mirn/vfs/error.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::session::detail {

struct ImageFileLookup {
  std::optional<base::FileBytesKey> file;  // the first file that read: its path and bytes
  // When none read: the first file that was there but could not be read, with the reason.
  std::optional<std::pair<std::string, vfs::VfsError>> unreadable;
};

// The file itself, or, for a name whose last part has no ".", the first of its ".png", ".jpg",
// ".jpeg", ".bmp", ".gif" and ".webp" files that reads.
ImageFileLookup read_image_file(const vfs::Vfs& vfs, std::string_view name);

// A solid colour named in place of a file ("#rrggbb", "#rgb", also after "background/"): the
// text after "#", else nothing.
std::optional<std::string_view> colour_name(std::string_view name);

}  // namespace mirn::session::detail
