#include "mirn/vfs/atomic.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "vfs_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string pid_text() { return std::to_string(static_cast<unsigned long>(::getpid())); }

TEST(AtomicWrite, CreatesMissingParentsAndLeavesOnlyTheTarget) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/save01.sav";
  ASSERT_TRUE(atomic_write_file(target, bytes_of("new content")));
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(list_names(dir / "a/b/c"), std::vector<std::string>{"save01.sav"});

  // Replacing keeps the folder clean as well.
  ASSERT_TRUE(atomic_write_file(target, bytes_of("second")));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(list_names(dir / "a/b/c"), std::vector<std::string>{"save01.sav"});
}

TEST(AtomicWrite, EmptyContentMakesAnEmptyFile) {
  TempDir dir;
  const fs::path target = dir / "empty.bin";
  ASSERT_TRUE(atomic_write_file(target, {}));
  ASSERT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(AtomicWrite, BareFileNameGoesToTheWorkingDirectory) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const auto result = atomic_write_file("bare.txt", bytes_of("x"));
  fs::current_path(old_cwd);
  ASSERT_TRUE(result);
  EXPECT_EQ(read_file(dir / "bare.txt"), "x");
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"bare.txt"});
}

TEST(AtomicWrite, TemporaryNames) {
  const std::string pid = pid_text();
  EXPECT_EQ(temp_file_name("/s/config.ini", 7), ".config.ini." + pid + ".7.tmp");
  EXPECT_EQ(temp_file_name("global.sav", 0), ".global.sav." + pid + ".0.tmp");
  EXPECT_EQ(temp_file_name("/s/bad\xff\xfe", 3), ".mirn." + pid + ".3.tmp");
  EXPECT_EQ(temp_file_name("/s/..", 3), ".mirn." + pid + ".3.tmp");
  EXPECT_EQ(temp_file_name("/s/.", 3), ".mirn." + pid + ".3.tmp");
  EXPECT_EQ(temp_file_name("/", 3), ".mirn." + pid + ".3.tmp");
  // Every draw takes a new number.
  const std::uint64_t a = next_temp_file_number();
  const std::uint64_t b = next_temp_file_number();
  EXPECT_EQ(b, a + 1);
}

TEST(AtomicWrite, NonUtf8TargetNameIsWritten) {
  TempDir dir;
  const fs::path target = dir / "bad\xff.sav";
  ASSERT_TRUE(atomic_write_file(target, bytes_of("ok")));
  EXPECT_EQ(read_file(target), "ok");
  EXPECT_EQ(list_names(dir.path()).size(), 1u);
}

TEST(AtomicWrite, RenameFailureNamesTheTargetAndCleansUp) {
  TempDir dir;
  const fs::path target = dir / "occupied";
  write_file(target / "inside.txt", "keep");  // a non-empty folder cannot be replaced by a file
  const auto result = atomic_write_file(target, bytes_of("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, VfsErrorKind::Io);
  ASSERT_TRUE(result.error().path);
  EXPECT_EQ(*result.error().path, target);
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"occupied"});
  EXPECT_EQ(read_file(target / "inside.txt"), "keep");
}

TEST(AtomicWrite, ParentThatIsAFileFailsWithTheParentPath) {
  TempDir dir;
  write_file(dir / "file", "plain");
  const auto result = atomic_write_file(dir / "file/sub/x.txt", bytes_of("x"));
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().path);
  EXPECT_EQ(*result.error().path, dir / "file/sub");
  EXPECT_EQ(read_file(dir / "file"), "plain");
}

TEST(AtomicWrite, ExistingTemporaryNameIsNotOursAndStays) {
  TempDir dir;
  const fs::path target = dir / "g.sav";
  write_file(target, "old");
  // The next write will take the number after this one; someone else holds that name.
  const std::uint64_t next = next_temp_file_number() + 1;
  const fs::path foreign = dir / (".g.sav." + pid_text() + "." + std::to_string(next) + ".tmp");
  write_file(foreign, "not ours");
  const auto result = atomic_write_file(target, bytes_of("new"));
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().path);
  EXPECT_EQ(*result.error().path, foreign);
  EXPECT_EQ(result.error().code, std::errc::file_exists);
  EXPECT_EQ(read_file(foreign), "not ours");
  EXPECT_EQ(read_file(target), "old");
}

