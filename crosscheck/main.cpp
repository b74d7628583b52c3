// Runs every check and prints one hash line per group of cases. Built once for the host and
// once for arm64 (run under qemu): any line that differs is a rule that gives other bytes there.
#include <cinttypes>
#include <cstdio>

#include "check.hpp"

namespace mirn::crosscheck {

void report(std::string_view name, std::uint32_t cases, const Hash& hash) {
  std::printf("%.*s %" PRIu32 " %016" PRIx64 "\n", static_cast<int>(name.size()), name.data(),
              cases, hash.value());
}

}  // namespace mirn::crosscheck

int main() {
  using namespace mirn::crosscheck;
  bool ok = check_pixels();
  ok = check_mixer() && ok;
  ok = check_outlines() && ok;
  ok = check_seconds() && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}
