// A large font file kept open and read where it is used instead of whole: the parsed-face
// layer reads glyphs and tables from it on demand. Private to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx::detail {

// Files at least this large are read on demand. Below it a whole read costs a few milliseconds
// at most and a face ends up reading most of such a file anyway (a Latin or Arabic font's
// glyphs are mostly used); the CJK collections, ten times larger and mostly unused, are above.
inline constexpr std::uint64_t kOnDemandFontBytes = 2ull << 20;

// An open descriptor and the size the file had when opened. Reads are positioned, so any
// thread may read at once. A file truncated or replaced meanwhile gives short reads, never
// anything worse.
class FontFile {
 public:
  // Opens a regular file, refusing one larger than `limit` with FontLoad; Io on failure.
  static GfxResult<std::shared_ptr<const FontFile>> open(const std::string& path,
                                                         std::uint64_t limit);
  ~FontFile();
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Fills `out` from `offset`; false when the file no longer holds all of it or reading fails.
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return read_some(offset, out) == out.size();
  }
  // Reads up to `out.size()` bytes from `offset` and within the opening size; the count read,
  // short when the file shrank meanwhile or reading failed.
  std::size_t read_some(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  FontFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace mirn::gfx::detail
