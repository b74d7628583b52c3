/*
 * Opens category archives from fixtures or from ZIP bytes built in memory, and checks which names
 * they index, what their entries contain and which error each kind of damage gives. A test opens
 * an archive with a prefix, compares the indexed names through names_of, then reads entries by
 * full path, prefix included. Text checks go through read_text, which turns a failed read into
 * "error: " plus its message, so one comparison covers both outcomes. The memory tests read inside
 * a forked child under an address-space cap and pass their verdict back as an exit code.
 */
#include "mirn/vfs/archive.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <set>

#include "vfs_test_util.hpp"
#include "zip_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::open_zip;
using testing::read_text;
using testing::TempDir;
using testing::zip_fixture;

// Must match the bg01.png content in the fixtures byte for byte: 200 lines numbered 0 to 199
// without padding, each ending in a newline.
std::string bg01_text() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "line " + std::to_string(i) + ": the rain kept falling on the station roof\n";
  }
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The walked names, each found again by its own name and index.
std::set<std::string> names_of(const CategoryArchive& a) {
  std::set<std::string> names;
  for (const ArchiveEntry& entry : archive_entries(a)) {
    // The test of `found` comes first, so a failed lookup is reported as a failure and not
    // dereferenced.
    const auto found = archive_index_lookup(a, entry.name);
    EXPECT_TRUE(found && found->index == entry.index) << entry.name;
    // A set would swallow a name walked twice; the flag returned by insert exposes it.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
  }
  return names;
}

// The same tree written by four tools reads the same.
TEST(CategoryArchive, ArchivesFromRealTools) {
  for (const char* file :
       {"infozip_stored.zip", "infozip_deflate.zip", "sevenzip.zip", "bsdtar.zip"}) {
    // Adds the fixture's name to failures in this round, since the checks below are the same for
    // all four archives.
    SCOPED_TRACE(file);
    auto a = open_zip(zip_fixture(file), "background/");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->prefix(), "background/");
    // Folder entries and top.txt (outside the prefix) are not indexed.
    EXPECT_EQ(names_of(*a), (std::set<std::string>{"bg01.png", "Sub/Bg02.PNG", "empty.txt"}));
    EXPECT_EQ(read_text(*a, "background/bg01.png"), bg01_text());
    // Case is ignored in the prefix and in the rest of the path: this reaches the entry indexed as
    // "Sub/Bg02.PNG".
    EXPECT_EQ(read_text(*a, "BACKGROUND/sub/bg02.png"), repeat("second background\n", 50));
    EXPECT_EQ(read_text(*a, "background/empty.txt"), "");
    EXPECT_TRUE(archive_contains(*a, "background/BG01.PNG"));
    EXPECT_FALSE(archive_contains(*a, "background/Sub"));
    EXPECT_FALSE(archive_contains(*a, "background/"));
    // bg01.png exists, but under another prefix; a match on the part after the folder must not be
    // enough.
    EXPECT_FALSE(archive_contains(*a, "cg/bg01.png"));
    EXPECT_FALSE(archive_contains(*a, "top.txt"));
    EXPECT_EQ(read_text(*a, "background/missing.png"),
              "error: resource not found: background/missing.png");
    EXPECT_EQ(read_text(*a, "cg/bg01.png"), "error: resource not found: cg/bg01.png");
  }
}

