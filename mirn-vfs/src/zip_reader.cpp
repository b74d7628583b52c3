/*
 * Reads Zip archives from a ByteSource, which is either an open descriptor or bytes in memory.
 * Opening finds the end record, loads the whole central directory and turns it into a list of
 * entries, checking each offset before it is used. Reading an entry then takes two calls with the
 * same index: open_entry finds where its data starts, and read_entry takes that offset and returns
 * the content once its checksum matches. Deflated content goes through Inflater, whose passes
 * share the reader's source and input buffer, so reads on one reader must not overlap.
 */
#include "zip_reader.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "mirn/base/bytes.hpp"

namespace mirn::vfs::detail {

namespace {

using base::load_le16;
using base::load_le32;
using base::load_le64;

// Signatures are compared after a little-endian load, so 0x04034b50 matches the bytes 50 4b 03 04.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
// These are the sizes of the fixed parts only; names, extra fields and comments follow them with
// lengths of their own.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kInputChunk = 256 * 1024;
constexpr std::size_t kCountChunk = 64 * 1024;

// True when [offset, offset + len) lies inside [0, size); no overflow.
bool fits(std::uint64_t offset, std::uint64_t len, std::uint64_t size) {
  // The subtraction runs only once offset <= size is known, so it cannot wrap. With size 100,
  // offset 90 and len 20 the test is 20 <= 10, which fails without ever forming offset + len.
  return offset <= size && len <= size - offset;
}

// Structural failures carry an empty error code, which sets them apart from io_failure and
// data_failure.
std::unexpected<ZipFailure> invalid(const char* what) {
  return std::unexpected(ZipFailure{std::string("invalid Zip archive: ") + what, {}});
}
std::unexpected<ZipFailure> unsupported(const char* what) {
  return std::unexpected(ZipFailure{std::string("unsupported Zip archive: ") + what, {}});
}
std::unexpected<ZipFailure> io_failure(std::error_code code) {
  return std::unexpected(ZipFailure{code.message(), code});
}
// Damage in an entry's content is reported with an io_error code, like a failed read.
std::unexpected<ZipFailure> data_failure(const char* what) {
  return std::unexpected(ZipFailure{what, std::make_error_code(std::errc::io_error)});
}

// Owns the descriptor and closes it when destroyed; a copy would close it twice, hence the deleted
// copies. The size is the one given at construction and is not measured again.
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FdSource() override { ::close(fd_); }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;
  std::uint64_t size() const override { return size_; }
  std::expected<void, std::error_code> read_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      // Checked on every round because offset advances with each partial read and off_t is signed.
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
      }
      const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      // End of file before the span is full means the file is shorter than expected. Without this
      // the loop would repeat the same empty read forever.
      if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      out = out.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::error_code> read_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) override {
    // The range is checked as a whole, so a failed read leaves the output untouched, whereas
    // FdSource may already have filled part of it.
    if (!fits(offset, out.size(), bytes_.size())) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    // An empty span or vector may have a null data pointer, which memcpy must not be given.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_limit = 0;  // the central directory must end at or before this offset
};

