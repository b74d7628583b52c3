// Test helpers for archives: open a fixture, and write simple ZIP files whose entries are
// deflated with zlib (used for the 64 MiB cases, which are too big to commit).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirn/vfs/archive.hpp"

namespace mirn::vfs::testing {

// Covers both ends of an archive test. For reading, a path is opened, measured and handed to the
// category reader, and an entry's contents or its error text come back as one string. For writing,
// a ZipLayout carries a compressed stream with the CRC and size to declare, and build_zip lays a
// list of them out as archive bytes in memory, which must be saved to a file before open_zip can
// take them.
inline std::filesystem::path zip_fixture(const std::string& name) {
  return std::filesystem::path(MIRN_FIXTURES) / "zip" / name;
}

inline std::expected<CategoryArchive, VfsError> open_zip(const std::filesystem::path& path,
                                                         std::string_view prefix) {
  auto file = ArchiveFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto length = file->length();
  if (!length) return std::unexpected(length.error());
  // The length is fetched first because the file is moved away here.
  return open_category_zip(std::move(*file), *length, prefix);
}

inline std::string read_text(const CategoryArchive& a, std::string_view path) {
  auto r = read_zip_entry(a, path);
  if (!r) return "error: " + r.error().message();
  return std::string(r->begin(), r->end());
}

struct ZipLayout {
  std::string name;
  std::vector<std::uint8_t> deflated;  // raw deflate stream
  std::uint32_t crc = 0;
  // build_zip copies this into both headers unchecked, cut to 32 bits.
  std::uint64_t size = 0;  // declared uncompressed size (may lie)
};

// Deflates `count` zero bytes (raw stream) and gives the stream and its CRC.
inline ZipLayout deflate_zeros(const std::string& name, std::uint64_t count) {
  ZipLayout layout;
  layout.name = name;
  layout.size = count;
  z_stream zs{};
  // Negative window bits give a stream without zlib's header and trailer, as ZIP entries need.
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> out(1 << 16);
  std::uint64_t left = count;
  std::uint32_t crc = 0;
  int flush = Z_NO_FLUSH;
  do {
    // Input is reloaded only once the last block is used up. For 2.5 MiB the blocks are 1, 1 and
    // 0.5 MiB, and the last switches to Z_FINISH, which stops further loading. A count of zero
    // finishes on the first pass with a valid empty stream.
    if (zs.avail_in == 0 && flush == Z_NO_FLUSH) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      zs.next_in = zeros.data();
      zs.avail_in = static_cast<uInt>(n);
      crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(n)));
      left -= n;
      if (left == 0) flush = Z_FINISH;
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&zs, flush);
    // Only the filled part of the buffer is kept; a full buffer just means another pass.
    layout.deflated.insert(layout.deflated.end(), out.data(),
                           out.data() + (out.size() - zs.avail_out));
    if (ret == Z_STREAM_END) break;
  } while (true);
  deflateEnd(&zs);
  layout.crc = crc;
  return layout;
}

inline void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x04034b50 is stored as 50 4B 03 04.
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A plain single-disk ZIP of deflate entries.
inline std::vector<std::uint8_t> build_zip(const std::vector<ZipLayout>& entries) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> offsets;
  for (const ZipLayout& e : entries) {
    // Taken before the local header is written, since the central directory must point at that
    // header's first byte.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    // Method 8 is deflate; the zero flags before it mean the CRC and sizes stand in this header,
    // not after the data.
    put16(out, 8);
    put32(out, 0);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.deflated.size()));
    put32(out, static_cast<std::uint32_t>(e.size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.deflated.begin(), e.deflated.end());
  }
  const auto cd_start = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipLayout& e = entries[i];
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, 0);
    put16(out, 8);
    put32(out, 0);
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.deflated.size()));
    put32(out, static_cast<std::uint32_t>(e.size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, offsets[i]);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  // Measured before the end record is appended, so it spans the central headers alone.
  const auto cd_size = static_cast<std::uint32_t>(out.size() - cd_start);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk, then in total: equal with a single disk, and limited to 16 bits.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, cd_size);
  put32(out, cd_start);
  put16(out, 0);
  return out;
}

}  // namespace mirn::vfs::testing
