/*
 * Pins down the text, the typed payload and the equality of VfsError values built through its
 * factory functions. One test runs a table of errors through both message() and fmt, so the two
 * must agree to the letter; the other reads fields back and compares whole values. No file is
 * opened: the paths are only stored, printed and compared.
 */
#include "mirn/vfs/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace mirn::vfs {
namespace {

TEST(VfsError, MessagesOfEveryKind) {
  const std::error_code enoent(ENOENT, std::generic_category());
  struct Case {
    VfsError error;
    std::string message;
  };
  // An I/O error prints its path only when it has one, and io_described puts its own text in place
  // of the code's: the third case expects "failed to write whole buffer", not the wording of
  // io_error. The wording for ENOENT varies between platforms, so it is taken from
  // enoent.message().
  const Case cases[] = {
      {VfsError::io(enoent, std::filesystem::path("/s/a.sav")),
       "I/O error at '/s/a.sav': " + enoent.message()},
      {VfsError::io(enoent), "I/O error: " + enoent.message()},
      {VfsError::io_described(std::make_error_code(std::errc::io_error),
                              "failed to write whole buffer", std::filesystem::path("x")),
       "I/O error at 'x': failed to write whole buffer"},
      {VfsError::not_found("script/main.scr"), "resource not found: script/main.scr"},
      {VfsError::invalid_path("path contains NUL byte"),
       "invalid VFS path: path contains NUL byte"},
      {VfsError::zip("invalid Zip archive"), "ZIP archive error: invalid Zip archive"},
      {VfsError::entry_too_large("big.bin", 67108864),
       "ZIP entry 'big.bin' exceeds maximum allowed size of 67108864 bytes"},
      {VfsError::skin_version_too_new("2.0", "1.0"),
       "skin version '2.0' is newer than maximum supported version '1.0'"},
      {VfsError::invalid_color("1,2"),
       "invalid 5-bit RGB color '1,2' (expected 'r,g,b' with components in 0..=31)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
  }
  // Being "not found" depends on the kind, not on the code: an I/O error carrying ENOENT does not
  // count.
  EXPECT_TRUE(VfsError::not_found("x").is_not_found());
  EXPECT_FALSE(VfsError::io(enoent).is_not_found());
}

// Each kind keeps its payload in its own typed fields, and errors compare by all of them.
TEST(VfsError, TypedFieldsAndEquality) {
  const VfsError big = VfsError::entry_too_large("big.bin", 67108864);
  EXPECT_EQ(big.kind, VfsErrorKind::EntryTooLarge);
  EXPECT_EQ(big.entry_name, "big.bin");
  EXPECT_EQ(big.limit, 67108864u);
  const VfsError skin = VfsError::skin_version_too_new("2.0", "1.0");
  EXPECT_EQ(skin.found_version, "2.0");
  EXPECT_EQ(skin.max_version, "1.0");
  EXPECT_EQ(VfsError::not_found("a/b").vfs_path, "a/b");
  EXPECT_EQ(VfsError::invalid_path("why").reason, "why");
  EXPECT_EQ(VfsError::zip("bad").description, "bad");
  EXPECT_EQ(VfsError::invalid_color("1,2").color, "1,2");

  EXPECT_EQ(big, VfsError::entry_too_large("big.bin", 67108864));
  // Each inequality differs in one respect that must count: here the limit, next the kind despite
  // the same text "x", and last a path against no path.
  EXPECT_NE(big, VfsError::entry_too_large("big.bin", 1));
  EXPECT_NE(VfsError::not_found("x"), VfsError::invalid_path("x"));
  const std::error_code enoent(ENOENT, std::generic_category());
  EXPECT_EQ(VfsError::io(enoent, std::filesystem::path("p")),
            VfsError::io(enoent, std::filesystem::path("p")));
  EXPECT_NE(VfsError::io(enoent, std::filesystem::path("p")), VfsError::io(enoent));
}

}  // namespace
}  // namespace mirn::vfs
