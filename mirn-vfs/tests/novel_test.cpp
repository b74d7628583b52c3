#include "mirn/vfs/novel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "mirn/vfs/skin.hpp"
#include "resolve_native.hpp"
#include "vfs_test_util.hpp"
#include "zip_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::read_file;
using testing::TempDir;
using testing::text_of;
using testing::write_file;
using testing::zip_fixture;

std::array<std::optional<CategoryArchive>, 4> archives_from(std::optional<fs::path> background,
                                                            std::optional<fs::path> script) {
  std::array<std::optional<CategoryArchive>, 4> slots;
  if (background) {
    auto a = testing::open_zip(*background, "background/");
    EXPECT_TRUE(a);
    slots[0] = std::move(*a);
  }
  if (script) {
    auto a = testing::open_zip(*script, "script/");
    EXPECT_TRUE(a);
    slots[2] = std::move(*a);
  }
  return slots;
}

std::string read_text(const Vfs& vfs, std::string_view path) {
  auto r = vfs_read(vfs, path);
  if (!r) return "error: " + r.error().message();
  return text_of(*r);
}

class NovelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(novel() / "Script/Main.SCR", "main");
    write_file(novel() / "cg/a.png", "cg a");
    write_file(novel() / "background/b.png", "bg b");
    write_file(novel() / "cg/b.png", "cg b");
    write_file(novel() / "config.ini", "novel config");
    write_file(novel() / "mirn_log.log", "novel log");
    write_file(novel() / "sub/config.ini", "sub config");
    write_file(novel() / "foreground/\xff\xfe.png", "latin1 name");
    write_file(novel() / "save/save02.sav", "novel save02");
    write_file(save() / "save01.sav", "save 01");
    write_file(save() / "save/save03.sav", "save sub 03");
    write_file(save() / "config.ini", "save config");
    write_file(save() / "mirn_log.log", "save log");
    write_file(log() / "mirn_log.log", "log log");
  }
  fs::path novel() const { return dir / "novel"; }
  fs::path save() const { return dir / "save"; }
  fs::path log() const { return dir / "log"; }
  Vfs full() const {
    return Vfs(
        novel(),
        archives_from(zip_fixture("infozip_deflate.zip"), zip_fixture("python_zip64_count.zip")),
        save(), log());
  }
  TempDir dir;
};

TEST_F(NovelTest, SearchOrderWithSaveAndLogFolders) {
  const Vfs vfs = full();
  std::string bg02;
  for (int i = 0; i < 50; ++i) bg02 += "second background\n";
  const std::pair<std::string, std::string> cases[] = {
      {"SAVE/Save01.sav", "save 01"},
      {"save/save03.sav", "save sub 03"},   // the whole path inside the save folder
      {"save/save02.sav", "novel save02"},  // then the novel's folder
      {"SAVE/Save09.sav", "error: resource not found: SAVE/Save09.sav"},
      {"config.ini", "save config"},
      {"Config.INI", "save config"},
      {"sub/config.ini", "sub config"},  // only the top-level name is routed
      {"mirn_log.log", "log log"},
      {"script/main.scr", "main"},
      {"./Script\\MAIN.scr", "main"},
      {"background/a.png", "cg a"},       // the alternate folder when the folder misses
      {"background/b.png", "bg b"},       // the folder before the alternate
      {"Background/Sub/bg02.png", bg02},  // the category archive last
      {"cg/bg01.png", "error: resource not found: cg/bg01.png"},
      // A name that is not UTF-8 is found with its exact bytes only; its folder still folds.
      {"FOREGROUND/\xff\xfe.png", "latin1 name"},
      {"foreground/\xff\xfe.PNG", "error: resource not found: foreground/\xff\xfe.PNG"},
      {"script/s1.scr",
       "script 1\nscript 1\nscript 1\nscript 1\nscript 1\nscript 1\nscript 1\n"
       "script 1\nscript 1\nscript 1\n"},
      {"sound/x.ogg", "error: resource not found: sound/x.ogg"},
      {"../x", "error: invalid VFS path: path traversal ('..') not allowed: '../x'"},
      {"", "error: invalid VFS path: empty path: ''"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(read_text(vfs, path), text) << path;
    EXPECT_EQ(vfs_exists(vfs, path), !text.starts_with("error: ")) << path;
  }
  auto missing = vfs_read(vfs, "SAVE/Save09.sav");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().vfs_path, "SAVE/Save09.sav");
}