TEST(CategoryArchive, EncryptedEntryNeedsAPassword) {
  auto a = open_zip(zip_fixture("infozip_encrypted.zip"), "background/");
  ASSERT_TRUE(a) << a.error().message();
  // The archive opens although this entry cannot be read; the missing password shows only when the
  // entry is asked for.
  auto r = read_zip_entry(*a, "background/bg01.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::Zip);
  EXPECT_EQ(r.error().message(), "ZIP archive error: Password required to decrypt file");
}

TEST(CategoryArchive, OtherCompressionMethodsAreRefused) {
  for (const char* file : {"infozip_bzip2.zip", "sevenzip_lzma.zip"}) {
    auto a = open_zip(zip_fixture(file), "background/");
    ASSERT_TRUE(a) << file << ": " << a.error().message();
    // An entry with an unsupported method stays in the index; the method is refused at the read,
    // not at the open.
    EXPECT_TRUE(archive_contains(*a, "background/numbers.txt"));
    auto r = read_zip_entry(*a, "background/numbers.txt");
    ASSERT_FALSE(r) << file;
    EXPECT_EQ(r.error().kind, VfsErrorKind::Zip);
    EXPECT_EQ(r.error().message(),
              "ZIP archive error: unsupported Zip archive: compression method not supported");
  }
}

TEST(CategoryArchive, SplitArchiveIsRefused) {
  auto a = open_zip(zip_fixture("infozip_split.zip"), "background/");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, VfsErrorKind::Zip);
  EXPECT_EQ(a.error().message(),
            "ZIP archive error: unsupported Zip archive: multi-disk archives are not supported");
}

TEST(CategoryArchive, PythonNamesBackslashCaseAndDuplicates) {
  auto a = open_zip(zip_fixture("python_names.zip"), "background/");
  ASSERT_TRUE(a) << a.error().message();
  // Names that differ only in case stay separate entries, while the two copies of dup.txt count
  // once.
  EXPECT_EQ(names_of(*a), (std::set<std::string>{"Bg03.PNG", "BG.png", "bg.png", "dup.txt"}));
  // An exact spelling wins before case is ignored: "bg.png" finds its own entry, but "Bg.PNG"
  // matches neither spelling exactly and falls to "BG.png", because 'B' (0x42) sorts before 'b'
  // (0x62).
  const std::pair<std::string, std::string> cases[] = {
      {"background/bg03.png", "backslash entry\n"},
      {"background/Bg.PNG", "capital BG\n"},  // the smaller name in byte order wins
      {"background/BG.png", "capital BG\n"},
      {"background/bg.png", "lower bg\n"},
      {"background/dup.txt", "second copy\n"},  // the later entry replaces the earlier
      {"background/folder/", "error: resource not found: background/folder/"},
      {"background/folder", "error: resource not found: background/folder"},
      {"bg04.png", "error: resource not found: bg04.png"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(read_text(*a, path), text) << path;
  // The index lookup takes a name without the prefix, unlike archive_contains and the reads, and
  // gives back the stored spelling, not the one asked for.
  auto entry = archive_index_lookup(*a, "BG03.png");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Bg03.PNG");
  EXPECT_EQ(entry->index, 0u);
}

// An archive with nothing below the prefix is no error: it opens, and lookups simply find nothing.
TEST(CategoryArchive, TopLevelEntriesGiveAnEmptyIndex) {
  auto a = open_zip(zip_fixture("python_toplevel.zip"), "background/");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(archive_entries(*a).empty());
  EXPECT_FALSE(archive_contains(*a, "background/bg01.png"));
  EXPECT_FALSE(archive_index_lookup(*a, "bg01.png"));
}

TEST(CategoryArchive, Zip64EndRecordFromPython) {
  auto a = open_zip(zip_fixture("python_zip64_count.zip"), "script/");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(names_of(*a), (std::set<std::string>{"s0.scr", "s1.scr", "s2.scr"}));
  EXPECT_EQ(read_text(*a, "script/s2.scr"), repeat("script 2\n", 10));
}

// More entries than an ordinary end record can count; made by Python at test time.
TEST(CategoryArchive, Zip64ByEntryCount) {
  MIRN_REQUIRE_TOOL("python3");
  TempDir dir;
  const fs::path zip = dir / "many.zip";
  // The single quotes keep each path one shell argument even when it contains spaces.
  const std::string cmd = std::string("python3 '") + MIRN_FIXTURES +
                          "/../../../tools/make_zip64_many.py' '" + zip.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto a = open_zip(zip, "script/");
  ASSERT_TRUE(a) << a.error().message();
  const std::vector<ArchiveEntry> entries = archive_entries(*a);
  // The ordinary count field has 16 bits and ends at 65535; 65536 cut to 16 bits would read as 0
  // entries.
  ASSERT_EQ(entries.size(), 65536u);
  // Central-directory order.
  for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i].index, i);
  EXPECT_EQ(read_text(*a, "script/0"), "0");
  EXPECT_EQ(read_text(*a, "script/65535"), "65535");
  EXPECT_EQ(archive_index_lookup(*a, "65535")->index, 65535u);
}