// Finds the end record by scanning the tail backwards, then lets a ZIP64 record, if there is one,
// replace its numbers. On success the directory lies wholly before cd_limit and the entry count is
// plausible for its size.
std::expected<EndRecord, ZipFailure> find_end_record(ByteSource& src) {
  const std::uint64_t size = src.size();
  if (size < kEndSize) return invalid("could not find central directory end");
  // The archive comment has a 16-bit length, so the end record starts at most 22 + 65535 bytes
  // before the end when nothing follows the comment. With the locator's 20 bytes, at most 65577
  // bytes are read.
  const std::size_t tail_len = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, kEndSize + kMaxComment + kZip64LocatorSize));
  std::vector<std::uint8_t> tail(tail_len);
  if (auto r = src.read_at(size - tail_len, tail); !r) return io_failure(r.error());

  std::optional<std::size_t> at;
  // Starts at the last position where a full record fits and counts down to 0; a tail of exactly
  // 22 bytes gives the single try i = 0. The match nearest the end wins, provided its comment fits
  // in the tail, and bytes after the comment are tolerated.
  for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    if (load_le32(tail.data() + i) == kEndSig &&
        i + kEndSize + load_le16(tail.data() + i + 20) <= tail_len) {
      at = i;
      break;
    }
  }
  if (!at) return invalid("could not find central directory end");
  const std::size_t e = *at;
  const std::uint64_t end_pos = size - tail_len + e;
  const std::uint16_t disk = load_le16(tail.data() + e + 4);
  const std::uint16_t cd_disk = load_le16(tail.data() + e + 6);
  EndRecord rec;
  const std::uint16_t on_disk = load_le16(tail.data() + e + 8);
  rec.entries = load_le16(tail.data() + e + 10);
  rec.cd_size = load_le32(tail.data() + e + 12);
  rec.cd_offset = load_le32(tail.data() + e + 16);
  rec.cd_limit = end_pos;
  if (disk != 0 || cd_disk != 0 || on_disk != rec.entries) {
    return unsupported("multi-disk archives are not supported");
  }

  // The locator stands directly before the end record. It is read by absolute position because an
  // end record found near the front of the tail can have its locator start before the tail.
  if (end_pos >= kZip64LocatorSize) {
    std::array<std::uint8_t, kZip64LocatorSize> loc{};
    if (auto r = src.read_at(end_pos - kZip64LocatorSize, loc); !r) return io_failure(r.error());
    // Another value here just means a plain archive, not an error. Once the signature matches, the
    // ZIP64 record must be valid, as there is no return to the 32-bit numbers.
    if (load_le32(loc.data()) == kZip64LocatorSig) {
      const std::uint32_t z_disk = load_le32(loc.data() + 4);
      const std::uint64_t z_off = load_le64(loc.data() + 8);
      const std::uint32_t disks = load_le32(loc.data() + 16);
      if (z_disk != 0 || disks > 1) return unsupported("multi-disk archives are not supported");
      const std::uint64_t loc_pos = end_pos - kZip64LocatorSize;
      // The ZIP64 record has to end at or before its locator.
      if (!fits(z_off, kZip64EndSize, loc_pos)) {
        return invalid("ZIP64 end of central directory lies outside the archive");
      }
      std::array<std::uint8_t, kZip64EndSize> z{};
      if (auto r = src.read_at(z_off, z); !r) return io_failure(r.error());
      if (load_le32(z.data()) != kZip64EndSig) return invalid("bad ZIP64 end of central directory");
      if (load_le32(z.data() + 16) != 0 || load_le32(z.data() + 20) != 0 ||
          load_le64(z.data() + 24) != load_le64(z.data() + 32)) {
        return unsupported("multi-disk archives are not supported");
      }
      rec.entries = load_le64(z.data() + 32);
      rec.cd_size = load_le64(z.data() + 40);
      rec.cd_offset = load_le64(z.data() + 48);
      // The directory now has to end before the ZIP64 record, a tighter bound than the end
      // record's position.
      rec.cd_limit = z_off;
    }
  }
  if (!fits(rec.cd_offset, rec.cd_size, rec.cd_limit)) {
    return invalid("central directory lies outside the archive");
  }
  // Each record takes at least 46 bytes, so a directory of 460 bytes can hold no more than 10
  // entries. This also bounds the memory that open reserves for the list.
  if (rec.entries > rec.cd_size / kCentralSize) {
    return invalid("entry count does not fit the central directory");
  }
  return rec;
}

// Applies the ZIP64 extended information field of a central directory record.
bool apply_zip64_extra(std::span<const std::uint8_t> extra, ZipEntryInfo& info,
                       std::uint32_t& disk) {
  std::size_t p = 0;
  // Walks blocks of a 2-byte id, a 2-byte length and the data. Blocks with other ids are skipped,
  // and fewer than 4 bytes left over are ignored.
  while (extra.size() - p >= 4) {
    const std::uint16_t id = load_le16(extra.data() + p);
    const std::uint16_t len = load_le16(extra.data() + p + 2);
    p += 4;
    if (len > extra.size() - p) return false;
    if (id == 0x0001) {
      const auto field = extra.subspan(p, len);
      std::size_t q = 0;
      // A 64-bit value is present only for a 32-bit slot that is all ones, so the values have no
      // fixed position. If only the header offset is all ones, it is read from the first 8 bytes
      // of the field.
      auto take64 = [&](std::uint64_t& v) {
        if (v != 0xFFFFFFFFu) return true;
        if (field.size() - q < 8) return false;
        v = load_le64(field.data() + q);
        q += 8;
        return true;
      };
      // The order of these calls is the order of the values in the field; each one moves q past
      // what it took, so they must not be rearranged.
      if (!take64(info.uncompressed_size) || !take64(info.compressed_size) ||
          !take64(info.local_header_offset)) {
        return false;
      }
      // The disk number comes last and has 4 bytes, replacing a 16-bit slot that is all ones.
      if (disk == 0xFFFFu) {
        if (field.size() - q < 4) return false;
        disk = load_le32(field.data() + q);
      }
    }
    p += len;
  }
  return true;
}

}  // namespace

