#include "mirn/gfx/text/fallback.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "code_points.hpp"
#include "font_caches.hpp"
#include "font_face.hpp"
#include "font_runs.hpp"
#include "mirn/base/background_thread.hpp"
#include "mirn/base/lru_cache.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/memory.hpp"
#include "mirn/gfx/text/bidi.hpp"

namespace mirn::gfx {

namespace fs = std::filesystem;

LoadedFont::LoadedFont(std::shared_ptr<const detail::FontFace> face) : face_(std::move(face)) {}
LoadedFont::~LoadedFont() = default;

std::span<const std::uint8_t> LoadedFont::bytes() const { return face_->bytes(); }
std::uint32_t LoadedFont::face_index() const { return face_->index(); }
bool LoadedFont::covers(char32_t c) const { return face_->covers(c); }

const detail::FontFace& detail::face_of(const LoadedFont& font) { return *font.face_; }

std::shared_ptr<const LoadedFont> LoadedFont::parse(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint32_t face_index) {
  auto face = detail::FontFace::open(std::move(bytes), face_index);
  if (!face) return nullptr;
  return std::make_shared<const LoadedFont>(std::move(face));
}

namespace {

using detail::is_white_space;

bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

std::atomic<std::uint64_t> g_file_probes{0};

bool is_regular_file(const std::string& path) {
  g_file_probes.fetch_add(1, std::memory_order_relaxed);
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join_path(const std::string& folder, std::string_view name) {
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
  bool operator==(const CacheKey&) const = default;
};

// A key to look up with, without copying the path on every hit.
struct CacheKeyView {
  std::string_view path;
  std::uint32_t face;
};

struct CacheKeyHash {
  using is_transparent = void;
  std::size_t operator()(const CacheKeyView& k) const {
    return std::hash<std::string_view>{}(k.path) ^ (std::size_t{k.face} * 0x9E3779B97F4A7C15ull);
  }
  std::size_t operator()(const CacheKey& k) const { return (*this)(CacheKeyView{k.path, k.face}); }
};

struct CacheKeyEqual {
  using is_transparent = void;
  static CacheKeyView view(const CacheKey& k) { return {k.path, k.face}; }
  static CacheKeyView view(const CacheKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a).path == view(b).path && view(a).face == view(b).face;
  }
};

constexpr std::size_t kMaxCachedFonts = 16;

// A failed load is cached too, as nullptr weighing nothing. A font being read is read once:
// whoever asks for it meanwhile waits for that read.
struct Reading {
  CacheKey key;
  std::thread::id reader;
  std::optional<clockid_t> clock;  // a background reader's CPU clock, to tell whether it stalls
};

struct SystemFontCache {
  std::mutex mutex;
  base::LruCache<CacheKey, LoadedFontRef, CacheKeyHash, CacheKeyEqual> fonts;
  std::vector<Reading> reading;       // fonts being read, without the lock, and by whom
  std::condition_variable read_done;  // signalled whenever one leaves `reading`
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

std::atomic<std::uint64_t> g_fallback_generation{0};

std::vector<std::string> folders_under(const fs::path& root) {
  return {(root / "system/fonts").string(), (root / "product/fonts").string(),
          (root / "system_ext/fonts").string()};
}

std::vector<std::string> system_folders() {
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
  cache->fonts = {kMaxCachedFonts, low_memory_flag() ? 0x1000000u : 0x1800000u};
  return cache;
}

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
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (!is_regular_file(p.string())) continue;
      const std::string name = p.filename().string();
      const auto dot = name.rfind('.');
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
    g.font_list = std::make_shared<const SystemFontList>(scan_system_font_dirs(g.root));
  }
  return g.font_list;
}

// Reads a whole regular file of at most kMaxFallbackFontBytes.
std::shared_ptr<const std::vector<std::uint8_t>> read_font_bytes(const std::string& path) {
  g_file_probes.fetch_add(1, std::memory_order_relaxed);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFallbackFontBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  if (static_cast<std::size_t>(in.gcount()) != bytes->size()) return nullptr;
  // A file that grew since the stat: refuse rather than read past the bound.
  if (in.peek() != std::char_traits<char>::eof()) return nullptr;
  return bytes;
}

}  // namespace

std::string_view fallback_script_name(FallbackScript s) {
  static constexpr std::string_view kNames[] = {
      "arabic",  "hebrew",  "devanagari", "thai",    "lao",       "khmer",    "myanmar",
      "bengali", "tamil",   "telugu",     "kannada", "malayalam", "gujarati", "gurmukhi",
      "oriya",   "sinhala", "tibetan",    "cjk",     "cjk",       "roboto"};
  return kNames[static_cast<std::size_t>(s)];
}