TEST(CategoryArchive, LyingSizes) {
  // Declared too small: the whole (sound) content still comes out.
  auto small = open_zip(zip_fixture("patched_size_small.zip"), "background/");
  // The size limit and the declared size are separate matters: a declared size below the real one
  // must not cut the content short.
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(read_text(*small, "background/bg01.png"), bg01_text());
  // Declared above 64 MiB: refused before reading.
  auto huge = open_zip(zip_fixture("patched_size_huge.zip"), "background/");
  ASSERT_TRUE(huge) << huge.error().message();
  // Asked for as "BG01.png", but the message below names "bg01.png": the error uses the stored
  // name.
  auto r = read_zip_entry(*huge, "background/BG01.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VfsErrorKind::EntryTooLarge);
  EXPECT_EQ(r.error().message(),
            "ZIP entry 'bg01.png' exceeds maximum allowed size of 67108864 bytes");
  EXPECT_EQ(read_text(*huge, "background/Sub/Bg02.PNG"), repeat("second background\n", 50));
}

TEST(CategoryArchive, BadCrcFailsThatEntryOnly) {
  auto a = open_zip(zip_fixture("patched_bad_crc.zip"), "background/");
  ASSERT_TRUE(a) << a.error().message();
  auto r = read_zip_entry(*a, "background/bg01.png");
  ASSERT_FALSE(r);
  // Damaged content counts as an I/O error, not a Zip error, and carries no path because it
  // belongs to an entry and not to a file on disk.
  EXPECT_EQ(r.error().kind, VfsErrorKind::Io);
  EXPECT_FALSE(r.error().path);
  EXPECT_EQ(r.error().message(), "I/O error: invalid checksum");
  EXPECT_EQ(read_text(*a, "background/Sub/Bg02.PNG"), repeat("second background\n", 50));
  // Reading the bad entry again, after a good one, must fail the same way: the first failure
  // leaves nothing behind that passes for content.
  EXPECT_EQ(read_text(*a, "background/bg01.png"), "error: I/O error: invalid checksum");
}

TEST(CategoryArchive, BadLocalHeaderMakesTheArchiveUnusable) {
  // A broken local header already fails the open, whereas a wrong CRC waits until its entry is
  // read.
  auto a = open_zip(zip_fixture("patched_bad_local.zip"), "background/");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, VfsErrorKind::Zip);
  EXPECT_EQ(a.error().message(), "ZIP archive error: invalid Zip archive: bad local file header");
}

TEST(CategoryArchive, DamagedBytesGiveZipErrors) {
  const auto good = testing::bytes_of(testing::read_file(zip_fixture("infozip_deflate.zip")));
  std::vector<std::vector<std::uint8_t>> inputs = {
      {},
      testing::bytes_of("PK\x05\x06"),
      testing::bytes_of(std::string(100, 'x')),
  };
  // An end record without a comment is 22 bytes long: cutting 1 byte leaves it incomplete, cutting
  // 22 removes it, and the larger cuts reach into what stands before it. The fixture must be at
  // least 600 bytes long, or the end iterator would fall before the beginning.
  for (std::size_t cut : {1u, 22u, 100u, 600u}) {
    inputs.emplace_back(good.begin(), good.end() - static_cast<std::ptrdiff_t>(cut));
  }
  for (const auto& bytes : inputs) {
    auto a = open_category_zip_bytes(bytes, "background/");
    ASSERT_FALSE(a) << bytes.size();
    EXPECT_EQ(a.error().kind, VfsErrorKind::Zip);
    // Only the start of the message is compared, as the rest may differ with the damage.
    EXPECT_TRUE(a.error().message().starts_with("ZIP archive error: ")) << a.error().message();
  }
  // The memory entry point reads the same as the file one.
  auto a = open_category_zip_bytes(good, "background/");
  ASSERT_TRUE(a);
  EXPECT_EQ(read_text(*a, "background/bg01.png"), bg01_text());
}

