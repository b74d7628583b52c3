// The process-wide font registry: every font file read and parsed once, shared by all users,
// bounded by 16 entries and a byte budget, evicting fonts nobody else holds first.

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "font_internal.hpp"
#include "mirn/gfx/font.hpp"
#include "mirn/gfx/memory.hpp"

namespace mirn::gfx {
namespace {

// Answers a font request by building a key from the file's resolved path, size and modification
// time, then looking that up in one mutex-guarded map. A hit refreshes the entry's stamp and
// returns the held reference; a miss reads and parses unlocked, then stores the result and evicts
// until the limits hold. A file whose size or time has changed gets a new key, so its old entry is
// never matched again and stays until evicted or cleared. Clearing and statistics leave an unused
// registry uncreated.
struct Key {
  std::string path;
  std::uint64_t file_size = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> modified;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::size_t h = std::hash<std::string>{}(k.path);
    auto mix = [&h](std::uint64_t v) {
      h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    };
    mix(k.file_size);
    if (k.modified) {
      mix(static_cast<std::uint64_t>(k.modified->first));
      mix(k.modified->second);
    }
    return h;
  }
};

struct Entry {
  std::uint64_t stamp = 0;
  // Length of the file as read, not the memory the parsed face takes; the budget is counted in
  // these bytes.
  std::uint64_t byte_size = 0;
  FontRef font;
};

constexpr std::size_t kMaxEntries = 16;

struct Registry {
  std::mutex lock;
  std::unordered_map<Key, Entry, KeyHash> entries;
  std::uint64_t current_bytes = 0;
  std::uint64_t byte_budget = 0;
  std::uint64_t stamp_counter = 0;

  // Both helpers saturate: taking 10 from 4 gives 0, since a wrapped total would look far over
  // budget and evict nearly everything.
  void subtract(std::uint64_t n) { current_bytes = n > current_bytes ? 0 : current_bytes - n; }
  void add(std::uint64_t n) {
    current_bytes = n > UINT64_MAX - current_bytes ? UINT64_MAX : current_bytes + n;
  }

  // Evicts the least recently used entry nobody else holds, else the least recently used
  // one; never `keep`. Caller holds the lock.
  bool pick_victim(const Key* keep) {
    auto best = entries.end();
    bool best_unshared = false;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (keep && it->first == *keep) continue;
      // A count of 1 is the map's own reference, so erasing the entry really frees the font; a
      // shared font would stay in memory with its holders.
      const bool unshared = it->second.font.use_count() == 1;
      // Being unshared outranks age: with a shared font at stamp 3 and an unshared one at stamp 9,
      // the one at 9 goes. Stamps decide only between equals.
      if (best == entries.end() || (unshared && !best_unshared) ||
          (unshared == best_unshared && it->second.stamp < best->second.stamp)) {
        best = it;
        best_unshared = unshared;
      }
    }
    if (best == entries.end()) return false;
    subtract(best->second.byte_size);
    entries.erase(best);
    return true;
  }
};

std::once_flag g_once;
// Published separately from the once flag so that callers can test for a registry without creating
// one.
std::atomic<Registry*> g_registry{nullptr};

// Created once per process; lives until the process ends.
Registry& registry() {
  std::call_once(g_once, [] {
    auto* r = new Registry;
    r->byte_budget = low_memory_flag() ? 16ull << 20 : 32ull << 20;
    g_registry.store(r, std::memory_order_release);
  });
  return *g_registry.load(std::memory_order_acquire);
}

GfxError io_error(int err) {
  return GfxError::with_text(GfxErrorKind::Io,
                             std::error_code(err, std::system_category()).message());
}

}  // namespace

GfxResult<FontRef> load_font_file(std::string_view path_view) {
  // The C calls below stop at the first NUL and would open a different, shorter path.
  if (path_view.find('\0') != std::string_view::npos) {
    return std::unexpected(
        GfxError::with_text(GfxErrorKind::Io, "invalid input: path contains a NUL byte"));
  }
  const std::string path(path_view);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  Key key;
  key.file_size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  // An out-of-range nanosecond field leaves the time unset, and the key then rests on path and
  // size alone.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000) {
    key.modified = std::pair{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                             static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
  // Symlinks and relative spellings of one file resolve to a single entry. The returned buffer is
  // malloc'd, hence the free.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    key.path = real;
    std::free(real);
  } else {
    key.path = path;
  }

  Registry& reg = registry();
  {
    std::lock_guard guard(reg.lock);
    if (auto it = reg.entries.find(key); it != reg.entries.end()) {
      it->second.stamp = ++reg.stamp_counter;
      return it->second.font;
    }
  }

  // Read and parse outside the lock; a concurrent loader of the same file is replaced below.
  auto bytes = detail::read_whole_file(path, kMaxFontFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  const std::uint64_t byte_size = bytes->size();
  auto font = parse_font_face(std::move(*bytes));
  if (!font) return std::unexpected(font.error());

  std::lock_guard guard(reg.lock);
  // Its bytes must be subtracted before the overwrite, or they would be counted twice.
  if (auto it = reg.entries.find(key); it != reg.entries.end()) {
    reg.subtract(it->second.byte_size);
    reg.entries.erase(it);
  }
  // Runs before the insertion, so the map holds at most 16 entries afterwards.
  while (reg.entries.size() >= kMaxEntries) {
    if (!reg.pick_victim(nullptr)) break;
  }
  const std::uint64_t stamp = ++reg.stamp_counter;
  reg.add(byte_size);
  reg.entries[key] = Entry{stamp, byte_size, *font};
  if (reg.byte_budget != 0) {
    // The new font is exempt and the last entry stays, so a 40 MiB font under a 32 MiB budget is
    // still cached, alone.
    while (reg.current_bytes > reg.byte_budget && reg.entries.size() > 1) {
      if (!reg.pick_victim(&key)) break;
    }
  }
  return *font;
}

void clear_font_registry() {
  Registry* reg = g_registry.load(std::memory_order_acquire);
  if (!reg) return;
  std::unordered_map<Key, Entry, KeyHash> dropped;
  {
    std::lock_guard guard(reg->lock);
    // Callers' references stay valid; the budget and stamp counter carry on unchanged.
    dropped.swap(reg->entries);
    reg->current_bytes = 0;
  }
  // Fonts are released here, outside the lock.
}

std::optional<FontRegistryStats> font_registry_stats() {
  Registry* reg = g_registry.load(std::memory_order_acquire);
  if (!reg) return std::nullopt;
  std::lock_guard guard(reg->lock);
  return FontRegistryStats{reg->entries.size(), reg->current_bytes, reg->byte_budget};
}

void set_font_registry_budget(std::uint64_t budget) {
  Registry& reg = registry();
  std::lock_guard guard(reg.lock);
  // Nothing is evicted here; the new limit applies when a load next inserts a font. Zero lifts the
  // byte limit but not the entry limit.
  reg.byte_budget = budget;
}

}  // namespace mirn::gfx