TEST_F(NovelTest, RoutingWithoutSaveOrLogFolder) {
  const Vfs vfs(novel());
  const std::pair<std::string, std::string> cases[] = {
      {"config.ini", "novel config"},
      {"mirn_log.log", "novel log"},
      {"save/save02.sav", "novel save02"},
      {"save/save01.sav", "error: resource not found: save/save01.sav"},
      {"background/bg01.png", "error: resource not found: background/bg01.png"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(read_text(vfs, path), text) << path;
  EXPECT_TRUE(loaded_archive_names(vfs).empty());
}

TEST_F(NovelTest, LogFileFallsBackToSaveThenNovel) {
  const Vfs no_log(novel(), {}, save());
  EXPECT_EQ(read_text(no_log, "mirn_log.log"), "save log");
  fs::remove(log() / "mirn_log.log");
  const Vfs empty_log(novel(), {}, save(), log());
  EXPECT_EQ(read_text(empty_log, "MIRN_LOG.log"), "save log");
  fs::remove(save() / "mirn_log.log");
  EXPECT_EQ(read_text(empty_log, "mirn_log.log"), "novel log");
}

TEST_F(NovelTest, ArchiveOnlyAfterBothFolders) {
  write_file(novel() / "background/bg01.png", "folder copy");
  const Vfs vfs = full();
  EXPECT_EQ(read_text(vfs, "background/bg01.png"), "folder copy");
  fs::remove(novel() / "background/bg01.png");
  write_file(novel() / "cg/bg01.png", "alternate copy");
  EXPECT_EQ(read_text(vfs, "background/bg01.png"), "alternate copy");
  fs::remove(novel() / "cg/bg01.png");
  EXPECT_EQ(read_text(vfs, "background/bg01.png").substr(0, 8), "line 0: ");
  EXPECT_EQ(loaded_archive_names(vfs), (std::vector<std::string>{"background.zip", "script.zip"}));
}

TEST_F(NovelTest, ArchiveErrorEndsTheSearch) {
  const Vfs vfs(novel(), archives_from(zip_fixture("patched_bad_crc.zip"), std::nullopt));
  EXPECT_EQ(read_text(vfs, "background/bg01.png"), "error: I/O error: invalid checksum");
  EXPECT_TRUE(vfs_exists(vfs, "background/bg01.png"));
}

// A file that exists but cannot be read fails the read even when a later place holds the name.
TEST_F(NovelTest, UnreadableFileEndsTheSearch) {
  // A file too large to read fails whoever runs the test (permission bits would not stop
  // root). Sparse: no disk space is used.
  write_file(novel() / "background/a.png", "");
  fs::resize_file(novel() / "background/a.png", kMaxNovelFileBytes + 1);
  const Vfs vfs = full();
  auto r = vfs_read(vfs, "background/a.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::Io);
  ASSERT_TRUE(r.error().path);
  EXPECT_EQ(*r.error().path, novel() / "background/a.png");
  EXPECT_TRUE(r.error().message().starts_with("I/O error at '" + novel().string() +
                                              "/background/a.png': "));
  EXPECT_TRUE(vfs_exists(vfs, "background/a.png"));
}

// A FIFO named like a novel file is no file to read: the read neither blocks nor reads it.
TEST_F(NovelTest, FifoIsNeverRead) {
  const fs::path fifo = novel() / "Script/other.scr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Vfs vfs(novel());
  auto reading = std::async(std::launch::async, [&] { return read_text(vfs, "script/other.scr"); });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the blocked reader before failing: a writer lets its open return.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(reading.get(), "error: resource not found: script/other.scr");
  EXPECT_FALSE(vfs_exists(vfs, "script/other.scr"));
}

// Files are read up to 256 MiB; a larger one fails with an Io error naming it.
TEST_F(NovelTest, LargestFileThatIsRead) {
  const fs::path big = novel() / "sound/big.wav";
  write_file(big, "");
  fs::resize_file(big, kMaxNovelFileBytes);  // sparse: no disk space is used
  const Vfs vfs(novel());
  auto at_limit = vfs_read(vfs, "sound/big.wav");
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->size(), kMaxNovelFileBytes);
  at_limit = {};

  fs::resize_file(big, kMaxNovelFileBytes + 1);
  auto over = vfs_read(vfs, "SOUND/Big.wav");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, VfsErrorKind::Io);
  EXPECT_EQ(over.error().code, std::errc::file_too_large);
  EXPECT_EQ(over.error().path, big);
  EXPECT_EQ(over.error().message(),
            "I/O error at '" + big.string() + "': file larger than 268435456 bytes");
  EXPECT_TRUE(vfs_exists(vfs, "sound/big.wav"));
}

// A head is found where a whole read finds the file, fails alike, and is the file's first bytes.
TEST_F(NovelTest, HeadsAreFoundAsWholeReadsFindTheirFiles) {
  const Vfs vfs = full();
  for (std::string_view path :
       {"SAVE/Save01.sav", "config.ini", "mirn_log.log", "background/a.png", "script/main.scr",
        "Background/Sub/bg02.png", "save/save09.sav", "../x"}) {
    const auto whole = vfs_read(vfs, path);
    for (std::size_t max : {std::size_t{0}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 20}) {
      const auto head = vfs_read_head(vfs, path, max);
      ASSERT_EQ(head.has_value(), whole.has_value()) << path;
      if (!whole) {
        EXPECT_EQ(head.error().message(), whole.error().message()) << path;
        continue;
      }
      const std::size_t kept = std::min(max, whole->size());
      EXPECT_EQ(head->bytes, std::vector<std::uint8_t>(whole->begin(), whole->begin() + kept))
          << path << " " << max;
      EXPECT_EQ(head->whole, whole->size() <= max) << path << " " << max;
    }
  }
}

// Only the head of a file is read, so a file too large to read whole still gives one.
TEST_F(NovelTest, HeadOfAFileTooLargeToReadWhole) {
  const fs::path big = save() / "save04.sav";
  write_file(big, "<save>");
  fs::resize_file(big, kMaxNovelFileBytes + 1);  // sparse
  const Vfs vfs(novel(), {}, save());
  ASSERT_FALSE(vfs_read(vfs, "save/save04.sav"));
  const auto head = vfs_read_head(vfs, "save/save04.sav", 8);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(text_of(head->bytes), std::string("<save>\0\0", 8));
  EXPECT_FALSE(head->whole);
  fs::create_directories(save() / "save05.sav");
  const auto folder = vfs_read_head(vfs, "save/save05.sav", 8);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), vfs_read(vfs, "save/save05.sav").error().message());
}

