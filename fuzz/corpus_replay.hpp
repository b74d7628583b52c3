// For the libraries' tests: replays every file kept under fuzz/corpus/<target>/ (the seeds, and
// each finding under a name that says what it found) through the target's own entry point, so a
// finding once fixed stays fixed. The test source includes the target's .cpp with the entry
// renamed, one target per source file, since the targets' local helpers share names. A broken
// check traps or aborts inside the entry; the file being replayed is printed first, so the test
// output names it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace mirn::fuzz_replay {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

inline void replay_corpus(const char* target, Entry entry) {
  const std::filesystem::path dir = std::filesystem::path(MIRN_FUZZ_CORPUS) / target;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());  // the same order on every machine
  for (const auto& path : files) {
    std::fprintf(stderr, "replaying %s\n", path.c_str());
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(entry(bytes.data(), bytes.size()), 0) << path;
  }
  EXPECT_FALSE(files.empty()) << dir;
}

}  // namespace mirn::fuzz_replay