// The returned source takes over fd; the caller must not close it.
std::unique_ptr<ByteSource> make_fd_source(int fd, std::uint64_t size) {
  return std::make_unique<FdSource>(fd, size);
}

std::unique_ptr<ByteSource> make_memory_source(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

std::expected<ZipReader, ZipFailure> ZipReader::open(std::unique_ptr<ByteSource> source) {
  auto rec = find_end_record(*source);
  if (!rec) return std::unexpected(rec.error());
  const std::uint64_t size = source->size();

  // The central directory lies inside the archive (checked above), so its size is bounded by
  // bytes that really exist.
  std::vector<std::uint8_t> cd(static_cast<std::size_t>(rec->cd_size));
  if (auto r = source->read_at(rec->cd_offset, cd); !r) return io_failure(r.error());

  // The source moves into the reader here, which is why its size was taken earlier; the local
  // pointer is empty from now on.
  ZipReader reader(std::move(source));
  reader.entries_.reserve(static_cast<std::size_t>(rec->entries));
  std::size_t p = 0;
  const std::span<const std::uint8_t> dir(cd);
  for (std::uint64_t i = 0; i < rec->entries; ++i) {
    // The subtraction cannot wrap, since p only advances over a record already found to fit. The
    // loop follows the entry count, so directory bytes after the last record are not looked at.
    if (dir.size() - p < kCentralSize || load_le32(dir.data() + p) != kCentralSig) {
      return invalid("bad central directory record");
    }
    ZipEntryInfo info;
    info.flags = load_le16(dir.data() + p + 8);
    info.method = load_le16(dir.data() + p + 10);
    info.crc32 = load_le32(dir.data() + p + 16);
    info.compressed_size = load_le32(dir.data() + p + 20);
    info.uncompressed_size = load_le32(dir.data() + p + 24);
    const std::size_t name_len = load_le16(dir.data() + p + 28);
    const std::size_t extra_len = load_le16(dir.data() + p + 30);
    const std::size_t comment_len = load_le16(dir.data() + p + 32);
    std::uint32_t disk = load_le16(dir.data() + p + 34);
    info.local_header_offset = load_le32(dir.data() + p + 42);
    // Three 16-bit lengths add up to at most 196605, so the sum cannot overflow.
    const std::size_t var_len = name_len + extra_len + comment_len;
    if (dir.size() - p - kCentralSize < var_len) return invalid("bad central directory record");
    const std::size_t name_at = p + kCentralSize;
    info.name.assign(reinterpret_cast<const char*>(dir.data() + name_at), name_len);
    // Has to run before the two checks below, because it may replace both the disk number and the
    // header offset.
    if (!apply_zip64_extra(dir.subspan(name_at + name_len, extra_len), info, disk)) {
      return invalid("bad ZIP64 extra field");
    }
    if (disk != 0) return unsupported("multi-disk archives are not supported");
    // Only room for the fixed local header is checked here; open_entry checks the data range once
    // it knows the header's variable lengths.
    if (!fits(info.local_header_offset, kLocalSize, size)) {
      return invalid("local file header lies outside the archive");
    }
    reader.entries_.push_back(std::move(info));
    p += kCentralSize + var_len;
  }
  return reader;
}

// The index is not checked and must be below the number of entries.
std::expected<std::uint64_t, ZipFailure> ZipReader::open_entry(std::size_t index) {
  const ZipEntryInfo& e = entries_[index];
  const std::uint64_t size = source_->size();
  if (!fits(e.local_header_offset, kLocalSize, size)) {
    return invalid("local file header lies outside the archive");
  }
  std::array<std::uint8_t, kLocalSize> h{};
  if (auto r = source_->read_at(e.local_header_offset, h); !r) return io_failure(r.error());
  if (load_le32(h.data()) != kLocalSig) return invalid("bad local file header");
  // The name and extra lengths come from the local header because its extra field may differ from
  // the directory's. A header at 100 with a name of 8 bytes and no extra field puts the data at
  // 138. The compressed size is still the directory's, as a local header may leave it zero.
  const std::uint64_t data =
      e.local_header_offset + kLocalSize + load_le16(h.data() + 26) + load_le16(h.data() + 28);
  if (!fits(data, e.compressed_size, size)) return invalid("entry data lies outside the archive");
  return data;
}

namespace {

// The final true marks this failure, so a caller can tell an exceeded limit from a damaged
// archive.
std::unexpected<ZipFailure> too_large() {
  return std::unexpected(ZipFailure{"entry larger than the limit", {}, true});
}

std::expected<void, ZipFailure> check_crc(const ZipEntryInfo& e, std::uint32_t crc) {
  if (crc != e.crc32) return data_failure("invalid checksum");
  return {};
}

// crc32_z takes a size_t length, so large content needs no splitting. For an empty vector the
// result is 0, which is the checksum of no bytes.
std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// One pass of raw inflate over an entry's compressed bytes, read from the source in chunks.
class Inflater {
 public:
  struct Filled {
    std::size_t bytes = 0;  // written to the front of the span
    bool ended = false;     // the deflate stream ended
  };

  Inflater(ByteSource& source, std::vector<std::uint8_t>& input, std::uint64_t offset,
           std::uint64_t size)
      : source_(source), input_(input), in_pos_(offset), in_left_(size) {}
  ~Inflater() {
    // zlib's state exists only after a successful start, so only then is there something to
    // release.
    if (started_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  std::expected<void, ZipFailure> start() {
    // Negative window bits select raw deflate, since Zip entries have no zlib header or trailer.
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return data_failure("cannot start inflate");
    started_ = true;
    // Large reads: few system calls, and small entries come in one.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in_left_, kInputChunk));
    // The buffer belongs to the reader and only grows, so later passes reuse it. fill depends on
    // this step: with an empty buffer its chunks would be zero bytes long.
    if (input_.size() < want) input_.resize(want);
    return {};
  }

  // Inflates into `out` until it is full or the stream ends.
  std::expected<Filled, ZipFailure> fill(std::span<std::uint8_t> out) {
    Filled f;
    // An empty span returns at once with ended false, so a full buffer says nothing about whether
    // the stream goes on; ends_here settles that.
    while (f.bytes < out.size()) {
      if (zs_.avail_in == 0 && in_left_ > 0) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(in_left_, input_.size()));
        if (auto r = source_.read_at(in_pos_, std::span(input_).first(chunk)); !r) {
          return io_failure(r.error());
        }
        in_pos_ += chunk;
        in_left_ -= chunk;
        zs_.next_in = input_.data();
        zs_.avail_in = static_cast<uInt>(chunk);
      }
      zs_.next_out = out.data() + f.bytes;
      // zlib counts in uInt, so a larger span is filled over several rounds.
      zs_.avail_out = static_cast<uInt>(
          std::min<std::size_t>(out.size() - f.bytes, std::numeric_limits<uInt>::max()));
      const uInt before_out = zs_.avail_out;
      const uInt before_in = zs_.avail_in;
      // Z_FINISH: when the stream ends within this call, zlib keeps no copy of its window.
      const int ret = inflate(&zs_, Z_FINISH);
      f.bytes += before_out - zs_.avail_out;
      if (ret == Z_STREAM_END) {
        f.ended = true;
        return f;
      }
      // With Z_FINISH, Z_BUF_ERROR only says that input or output ran out before the end; the next
      // round supplies more.
      if (ret != Z_OK && ret != Z_BUF_ERROR) return data_failure("corrupt deflate stream");
      // Input was refilled above if any was left, so a call that moves neither side would repeat
      // forever.
      if (zs_.avail_out == before_out && zs_.avail_in == before_in) {
        // No progress: either the compressed data ran out or the stream is stuck.
        if (zs_.avail_in == 0 && in_left_ == 0) {
          return data_failure("unexpected end of deflate data");
        }
        return data_failure("corrupt deflate stream");
      }
    }
    return f;
  }

  // Whether the stream ends here, without writing anything anywhere: the probe byte is taken
  // only when the stream goes on.
  std::expected<bool, ZipFailure> ends_here(std::uint8_t& probe) {
    auto f = fill(std::span(&probe, 1));
    if (!f) return std::unexpected(f.error());
    // No byte without an error means the stream ended. If the last byte and the end come in one
    // call the answer is false, and the next call meets the ended stream again and reports it.
    return f->bytes == 0;
  }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t>& input_;
  std::uint64_t in_pos_;
  std::uint64_t in_left_;
  // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own
  // allocator.
  z_stream zs_{};
  bool started_ = false;
};

}  // namespace

// data_offset must come from open_entry for the same index, since the range is not checked again
// here.
std::expected<std::vector<std::uint8_t>, ZipFailure> ZipReader::read_entry(
    std::size_t index, std::uint64_t data_offset, std::size_t first_buffer, std::size_t limit) {
  const ZipEntryInfo& e = entries_[index];
  if (e.method == 0) {
    // Stored: the content is the compressed bytes, which open_entry found inside the archive,
    // so their size may size the buffer.
    if (e.compressed_size > limit) return too_large();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(e.compressed_size));
    if (auto r = source_->read_at(data_offset, out); !r) return io_failure(r.error());
    if (auto c = check_crc(e, crc_of(out)); !c) return std::unexpected(c.error());
    return out;
  }
  if (e.method != 8) return unsupported("compression method not supported");

  // A declared size above the limit is capped, not refused, because the content decides. With a
  // limit of 1000, an entry that declares 5000 but inflates to 800 bytes is returned.
  const auto declared =
      static_cast<std::size_t>(std::min<std::uint64_t>(e.uncompressed_size, limit));
  return read_deflate(e, data_offset, std::min(declared, first_buffer), declared, limit, true);
}

