/*
 * Chooses fonts for text by cutting it into runs that each use one font. A character that cannot
 * join the current run is classed by script, and the search then tries the configured fonts, the
 * system folders and finally broader fallback lists until a face covers it. Loaded fonts, and
 * failed loads too, go into a process-wide cache bounded by entry count and bytes. One mutex
 * guards the root, the cache pointer and the font list, another the cache's content, and a third
 * each face. Changing the root drops the cache and the list, and both are rebuilt on demand.
 */
#include "mirn/gfx/fallback.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "fallback_face.hpp"
#include "mirn/gfx/bidi.hpp"
#include "mirn/gfx/memory.hpp"
#include "mirn/gfx/utf8.hpp"

namespace mirn::gfx {

namespace fs = std::filesystem;

// Releases in reverse order of dependence: the HarfBuzz font first, then the face, then the
// library, which would otherwise destroy its faces itself. Null members are skipped, so a partly
// opened Face can be destroyed as well.
LoadedFont::Face::~Face() {
  if (hb_font) hb_font_destroy(hb_font);
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
}

// Keeps the file bytes next to the face because FreeType reads from them for as long as the face
// is open.
LoadedFont::LoadedFont(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                       std::uint32_t face_index, std::unique_ptr<Face> face)
    : bytes_(std::move(bytes)), face_index_(face_index), face_(std::move(face)) {}

LoadedFont::~LoadedFont() = default;

namespace {

// Opens one face of a font held in memory. FreeType does not copy `bytes`, so the vector must
// outlive the returned Face. Returns null on failure, with anything already opened released by the
// Face destructor.
std::unique_ptr<LoadedFont::Face> open_face(const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t index) {
  auto f = std::make_unique<LoadedFont::Face>();
  if (FT_Init_FreeType(&f->library) != 0) {
    f->library = nullptr;
    return nullptr;
  }
  // FT_Long may be 32 bits wide, where a larger index would turn negative in the cast, and
  // FreeType gives negative indices another meaning.
  if (index > static_cast<std::uint32_t>(std::numeric_limits<FT_Long>::max()) ||
      FT_New_Memory_Face(f->library, bytes.data(), static_cast<FT_Long>(bytes.size()),
                         static_cast<FT_Long>(index), &f->face) != 0) {
    f->face = nullptr;
    return nullptr;
  }
  return f;
}

// Looks `c` up in the face's Unicode character maps, in the map's order: platform 0, platform
// 3 encoding 1, and platform 3 encoding 10 in formats 12 and 13. Glyph 0 never counts.
bool face_covers(FT_Face face, char32_t c) {
  if (!face || face->num_charmaps == 0) return false;
  // The search switches the face's current character map and puts it back at the end. That changes
  // shared state, so nobody else may use the face during the call.
  FT_CharMap saved = face->charmap;
  bool found = false;
  for (FT_Int i = 0; i < face->num_charmaps && !found; ++i) {
    FT_CharMap cm = face->charmaps[i];
    const FT_Long format = FT_Get_CMap_Format(cm);
    if (format == 14) continue;  // variation sequences map no characters by themselves
    const bool usable = cm->platform_id == 0 || (cm->platform_id == 3 && cm->encoding_id == 1) ||
                        (cm->platform_id == 3 && cm->encoding_id == 10 &&
                         (format == 12 || format == 13));
    if (!usable || FT_Set_Charmap(face, cm) != 0) continue;
    // The first usable map with a glyph ends the loop; a map that lacks the character just passes
    // the search to the next one.
    found = FT_Get_Char_Index(face, c) != 0;
  }
  if (saved) FT_Set_Charmap(face, saved);
  return found;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_regular_file(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join_path(const std::string& folder, std::string_view name) {
  // An absolute name replaces the folder instead of being appended to it.
  if (name.starts_with('/')) return std::string(name);
  std::string p = folder;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

// ---- Process-wide state: the root, the system font list and the cache --------------------

struct CacheKey {
  std::string path;
  std::uint32_t face;
  auto operator<=>(const CacheKey&) const = default;
};

// A key to look up with, without copying the path on every hit.
struct CacheKeyView {
  std::string_view path;
  std::uint32_t face;
};

bool operator<(const CacheKey& a, const CacheKeyView& b) {
  return std::tie(a.path, a.face) < std::tie(b.path, b.face);
}
bool operator<(const CacheKeyView& a, const CacheKey& b) {
  return std::tie(a.path, a.face) < std::tie(b.path, b.face);
}

// A null `font` with size 0 records a failed load, so the same bad file is not read again while
// the entry lasts.
struct CacheEntry {
  std::uint64_t stamp = 0;
  std::uint64_t byte_size = 0;
  LoadedFontRef font;
};

// Its mutex guards everything inside. `current_bytes` follows the sum of the entries' sizes,
// `stamp_counter` grows with each use so that the smallest stamp marks the oldest entry, and a
// budget of 0 means no byte limit.
struct SystemFontCache {
  std::mutex mutex;
  std::map<CacheKey, CacheEntry, std::less<>> entries;
  std::uint64_t current_bytes = 0;
  std::uint64_t byte_budget = 0;
  std::uint64_t stamp_counter = 0;

  // Removes the least recently used entry other than `keep`; false when there is none.
  bool evict(const CacheKey* keep) {
    // A linear scan is enough, as load_system_font keeps the map to 16 entries.
    auto victim = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (keep && it->first == *keep) continue;
      if (victim == entries.end() || it->second.stamp < victim->second.stamp) victim = it;
    }
    if (victim == entries.end()) return false;
    // The total may have been capped at its maximum when a size was added, so the subtraction is
    // clamped at 0 rather than allowed to wrap.
    current_bytes -= std::min(current_bytes, victim->second.byte_size);
    entries.erase(victim);
    return true;
  }
};

// The sorted font files of the three system folders, listed once per process.
using SystemFontList = std::vector<std::string>;

struct Globals {
  std::mutex mutex;  // guards the members below (not the cache's own content)
  fs::path root = "/";
  std::shared_ptr<SystemFontCache> cache;
  std::shared_ptr<const SystemFontList> font_list;
};

Globals& globals() {
  static Globals g;
  return g;
}

std::vector<std::string> folders_under(const fs::path& root) {
  return {(root / "system/fonts").string(), (root / "product/fonts").string(),
          (root / "system_ext/fonts").string()};
}

std::vector<std::string> system_folders() {
  // Copies the root under the lock and builds the paths after releasing it.
  fs::path root;
  {
    std::lock_guard lock(globals().mutex);
    root = globals().root;
  }
  return folders_under(root);
}

// The empty cache, its byte budget chosen by the device's memory.
std::shared_ptr<SystemFontCache> new_system_font_cache() {
  auto cache = std::make_shared<SystemFontCache>();
  // 16 MiB on devices flagged as low on memory, 24 MiB on the others.
  cache->byte_budget = low_memory_flag() ? 0x1000000 : 0x1800000;
  return cache;
}

// Callers get shared ownership, so a cache they are working with survives a root change. With
// `create` false the result is null until a load has made one.
std::shared_ptr<SystemFontCache> font_cache(bool create) {
  Globals& g = globals();
  std::lock_guard lock(g.mutex);
  if (!g.cache && create) g.cache = new_system_font_cache();
  return g.cache;
}

SystemFontList scan_system_font_dirs(const fs::path& root) {
  std::vector<fs::path> found;
  for (const std::string& folder : folders_under(root)) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is absent or unreadable is passed over; the others are still listed.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (!is_regular_file(p.string())) continue;
      const std::string name = p.filename().string();
      const auto dot = name.rfind('.');
      // Skips names without an extension and names whose only dot comes first, such as ".ttf".
      if (dot == std::string::npos || dot == 0) continue;
      std::string ext = name.substr(dot + 1);
      for (char& ch : ext) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      }
      if (ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc") found.push_back(p);
    }
  }
  std::sort(found.begin(), found.end());  // component by component
  SystemFontList out;
  out.reserve(found.size());
  for (const fs::path& p : found) out.push_back(p.string());
  return out;
}

std::shared_ptr<const SystemFontList> font_list() {
  Globals& g = globals();
  std::lock_guard lock(g.mutex);  // built exactly once, even when threads arrive together
  if (!g.font_list) {
    // Reads g.root directly because this thread already holds the mutex; calling system_folders()
    // here would lock it twice and hang.
    g.font_list = std::make_shared<const SystemFontList>(scan_system_font_dirs(g.root));
  }
  return g.font_list;
}

// Reads a whole regular file of at most kMaxFallbackFontBytes.
std::shared_ptr<const std::vector<std::uint8_t>> read_font_bytes(const std::string& path) {
  struct stat st {};
  // The type is tested before opening, since opening a pipe, for example, could block.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFallbackFontBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  // Fewer bytes than stat reported means the file shrank in between, and a partial font is not
  // handed on.
  if (static_cast<std::size_t>(in.gcount()) != bytes->size()) return nullptr;
  // A file that grew since the stat: refuse rather than read past the bound.
  if (in.peek() != std::char_traits<char>::eof()) return nullptr;
  return bytes;
}

}  // namespace

// Remembers answers for the first 65536 code points: 0 is not asked yet, 1 is no, 2 is yes. Higher
// characters are looked up each time.
bool LoadedFont::covers(char32_t c) const {
  const bool bmp = c < 0x10000;
  if (bmp) {
    // Relaxed order is enough: each slot stands alone, and two threads that both find 0 work out
    // and store the same answer.
    const std::uint8_t known = face_->covered[c].load(std::memory_order_relaxed);
    if (known != 0) return known == 2;
  }
  // Needed because face_covers switches the face's current character map.
  std::lock_guard lock(face_->mutex);
  const bool yes = face_covers(face_->face, c);
  if (bmp) face_->covered[c].store(yes ? 2 : 1, std::memory_order_relaxed);
  return yes;
}

std::shared_ptr<const LoadedFont> LoadedFont::parse(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint32_t face_index) {
  if (!bytes) return nullptr;
  auto face = open_face(*bytes, face_index);
  if (!face) return nullptr;
  // Moving the shared pointer leaves the vector where it is, so the face's pointer into the bytes
  // stays valid.
  return std::make_shared<const LoadedFont>(std::move(bytes), face_index, std::move(face));
}

std::string_view fallback_script_name(FallbackScript s) {
  // Indexed by the enumerator's value, so the order must follow the enum. The names are lower case
  // because search_font looks for them in lower-cased file names.
  static constexpr std::string_view kNames[] = {
      "arabic", "hebrew", "devanagari", "thai", "lao", "khmer", "myanmar", "bengali", "tamil",
      "telugu", "kannada", "malayalam", "gujarati", "gurmukhi", "oriya", "sinhala", "tibetan",
      "cjk", "cjk", "roboto"};
  return kNames[static_cast<std::size_t>(s)];
}

FallbackScript classify_fallback_script(char32_t c) {
  using S = FallbackScript;
  auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  // The commonest answers first; no earlier test matches these characters.
  if (c < 0x0590) return S::Default;
  // The gap from 0x3130 to 0x318F is left out here because those characters are classed as Hangul
  // further down.
  if (in(0x2E80, 0x312F) || in(0x3190, 0x9FFF)) return S::Cjk;
  if (in(0x0600, 0x06FF) || in(0x0750, 0x077F) || in(0x0860, 0x08FF) || in(0xFB50, 0xFDFF) ||
      in(0xFE70, 0xFEFF)) {
    return S::Arabic;
  }
  if (in(0x0590, 0x05FF) || in(0xFB1D, 0xFB4F)) return S::Hebrew;
  static constexpr S kBlocks[] = {S::Devanagari, S::Bengali, S::Gurmukhi, S::Gujarati,
                                  S::Oriya,      S::Tamil,   S::Telugu,   S::Kannada,
                                  S::Malayalam,  S::Sinhala, S::Thai,     S::Lao};
  // Twelve scripts fill this range in equal blocks of 0x80. For 0x0E01 the offset is 0x501, and
  // 0x501 / 0x80 = 10 selects Thai.
  if (in(0x0900, 0x0EFF)) return kBlocks[(c - 0x0900) / 0x80];
  if (in(0x0F00, 0x0FFF)) return S::Tibetan;
  if (in(0x1000, 0x109F)) return S::Myanmar;
  if (in(0x1780, 0x17FF)) return S::Khmer;
  if (in(0x1100, 0x11FF) || in(0x3130, 0x318F) || in(0xAC00, 0xD7AF)) return S::Hangul;
  if (in(0x2E80, 0x312F) || in(0x3190, 0x9FFF) || in(0xF900, 0xFAFF) || in(0xFF00, 0xFFEF)) {
    return S::Cjk;
  }
  return S::Default;
}

// Gives file names with face indices in order of preference, without checking that they exist. The
// locale matters for the Cjk class only.
std::vector<FontCandidate> list_fallback_candidates(FallbackScript s,
                                                    std::optional<std::string_view> locale) {
  using S = FallbackScript;
  constexpr std::string_view cjk_ttc = "NotoSansCJK-Regular.ttc";
  constexpr std::string_view cjk_sc = "NotoSansCJKsc-Regular.otf";
  switch (s) {
    case S::Arabic:
      return {{"NotoNaskhArabic-VF.ttf", 0}, {"NotoNaskhArabic-Regular.ttf", 0},
              {"NotoSansArabic-VF.ttf", 0}, {"NotoSansArabic-Regular.ttf", 0}};
    case S::Hangul:
      return {{cjk_ttc, 1}, {cjk_ttc, 0}, {cjk_sc, 0}};
    case S::Cjk: {
      std::string l(locale.value_or(""));
      for (char& ch : l) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      }
      const auto has = [&](std::string_view part) { return l.find(part) != std::string::npos; };
      // Tested before "zh", since a tag can contain both: "zh-TW" becomes "zh-tw", matches "tw"
      // and gets faces 3 and 2 of the collection. After the simple "zh" test it would get face 2
      // first.
      if (has("hant") || has("tw") || has("hk")) return {{cjk_ttc, 3}, {cjk_ttc, 2}, {cjk_sc, 0}};
      if (has("hans") || has("zh")) return {{cjk_ttc, 2}, {cjk_sc, 0}, {cjk_ttc, 0}};
      return {{cjk_ttc, 0}, {cjk_sc, 0}};
    }
    case S::Default:
      return {{"Roboto-VF.ttf", 0}, {"RobotoStatic-Regular.ttf", 0}, {"Roboto-Regular.ttf", 0},
              {"NotoSans-Regular.ttf", 0}, {"DroidSansFallback.ttf", 0}};
    default:
      break;
  }
  // Every other script: its Noto Sans variable font, then the static one.
  static constexpr std::pair<FallbackScript, std::string_view> kSimple[] = {
      {S::Hebrew, "Hebrew"},     {S::Devanagari, "Devanagari"}, {S::Thai, "Thai"},
      {S::Lao, "Lao"},           {S::Khmer, "Khmer"},           {S::Myanmar, "Myanmar"},
      {S::Bengali, "Bengali"},   {S::Tamil, "Tamil"},           {S::Telugu, "Telugu"},
      {S::Kannada, "Kannada"},   {S::Malayalam, "Malayalam"},   {S::Gujarati, "Gujarati"},
      {S::Gurmukhi, "Gurmukhi"}, {S::Oriya, "Oriya"},           {S::Sinhala, "Sinhala"},
      {S::Tibetan, "Tibetan"}};
  // Built once and kept for the life of the process, since candidates hold views into these
  // strings. Entry i belongs to kSimple[i]; Thai, for instance, gives "NotoSansThai-VF.ttf" and
  // then "NotoSansThai-Regular.ttf".
  static const auto kNames = [] {
    // Stable storage for the composed names; the views point into it.
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& [script, word] : kSimple) {
      names.emplace_back("NotoSans" + std::string(word) + "-VF.ttf",
                         "NotoSans" + std::string(word) + "-Regular.ttf");
    }
    return names;
  }();
  for (std::size_t i = 0; i < std::size(kSimple); ++i) {
    if (kSimple[i].first == s) return {{kNames[i].first, 0}, {kNames[i].second, 0}};
  }
  return {};
}

