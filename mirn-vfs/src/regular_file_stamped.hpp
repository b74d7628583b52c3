// The whole read of a found regular file that also tells the stamp of the file it opened, for
// the novel folder's file cache. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/vfs/error.hpp"
#include "mirn/vfs/paths.hpp"

namespace mirn::vfs::detail {

// read_found_regular_file; `opened`, when given, gets the stamp of the opened file (taken before
// its bytes are read, so a change while they are read moves the file's stamp away from it).
[[nodiscard]] VfsResult<std::vector<std::uint8_t>> read_found_regular_file(const std::string& path,
                                                                           std::size_t limit,
                                                                           std::string_view what,
                                                                           FileStamp* opened);

}  // namespace mirn::vfs::detail