FallbackScript classify_fallback_script(char32_t c) {
  using S = FallbackScript;
  auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  // The commonest answers first; no earlier test matches these characters.
  if (c < 0x0590) return S::Default;
  if (in(0x2E80, 0x312F) || in(0x3190, 0x9FFF)) return S::Cjk;
  if (in(0x0600, 0x06FF) || in(0x0750, 0x077F) || in(0x0860, 0x08FF) || in(0xFB50, 0xFDFF) ||
      in(0xFE70, 0xFEFF)) {
    return S::Arabic;
  }
  if (in(0x0590, 0x05FF) || in(0xFB1D, 0xFB4F)) return S::Hebrew;
  static constexpr S kBlocks[] = {S::Devanagari, S::Bengali, S::Gurmukhi, S::Gujarati,
                                  S::Oriya,      S::Tamil,   S::Telugu,   S::Kannada,
                                  S::Malayalam,  S::Sinhala, S::Thai,     S::Lao};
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

std::vector<FontCandidate> list_fallback_candidates(FallbackScript s,
                                                    std::optional<std::string_view> locale) {
  using S = FallbackScript;
  constexpr std::string_view cjk_ttc = "NotoSansCJK-Regular.ttc";
  constexpr std::string_view cjk_sc = "NotoSansCJKsc-Regular.otf";
  switch (s) {
    case S::Arabic:
      return {{"NotoNaskhArabic-VF.ttf", 0},
              {"NotoNaskhArabic-Regular.ttf", 0},
              {"NotoSansArabic-VF.ttf", 0},
              {"NotoSansArabic-Regular.ttf", 0}};
    case S::Hangul:
      return {{cjk_ttc, 1}, {cjk_ttc, 0}, {cjk_sc, 0}};
    case S::Cjk: {
      std::string l(locale.value_or(""));
      for (char& ch : l) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      }
      const auto has = [&](std::string_view part) { return l.find(part) != std::string::npos; };
      if (has("hant") || has("tw") || has("hk")) return {{cjk_ttc, 3}, {cjk_ttc, 2}, {cjk_sc, 0}};
      if (has("hans") || has("zh")) return {{cjk_ttc, 2}, {cjk_sc, 0}, {cjk_ttc, 0}};
      return {{cjk_ttc, 0}, {cjk_sc, 0}};
    }
    case S::Default:
      return {{"Roboto-VF.ttf", 0},
              {"RobotoStatic-Regular.ttf", 0},
              {"Roboto-Regular.ttf", 0},
              {"NotoSans-Regular.ttf", 0},
              {"DroidSansFallback.ttf", 0}};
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
  auto face = detail::FontFace::open(
      std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()), face_index);
  return face && face->lookup_coverage(c);
}

LoadedFontRef load_system_font(const std::string& path, std::uint32_t face_index) {
  auto cache = font_cache(true);
  const CacheKey key{path, face_index};
  {
    std::unique_lock lock(cache->mutex);
    const std::thread::id self = std::this_thread::get_id();
    const bool background = base::in_background_thread();
    for (;;) {
      if (const LoadedFontRef* hit = cache->fonts.get(CacheKeyView{path, face_index})) return *hit;
      // Another thread is reading it. A background reader that stalls (it hardly gets the core)
      // is not waited for: this thread reads the font too, and the first read kept is used.
      const auto other = std::ranges::find(cache->reading, key, &Reading::key);
      if (other == cache->reading.end()) break;
      const std::thread::id reader = other->reader;
      const auto read_ended = [&] {
        return std::ranges::none_of(
            cache->reading, [&](const Reading& r) { return r.key == key && r.reader == reader; });
      };
      if (!base::wait_for_background(cache->read_done, lock, reader, other->clock, read_ended) &&
          !background) {
        break;
      }
    }
    cache->reading.push_back(Reading{key, self, base::stall_clock()});
  }
  // Read and parse without the lock, then wake whoever waits, even when the read threw.
  struct Mark {
    SystemFontCache& cache;
    const CacheKey& key;
    ~Mark() {
      {
        std::lock_guard lock(cache.mutex);
        const std::thread::id self = std::this_thread::get_id();
        std::erase_if(cache.reading,
                      [&](const Reading& r) { return r.key == key && r.reader == self; });
      }
      cache.read_done.notify_all();
    }
  } mark{*cache, key};
  auto bytes = read_font_bytes(path);
  LoadedFontRef font = LoadedFont::parse(bytes, face_index);
  const std::uint64_t size = font ? bytes->size() : 0;  // a failed load weighs nothing
  std::lock_guard lock(cache->mutex);
  // A read that overtook this one stalled is kept: callers already hold its font.
  if (const LoadedFontRef* kept = cache->fonts.get(CacheKeyView{path, face_index})) return *kept;
  cache->fonts.put(key, font, size);
  return font;
}

