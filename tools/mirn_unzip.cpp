// mirn-unzip ARCHIVE [ENTRY...]: writes entries of a ZIP archive to standard output through the
// engine's ZIP reader: the named ones, or every file entry in archive order. It lets the reader
// be timed as a whole process against `unzip -p` and `bsdtar -xOf` (bench/vfs_read.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "mirn/vfs/archive.hpp"

namespace {

bool write_all(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "mirn-unzip: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mirn::vfs;
  if (argc < 2) return fail("usage: mirn-unzip ARCHIVE [ENTRY...]");
  auto file = ArchiveFile::open(argv[1]);
  if (!file) return fail(file.error().message());
  auto length = file->length();
  if (!length) return fail(length.error().message());
  // No prefix: every entry of the archive is indexed under its whole name.
  auto archive = open_category_zip(std::move(*file), *length, "");
  if (!archive) return fail(archive.error().message());

  std::vector<std::string> names(argv + 2, argv + argc);
  if (names.empty()) {
    for (ArchiveEntry& e : archive_entries(*archive)) names.push_back(std::move(e.name));
  }
  for (const std::string& name : names) {
    auto bytes = read_zip_entry(*archive, name);
    if (!bytes) return fail(bytes.error().message());
    if (!write_all(*bytes)) return fail("cannot write to standard output");
  }
  return 0;
}