// A name in the novel folder that leads out of it through a symbolic link is absent, however it
// is reached: read, tested, looked up case-insensitively, through an alternate folder, as an
// archive or as a setting file. Links that stay inside the folder work, and the save folder,
// which is the host's, follows its links.
TEST(NovelLinks, NamesLeadingOutOfTheNovelAreAbsent) {
  TempDir dir;
  const fs::path novel = dir / "novel";
  const fs::path outside = dir / "outside";
  write_file(outside / "secret.txt", "secret");
  write_file(outside / "img.ini", "width=320\nheight=240\n");
  write_file(outside / "etc/passwd", "root:x:0:0");
  fs::copy_file(zip_fixture("infozip_deflate.zip"), outside / "background.zip");
  write_file(novel / "shared/a.png", "inside a");
  write_file(novel / "audio/b.ogg", "inside b");
  write_file(dir / "save/global.sav", "");
  fs::create_directories(novel / "script");
  fs::create_directories(novel / "foreground");
  fs::create_symlink(outside / "secret.txt", novel / "script/main.scr");       // absolute
  fs::create_symlink("../../outside/secret.txt", novel / "script/other.scr");  // relative
  fs::create_symlink(outside, novel / "background");                           // a folder
  fs::create_symlink(outside / "etc", novel / "cg");                           // alternate
  fs::create_symlink(outside / "background.zip", novel / "background.zip");
  fs::create_symlink(outside / "img.ini", novel / "img.ini");
  fs::create_symlink(outside, novel / "skin");
  fs::create_symlink(novel, novel / "self");                          // back to the novel itself
  fs::create_symlink("../shared/a.png", novel / "foreground/a.png");  // inside
  fs::create_symlink(novel / "audio", novel / "sound");               // inside, absolute
  fs::create_symlink(outside / "secret.txt", dir / "save/save01.sav");

  const Vfs vfs(novel, {}, dir / "save");
  const std::pair<const char*, const char*> reads[] = {
      {"script/main.scr", "error: resource not found: script/main.scr"},
      {"SCRIPT/Other.scr", "error: resource not found: SCRIPT/Other.scr"},
      {"background/secret.txt", "error: resource not found: background/secret.txt"},
      {"Background/ETC/passwd", "error: resource not found: Background/ETC/passwd"},
      {"background/passwd", "error: resource not found: background/passwd"},  // through cg
      {"img.ini", "error: resource not found: img.ini"},
      {"self/shared/a.png", "inside a"},
      {"foreground/a.png", "inside a"},
      {"Sound/B.ogg", "inside b"},
      {"save/save01.sav", "secret"},
  };
  for (const auto& [path, want] : reads) {
    EXPECT_EQ(read_text(vfs, path), want) << path;
    EXPECT_EQ(vfs_exists(vfs, path), std::string_view(want).substr(0, 6) != "error:") << path;
  }
  EXPECT_FALSE(open_novel_archive(novel, ArchiveCategory::Background));
  EXPECT_EQ(load_screen_size(vfs), (ScreenSize{256, 192, false}));
  EXPECT_EQ(resolve_case_insensitive(novel, "background/etc/passwd", false), std::nullopt);
  EXPECT_EQ(safe_join(novel, "Background/etc"), std::nullopt);
  EXPECT_EQ(skin_subdir(novel), std::nullopt);
  EXPECT_EQ(resolve_case_insensitive(novel, "foreground/A.PNG", false), novel / "foreground/a.png");
  EXPECT_EQ(safe_join(novel, "sound"), novel / "sound");
}