const std::vector<std::string>& system_font_list() {
  // Keep the list alive for the caller even if a test resets the root meanwhile.
  thread_local std::shared_ptr<const SystemFontList> held;
  held = font_list();
  return *held;
}

void clear_fallback_font_cache() {
  g_fallback_generation.fetch_add(1, std::memory_order_relaxed);
  auto cache = font_cache(false);
  if (!cache) return;
  decltype(cache->fonts) old;  // fonts released after the unlock
  {
    std::lock_guard lock(cache->mutex);
    old = std::exchange(cache->fonts, {kMaxCachedFonts, cache->fonts.byte_budget()});
  }
}

namespace detail {

std::uint64_t fallback_generation() {
  return g_fallback_generation.load(std::memory_order_relaxed);
}

std::uint64_t font_file_probes() { return g_file_probes.load(std::memory_order_relaxed); }

void count_font_file_probe() { g_file_probes.fetch_add(1, std::memory_order_relaxed); }

std::optional<FontCacheStats> fallback_cache_stats() {
  auto cache = font_cache(false);
  if (!cache) return std::nullopt;
  std::lock_guard lock(cache->mutex);
  return FontCacheStats{cache->fonts.size(), cache->fonts.current_bytes(),
                        cache->fonts.byte_budget()};
}

void set_system_font_root(std::string root) {
  Globals& g = globals();
  std::lock_guard lock(g.mutex);
  g.root = root;
  g_fallback_generation.fetch_add(1, std::memory_order_relaxed);
  g.cache.reset();
  g.font_list.reset();
}

}  // namespace detail

// The answers of one config's searches (see FontFallbackConfig::memo).
class FallbackMemo {
 public:
  // Readies the memo for a search with `config`: what it knew is forgotten when it was learnt
  // with other fields or before the fallback fonts last changed.
  void begin(const FontFallbackConfig& config) {
    const std::uint64_t generation = detail::fallback_generation();
    if (made_ && generation == generation_ && config.font_dirs == font_dirs_ &&
        config.font_files == font_files_ && config.locale == locale_ &&
        config.custom_font == custom_font_ && config.translation_font == translation_font_) {
      if (choices_.size() >= kMaxChoices) choices_.clear();
      return;
    }
    made_ = true;
    generation_ = generation;
    font_dirs_ = config.font_dirs;
    font_files_ = config.font_files;
    locale_ = config.locale;
    custom_font_ = config.custom_font;
    translation_font_ = config.translation_font;
    regular_.clear();
    choices_.clear();
  }

  // Whether `path` is a regular file, asked of the file system once.
  bool regular_file(const std::string& path) {
    if (auto it = regular_.find(path); it != regular_.end()) return it->second;
    const bool yes = is_regular_file(path);
    regular_.emplace(path, yes);
    return yes;
  }

  // The font a search found for `c`, by its place in the cache: (path, face), or none when the
  // search found nothing. Kept by place rather than as the font, so the font comes from the
  // cache (and stays in use there) exactly as a search's would.
  using Place = std::optional<std::pair<std::string, std::uint32_t>>;
  const Place* choice(char32_t c) const {
    auto it = choices_.find(c);
    return it == choices_.end() ? nullptr : &it->second;
  }
  void remember(char32_t c, Place place) { choices_.insert_or_assign(c, std::move(place)); }

 private:
  // A text of many distinct characters empties the choices now and then rather than growing.
  static constexpr std::size_t kMaxChoices = 4096;

  bool made_ = false;
  std::uint64_t generation_ = 0;
  std::vector<std::string> font_dirs_;
  std::vector<std::string> font_files_;
  std::optional<std::string> locale_;
  std::optional<std::string> custom_font_;
  std::optional<std::string> translation_font_;
  std::unordered_map<std::string, bool> regular_;
  std::unordered_map<char32_t, Place> choices_;
};

std::shared_ptr<FallbackMemo> make_fallback_memo() { return std::make_shared<FallbackMemo>(); }

