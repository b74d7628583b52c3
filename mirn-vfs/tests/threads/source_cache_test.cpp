#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../vfs_test_util.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::text_of;
using testing::write_file;

// Readers share one novel's kept listings and bytes, trusted at once, while a writer replaces a
// file and adds others: each read gives one of the file's whole versions, and what was added is
// found once the writer is done.
TEST(SourceCaches, ReadersShareThemWhileFilesChange) {
  TempDir dir;
  write_file(dir / "Script/Main.scr", "v0");
  Vfs vfs(dir.path());
  vfs.source.resolver_cache = std::make_unique<ResolverCache>(std::chrono::nanoseconds(0));
  vfs.source.file_cache = std::make_unique<SourceFileCache>(std::chrono::nanoseconds(0));
  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      while (writing.load()) {
        VfsBatch batch(vfs);
        const auto r =
            (t % 2 == 0) ? vfs_read(vfs, "script/main.scr") : batch.read("SCRIPT/MAIN.SCR");
        if (!r || text_of(*r).size() != 2 || text_of(*r)[0] != 'v') ++wrong;
        (void)batch.exists("script/added.scr");
      }
    });
  }
  for (int i = 1; i <= 9; ++i) {
    write_file(dir / "Script/next.tmp", "v" + std::to_string(i));
    fs::rename(dir / "Script/next.tmp", dir / "Script/Main.scr");
    write_file(dir / ("Script/Added" + std::to_string(i) + ".scr"), "a");
  }
  writing.store(false);
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(vfs_exists(vfs, "script/ADDED9.scr"));
  const auto last = vfs_read(vfs, "script/main.scr");
  ASSERT_TRUE(last);
  EXPECT_EQ(text_of(*last), "v9");
}

}  // namespace
}  // namespace mirn::vfs