TEST_F(NovelTest, WritesGoToTheSaveFolder) {
  const Vfs vfs = full();
  ASSERT_TRUE(vfs_write(vfs, "save/save05.sav", bytes_of("five")));
  EXPECT_EQ(read_file(save() / "save05.sav"), "five");
  ASSERT_TRUE(vfs_write(vfs, "SAVE/global.sav", bytes_of("g")));
  EXPECT_EQ(read_file(save() / "global.sav"), "g");
  EXPECT_EQ(read_text(vfs, "save/global.sav"), "g");
  ASSERT_TRUE(vfs_write(vfs, "sub/x.txt", bytes_of("x")));
  EXPECT_EQ(read_file(save() / "sub/x.txt"), "x");
  // Reading sub/x.txt does not look in the save folder.
  EXPECT_EQ(read_text(vfs, "sub/x.txt"), "error: resource not found: sub/x.txt");
  ASSERT_TRUE(vfs_write(vfs, "config.ini", bytes_of("new config")));
  EXPECT_EQ(read_text(vfs, "config.ini"), "new config");
  EXPECT_FALSE(fs::exists(novel() / "sub/x.txt"));
  auto bad = vfs_write(vfs, "/abs", bytes_of("x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid VFS path: absolute path not allowed: '/abs'");
}

TEST_F(NovelTest, WriteIntoTheNovelFolderDropsThatListing) {
  const Vfs vfs(novel());
  ResolverCache& cache = *vfs.source.resolver_cache;
  write_file(novel() / "bg/Other.png", "o");
  EXPECT_FALSE(vfs_exists(vfs, "bg/NEW.png"));
  ASSERT_TRUE(cache.contains(novel() / "bg"));
  ASSERT_TRUE(vfs_write(vfs, "bg/New.png", bytes_of("n")));
  EXPECT_FALSE(cache.contains(novel() / "bg"));
  EXPECT_EQ(read_text(vfs, "bg/new.PNG"), "n");
  EXPECT_TRUE(cache.contains(novel() / "bg"));
  // The letter case is kept as written: a new folder, not the existing Script/.
  ASSERT_TRUE(vfs_write(vfs, "script/extra.scr", bytes_of("e")));
  EXPECT_EQ(read_file(novel() / "script/extra.scr"), "e");
  // A failed write leaves the cache alone.
  EXPECT_TRUE(vfs_exists(vfs, "bg/OTHER.png"));
  fs::create_directories(novel() / "bg/dir.png/inner");
  EXPECT_FALSE(vfs_write(vfs, "bg/dir.png", bytes_of("x")));
  EXPECT_TRUE(cache.contains(novel() / "bg"));
}

// Lookups and writes name a folder's listing by the same key, also when the novel's folder is
// given with a trailing separator.
TEST_F(NovelTest, WriteDropsTheListingWhateverTheBaseSpelling) {
  write_file(novel() / "bg/Other.png", "o");
  for (const fs::path& base : {novel(), novel() / ""}) {
    const Vfs vfs(base);
    ResolverCache& cache = *vfs.source.resolver_cache;
    EXPECT_FALSE(vfs_exists(vfs, "bg/NEW.png"));
    ASSERT_EQ(cache.size(), 1u) << base;
    ASSERT_TRUE(cache.contains(base / "bg")) << base;
    ASSERT_TRUE(vfs_write(vfs, "bg/New.png", bytes_of("n")));
    EXPECT_EQ(cache.size(), 0u) << base;
    fs::remove(novel() / "bg/New.png");
  }
}

// Reads made in a batch give what single reads and tests give, on a cold and on a warm cache.
TEST_F(NovelTest, BatchReadsAsSingleReadsDo) {
  write_file(novel() / "sound/Chime.wav", "chime");
  write_file(novel() / "se/wave.ogg", "wave");
  const std::string_view paths[] = {"SAVE/Save01.sav",
                                    "save/save02.sav",
                                    "config.ini",
                                    "script/main.scr",
                                    "script/main",
                                    "background/a.png",
                                    "background/b.png",
                                    "BACKGROUND/B.PNG",
                                    "cg/a.png",
                                    "sound/chime",
                                    "sound/chime.mp3",
                                    "sound/CHIME.WAV",
                                    "sound/wave.ogg",
                                    "Sound/Wave.OGG",
                                    "sound/wave",
                                    "foreground/\xff\xfe.png",
                                    "foreground/\xff\xfe.PNG",
                                    "missing/x.png",
                                    "Background/Sub/bg02.png",
                                    "../x"};
  for (const bool trusting : {false, true}) {
    Vfs vfs = full();
    if (trusting)
      vfs.source.resolver_cache = std::make_unique<ResolverCache>(std::chrono::nanoseconds(0));
    for (int pass = 0; pass < 2; ++pass) {
      VfsBatch batch(vfs);
      for (std::string_view path : paths) {
        const auto single = vfs_read(vfs, path);
        const auto batched = batch.read(path);
        ASSERT_EQ(batched.has_value(), single.has_value()) << path;
        if (single) {
          EXPECT_EQ(*batched, *single) << path;
        } else {
          EXPECT_EQ(batched.error().message(), single.error().message()) << path;
        }
        EXPECT_EQ(batch.exists(path), vfs_exists(vfs, path)) << path;
      }
    }
  }
}

// Bytes kept from a file serve it again only while it shows the stamp they were read with.
TEST_F(NovelTest, KeptBytesServeOnlyTheFileTheyWereReadFrom) {
  Vfs vfs(novel());
  vfs.source.file_cache = std::make_unique<SourceFileCache>(std::chrono::nanoseconds(0));
  const fs::path file = novel() / "background/b.png";
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(file, an_hour_ago);
  EXPECT_EQ(read_text(vfs, "background/b.png"), "bg b");
  EXPECT_EQ(vfs.source.file_cache->size(), 1u);

  // Kept bytes are what a read gives while the stamp holds.
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  vfs.source.file_cache->put(file.native(), detail::stamp_of(st), bytes_of("kept"));
  EXPECT_EQ(read_text(vfs, "background/b.png"), "kept");

  // The same size, new bytes written in place, the time moved.
  {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "BG B", 4), 4);
    ::close(fd);
  }
  fs::last_write_time(file, an_hour_ago + std::chrono::seconds(1));
  EXPECT_EQ(read_text(vfs, "BACKGROUND/b.png"), "BG B");

  // Replaced by another file of the same size and time.
  write_file(novel() / "background/b.tmp", "bg c");
  fs::last_write_time(novel() / "background/b.tmp", an_hour_ago + std::chrono::seconds(1));
  fs::rename(novel() / "background/b.tmp", file);
  EXPECT_EQ(read_text(vfs, "background/b.png"), "bg c");
  fs::remove(file);
  EXPECT_EQ(read_text(vfs, "background/b.png"), "cg b");  // the alternate folder's
}

// A file whose stamp is younger than the settle time is not kept: a change within the file
// system's time step could leave its stamp as it was.
TEST_F(NovelTest, FreshlyChangedFilesAreNotKept) {
  const Vfs vfs(novel());
  EXPECT_EQ(read_text(vfs, "background/b.png"), "bg b");
  EXPECT_EQ(vfs.source.file_cache->size(), 0u);
}

TEST_F(NovelTest, ManyThreadsReadThroughOneCache) {
  const Vfs vfs = full();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const bool upper = ((i + t) % 2) == 0;
        if (read_text(vfs, upper ? "SCRIPT/MAIN.SCR" : "script/main.scr") != "main") ++wrong;
        if (read_text(vfs, upper ? "BACKGROUND/A.PNG" : "background/a.png") != "cg a") ++wrong;
        if (read_text(vfs, "background/bg01.png").substr(0, 5) != "line ") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace mirn::vfs