// An entry of exactly 64 MiB reads; one byte more is refused, also when its size lies.
TEST(CategoryArchive, SixtyFourMiBLimit) {
  constexpr std::uint64_t kLimit = 67108864;
  const testing::ZipLayout exact = testing::deflate_zeros("background/exact.bin", kLimit);
  testing::ZipLayout over = testing::deflate_zeros("background/over.bin", kLimit + 1);
  // Same data as `over`, which inflates to 67108865 bytes, but declared as 1000. The declared size
  // passes the limit, so only inflating can reveal the excess.
  testing::ZipLayout lying = over;
  lying.name = "background/lying.bin";
  lying.size = 1000;
  testing::ZipLayout small = testing::deflate_zeros("background/small.bin", 10);
  auto a = open_category_zip_bytes(testing::build_zip({exact, over, lying, small}), "background/");
  ASSERT_TRUE(a) << a.error().message();

  auto r = read_zip_entry(*a, "background/exact.bin");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), kLimit);
  EXPECT_TRUE(std::all_of(r->begin(), r->end(), [](std::uint8_t b) { return b == 0; }));
  // Lets go of the 64 MiB result before the next large entries are read.
  r = {};

  for (const char* name : {"over.bin", "lying.bin"}) {
    auto big = read_zip_entry(*a, std::string("background/") + name);
    ASSERT_FALSE(big) << name;
    EXPECT_EQ(big.error().message(), std::string("ZIP entry '") + name +
                                         "' exceeds maximum allowed size of 67108864 bytes");
  }
  // Placed last in the archive and read after two refusals, which must not disturb later reads.
  EXPECT_EQ(read_zip_entry(*a, "background/small.bin")->size(), 10u);
}

#if defined(__SANITIZE_ADDRESS__)
#define MIRN_VFS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test needs its own #if: a preprocessor without __has_feature could not parse the
// call in the same condition as the defined() check.
#define MIRN_VFS_ASAN 1
#endif
#endif

// An address-space budget means nothing under AddressSanitizer, which reserves more than any
// budget up front: the budget tests exist only in other builds.
#if !defined(MIRN_VFS_ASAN)

// Runs `body` in a child process whose address space may grow by at most `budget` bytes past
// its size at the start, and gives the child's exit code: body's own code, or 99 when an
// allocation failed.
int exit_code_within_budget(std::size_t budget, const std::function<int()>& body) {
  // The limit is set in a child because lowering the hard limit would otherwise bind the test
  // process for good. The child inherits the opened archive, so `body` can use it directly.
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::size_t pages = 0;
    // The first field of statm is the total address-space size in pages. If it cannot be read,
    // `pages` stays 0 and the child ends with 98 below.
    std::ifstream("/proc/self/statm") >> pages;
    // With 4096-byte pages, 50000 pages and a budget of 75497472 bytes, the cap is 204800000 +
    // 75497472 = 280297472 bytes.
    const auto cap =
        static_cast<rlim_t>(pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + budget);
    const rlimit lim{cap, cap};
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // would print their text twice.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(98);
    int code = 0;
    try {
      code = body();
    } catch (const std::bad_alloc&) {
      code = 99;
    }
    ::_exit(code);
  }
  int status = 0;
  // A child ended by a signal has no exit code; -1 lies outside the range 0 to 255, so a crash
  // cannot pass for success.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Under a budget that an entry of exactly 64 MiB fits, every entry that declares a wrong size is
