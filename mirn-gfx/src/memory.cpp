/*
 * Decides whether the machine counts as low on memory, from the `MemTotal:` line of /proc/meminfo.
 * The text is parsed into a byte count and compared with a fixed limit, and the result of the
 * first probe is kept for the life of the process. An override set through `detail` is checked
 * before that stored result and can be lifted again.
 */
#include "mirn/gfx/memory.hpp"

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "memory_internal.hpp"

namespace mirn::gfx {

std::optional<std::uint64_t> parse_mem_total(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 9 && line.starts_with("MemTotal:")) {
      std::string_view rest = line.substr(9);
      auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
      };
      std::size_t a = 0;
      while (a < rest.size() && is_space(rest[a])) ++a;
      std::size_t b = a;
      while (b < rest.size() && !is_space(rest[b])) ++b;
      std::string_view token = rest.substr(a, b - a);
      // `from_chars` does not accept a plus sign, so one is removed first.
      if (token.starts_with('+')) token.remove_prefix(1);
      // The first `MemTotal:` line decides: if it is malformed, the search ends without trying
      // later lines.
      if (token.empty()) return std::nullopt;
      std::uint64_t kib = 0;
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), kib);
      if (ec != std::errc{} || ptr != token.data() + token.size()) return std::nullopt;
      // Keeps the multiplication from wrapping. "MemTotal: 2048 kB" gives 2097152; the unit after
      // the number is not read.
      if (kib > UINT64_MAX / 1024) return std::nullopt;
      return kib * 1024;
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return std::nullopt;
}

bool low_memory_from_meminfo(std::string_view meminfo) {
  const auto total = parse_mem_total(meminfo);
  // The limit is one byte above 3 GiB, so exactly 3 GiB still counts as low. An unknown total does
  // not.
  return total && *total < 3221225473ULL;
}

namespace {

bool probe_low_memory() {
  std::ifstream in("/proc/meminfo", std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  return low_memory_from_meminfo(ss.str());
}

// 0: no override, 1: forced false, 2: forced true.
std::atomic<int> g_override{0};

}  // namespace

bool low_memory_flag() {
  const int o = g_override.load(std::memory_order_acquire);
  if (o != 0) return o == 2;
  static const bool flag = probe_low_memory();  // run-once: concurrent first callers wait
  return flag;
}

namespace detail {

void set_low_memory_override(std::optional<bool> value) {
  g_override.store(value ? (*value ? 2 : 1) : 0, std::memory_order_release);
}

}  // namespace detail

}  // namespace mirn::gfx
