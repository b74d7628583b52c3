#include "font_face.hpp"

#include <sys/mman.h>

#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "mirn/base/bytes.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/step_gate.hpp"
#include "outline_raster.hpp"

// Sanitized builds check for leaks, looking through the heap for pointers to each block.
#if defined(__SANITIZE_ADDRESS__)
#define MIRN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRN_LEAK_CHECKED 1
#endif
#endif
#ifdef MIRN_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace mirn::gfx::detail {

namespace {

constexpr FT_Int32 kUnscaled = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

using base::clamp_i32;

std::int32_t coord(FT_Pos v) { return clamp_i32(std::int64_t{v}); }

int on_move(const FT_Vector* to, void* user) {
  auto* segs = static_cast<std::vector<OutlineSegment>*>(user);
  if (!segs->empty()) segs->push_back({OutlineVerb::Close});
  segs->push_back({OutlineVerb::MoveTo, 0, 0, 0, 0, coord(to->x), coord(to->y)});
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  static_cast<std::vector<OutlineSegment>*>(user)->push_back(
      {OutlineVerb::LineTo, 0, 0, 0, 0, coord(to->x), coord(to->y)});
  return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<std::vector<OutlineSegment>*>(user)->push_back(
      {OutlineVerb::QuadTo, coord(c->x), coord(c->y), 0, 0, coord(to->x), coord(to->y)});
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<std::vector<OutlineSegment>*>(user)->push_back(
      {OutlineVerb::CubicTo, coord(c1->x), coord(c1->y), coord(c2->x), coord(c2->y), coord(to->x),
       coord(to->y)});
  return 0;
}

// Loads the glyph's outline unscaled into `out` and its control box (the box the glyf header
// records); false and `out` empty when there is none. Caller holds the face's lock.
bool load_outline(FT_Face face, std::uint32_t glyph, std::vector<OutlineSegment>& out,
                  OutlineBox& box) {
  out.clear();
  if (!face || FT_Load_Glyph(face, glyph, kUnscaled) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) {
    return false;
  }
  if (!decompose_outline(&face->glyph->outline, out)) {
    out.clear();
    return false;
  }
  FT_BBox b{};
  FT_Outline_Get_CBox(&face->glyph->outline, &b);
  box = {b.xMin, b.yMin, b.xMax, b.yMax};
  return true;
}

// Looks `c` up in the face's Unicode character maps, in the map's order: platform 0, platform
// 3 encoding 1, and platform 3 encoding 10 in formats 12 and 13. Glyph 0 never counts. Caller
// holds the face's lock; the selected map is restored.
bool face_covers(FT_Face face, char32_t c) {
  if (!face || face->num_charmaps == 0) return false;
  FT_CharMap saved = face->charmap;
  bool found = false;
  for (FT_Int i = 0; i < face->num_charmaps && !found; ++i) {
    FT_CharMap cm = face->charmaps[i];
    const FT_Long format = FT_Get_CMap_Format(cm);
    if (format == 14) continue;  // variation sequences map no characters by themselves
    const bool usable =
        cm->platform_id == 0 || (cm->platform_id == 3 && cm->encoding_id == 1) ||
        (cm->platform_id == 3 && cm->encoding_id == 10 && (format == 12 || format == 13));
    if (!usable || FT_Set_Charmap(face, cm) != 0) continue;
    found = FT_Get_Char_Index(face, c) != 0;
  }
  if (saved) FT_Set_Charmap(face, saved);
  return found;
}

std::int64_t floor_px(float v) { return clamp_i32(std::floor(v)); }
std::int64_t ceil_px(float v) { return clamp_i32(std::ceil(v)); }

// The kept glyphs of one face are bounded in count and bytes.
constexpr std::size_t kMaxKeptGlyphs = 4096;
constexpr std::size_t kMaxKeptBytes = 8u << 20;

std::size_t kept_bytes(const GlyphCoverage& g) {
  return g.coverage.size() + g.segments.size() * sizeof(OutlineSegment) + 64;
}

// FreeType's allocator, counting what it holds in the FtHeap its `user` points to. Each block
// carries its size in front, one maximal alignment wide so the block stays aligned. Large
// blocks (the tables and subroutines FreeType copies out of a file it reads on demand) are
// mapped with their pages filled at once: faulting fresh pages in one by one costs more than
// reading the bytes into them. While a face read from its file opens, blocks from kRunBlock up
// are cut from the heap's runs instead.
constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::size_t kMappedBlock = 64u << 10;
constexpr std::size_t kRunBlock = 16u << 10;
constexpr std::size_t kHugePage = 2u << 20;

FtHeap& heap(FT_Memory memory) { return *static_cast<FtHeap*>(memory->user); }

// FreeType's blocks in a run point to its other blocks: the leak checker is told to look through
// runs as it does through the heap.
void watch_run(const unsigned char* base, std::size_t size) {
#ifdef MIRN_LEAK_CHECKED
  __lsan_register_root_region(base, size);
#else
  (void)base, (void)size;
#endif
}
void unmap_run(unsigned char* base, std::size_t size) {
#ifdef MIRN_LEAK_CHECKED
  __lsan_unregister_root_region(base, size);
#endif
  ::munmap(base, size);
}

// `size` bytes (a multiple of kHugePage) aligned to kHugePage, backed by huge pages where the
// system gives them, filled; nullptr when they cannot be mapped.
unsigned char* map_run(std::size_t size) {
  void* raw =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* r = static_cast<unsigned char*>(raw);
  const std::size_t head =
      (kHugePage - reinterpret_cast<std::uintptr_t>(r) % kHugePage) % kHugePage;
  if (head != 0) ::munmap(r, head);
  ::munmap(r + head + size, kHugePage - head);
  unsigned char* base = r + head;
  (void)::madvise(base, size, MADV_HUGEPAGE);  // best effort, as is the filling
#ifdef MADV_POPULATE_WRITE
  (void)::madvise(base, size, MADV_POPULATE_WRITE);
#endif
  watch_run(base, size);
  return base;
}

// `need` bytes from the heap's last run, or from a new one; nullptr when none can be mapped.
unsigned char* take_from_runs(FtHeap& h, std::size_t need) {
  need = (need + 63) & ~std::size_t{63};  // the next block stays aligned
  if (h.runs.empty() || h.runs.back().size - h.runs.back().used < need) {
    const std::size_t size = (need + kHugePage - 1) / kHugePage * kHugePage;
    unsigned char* base = map_run(size);
    if (!base) return nullptr;
    try {
      h.runs.push_back({base, size, 0, 0});
    } catch (const std::bad_alloc&) {
      unmap_run(base, size);
      return nullptr;
    }
  }
  FtHeap::Run& run = h.runs.back();
  unsigned char* p = run.base + run.used;
  run.used += need;
  ++run.live;
  return p;
}

// The run holding `p`, or nothing when `p` was not cut from one.
FtHeap::Run* run_of(FtHeap& h, const unsigned char* p) {
  for (FtHeap::Run& run : h.runs) {
    if (p >= run.base && p < run.base + run.size) return &run;
  }
  return nullptr;
}

void* ft_alloc(FT_Memory memory, long size) {
  if (size <= 0) return nullptr;
  const auto n = static_cast<std::size_t>(size);
  FtHeap& h = heap(memory);
  unsigned char* p = nullptr;
  if (h.opening && n >= kRunBlock && n <= std::numeric_limits<std::size_t>::max() / 2) {
    p = take_from_runs(h, kHeader + n);
  }
  if (p == nullptr && n >= kMappedBlock) {
    void* m = ::mmap(nullptr, kHeader + n, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    p = static_cast<unsigned char*>(m);
  } else if (p == nullptr) {
    p = static_cast<unsigned char*>(std::malloc(kHeader + n));
    if (!p) return nullptr;
  }
  std::memcpy(p, &n, sizeof n);
  h.bytes.fetch_add(n, std::memory_order_relaxed);
  return p + kHeader;
}

std::size_t block_size(void* block) {
  std::size_t n = 0;
  std::memcpy(&n, static_cast<unsigned char*>(block) - kHeader, sizeof n);
  return n;
}

void ft_free(FT_Memory memory, void* block) {
  if (!block) return;
  FtHeap& h = heap(memory);
  auto* p = static_cast<unsigned char*>(block) - kHeader;
  const std::size_t n = block_size(block);
  h.bytes.fetch_sub(n, std::memory_order_relaxed);
  if (n >= kRunBlock) {
    if (FtHeap::Run* run = run_of(h, p)) {
      if (--run->live == 0) {
        unmap_run(run->base, run->size);
        h.runs.erase(h.runs.begin() + (run - h.runs.data()));
      }
      return;
    }
  }
  if (n >= kMappedBlock) {
    ::munmap(p, kHeader + n);
  } else {
    std::free(p);
  }
}

void* ft_realloc(FT_Memory memory, long, long new_size, void* block) {
  if (!block) return ft_alloc(memory, new_size);
  if (new_size <= 0) {
    ft_free(memory, block);
    return nullptr;
  }
  FtHeap& h = heap(memory);
  const std::size_t old = block_size(block);
  const auto n = static_cast<std::size_t>(new_size);
  const bool in_run =
      old >= kRunBlock && run_of(h, static_cast<unsigned char*>(block) - kHeader) != nullptr;
  if (in_run || old >= kMappedBlock || n >= kMappedBlock) {
    void* q = ft_alloc(memory, new_size);
    if (!q) return nullptr;  // FreeType keeps the old block
    std::memcpy(q, block, std::min(old, n));
    ft_free(memory, block);
    return q;
  }
  auto* q = static_cast<unsigned char*>(
      std::realloc(static_cast<unsigned char*>(block) - kHeader, kHeader + n));
  if (!q) return nullptr;  // FreeType keeps the old block
  std::memcpy(q, &n, sizeof n);
  h.bytes.fetch_add(n, std::memory_order_relaxed);
  h.bytes.fetch_sub(old, std::memory_order_relaxed);
  return q + kHeader;
}

// Reads the table directory of face `index` of `file`; nothing when it is not all there.
std::optional<std::vector<std::uint8_t>> read_directory(const FontFile& file, std::uint32_t index,
                                                        std::uint64_t& at) {
  std::uint8_t head[12];
  if (!file.read(0, head)) return std::nullopt;
  at = 0;
  if (std::memcmp(head, "ttcf", 4) == 0) {
    if (index >= base::load_be32(head + 8)) return std::nullopt;
    std::uint8_t pos[4];
    if (!file.read(12 + std::uint64_t{index} * 4, pos)) return std::nullopt;
    at = base::load_be32(pos);
    if (!file.read(at, head)) return std::nullopt;
  } else if (index != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> records(std::size_t{base::load_be16(head + 4)} * 16);
  if (!file.read(at + 12, records)) return std::nullopt;
  return records;
}

}  // namespace

bool decompose_outline(const FT_Outline* outline, std::vector<OutlineSegment>& out) {
  const FT_Outline_Funcs funcs{on_move, on_line, on_conic, on_cubic, 0, 0};
  if (FT_Outline_Decompose(const_cast<FT_Outline*>(outline), &funcs, &out) != 0 || out.empty()) {
    return false;
  }
  out.push_back({OutlineVerb::Close});
  return true;
}

FontFace::FontFace(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                   std::uint32_t index)
    : owner_(std::move(owner)), bytes_(bytes), index_(index) {}

FtHeap::~FtHeap() {
  for (const Run& run : runs) unmap_run(run.base, run.size);  // blocks FreeType never freed
}

FontFace::~FontFace() {
  if (hb_font_) hb_font_destroy(hb_font_);
  for (const auto& [tag, blob] : tables_) hb_blob_destroy(blob);
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_Library(library_);
  delete[] answers_.load(std::memory_order_relaxed);
}

bool FontFace::init_library() {
  // What FT_Init_FreeType does, over a counting allocator.
  memory_.user = &ft_heap_;
  memory_.alloc = ft_alloc;
  memory_.free = ft_free;
  memory_.realloc = ft_realloc;
  if (FT_New_Library(&memory_, &library_) != 0) {
    library_ = nullptr;
    return false;
  }
  FT_Add_Default_Modules(library_);
  FT_Set_Default_Properties(library_);
  return true;
}

std::uint64_t FontFace::held_bytes() const {
  return ft_heap_.bytes.load(std::memory_order_relaxed) +
         table_bytes_.load(std::memory_order_relaxed) + directory_.size() * sizeof(TableRecord) +
         bytes_.size();
}

std::shared_ptr<FontFace> FontFace::open(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                         std::uint32_t index) {
  if (!bytes) return nullptr;
  const std::span<const std::uint8_t> view(*bytes);
  return open(std::shared_ptr<const void>(std::move(bytes)), view, index);
}

std::shared_ptr<FontFace> FontFace::open(std::shared_ptr<const void> owner,
                                         std::span<const std::uint8_t> bytes, std::uint32_t index) {
  if (!owner) return nullptr;
  std::shared_ptr<FontFace> f(new FontFace(std::move(owner), bytes, index));
  if (!f->init_library()) return nullptr;
  const auto b = f->bytes_;
  if (index > static_cast<std::uint32_t>(std::numeric_limits<FT_Long>::max()) ||
      FT_New_Memory_Face(f->library_, b.data(), static_cast<FT_Long>(b.size()),
                         static_cast<FT_Long>(index), &f->face_) != 0) {
    f->face_ = nullptr;
    return nullptr;
  }
  return f;
}

std::shared_ptr<FontFace> FontFace::open(std::shared_ptr<const FontFile> file, std::uint32_t index,
                                         const std::atomic<bool>* give_way) {
  if (!file || index > static_cast<std::uint32_t>(std::numeric_limits<FT_Long>::max()) ||
      file->size() > std::numeric_limits<unsigned long>::max()) {
    return nullptr;
  }
  std::uint64_t at = 0;
  const auto records = read_directory(*file, index, at);
  if (!records) return nullptr;
  std::shared_ptr<FontFace> f(new FontFace(nullptr, {}, index));
  for (std::size_t i = 0; i + 16 <= records->size(); i += 16) {
    const std::uint8_t* r = records->data() + i;
    f->directory_.push_back({base::load_be32(r), base::load_be32(r + 8), base::load_be32(r + 12)});
  }
  f->file_ = std::move(file);
  if (!f->init_library()) return nullptr;
  f->stream_.size = static_cast<unsigned long>(f->file_->size());
  f->stream_.descriptor.pointer = f.get();
  f->stream_.read = stream_read;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &f->stream_;
  f->ft_heap_.opening = true;
  f->give_way_ = give_way;
  const FT_Error error = FT_Open_Face(f->library_, &args, static_cast<FT_Long>(index), &f->face_);
  f->give_way_ = nullptr;
  f->ft_heap_.opening = false;
  if (error != 0) {
    f->face_ = nullptr;
    return nullptr;
  }
  // A refused read may have left FreeType without a table it can do without: such a face is
  // not the file's, and is dropped with the face holding it.
  if (give_way && give_way->load(std::memory_order_relaxed)) return nullptr;
  return f;
}

// A count of 0 asks whether `offset` can be sought to; a read that comes up short is an error to
// FreeType, which then fails the glyph or table at hand, or the open.
unsigned long FontFace::stream_read(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                                    unsigned long count) {
  if (count == 0) return offset <= stream->size ? 0 : 1;
  const auto* face = static_cast<const FontFace*>(stream->descriptor.pointer);
  // While the face opens nobody else has it and the registry's lock is not held (later reads
  // run under the face's lock, which a step may want): a safe point for a background read.
  if (face->ft_heap_.opening) base::pause_for_step();
  if (face->give_way_ && face->give_way_->load(std::memory_order_relaxed)) return 0;
  return face->file_->read_some(offset, {buffer, static_cast<std::size_t>(count)});
}

hb_blob_t* FontFace::reference_table(hb_face_t*, hb_tag_t tag, void* user) {
  return static_cast<const FontFace*>(user)->file_table(tag);
}

hb_blob_t* FontFace::file_table(hb_tag_t tag) const {
  {
    std::lock_guard guard(tables_mutex_);
    if (auto it = tables_.find(tag); it != tables_.end()) return hb_blob_reference(it->second);
  }
  // The first record of the tag, cut at the end of the file: what HarfBuzz takes from a
  // face over the whole file's bytes.
  const auto rec = std::ranges::find(directory_, tag, &TableRecord::tag);
  const std::uint64_t size = file_->size();
  if (tag == HB_TAG_NONE || rec == directory_.end() || rec->offset >= size) {
    return hb_blob_get_empty();
  }
  const std::uint64_t length = std::min(rec->length, size - rec->offset);
  if (length == 0 || length > std::numeric_limits<unsigned int>::max()) return hb_blob_get_empty();
  auto* data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length)));
  if (!data) return hb_blob_get_empty();
  if (!file_->read(rec->offset, {data, static_cast<std::size_t>(length)})) {
    std::free(data);
    return hb_blob_get_empty();  // a file cut short meanwhile: the table is missing
  }
  hb_blob_t* blob =
      hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned int>(length),
                     HB_MEMORY_MODE_READONLY, data, std::free);
  if (hb_blob_get_length(blob) == 0) return blob;  // the empty blob, having freed `data`
  std::lock_guard guard(tables_mutex_);
  auto [it, added] = tables_.emplace(tag, blob);
  if (added) {
    table_bytes_.fetch_add(length, std::memory_order_relaxed);
  } else {
    hb_blob_destroy(blob);  // another thread read it first
  }
  return hb_blob_reference(it->second);
}