bool font_covers(std::span<const std::uint8_t> bytes, std::uint32_t face_index, char32_t c) {
  // The copy is declared before the face and so destroyed after it, which keeps the bytes alive
  // while FreeType may still use them.
  const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  auto face = open_face(copy, face_index);
  return face && face_covers(face->face, c);
}

// Returns the cached font, or reads the file and caches the result. Null means the load failed,
// now or on an earlier call whose entry is still present.
LoadedFontRef load_system_font(const std::string& path, std::uint32_t face_index) {
  auto cache = font_cache(true);
  {
    std::lock_guard lock(cache->mutex);
    auto it = cache->entries.find(CacheKeyView{path, face_index});
    if (it != cache->entries.end()) {
      // A hit renews the stamp, which moves the entry to the back of the eviction order.
      it->second.stamp = ++cache->stamp_counter;
      return it->second.font;
    }
  }
  // Read and parse without the lock.
  auto bytes = read_font_bytes(path);
  LoadedFontRef font = LoadedFont::parse(bytes, face_index);
  const std::uint64_t size = font ? bytes->size() : 0;  // a failed load weighs nothing
  LoadedFontRef dropped;  // released after the unlock
  const CacheKey key{path, face_index};
  {
    std::lock_guard lock(cache->mutex);
    // Another thread may have loaded the same key while the lock was free. Its entry is replaced,
    // and its bytes are subtracted first so they are not counted twice.
    auto old = cache->entries.find(key);
    if (old != cache->entries.end()) {
      cache->current_bytes -= std::min(cache->current_bytes, old->second.byte_size);
      dropped = std::move(old->second.font);
      cache->entries.erase(old);
    }
    // Brings the map down to 15 entries, leaving room for the new one as the sixteenth.
    while (cache->entries.size() > 15 && cache->evict(nullptr)) {
    }
    const std::uint64_t stamp = ++cache->stamp_counter;
    cache->current_bytes = size > std::numeric_limits<std::uint64_t>::max() - cache->current_bytes
                               ? std::numeric_limits<std::uint64_t>::max()
                               : cache->current_bytes + size;
    cache->entries[key] = CacheEntry{stamp, size, font};
    if (cache->byte_budget != 0) {
      // Evicts the oldest entries but spares the new one, so a font larger than the budget still
      // stays, alone. With a 24 MiB budget, 20 MiB held and a new font of 10 MiB, the total of 30
      // drops until it is at most 24.
      while (cache->current_bytes > cache->byte_budget && cache->entries.size() >= 2 &&
             cache->evict(&key)) {
      }
    }
  }
  return font;
}

