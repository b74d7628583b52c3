// The process-wide font registry: every font file read and parsed once, shared by all users,
// bounded by 16 entries and a byte budget (16 MiB on a low-memory device, else 32 MiB; a font
// larger than the budget stays alone), evicting fonts nobody else holds first and the least
// recently used among equals. A small file is held whole and weighs its bytes; a large one is
// read where used and weighs what its face holds once opened. A file being read is read once:
// whoever asks for it meanwhile waits for that read instead of starting another, except that a
// background thread's read of a large file yields to a foreground thread that needs it.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "font_caches.hpp"
#include "font_file.hpp"
#include "font_internal.hpp"
#include "mirn/base/background_thread.hpp"
#include "mirn/base/lru_cache.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/gfx/memory.hpp"
#include "mirn/gfx/text/font.hpp"

namespace mirn::gfx {
namespace {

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

// Fonts nobody but the registry holds are evicted first.
struct Unshared {
  bool operator()(const FontRef& font) const { return font.use_count() == 1; }
};

constexpr std::size_t kMaxEntries = 16;

// A file being read. A background thread's read of a file read on demand yields to a foreground
// thread that comes to wait for it: the foreground thread reads the file itself at once, at its
// own priority, instead of waiting for a thread that gets the core only when nothing else wants
// it; the yielding read fails at FreeType's next read and puts nothing in the registry.
struct Reading {
  Key key;
  std::thread::id reader;
  std::shared_ptr<std::atomic<bool>> give_way;  // this read's own: marks it as well
  bool yields = false;
  std::optional<clockid_t> clock;  // a background reader's CPU clock, to tell whether it stalls
};

struct Registry {
  std::mutex lock;
  base::LruCache<Key, FontRef, KeyHash> fonts;  // weighed by the bytes each holds
  std::vector<Reading> reading;                 // files being read, without the lock
  std::condition_variable read_done;            // signalled whenever one leaves `reading`
};

// Marks a file as being read until destroyed, then wakes those waiting for it.
class ReadingMark {
 public:
  ReadingMark(Registry& reg, Reading r) : reg_(reg), token_(r.give_way) {
    reg.reading.push_back(std::move(r));
  }
  ~ReadingMark() {
    {
      std::lock_guard guard(reg_.lock);
      std::erase_if(reg_.reading, [&](const Reading& r) { return r.give_way == token_; });
    }
    reg_.read_done.notify_all();
  }
  ReadingMark(const ReadingMark&) = delete;
  ReadingMark& operator=(const ReadingMark&) = delete;

 private:
  Registry& reg_;
  std::shared_ptr<std::atomic<bool>> token_;
};

std::once_flag g_once;
std::atomic<Registry*> g_registry{nullptr};

// Created once per process; lives until the process ends.
Registry& registry() {
  std::call_once(g_once, [] {
    auto* r = new Registry;
    r->fonts = {kMaxEntries, low_memory_flag() ? 16ull << 20 : 32ull << 20};
    g_registry.store(r, std::memory_order_release);
  });
  return *g_registry.load(std::memory_order_acquire);
}

GfxError io_error(int err) {
  return GfxError::io(std::error_code(err, std::system_category()).message());
}

}  // namespace

GfxResult<FontRef> load_font_file(std::string_view path_view) {
  if (path_view.find('\0') != std::string_view::npos) {
    return std::unexpected(GfxError::io("invalid input: path contains a NUL byte"));
  }
  const std::string path(path_view);
  detail::count_font_file_probe();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  Key key;
  key.file_size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000) {
    key.modified = std::pair{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                             static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    key.path = real;
    std::free(real);
  } else {
    key.path = path;
  }

  Registry& reg = registry();
  const bool on_demand = S_ISREG(st.st_mode) && key.file_size >= detail::kOnDemandFontBytes;
  std::shared_ptr<std::atomic<bool>> give_way;  // made only when this call reads the file
  const bool background = base::in_background_thread();
  std::optional<ReadingMark> mark;
  {
    std::unique_lock guard(reg.lock);
    for (;;) {
      if (const FontRef* hit = reg.fonts.get(key)) return *hit;
      const auto other = std::ranges::find(reg.reading, key, &Reading::key);
      if (other == reg.reading.end()) break;
      if (!background && other->yields) {
        other->give_way->store(true, std::memory_order_relaxed);
        reg.reading.erase(other);
        break;
      }
      // Another thread is reading this file: its font is what this call would make. After a
      // failed read this call tries again itself. A background reader that stalls (it hardly
      // gets the core) is made to give way like a yielding one.
      const std::shared_ptr<std::atomic<bool>> token = other->give_way;
      const auto reading_it = [&] {
        return std::ranges::find(reg.reading, token, &Reading::give_way);
      };
      if (base::wait_for_background(reg.read_done, guard, other->reader, other->clock,
                                    [&] { return reading_it() == reg.reading.end(); }) ||
          background) {
        continue;
      }
      const auto stalled = reading_it();
      stalled->give_way->store(true, std::memory_order_relaxed);
      reg.reading.erase(stalled);
      break;
    }
    give_way = std::make_shared<std::atomic<bool>>(false);
    mark.emplace(reg, Reading{key, std::this_thread::get_id(), give_way, background && on_demand,
                              base::stall_clock()});
  }

  // Read and parse outside the lock: a large file is kept open and read where used, weighing
  // what its face holds; a small one is read whole and weighs its bytes.
  GfxResult<FontRef> font;
  std::uint64_t weight = 0;
  if (on_demand) {
    auto file = detail::FontFile::open(path, kMaxFontFileBytes);
    if (!file) return std::unexpected(file.error());
    font = detail::parse_font_file(std::move(*file), give_way.get());
    if (!font) return std::unexpected(font.error());
    weight = detail::font_held_bytes(**font);
  } else {
    auto bytes = detail::read_whole_file(path, kMaxFontFileBytes);
    if (!bytes) return std::unexpected(bytes.error());
    weight = bytes->size;
    const std::span<const std::uint8_t> view(bytes->data.get(), bytes->size);
    font = detail::parse_font_bytes(std::shared_ptr<const std::uint8_t[]>(std::move(bytes->data)),
                                    view);
    if (!font) return std::unexpected(font.error());
  }

  {
    std::lock_guard guard(reg.lock);
    if (give_way->load(std::memory_order_relaxed)) {
      return std::unexpected(GfxError::io("font read left to another thread: " + path));
    }
    reg.fonts.put(key, *font, weight, Unshared{});
  }
  return *font;  // `mark` wakes the waiters once the font is there to be found
}

void clear_font_registry() {
  Registry* reg = g_registry.load(std::memory_order_acquire);
  if (!reg) return;
  decltype(reg->fonts) dropped;
  {
    std::lock_guard guard(reg->lock);
    dropped = std::exchange(reg->fonts, {kMaxEntries, reg->fonts.byte_budget()});
  }
  // Fonts are released here, outside the lock.
}

namespace detail {

std::optional<FontCacheStats> font_registry_stats() {
  Registry* reg = g_registry.load(std::memory_order_acquire);
  if (!reg) return std::nullopt;
  std::lock_guard guard(reg->lock);
  return FontCacheStats{reg->fonts.size(), reg->fonts.current_bytes(), reg->fonts.byte_budget()};
}

void set_font_registry_budget(std::uint64_t budget) {
  Registry& reg = registry();
  std::lock_guard guard(reg.lock);
  reg.fonts.set_byte_budget(budget);
}

}  // namespace detail

}  // namespace mirn::gfx