std::uint32_t FontFace::char_index(char32_t c) const {
  std::lock_guard guard(mutex_);
  return FT_Get_Char_Index(face_, static_cast<FT_ULong>(c));
}

std::optional<std::int64_t> FontFace::advance(std::uint32_t glyph) const {
  std::lock_guard guard(mutex_);
  FT_Fixed adv = 0;
  if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv) != 0) {
    return std::nullopt;
  }
  return adv;
}

bool FontFace::outline(std::uint32_t glyph, std::vector<OutlineSegment>& out,
                       OutlineBox& box) const {
  std::lock_guard guard(mutex_);
  return load_outline(face_, glyph, out, box);
}

bool FontFace::lookup_coverage(char32_t c) const {
  std::lock_guard guard(mutex_);
  return face_covers(face_, c);
}

bool FontFace::covers(char32_t c) const {
  if (c >= 0x10000) return lookup_coverage(c);
  std::atomic<std::uint8_t>* answers = answers_.load(std::memory_order_acquire);
  if (!answers) {
    std::lock_guard guard(mutex_);
    answers = answers_.load(std::memory_order_relaxed);
    if (!answers) {
      answers = new std::atomic<std::uint8_t>[0x10000]();
      answers_.store(answers, std::memory_order_release);
    }
  }
  const std::uint8_t known = answers[c].load(std::memory_order_relaxed);
  if (known != 0) return known == 2;
  const bool yes = lookup_coverage(c);
  answers[c].store(yes ? 2 : 1, std::memory_order_relaxed);
  return yes;
}