// The reference stays valid until the same thread calls this again, because that call may replace
// the list it holds.
const std::vector<std::string>& system_font_list() {
  // Keep the list alive for the caller even if a test resets the root meanwhile.
  thread_local std::shared_ptr<const SystemFontList> held;
  held = font_list();
  return *held;
}

void clear_fallback_font_cache() {
  auto cache = font_cache(false);
  if (!cache) return;
  // Fonts that callers still hold live on through their own references; the cache gives up only
  // its share.
  decltype(cache->entries) old;  // fonts released after the unlock
  {
    std::lock_guard lock(cache->mutex);
    old.swap(cache->entries);
    cache->current_bytes = 0;
  }
}

std::optional<FallbackCacheStats> fallback_cache_stats() {
  auto cache = font_cache(false);
  if (!cache) return std::nullopt;
  std::lock_guard lock(cache->mutex);
  return FallbackCacheStats{cache->entries.size(), cache->current_bytes, cache->byte_budget};
}

// A load already under way keeps the old cache and finishes into it. The next load creates a new
// cache and the next listing scans the new root.
void set_system_font_root(std::string root) {
  Globals& g = globals();
  std::lock_guard lock(g.mutex);
  g.root = root;
  g.cache.reset();
  g.font_list.reset();
}

namespace {

// The first font of the search order that covers `c`.
LoadedFontRef search_font(char32_t c, const FontFallbackConfig& config) {
  const FallbackScript s = classify_fallback_script(c);
  const std::optional<std::string_view> locale =
      config.locale ? std::optional<std::string_view>(*config.locale) : std::nullopt;
  auto try_font = [c](const std::string& path, std::uint32_t face) -> LoadedFontRef {
    LoadedFontRef f = load_system_font(path, face);
    return (f && f->covers(c)) ? f : nullptr;
  };
  // Tests for the file first, so the many candidates that do not exist leave no failed entries to
  // push real fonts out of the small cache.
  auto try_file = [&](const std::string& path, std::uint32_t face) -> LoadedFontRef {
    return is_regular_file(path) ? try_font(path, face) : nullptr;
  };
  // The two configured fonts come before any choice by script, and each is used only if it covers
  // the character.
  if (config.custom_font) {
    if (auto f = try_font(*config.custom_font, 0)) return f;
  }
  if (config.translation_font) {
    if (auto f = try_font(*config.translation_font, 0)) return f;
  }
  const auto candidates = list_fallback_candidates(s, locale);
  // Folder order outranks candidate order: a later candidate in the first folder wins over the
  // best candidate in the second.
  for (const std::string& dir : config.font_dirs) {
    for (const FontCandidate& cand : candidates) {
      if (auto f = try_file(join_path(dir, cand.file_name), cand.face_index)) return f;
    }
  }
  for (const std::string& file : config.font_files) {
    if (auto f = try_file(file, 0)) return f;
  }
  const auto folders = system_folders();
  for (const std::string& folder : folders) {
    for (const FontCandidate& cand : candidates) {
      if (auto f = try_file(join_path(folder, cand.file_name), cand.face_index)) return f;
    }
  }
  const std::string_view name = fallback_script_name(s);
  // Catches fonts that are installed under other names: for Thai, any listed file with "thai" in
  // its name is tried, at face 0.
  for (const std::string& path : *font_list()) {
    std::string file = fs::path(path).filename().string();
    for (char& ch : file) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    // Only valid UTF-8 names: decoding and encoding again gives back the same bytes.
    std::string reencoded;
    for (const char32_t cp : utf8_to_code_points(file)) append_utf8(reencoded, cp);
    if (reencoded != file) continue;
    if (file.find(name) == std::string::npos) continue;
    if (auto f = try_font(path, 0)) return f;
  }
  // Last resort, in the system folders only: the general fonts, then the Cjk ones. The character's
  // own class is skipped, as its candidates have been tried above.
  for (const FallbackScript extra : {FallbackScript::Default, FallbackScript::Cjk}) {
    if (extra == s) continue;
    const auto more = list_fallback_candidates(extra, locale);
    for (const std::string& folder : folders) {
      for (const FontCandidate& cand : more) {
        if (auto f = try_file(join_path(folder, cand.file_name), cand.face_index)) return f;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Walks the text once and either extends the last run or searches for a font. Empty text gives no
// runs.
std::vector<FontRun> split_font_runs(std::string_view text, const FontFallbackConfig& config) {
  std::vector<FontRun> runs;
  // The class of the current run's last character that is not white space.
  std::optional<FallbackScript> last_solid;
  auto append = [&](FontRun& run, char32_t c, std::string_view bytes, FallbackScript cls) {
    // A valid character is its own bytes; a malformed sequence becomes U+FFFD.
    if (c == 0xFFFD) {
      append_utf8(run.text, c);
    } else {
      run.text.append(bytes);
    }
    if (!is_white_space(c)) last_solid = cls;
  };
  for (std::size_t i = 0; i < text.size();) {
    // The loop advances by `len` alone, so the decoder must report at least one byte even for
    // malformed input.
    const auto [c, len] = decode_utf8_char(text.substr(i));
    const std::string_view bytes = text.substr(i, len);
    i += len;
    const FallbackScript cls = classify_fallback_script(c);
    if (!runs.empty()) {
      FontRun& cur = runs.back();
      bool take = false;
      // Joiners and combining marks stay with the character before them without a coverage test; a
      // split here would keep the shaper from seeing them together.
      if (c == 0x200C || c == 0x200D || is_mark(c)) {
        take = true;
      } else if (is_white_space(c) || is_ascii_punct(c)) {
        take = cur.font->covers(c);
      } else {
        // Coverage alone is not enough: a Cjk character after Latin text starts a new search even
        // if the current font has it, so the preferred font for its script gets its turn.
        take = last_solid == cls && cur.font->covers(c);
      }
      if (take) {
        append(cur, c, bytes, cls);
        continue;
      }
    }
    LoadedFontRef found = search_font(c, config);
    if (found) {
      // Fonts are compared by object, not by path. When the search returns the current font again,
      // the run simply grows.
      if (runs.empty() || runs.back().font != found) {
        runs.push_back(FontRun{found, {}});
        runs.back().text.reserve(text.size() - (i - len));  // at most the rest of the text
        // The class described the previous run; the append below sets it anew unless the character
        // is white space.
        last_solid.reset();
      }
      append(runs.back(), c, bytes, cls);
    } else if (!runs.empty()) {
      append(runs.back(), c, bytes, cls);
    }
  }
  return runs;
}

}  // namespace mirn::gfx
