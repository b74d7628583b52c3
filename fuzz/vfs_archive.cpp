// Opens arbitrary bytes as a category archive and reads every indexed entry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mirn/vfs/archive.hpp"

// Runs the archive reader for crashes alone: a failed open or read is an accepted outcome, and its
// error message is built as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  auto archive = mirn::vfs::open_category_zip_bytes(std::move(bytes), "background/");
  if (!archive) {
    (void)archive.error().message();
    return 0;
  }
  for (const mirn::vfs::ArchiveEntry& entry : mirn::vfs::archive_entries(*archive)) {
    // Puts back the prefix given at opening; the lookup below repeats it in capitals, whatever the
    // read returned.
    auto content = mirn::vfs::read_zip_entry(*archive, "background/" + entry.name);
    if (!content) (void)content.error().message();
    (void)mirn::vfs::archive_contains(*archive, "BACKGROUND/" + entry.name);
  }
  return 0;
}
