#include "zip_reader.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace mirn::vfs::detail {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kInputChunk = 256 * 1024;

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t u64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) |
         (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// True when [offset, offset + len) lies inside [0, size); no overflow.
bool fits(std::uint64_t offset, std::uint64_t len, std::uint64_t size) {
  return offset <= size && len <= size - offset;
}

std::unexpected<ZipFailure> invalid(const char* what) {
  return std::unexpected(ZipFailure{std::string("invalid Zip archive: ") + what, {}});
}
std::unexpected<ZipFailure> unsupported(const char* what) {
  return std::unexpected(ZipFailure{std::string("unsupported Zip archive: ") + what, {}});
}
std::unexpected<ZipFailure> io_failure(std::error_code code) {
  return std::unexpected(ZipFailure{code.message(), code});
}
std::unexpected<ZipFailure> data_failure(const char* what) {
  return std::unexpected(ZipFailure{what, std::make_error_code(std::errc::io_error)});
}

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
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
      }
      const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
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
    if (!fits(offset, out.size(), bytes_.size())) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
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

std::expected<EndRecord, ZipFailure> find_end_record(ByteSource& src) {
  const std::uint64_t size = src.size();
  if (size < kEndSize) return invalid("could not find central directory end");
  const std::size_t tail_len = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, kEndSize + kMaxComment + kZip64LocatorSize));
  std::vector<std::uint8_t> tail(tail_len);
  if (auto r = src.read_at(size - tail_len, tail); !r) return io_failure(r.error());

  std::optional<std::size_t> at;
  for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    if (u32(tail, i) == kEndSig && i + kEndSize + u16(tail, i + 20) <= tail_len) {
      at = i;
      break;
    }
  }
  if (!at) return invalid("could not find central directory end");
  const std::size_t e = *at;
  const std::uint64_t end_pos = size - tail_len + e;
  const std::uint16_t disk = u16(tail, e + 4);
  const std::uint16_t cd_disk = u16(tail, e + 6);
  EndRecord rec;
  const std::uint16_t on_disk = u16(tail, e + 8);
  rec.entries = u16(tail, e + 10);
  rec.cd_size = u32(tail, e + 12);
  rec.cd_offset = u32(tail, e + 16);
  rec.cd_limit = end_pos;
  if (disk != 0 || cd_disk != 0 || on_disk != rec.entries) {
    return unsupported("multi-disk archives are not supported");
  }

  if (end_pos >= kZip64LocatorSize) {
    std::array<std::uint8_t, kZip64LocatorSize> loc{};
    if (auto r = src.read_at(end_pos - kZip64LocatorSize, loc); !r) return io_failure(r.error());
    if (u32(loc, 0) == kZip64LocatorSig) {
      const std::uint32_t z_disk = u32(loc, 4);
      const std::uint64_t z_off = u64(loc, 8);
      const std::uint32_t disks = u32(loc, 16);
      if (z_disk != 0 || disks > 1) return unsupported("multi-disk archives are not supported");
      const std::uint64_t loc_pos = end_pos - kZip64LocatorSize;
      if (!fits(z_off, kZip64EndSize, loc_pos)) {
        return invalid("ZIP64 end of central directory lies outside the archive");
      }
      std::array<std::uint8_t, kZip64EndSize> z{};
      if (auto r = src.read_at(z_off, z); !r) return io_failure(r.error());
      if (u32(z, 0) != kZip64EndSig) return invalid("bad ZIP64 end of central directory");
      if (u32(z, 16) != 0 || u32(z, 20) != 0 || u64(z, 24) != u64(z, 32)) {
        return unsupported("multi-disk archives are not supported");
      }
      rec.entries = u64(z, 32);
      rec.cd_size = u64(z, 40);
      rec.cd_offset = u64(z, 48);
      rec.cd_limit = z_off;
    }
  }
  if (!fits(rec.cd_offset, rec.cd_size, rec.cd_limit)) {
    return invalid("central directory lies outside the archive");
  }
  if (rec.entries > rec.cd_size / kCentralSize) {
    return invalid("entry count does not fit the central directory");
  }
  return rec;
}

