// Our ZIP reader over zlib: end record (ZIP64 too), whole central directory read and checked,
// one disk only, stored and deflate entries, CRC-32 checked at the end of every entry. Every
// offset and size is checked against the archive length before it is used.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace mirn::vfs::detail {

// Random-access bytes of an archive: a file (pread) or a buffer in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; the caller has checked that the range lies inside size().
  virtual std::expected<void, std::error_code> read_at(std::uint64_t offset,
                                                       std::span<std::uint8_t> out) = 0;
};

// Owns `fd`; `size` is the file length taken from the open file.
std::unique_ptr<ByteSource> make_fd_source(int fd, std::uint64_t size);
std::unique_ptr<ByteSource> make_memory_source(std::vector<std::uint8_t> bytes);

struct ZipEntryInfo {
  std::string name;  // raw bytes as stored
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  bool encrypted() const { return (flags & 0x0001u) != 0; }
};

// A reader error: a description for Zip errors, an I/O error code with its description, or an
// entry whose content is larger than the caller's limit.
struct ZipFailure {
  std::string description;
  std::error_code code;  // set for I/O failures and data errors while reading entry content
  bool too_large = false;
};

class ZipReader {
 public:
  [[nodiscard]] static std::expected<ZipReader, ZipFailure> open(
      std::unique_ptr<ByteSource> source);

  std::size_t entry_count() const { return entries_.size(); }
  const ZipEntryInfo& entry(std::size_t index) const { return entries_[index]; }

  // Reads the local header of an entry and gives the offset where its data begins, after
  // checking that the data lies inside the archive.
  [[nodiscard]] std::expected<std::uint64_t, ZipFailure> open_entry(std::size_t index);

  // Reads the content of a stored or deflate entry whose data begins at `data_offset`. More than
  // `limit` bytes of content is a too_large failure, found without ever holding more than
  // `limit` bytes. A deflate entry's buffer starts at its declared size but at most
  // `first_buffer` bytes, and is sized exactly: to the declared size once the content passes
  // `first_buffer`, or (when the declared size lies) to the size a first counting pass finds.
  // The CRC-32 is checked at the end. Failures carry an error code (read errors, bad data, CRC
  // mismatch).
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, ZipFailure> read_entry(
      std::size_t index, std::uint64_t data_offset, std::size_t first_buffer, std::size_t limit);

 private:
  explicit ZipReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
  // Inflates into a buffer of `first_buffer` bytes that grows once, to `declared`; content past
  // `declared` is counted by count_deflate (when `may_count`) and read again into its real size.
  std::expected<std::vector<std::uint8_t>, ZipFailure> read_deflate(
      const ZipEntryInfo& e, std::uint64_t data_offset, std::size_t first_buffer,
      std::size_t declared, std::size_t limit, bool may_count);
  // The content size of a deflate entry, up to `limit`, with its CRC-32 checked; no buffer of
  // that size is held.
  std::expected<std::size_t, ZipFailure> count_deflate(const ZipEntryInfo& e,
                                                       std::uint64_t data_offset,
                                                       std::size_t limit);
  std::unique_ptr<ByteSource> source_;
  std::vector<ZipEntryInfo> entries_;
  // Compressed input, reused from entry to entry (entries are read one at a time, under the
  // archive's lock).
  std::vector<std::uint8_t> input_;
};

}  // namespace mirn::vfs::detail
