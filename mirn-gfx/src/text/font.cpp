// Font parsing: our own table checks (they give the reasons callers show), then FreeType.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "font_face.hpp"
#include "font_internal.hpp"
#include "mirn/base/bytes.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/gfx/text/font.hpp"

namespace mirn::gfx {

namespace {

// Packs a four-character table tag into the number a big-endian read of the same bytes gives, so
// "ttcf" becomes 0x74746366. The array of 5 counts the terminating NUL, so a literal of any other
// length does not compile.
constexpr std::uint32_t tag(const char (&s)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8 | static_cast<std::uint8_t>(s[3]);
}

// Big-endian reads of a face's bytes, in memory or in a file: `has` tells whether a range lies
// within the bytes, `fetch` gives a checked range (nothing when a file no longer holds it), valid
// until the next fetch.
struct MemoryReader {
  std::span<const std::uint8_t> b;
  bool has(std::uint64_t off, std::uint64_t len) const {
    // Subtracting from the size instead of adding off and len keeps huge values from wrapping.
    // With 100 bytes, off 90 and len 20 compare 20 against 10 and fail.
    return off <= b.size() && len <= b.size() - off;
  }
  // Does no bounds check of its own, so each call must follow a has() that accepted the same
  // range.
  std::optional<std::span<const std::uint8_t>> fetch(std::uint64_t off, std::uint64_t len) {
    return b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
  }
};

struct FileReader {
  const detail::FontFile& file;
  // Shared by all fetches: the next one resizes and overwrites it, so a span from an earlier fetch
  // must not be used after that.
  std::vector<std::uint8_t> buffer;
  bool has(std::uint64_t off, std::uint64_t len) const {
    return off <= file.size() && len <= file.size() - off;
  }
  std::optional<std::span<const std::uint8_t>> fetch(std::uint64_t off, std::uint64_t len) {
    buffer.resize(static_cast<std::size_t>(len));
    if (!file.read(off, buffer)) return std::nullopt;
    return std::span<const std::uint8_t>(buffer);
  }
};

// Reasons are views of string literals, so they can be returned and kept without an owner.
constexpr std::string_view kMalformed = "malformed font";
constexpr std::string_view kUnknownMagic = "unknown magic";
constexpr std::string_view kIndex = "face index is out of bounds";
constexpr std::string_view kHead = "the head table is missing or malformed";
constexpr std::string_view kHhea = "the hhea table is missing or malformed";
constexpr std::string_view kMaxp = "the maxp table is missing or malformed";

}  // namespace

namespace detail {

bool is_font_magic(std::uint32_t magic) {
  return magic == 0x00010000u || magic == tag("OTTO") || magic == tag("true") ||
         magic == tag("ttcf") || magic == tag("typ1");
}

namespace {

// The table checks over either reader. Only the header, the table directory and the three
// tables read are fetched.
template <typename Reader>
std::optional<std::string_view> check_face_in(Reader& r, std::uint32_t index, FaceInfo& info) {
  using base::load_be16;
  using base::load_be32;
  if (!r.has(0, 4)) return kMalformed;
  // Takes 12 bytes when they are there, so that a collection's face count at offset 8 comes with
  // the magic. A file of 4 to 11 bytes still has its magic judged: an unknown one is reported as
  // such, a known one fails the 12-byte test further down.
  auto head = r.fetch(0, r.has(0, 12) ? 12 : 4);
  if (!head) return kMalformed;
  const std::uint32_t magic = load_be32(head->data());
  std::uint64_t sfnt = 0;
  if (magic == tag("ttcf")) {
    if (!r.has(0, 12)) return kMalformed;
    if (index >= load_be32(head->data() + 8)) return kIndex;
    // The offsets of the faces, 4 bytes each, follow the 12-byte collection header, so face 2 has
    // its offset at byte 20. The face count was read before this fetch because the fetch may
    // overwrite what `head` points to.
    const std::uint64_t pos = 12 + std::uint64_t{index} * 4;
    if (!r.has(pos, 4)) return kMalformed;
    auto at = r.fetch(pos, 4);
    if (!at) return kMalformed;
    sfnt = load_be32(at->data());
  } else if (is_font_magic(magic)) {
    // A file that is not a collection holds a single face, number 0.
    if (index != 0) return kIndex;
  } else {
    return kUnknownMagic;
  }
  if (!r.has(sfnt, 12)) return kMalformed;
  auto offsets = r.fetch(sfnt, 12);
  if (!offsets) return kMalformed;
  // The table count is a 16-bit number, so the directory of 16-byte records is at most 65535 * 16
  // = 1048560 bytes, which bounds what the fetch below may allocate.
  const std::uint64_t tables = load_be16(offsets->data() + 4);
  if (!r.has(sfnt + 12, tables * 16)) return kMalformed;
  auto dir = r.fetch(sfnt + 12, tables * 16);
  if (!dir) return kMalformed;
  const std::vector<std::uint8_t> records(dir->begin(), dir->end());  // outlives later fetches
  // The first `min_len` bytes of the first table tagged `want` that lies within the bytes.
  auto find = [&](std::uint32_t want, std::uint64_t min_len,
                  std::uint64_t& len) -> std::optional<std::span<const std::uint8_t>> {
    for (std::uint64_t i = 0; i < tables; ++i) {
      const std::uint8_t* rec = records.data() + i * 16;
      if (load_be32(rec) != want) continue;
      // A record holds its tag at 0, the table's offset at 8 and its length at 12. Offsets count
      // from the start of the file, not from `sfnt`, in a collection too.
      const std::uint64_t off = load_be32(rec + 8);
      len = load_be32(rec + 12);
      // The first record with the wanted tag settles the search: if its table is too short or out
      // of bounds, a later record with the same tag is not tried. `len` receives the table's full
      // length although only `min_len` bytes are fetched.
      if (len < min_len || !r.has(off, len)) return std::nullopt;
      return r.fetch(off, min_len);
    }
    return std::nullopt;
  };
  std::uint64_t len = 0;
  auto t = find(tag("head"), 54, len);
  if (!t) return kHead;
  // A units-per-em value outside 16..16384 does not fail the face; it only leaves the field empty.
  // So 2048 is kept, while 8 gives nullopt.
  const std::uint16_t upem = load_be16(t->data() + 18);
  info.units_per_em =
      (upem >= 16 && upem <= 16384) ? std::optional<std::uint16_t>(upem) : std::nullopt;
  t = find(tag("hhea"), 36, len);
  if (!t) return kHhea;
  // These metrics are signed: the stored 0xFF38 reads as -200.
  info.ascender = static_cast<std::int16_t>(load_be16(t->data() + 4));
  info.descender = static_cast<std::int16_t>(load_be16(t->data() + 6));
  info.line_gap = static_cast<std::int16_t>(load_be16(t->data() + 8));
  t = find(tag("maxp"), 6, len);
  if (!t) return kMaxp;
  const std::uint32_t version = load_be32(t->data());
  // Version 0.5 needs just the 6 bytes already required, version 1.0 the full 32, so a 1.0 table
  // of 20 bytes is refused.
  if (!(version == 0x00005000u || (version == 0x00010000u && len >= 32))) return kMaxp;
  info.glyph_count = load_be16(t->data() + 4);
  // A face that passes has at least one glyph.
  if (info.glyph_count == 0) return kMaxp;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> check_face(std::span<const std::uint8_t> bytes, std::uint32_t index,
                                           FaceInfo& info) {
  MemoryReader r{bytes};
  return check_face_in(r, index, info);
}

std::optional<std::string_view> check_face(const FontFile& file, std::uint32_t index,
                                           FaceInfo& info) {
  FileReader r{file, {}};
  return check_face_in(r, index, info);
}

}  // namespace detail

struct Font::Impl {
  detail::FaceInfo info;  // from our own table checks
  // Set before a Font is built from this, so the queries below use it without a null test.
  std::shared_ptr<detail::FontFace> face;
};

namespace {

GfxError font_error(std::string text) { return GfxError::font_load(std::move(text)); }

}  // namespace

namespace detail {

std::optional<std::string_view> probe_face(std::span<const std::uint8_t> bytes,
                                           std::uint32_t index) {
  FaceInfo info;
  // Our own checks go first because they name the table at fault, whereas a refusal by FreeType is
  // reported only as malformed.
  if (auto why = check_face(bytes, index, info)) return why;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return kMalformed;
  FT_Face face = nullptr;
  const bool opened = FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()),
                                         static_cast<FT_Long>(index), &face) == 0;
  // The face must go before its library, as closing the library also frees the faces still open in
  // it.
  if (opened) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  if (!opened) return kMalformed;
  return std::nullopt;
}

}  // namespace detail

// Runs the table checks alone, without opening the face in FreeType; nullopt means that they
// passed.
std::optional<std::string_view> check_font_face(std::span<const std::uint8_t> bytes,
                                                std::uint32_t index) {
  detail::FaceInfo info;
  return detail::check_face(bytes, index, info);
}

GfxResult<FontRef> parse_font_face(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // The view stays valid when `owner` is moved below: moving the pointer leaves the vector where
  // it is.
  const std::span<const std::uint8_t> view(*owner);
  return detail::parse_font_bytes(std::move(owner), view);
}

GfxResult<FontRef> detail::parse_font_bytes(std::shared_ptr<const void> owner,
                                            std::span<const std::uint8_t> bytes) {
  const bool collection = bytes.size() >= 4 && std::memcmp(bytes.data(), "ttcf", 4) == 0;
  std::uint32_t index = 0;
  if (collection) {
    // Picks the first of faces 0..7 that both our checks and FreeType accept: if 0 and 1 fail and
    // 2 opens, the index is 2. When none does, the index stays 0 and that face is tried below.
    for (std::uint32_t i = 0; i < 8; ++i) {
      if (!detail::probe_face(bytes, i)) {
        index = i;
        break;
      }
    }
  }
  const char* fail = collection ? "invalid TrueType collection" : "invalid TrueType/OpenType font";
  auto impl = std::make_unique<Font::Impl>();
  // A value here is the reason for a failure, so the test is true when the check fails. The reason
  // gives way to the general message.
  if (detail::check_face(bytes, index, impl->info)) return std::unexpected(font_error(fail));
  impl->face = detail::FontFace::open(std::move(owner), bytes, index);
  if (!impl->face) return std::unexpected(font_error(fail));
  return std::make_shared<const Font>(std::move(impl));
}

GfxResult<FontRef> detail::parse_font_file(std::shared_ptr<const FontFile> file,
                                           const std::atomic<bool>* give_way) {
  std::uint8_t magic[4];
  // A failed read counts as not being a collection, which leaves only face 0 to try.
  const bool collection = file->read(0, magic) && std::memcmp(magic, "ttcf", 4) == 0;
  const char* fail = collection ? "invalid TrueType collection" : "invalid TrueType/OpenType font";
  // The face parse_font_bytes would pick: the first of a collection's faces 0..7 that opens.
  auto impl = std::make_unique<Font::Impl>();
  for (std::uint32_t i = 0; i < (collection ? 8u : 1u) && !impl->face; ++i) {
    // A failed check may leave `info` partly filled. That does no harm, since a check that passes
    // writes every field again, so `info` matches the face that is then opened.
    if (detail::check_face(*file, i, impl->info)) continue;
    // `file` is copied, not moved, because a later index may still need it.
    impl->face = detail::FontFace::open(file, i, give_way);
  }
  if (!impl->face) return std::unexpected(font_error(fail));
  return std::make_shared<const Font>(std::move(impl));
}

std::uint64_t detail::font_held_bytes(const Font& font) { return font.impl_->face->held_bytes(); }

// ---- Font queries ----

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can delete Impl only where that type is complete.
Font::~Font() = default;

std::span<const std::uint8_t> Font::bytes() const { return impl_->face->bytes(); }
std::uint32_t Font::face_index() const { return impl_->face->index(); }
std::optional<std::uint16_t> Font::units_per_em() const { return impl_->info.units_per_em; }
std::int16_t Font::ascender() const { return impl_->info.ascender; }
std::int16_t Font::descender() const { return impl_->info.descender; }
std::int16_t Font::line_gap() const { return impl_->info.line_gap; }
std::uint32_t Font::glyph_count() const { return impl_->info.glyph_count; }

std::optional<std::uint32_t> Font::glyph_index(char32_t c) const {
  const std::uint32_t g = impl_->face->char_index(c);
  // Glyph 0 is the font's missing-glyph shape, so it counts as no glyph for the character.
  if (g == 0) return std::nullopt;
  return g;
}

std::optional<std::uint32_t> Font::glyph_advance(std::uint32_t glyph) const {
  // Glyph numbers run from 0 to the maxp count minus one; anything beyond gets no answer.
  if (glyph >= glyph_count()) return std::nullopt;
  const auto adv = impl_->face->advance(glyph);
  if (!adv) return std::nullopt;
  // The result is unsigned, so a negative advance becomes 0 instead of wrapping to a huge width.
  if (*adv < 0) return 0;
  return static_cast<std::uint32_t>(*adv);
}

std::optional<GlyphOutline> Font::glyph_outline(std::uint32_t glyph) const {
  if (glyph >= glyph_count()) return std::nullopt;
  GlyphOutline out;
  detail::OutlineBox box;
  if (!impl_->face->outline(glyph, out.segments, box)) return std::nullopt;
  out.box = {base::clamp_i32(box.x_min), base::clamp_i32(box.y_min), base::clamp_i32(box.x_max),
             base::clamp_i32(box.y_max)};
  return out;
}

// ---- The font-file check ----

namespace {

GfxError io_error(int err) {
  return GfxError::io(std::error_code(err, std::system_category()).message());
}

GfxError nul_error() { return GfxError::io("invalid input: path contains a NUL byte"); }

// Closes the descriptor on every path.
struct Fd {
  // Negative when open failed, and then nothing is closed. Keep one Fd per descriptor, as a copy
  // would close it a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `want` bytes at the current position, retrying interrupted reads; the count read.
GfxResult<std::size_t> read_some(int fd, std::uint8_t* out, std::size_t want) {
  // Reads may return less than asked, so this loops until `want` bytes are in. A smaller count
  // therefore means the end of the file, and a failure discards the count.
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, out + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

namespace detail {

GfxResult<FileBytes> read_whole_file(const std::string& path, std::uint64_t limit) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(io_error(errno));
  struct stat st{};
  // Asks the open descriptor, not the path, so the size belongs to the file being read even if the
  // path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(io_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  // Tested before the allocation, so the file's claimed size cannot ask for more than `limit`
  // bytes.
  if (size > limit) {
    return std::unexpected(
        font_error(fmt::format("font file too large ({} bytes): {}", size, path)));
  }
  FileBytes out;
  out.data = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
  auto got = read_some(f.fd, out.data.get(), static_cast<std::size_t>(size));
  if (!got) return std::unexpected(got.error());
  // A file that shrank since its status was read gives a smaller size than was allocated; only the
  // first `size` bytes are filled.
  out.size = *got;
  // A file that grew since its status was read: take what is there, within the limit.
  std::uint8_t chunk[4096];
  // Ends at the first empty read, so an unchanged file costs one extra read. A file whose status
  // reports 0 bytes, as in /proc, is read entirely here.
  for (;;) {
    auto more = read_some(f.fd, chunk, sizeof chunk);
    if (!more) return std::unexpected(more.error());
    if (*more == 0) break;
    // Checked before growing: with a limit of 10000, 8192 bytes held and 4096 more read make
    // 12288, and the file is refused.
    if (out.size + *more > limit) {
      return std::unexpected(
          font_error(fmt::format("font file too large ({} bytes): {}", out.size + *more, path)));
    }
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(out.size + *more);
    if (out.size > 0) std::memcpy(grown.get(), out.data.get(), out.size);
    std::memcpy(grown.get() + out.size, chunk, *more);
    out.data = std::move(grown);
    out.size += *more;
  }
  return out;
}

}  // namespace detail

GfxResult<void> read_font_file(std::string_view path_view) {
  // c_str() would end the path at the NUL, so a different file would be opened.
  if (path_view.find('\0') != std::string_view::npos) return std::unexpected(nul_error());
  const std::string path(path_view);
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(io_error(errno));
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(io_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (size < 12) {
    return std::unexpected(
        font_error(fmt::format("font file too small ({} bytes): {}", size, path)));
  }
  std::uint8_t header[12];
  auto got = read_some(f.fd, header, sizeof header);
  if (!got) return std::unexpected(got.error());
  // The status promised at least 12 bytes, so a short read means that the file shrank in between.
  if (*got < sizeof header) {
    return std::unexpected(GfxError::io("failed to fill whole buffer"));
  }
  const std::uint32_t magic = base::load_be32(header);
  if (!detail::is_font_magic(magic)) {
    return std::unexpected(font_error(fmt::format("unrecognized SFNT/TTC font header: {}", path)));
  }
  // Large files (CJK fonts) are judged by the header alone.
  if (size >= 0x10000) return {};
  // Starts from the header already read, as the descriptor now stands at byte 12. A file of 30000
  // bytes has 29988 more read and the buffer cut back to 30000; one that has grown is judged by
  // its first 65536 bytes.
  std::vector<std::uint8_t> bytes(header, header + sizeof header);
  bytes.resize(0x10000);
  auto more = read_some(f.fd, bytes.data() + sizeof header, bytes.size() - sizeof header);
  if (!more) return std::unexpected(more.error());
  bytes.resize(sizeof header + *more);
  // Only face 0 is probed, for a collection too.
  if (auto why = detail::probe_face(bytes, 0)) {
    return std::unexpected(font_error(fmt::format("invalid font {}: {}", path, *why)));
  }
  return {};
}

}  // namespace mirn::gfx