TEST(AtomicWrite, NulByteInTheNameIsRefused) {
  TempDir dir;
  const fs::path target = dir.path() / std::string("a\0b", 3);
  const auto result = atomic_write_file(target, bytes_of("x"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("file name contained an unexpected NUL byte"),
            std::string::npos);
  EXPECT_TRUE(list_names(dir.path()).empty());
}

// A write that fails part way (file size limit) removes its temporary file and keeps the target.
TEST(AtomicWrite, FailedWriteLeavesTargetAndNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "t.bin";
  write_file(target, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const std::vector<std::uint8_t> big(1 << 16, 'n');
    const auto result = atomic_write_file(target, big);
    int code = 0;
    if (result)
      code = 1;
    else if (!result.error().path || result.error().path->parent_path() != dir.path() ||
             result.error().path->filename().string().rfind(".t.bin.", 0) != 0)
      code = 2;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"t.bin"});
}

// The pid of a process that has surely ended: a child that exited and was waited for.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// The first write into a folder removes the temporary files that writers which no longer run
// left there, and nothing else: not the files of a running process (this one, or the first
// process), and no name our writes do not make exactly.
TEST(AtomicWrite, FirstWriteIntoAFolderRemovesTemporaryFilesOfEndedWriters) {
  TempDir dir;
  const std::string dead = std::to_string(ended_pid());
  const std::string self = pid_text();
  const std::vector<std::string> removed = {
      ".global.sav." + dead + ".0.tmp",
      ".save01.sav." + dead + ".17.tmp",
      ".a.b.c." + dead + ".18446744073709551615.tmp",
      ".mirn." + dead + ".3.tmp",
  };
  const std::vector<std::string> kept = {
      ".global.sav." + self + ".5.tmp",   // this process still runs
      ".global.sav.1.6.tmp",              // so does the first process
      ".global.sav." + dead + ".tmp",     // no counter
      ".global.sav." + dead + ".x.tmp",   // not a number
      ".global.sav." + dead + ".07.tmp",  // a number our writes never spell so
      ".global.sav.0" + dead + ".7.tmp",
      ".global.sav.+" + dead + ".7.tmp",
      ".global.sav." + dead + ".18446744073709551616.tmp",  // past the counter's range
      ".global.sav." + dead + ".7.tmp.bak",
      "global.sav." + dead + ".7.tmp",  // no leading dot
      ".." + dead + ".7.tmp",           // no file name
      "global.sav",
  };
  for (const auto& name : removed) write_file(dir / name, "left over");
  for (const auto& name : kept) write_file(dir / name, "keep");
  // A folder with the name of a left-over temporary file is no file of ours.
  const std::string folder = ".folder." + dead + ".1.tmp";
  fs::create_directory(dir / folder);

  ASSERT_TRUE(atomic_write_file(dir / "save02.sav", bytes_of("new")));
  std::vector<std::string> want = kept;
  want.push_back(folder);
  want.push_back("save02.sav");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_names(dir.path()), want);

  // Only the first write into a folder looks: a left-over file that appears later stays.
  write_file(dir / removed[0], "left over");
  ASSERT_TRUE(atomic_write_file(dir / "save03.sav", bytes_of("new")));
  EXPECT_TRUE(fs::exists(dir / removed[0]));
}

// A writer killed at any moment leaves the target wholly old or wholly new.
TEST(AtomicWrite, KilledWriterNeverLeavesATornTarget) {
  TempDir dir;
  const fs::path target = dir / "global.sav";
  constexpr std::size_t kSize = 2u << 20;
  const std::string old_content(kSize, 'o');
  write_file(target, old_content);
  for (int round = 0; round < 8; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      std::vector<std::uint8_t> a(kSize, 'a');
      std::vector<std::uint8_t> b(kSize, 'b');
      const char go = 1;
      (void)!::write(ready[1], &go, 1);
      for (int i = 0;; ++i) {
        (void)atomic_write_file(target, (i % 2 == 0) ? a : b);
      }
    }
    ::close(ready[1]);
    char go = 0;
    (void)!::read(ready[0], &go, 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(300 + round * 1700));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = read_file(target);
    ASSERT_EQ(now.size(), kSize) << "round " << round;
    const char first = now.front();
    EXPECT_TRUE(first == 'o' || first == 'a' || first == 'b');
    EXPECT_EQ(now.find_first_not_of(first), std::string::npos) << "torn target in round " << round;
  }
}

}  // namespace
}  // namespace mirn::vfs
