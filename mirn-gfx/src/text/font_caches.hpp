// The counters of the two process-wide font caches (the font registry of font.hpp and the
// fallback font cache of fallback.hpp) and the hooks tests and benchmarks set them up with.
// Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mirn::gfx::detail {

struct FontCacheStats {
  std::size_t entries = 0;
  std::uint64_t current_bytes = 0;
  std::uint64_t byte_budget = 0;
};

// The registry's counters, or nothing when it was never created.
std::optional<FontCacheStats> font_registry_stats();

// Replaces the registry's byte budget (creates the registry if needed).
void set_font_registry_budget(std::uint64_t budget);

// The fallback cache's counters, or nothing when it was never created.
std::optional<FontCacheStats> fallback_cache_stats();

// Raised whenever the fallback cache is emptied or the system font root changes: a result found
// through fallback fonts and kept elsewhere is stale once this differs from when it was made.
std::uint64_t fallback_generation();

// How many times the font code has asked the file system about a font file (a stat before a
// fallback candidate is tried or a font file is read): for tests that a step asks no more than
// it must.
std::uint64_t font_file_probes();
void count_font_file_probe();

// The folder under which "/system/fonts" and the others are found ("/" on a device). Setting
// it forgets the system font list and the fallback cache, which are then made anew.
void set_system_font_root(std::string root);

}  // namespace mirn::gfx::detail