// read or refused as well: the buffer never grows past what the content needs.
TEST(CategoryArchive, LyingSizesNeedNoMoreMemoryThanTheLimit) {
  constexpr std::uint64_t kLimit = 67108864;
  // `content` is the real inflated length and `declared` what the headers claim; `accepted`
  // follows from `content` alone, being true up to kLimit.
  struct Case {
    const char* name;
    std::uint64_t content;
    std::uint64_t declared;
    bool accepted;
  };
  // exact.bin shows that the budget suffices for an honest entry. big_lie_over.bin declares
  // exactly the limit, so its one extra byte appears only on inflating, and big_lie_short.bin must
  // give 10 bytes, not the 64 MiB it claims.
  const Case cases[] = {
      {"exact.bin", kLimit, kLimit, true},         {"small_lie_over.bin", kLimit + 1, 1000, false},
      {"small_lie_exact.bin", kLimit, 1000, true}, {"big_lie_over.bin", kLimit + 1, kLimit, false},
      {"big_lie_short.bin", 10, kLimit, true},
  };
  std::vector<testing::ZipLayout> layouts;
  for (const Case& c : cases) {
    layouts.push_back(testing::deflate_zeros(std::string("background/") + c.name, c.content));
    layouts.back().size = c.declared;
  }
  // Built and opened in the parent, so the archive's own memory is part of the child's starting
  // size and not charged to the budget.
  auto a = open_category_zip_bytes(testing::build_zip(layouts), "background/");
  ASSERT_TRUE(a) << a.error().message();
  for (const Case& c : cases) {
    // The budget is 64 + 8 = 72 MiB: room for one full buffer and some working memory, but not for
    // a 64 MiB buffer beside a 32 MiB one, as growth by doubling would need. Each case gets a
    // fresh child.
    const int code = exit_code_within_budget(kLimit + (8u << 20), [&] {
      auto r = read_zip_entry(*a, std::string("background/") + c.name);
      // Expectations failing in the child would not reach the parent's results, so the code tells
      // what went wrong: 1 for a failed read or wrong size, 2 for a nonzero byte, 3 for a missing
      // or different refusal.
      if (c.accepted) {
        if (!r || r->size() != c.content) return 1;
        return std::all_of(r->begin(), r->end(), [](std::uint8_t b) { return b == 0; }) ? 0 : 2;
      }
      return !r && r.error().kind == VfsErrorKind::EntryTooLarge ? 0 : 3;
    });
    EXPECT_EQ(code, 0) << c.name;
  }
}

#endif  // !MIRN_VFS_ASAN

TEST(CategoryArchive, SlotForPath) {
  // The whole first folder name must match, ignoring case, and a slash must follow: "scripts/" is
  // not "script/", and a bare "background" has no slot.
  const std::pair<std::string, std::optional<ArchiveCategory>> cases[] = {
      {"background/a.png", ArchiveCategory::Background},
      {"BackGround/a.png", ArchiveCategory::Background},
      {"foreground/x/y.png", ArchiveCategory::Foreground},
      {"SCRIPT/main.scr", ArchiveCategory::Script},
      {"sound/a.ogg", ArchiveCategory::Sound},
      {"cg/a.png", std::nullopt},
      {"scripts/main.scr", std::nullopt},
      {"background", std::nullopt},
      {"save/save01.sav", std::nullopt},
  };
  for (const auto& [path, slot] : cases) EXPECT_EQ(archive_slot_for_path(path), slot) << path;
  EXPECT_EQ(archive_file_name(ArchiveCategory::Sound), "sound.zip");
  EXPECT_EQ(archive_prefix(ArchiveCategory::Foreground), "foreground/");
}

TEST(CategoryArchive, OpenNovelArchiveFindsTheFileIgnoringCase) {
  TempDir dir;
  fs::copy_file(zip_fixture("infozip_deflate.zip"), dir / "Background.ZIP");
  // The result has two layers: the outer one is empty when the folder holds no such archive, as
  // for Sound below, and the inner one holds the error when a file was found but could not be
  // opened.
  auto bg = open_novel_archive(dir.path(), ArchiveCategory::Background);
  ASSERT_TRUE(bg);
  ASSERT_TRUE(*bg) << (*bg).error().message();
  EXPECT_TRUE(archive_contains(**bg, "background/bg01.png"));
  EXPECT_FALSE(open_novel_archive(dir.path(), ArchiveCategory::Sound));
}

}  // namespace
}  // namespace mirn::vfs
