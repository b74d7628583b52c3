// The process-wide low-memory flag: true when the device has at most 3 GiB, read once from
// /proc/meminfo. It picks the smaller budgets of the image cache, font registry and fallback cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirn::gfx {

// Total memory in bytes from the text of /proc/meminfo, or nothing without a usable line.
std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo);

// The flag's rule on a /proc/meminfo text: at most 3 GiB of total memory; false without a
// usable "MemTotal:" line.
bool low_memory_from_meminfo(std::string_view meminfo);

// The flag, computed on first use (thread-safe) and never changed afterwards.
bool low_memory_flag();

}  // namespace mirn::gfx