namespace {

// The first font of the search order that covers `c`, with `memo` (which may be null) asked
// and told.
LoadedFontRef search_font_in(char32_t c, const FontFallbackConfig& config, FallbackMemo* memo) {
  const FallbackScript s = classify_fallback_script(c);
  const std::optional<std::string_view> locale =
      config.locale ? std::optional<std::string_view>(*config.locale) : std::nullopt;
  auto try_font = [c, memo](const std::string& path, std::uint32_t face) -> LoadedFontRef {
    LoadedFontRef f = load_system_font(path, face);
    if (!f || !f->covers(c)) return nullptr;
    if (memo) memo->remember(c, std::pair{path, face});
    return f;
  };
  auto try_file = [&](const std::string& path, std::uint32_t face) -> LoadedFontRef {
    const bool regular = memo ? memo->regular_file(path) : is_regular_file(path);
    return regular ? try_font(path, face) : nullptr;
  };
  if (config.custom_font) {
    if (auto f = try_font(*config.custom_font, 0)) return f;
  }
  if (config.translation_font) {
    if (auto f = try_font(*config.translation_font, 0)) return f;
  }
  const auto candidates = list_fallback_candidates(s, locale);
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
  for (const std::string& path : *font_list()) {
    std::string file = fs::path(path).filename().string();
    for (char& ch : file) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    if (!base::is_valid_utf8(file)) continue;  // only names that are valid UTF-8
    if (file.find(name) == std::string::npos) continue;
    if (auto f = try_font(path, 0)) return f;
  }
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

LoadedFontRef search_font(char32_t c, const FontFallbackConfig& config) {
  FallbackMemo* memo = config.memo.get();
  if (!memo) return search_font_in(c, config, nullptr);
  memo->begin(config);
  if (const FallbackMemo::Place* known = memo->choice(c)) {
    if (!*known) return nullptr;
    // The font the search found, unless its file went away since.
    if (LoadedFontRef f = load_system_font((*known)->first, (*known)->second)) return f;
  }
  memo->remember(c, std::nullopt);  // a search that finds a font says which
  return search_font_in(c, config, memo);
}

}  // namespace

namespace {

// The walk that cuts a text into font runs: `sink.start_run(font, at)` begins a run and
// `sink.append(c, bytes, at)` adds a character (decoded, its bytes, their offset) to the newest.
template <class Sink>
void walk_font_runs(std::string_view text, const FontFallbackConfig& config, Sink& sink) {
  LoadedFontRef current;  // the newest run's font; none before the first run
  // The class of the current run's last character that is not white space, if it has one.
  FallbackScript last_solid = FallbackScript::Default;
  bool has_solid = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto [c, len] = base::decode_utf8(text.substr(i));
    const std::string_view bytes = text.substr(i, len);
    i += len;
    const FallbackScript cls = classify_fallback_script(c);
    const auto append = [&] {
      sink.append(c, bytes, at);
      if (!is_white_space(c)) {
        last_solid = cls;
        has_solid = true;
      }
    };
    if (current) {
      bool take = false;
      if (c == 0x200C || c == 0x200D || is_mark(c)) {
        take = true;
      } else if (is_white_space(c) || is_ascii_punct(c)) {
        take = current->covers(c);
      } else {
        take = has_solid && last_solid == cls && current->covers(c);
      }
      if (take) {
        append();
        continue;
      }
    }
    LoadedFontRef found = search_font(c, config);
    if (found) {
      if (found != current) {
        sink.start_run(found, at);
        current = std::move(found);
        has_solid = false;
      }
      append();
    } else if (current) {
      append();
    }
  }
}

struct RunTexts {
  std::string_view text;
  std::vector<FontRun> runs;

  void start_run(const LoadedFontRef& font, std::size_t at) {
    runs.push_back(FontRun{font, {}});
    runs.back().text.reserve(text.size() - at);  // at most the rest of the text
  }
  void append(char32_t c, std::string_view bytes, std::size_t) {
    // A valid character is its own bytes; a malformed sequence becomes U+FFFD.
    if (c == 0xFFFD) {
      base::append_utf8(runs.back().text, c);
    } else {
      runs.back().text.append(bytes);
    }
  }
};

struct RunSpans {
  detail::FontRunSpans out;

  void start_run(const LoadedFontRef& font, std::size_t at) { out.runs.push_back({font, at, at}); }
  void append(char32_t c, std::string_view bytes, std::size_t at) {
    detail::FontRunSpan& run = out.runs.back();
    out.slices &= at == run.end && (c != 0xFFFD || bytes == "\xEF\xBF\xBD");
    run.end = at + bytes.size();
  }
};

}  // namespace

std::vector<FontRun> split_font_runs(std::string_view text, const FontFallbackConfig& config) {
  RunTexts sink{text, {}};
  walk_font_runs(text, config, sink);
  return std::move(sink.runs);
}

namespace detail {

FontRunSpans split_font_run_spans(std::string_view text, const FontFallbackConfig& config) {
  RunSpans sink;
  walk_font_runs(text, config, sink);
  return std::move(sink.out);
}

}  // namespace detail

}  // namespace mirn::gfx
