// The bounded whole-file read behind vfs_read and the setting files, on what a name may turn
// into between the lookup and the open.
#include "mirn/vfs/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "vfs_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The limit is inclusive: five bytes pass with limit 5 and fail with 4. A larger file is an error
// and is not cut short.
TEST(ReadRegularFile, ReadsWithinTheLimit) {
  TempDir dir;
  write_file(dir / "a.txt", "12345");
  const struct {
    std::size_t limit;
    bool ok;
  } cases[] = {{5, true}, {4, false}, {0, false}, {1000, true}};
  for (const auto& c : cases) {
    auto r = read_regular_file(dir / "a.txt", c.limit, "file");
    ASSERT_EQ(r.has_value(), c.ok) << c.limit;
    if (c.ok) {
      EXPECT_EQ(testing::text_of(*r), "12345");
    } else {
      EXPECT_EQ(r.error().message(), "I/O error at '" + (dir / "a.txt").string() +
                                         "': file larger than " + std::to_string(c.limit) +
                                         " bytes");
    }
  }
  write_file(dir / "empty", "");
  // Zero bytes do not exceed a limit of 0, so an empty file is a success with empty content.
  auto empty = read_regular_file(dir / "empty", 0, "file");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Folders, FIFOs and devices fail with an Io error naming them, without blocking.
TEST(ReadRegularFile, RefusesEverythingElse) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  const struct {
    fs::path path;
    std::string description;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir / "folder", std::make_error_code(std::errc::is_a_directory).message()},
      {dir / "missing", std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const auto& c : cases) {
    // The read runs on another thread so that a blocked open shows up as a timed-out wait and not
    // as a hung test run.
    auto reading = std::async(std::launch::async, [&] {
      return read_regular_file(c.path, std::size_t{1} << 20, "file");
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Opening the write end releases a reader stuck on the FIFO. Without it FAIL would hang too,
      // because the destructor of a std::async future waits for its thread. O_NONBLOCK makes this
      // open fail at once when nobody is reading.
      const int fd = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      FAIL() << c.path << ": the read blocked";
    }
    auto r = reading.get();
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, VfsErrorKind::Io);
    EXPECT_EQ(r.error().path, c.path);
    EXPECT_EQ(r.error().message(), "I/O error at '" + c.path.string() + "': " + c.description);
  }
}

}  // namespace
}  // namespace mirn::vfs