// Grows in at most two steps, from first_buffer to the declared size, and if the stream still goes
// on, measures it and starts over. With 4096 and 10000, the first fill gives 4096 bytes, the probe
// becomes byte 4096 (counting from 0), and the next fill has room for the other 5903.
std::expected<std::vector<std::uint8_t>, ZipFailure> ZipReader::read_deflate(
    const ZipEntryInfo& e, std::uint64_t data_offset, std::size_t first_buffer,
    std::size_t declared, std::size_t limit, bool may_count) {
  Inflater inflater(*source_, input_, data_offset, e.compressed_size);
  if (auto s = inflater.start(); !s) return std::unexpected(s.error());
  std::vector<std::uint8_t> out(first_buffer);
  std::size_t produced = 0;
  while (true) {
    auto f = inflater.fill(std::span(out).subspan(produced));
    if (!f) return std::unexpected(f.error());
    produced += f->bytes;
    if (f->ended) break;
    // The buffer is full; learn whether the stream ends here before making room.
    std::uint8_t probe = 0;
    auto end = inflater.ends_here(probe);
    if (!end) return std::unexpected(end.error());
    if (*end) break;
    if (out.size() < declared) {
      // Exactly the declared size: no growth steps, no waste for an honest entry.
      out.reserve(declared);
      out.resize(declared);
      // The probe byte has already left the stream and cannot be read again, so it is stored as
      // content.
      out[produced++] = probe;
      continue;
    }
    // The buffer is at the limit and the probe got one byte more, so the content is too large
    // without any counting.
    if (declared == limit) return too_large();
    // On the second pass the size was counted from the same data, so extra bytes mean the source
    // changed. This also keeps the recursion to a single level.
    if (!may_count) return data_failure("entry data changed while it was read");
    // The declared size lies: count the real size first, holding no more than it.
    out = {};
    auto size = count_deflate(e, data_offset, limit);
    if (!size) return std::unexpected(size.error());
    return read_deflate(e, data_offset, *size, *size, limit, false);
  }
  out.resize(produced);
  // A declared size far above the content leaves no more than half the buffer unused.
  if (out.capacity() / 2 > out.size()) out.shrink_to_fit();
  if (auto c = check_crc(e, crc_of(out)); !c) return std::unexpected(c.error());
  return out;
}

// Inflates the entry from its start into a scratch buffer that is overwritten each round, keeping
// only the length and a running checksum. A wrong checksum therefore fails before the full buffer
// is allocated.
std::expected<std::size_t, ZipFailure> ZipReader::count_deflate(const ZipEntryInfo& e,
                                                                std::uint64_t data_offset,
                                                                std::size_t limit) {
  Inflater inflater(*source_, input_, data_offset, e.compressed_size);
  if (auto s = inflater.start(); !s) return std::unexpected(s.error());
  std::vector<std::uint8_t> scratch(kCountChunk);
  std::size_t total = 0;
  std::uint32_t crc = 0;
  while (true) {
    auto f = inflater.fill(scratch);
    if (!f) return std::unexpected(f.error());
    crc = static_cast<std::uint32_t>(crc32_z(crc, scratch.data(), f->bytes));
    total += f->bytes;
    // Tested before the end of the stream is looked at, so the last chunk counts too, and an
    // oversized stream is abandoned early.
    if (total > limit) return too_large();
    if (f->ended) break;
  }
  if (auto c = check_crc(e, crc); !c) return std::unexpected(c.error());
  return total;
}

}  // namespace mirn::vfs::detail