hb_font_t* FontFace::harfbuzz(unsigned int& upem) const {
  // Made with the same calls as a one-off shaping of the bytes.
  std::call_once(hb_once_, [this] {
    hb_face_t* face = nullptr;
    if (file_) {
      face = hb_face_create_for_tables(reference_table, const_cast<FontFace*>(this), nullptr);
      hb_face_set_index(face, index_);
    } else {
      const auto b = bytes_;
      if (b.size() > std::numeric_limits<unsigned int>::max()) return;
      hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(b.data()),
                                       static_cast<unsigned int>(b.size()), HB_MEMORY_MODE_READONLY,
                                       nullptr, nullptr);
      if (!blob) return;
      face = hb_face_create(blob, index_);
      hb_blob_destroy(blob);
    }
    if (!face) return;
    unsigned int u = hb_face_get_upem(face);
    if (u == 0) u = 1;
    hb_font_t* hf = hb_font_create(face);
    hb_face_destroy(face);
    if (!hf) return;
    hb_font_set_scale(hf, static_cast<int>(u), static_cast<int>(u));
    hb_font_make_immutable(hf);
    hb_font_ = hf;
    hb_upem_ = u;
  });
  upem = hb_upem_;
  return hb_font_;
}

std::shared_ptr<const GlyphCoverage> FontFace::shaped_glyph(std::uint16_t id, float sf,
                                                            bool raster) const {
  const std::uint64_t key = std::uint64_t{id} << 32 | std::bit_cast<std::uint32_t>(sf);
  std::shared_ptr<GlyphCoverage> out;
  {
    std::lock_guard lock(mutex_);
    if (auto it = coverages_.find(key); it != coverages_.end()) {
      const GlyphCoverage& kept = *it->second;
      if (!raster || !kept.kept_whole() || !kept.coverage.empty()) return it->second;
      out = std::make_shared<GlyphCoverage>(kept);  // rendered below, outside the lock
    } else {
      out = std::make_shared<GlyphCoverage>();
      if (!face_) return out;
      const float upem = static_cast<float>(face_->units_per_EM);
      const float a = static_cast<float>(face_->ascender);
      const float d = static_cast<float>(face_->descender);
      // The rasterizer is sized by the face's vertical extent; a face without one falls back
      // to size per em (dividing by a zero or negative extent would be meaningless).
      if (a - d > 0.0f) {
        const float height = upem != 0.0f ? sf * (a - d) / upem : sf;
        out->k = height / (a - d);
      } else {
        out->k = upem != 0.0f ? sf / upem : sf;
      }
      OutlineBox box;
      out->inked = load_outline(face_, id, out->segments, box);
      if (out->inked) {
        const float k = out->k;
        out->min_x = floor_px(static_cast<float>(box.x_min) * k);
        out->max_x = ceil_px(static_cast<float>(box.x_max) * k);
        out->min_y = floor_px(-static_cast<float>(box.y_max) * k);
        out->max_y = ceil_px(-static_cast<float>(box.y_min) * k);
        if (out->max_x <= out->min_x || out->max_y <= out->min_y) {
          out->inked = false;
          out->segments.clear();
        }
      }
    }
  }
  if (raster && out->kept_whole() && out->coverage.empty()) {
    out->coverage = rasterize_outline(out->segments, out->k, static_cast<std::int32_t>(out->min_x),
                                      static_cast<std::int32_t>(out->min_y),
                                      static_cast<std::uint32_t>(out->max_x - out->min_x),
                                      static_cast<std::uint32_t>(out->max_y - out->min_y));
    out->segments.clear();
    out->segments.shrink_to_fit();
  }
  std::lock_guard lock(mutex_);
  auto it = coverages_.find(key);
  if (it != coverages_.end()) {
    coverage_bytes_ -= std::min(coverage_bytes_, kept_bytes(*it->second));
    coverages_.erase(it);
  }
  const std::size_t bytes = kept_bytes(*out);
  if (coverages_.size() >= kMaxKeptGlyphs || coverage_bytes_ + bytes > kMaxKeptBytes) {
    coverages_.clear();
    coverage_bytes_ = 0;
  }
  coverages_.emplace(key, out);
  coverage_bytes_ += bytes;
  return out;
}

}  // namespace mirn::gfx::detail