// Applies the ZIP64 extended information field of a central directory record.
bool apply_zip64_extra(std::span<const std::uint8_t> extra, ZipEntryInfo& info,
                       std::uint32_t& disk) {
  std::size_t p = 0;
  while (extra.size() - p >= 4) {
    const std::uint16_t id = u16(extra, p);
    const std::uint16_t len = u16(extra, p + 2);
    p += 4;
    if (len > extra.size() - p) return false;
    if (id == 0x0001) {
      const auto field = extra.subspan(p, len);
      std::size_t q = 0;
      auto take64 = [&](std::uint64_t& v) {
        if (v != 0xFFFFFFFFu) return true;
        if (field.size() - q < 8) return false;
        v = u64(field, q);
        q += 8;
        return true;
      };
      if (!take64(info.uncompressed_size) || !take64(info.compressed_size) ||
          !take64(info.local_header_offset)) {
        return false;
      }
      if (disk == 0xFFFFu) {
        if (field.size() - q < 4) return false;
        disk = u32(field, q);
      }
    }
    p += len;
  }
  return true;
}

}  // namespace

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

  ZipReader reader(std::move(source));
  reader.entries_.reserve(static_cast<std::size_t>(rec->entries));
  std::size_t p = 0;
  const std::span<const std::uint8_t> dir(cd);
  for (std::uint64_t i = 0; i < rec->entries; ++i) {
    if (dir.size() - p < kCentralSize || u32(dir, p) != kCentralSig) {
      return invalid("bad central directory record");
    }
    ZipEntryInfo info;
    info.flags = u16(dir, p + 8);
    info.method = u16(dir, p + 10);
    info.crc32 = u32(dir, p + 16);
    info.compressed_size = u32(dir, p + 20);
    info.uncompressed_size = u32(dir, p + 24);
    const std::size_t name_len = u16(dir, p + 28);
    const std::size_t extra_len = u16(dir, p + 30);
    const std::size_t comment_len = u16(dir, p + 32);
    std::uint32_t disk = u16(dir, p + 34);
    info.local_header_offset = u32(dir, p + 42);
    const std::size_t var_len = name_len + extra_len + comment_len;
    if (dir.size() - p - kCentralSize < var_len) return invalid("bad central directory record");
    const std::size_t name_at = p + kCentralSize;
    info.name.assign(reinterpret_cast<const char*>(dir.data() + name_at), name_len);
    if (!apply_zip64_extra(dir.subspan(name_at + name_len, extra_len), info, disk)) {
      return invalid("bad ZIP64 extra field");
    }
    if (disk != 0) return unsupported("multi-disk archives are not supported");
    if (!fits(info.local_header_offset, kLocalSize, size)) {
      return invalid("local file header lies outside the archive");
    }
    reader.entries_.push_back(std::move(info));
    p += kCentralSize + var_len;
  }
  return reader;
}

std::expected<std::uint64_t, ZipFailure> ZipReader::open_entry(std::size_t index) {
  const ZipEntryInfo& e = entries_[index];
  const std::uint64_t size = source_->size();
  if (!fits(e.local_header_offset, kLocalSize, size)) {
    return invalid("local file header lies outside the archive");
  }
  std::array<std::uint8_t, kLocalSize> h{};
  if (auto r = source_->read_at(e.local_header_offset, h); !r) return io_failure(r.error());
  if (u32(h, 0) != kLocalSig) return invalid("bad local file header");
  const std::uint64_t data = e.local_header_offset + kLocalSize + u16(h, 26) + u16(h, 28);
  if (!fits(data, e.compressed_size, size)) return invalid("entry data lies outside the archive");
  return data;
}

std::expected<std::vector<std::uint8_t>, ZipFailure> ZipReader::read_entry(
    std::size_t index, std::uint64_t data_offset, std::size_t initial_reserve, std::size_t cap) {
  const ZipEntryInfo& e = entries_[index];
  std::vector<std::uint8_t> out;
  out.reserve(std::min(initial_reserve, cap));
  bool complete = false;

  if (e.method == 0) {
    const std::uint64_t want = std::min<std::uint64_t>(e.compressed_size, cap);
    std::uint64_t done = 0;
    while (done < want) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(
          want - done, std::max<std::size_t>(out.capacity() - done, kInputChunk)));
      out.resize(static_cast<std::size_t>(done) + chunk);
      auto r = source_->read_at(data_offset + done,
                                std::span(out).subspan(static_cast<std::size_t>(done), chunk));
      if (!r) return io_failure(r.error());
      done += chunk;
    }
    complete = want == e.compressed_size;
  } else if (e.method == 8) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return data_failure("cannot start inflate");
    struct Ender {
      z_stream* s;
      ~Ender() { inflateEnd(s); }
    } ender{&zs};
    std::vector<std::uint8_t> in(
        static_cast<std::size_t>(std::min<std::uint64_t>(e.compressed_size, kInputChunk)));
    std::uint64_t in_left = e.compressed_size;
    std::uint64_t in_pos = data_offset;
    std::size_t produced = 0;
    out.resize(out.capacity());
    while (true) {
      if (zs.avail_in == 0 && in_left > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(in_left, in.size()));
        if (auto r = source_->read_at(in_pos, std::span(in).first(chunk)); !r) {
          return io_failure(r.error());
        }
        in_pos += chunk;
        in_left -= chunk;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(chunk);
      }
      const bool full = produced == out.size();
      if (full && produced >= cap) break;  // the cap is reached: stop without a CRC check
      std::uint8_t spare = 0;
      if (full) {
        // Out of room: learn whether the stream ends here before growing the buffer.
        zs.next_out = &spare;
        zs.avail_out = 1;
      } else {
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(
            std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
      }
      const uInt before_out = zs.avail_out;
      const uInt before_in = zs.avail_in;
      const int ret = inflate(&zs, Z_NO_FLUSH);
      const std::size_t got = before_out - zs.avail_out;
      if (full && got == 1) {
        out.resize(std::min(cap, std::max<std::size_t>(out.size() * 2, 64 * 1024)));
        out[produced] = spare;
      }
      produced += got;
      if (ret == Z_STREAM_END) {
        complete = true;
        break;
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) return data_failure("corrupt deflate stream");
      if (got == 0 && zs.avail_in == before_in) {
        // No progress: either the compressed data ran out or the stream is stuck.
        if (zs.avail_in == 0 && in_left == 0) return data_failure("unexpected end of deflate data");
        return data_failure("corrupt deflate stream");
      }
    }
    out.resize(produced);
  } else {
    return unsupported("compression method not supported");
  }

  if (complete && crc32_z(0, out.data(), out.size()) != e.crc32) {
    return data_failure("invalid checksum");
  }
  return out;
}

}  // namespace mirn::vfs::detail
