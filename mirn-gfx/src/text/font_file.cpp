/*
 * Opens a regular file under a size limit and serves positioned reads from it. The size found at
 * opening bounds every later read, so bytes appended afterwards are not seen. pread takes its own
 * offset and leaves the descriptor's position alone, so concurrent reads share no changing state.
 */
#include "font_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace mirn::gfx::detail {

GfxResult<std::shared_ptr<const FontFile>> FontFile::open(const std::string& path,
                                                          std::uint64_t limit) {
  auto io_error = [](int err) {
    return GfxError::io(std::error_code(err, std::system_category()).message());
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  std::shared_ptr<FontFile> file(new FontFile(fd, 0));  // closes `fd` on every path
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error(errno));
  // fstat succeeded, so errno holds no reason here and EINVAL supplies one.
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_error(EINVAL));
  file->size_ = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (file->size_ > limit) {
    return std::unexpected(
        GfxError::font_load(fmt::format("font file too large ({} bytes): {}", file->size_, path)));
  }
  return file;
}

FontFile::~FontFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FontFile::read_some(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset >= size_) return 0;
  // The check above keeps this subtraction from wrapping. With a size of 100, an offset of 90 and
  // room for 32 bytes, 10 are wanted.
  const std::uint64_t want = std::min<std::uint64_t>(out.size(), size_ - offset);
  std::size_t got = 0;
  while (got < want) {
    const std::uint64_t at = offset + got;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const ssize_t n = ::pread(fd_, out.data() + got, static_cast<std::size_t>(want - got),
                              static_cast<off_t>(at));
    // A signal before any byte arrived is no failure, so the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failed read, or the file shrank since it was opened
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace mirn::gfx::detail
