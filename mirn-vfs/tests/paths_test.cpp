#include "mirn/vfs/paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "vfs_test_util.hpp"

namespace mirn::vfs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(NormalizeVfsPath, AcceptedPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"script/main.scr", "script/main.scr"},
      {"Script\\Main.scr", "Script/Main.scr"},
      {"./a//b/", "a/b"},
      {"a/./b", "a/b"},
      {"1:foo", "1:foo"},
      {"a/.../b", "a/.../b"},
      {"...", "..."},
      {"BackGround/Bg01.PNG", "BackGround/Bg01.PNG"},
      {"save/save01.sav", "save/save01.sav"},
      {"dir/\xff\xfe.png", "dir/\xff\xfe.png"},
  };
  for (const auto& [in, out] : cases) {
    auto r = normalize_vfs_path(in);
    ASSERT_TRUE(r) << in << ": " << r.error().message();
    EXPECT_EQ(*r, out);
  }
}

TEST(NormalizeVfsPath, RefusedPathsAndTheirMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), "invalid VFS path: path contains NUL byte"},
      {"/etc/passwd", "invalid VFS path: absolute path not allowed: '/etc/passwd'"},
      {"\\x\\y", "invalid VFS path: absolute path not allowed: '\\x\\y'"},
      {"C:foo", "invalid VFS path: drive-prefixed path not allowed: 'C:foo'"},
      {"z:\\w", "invalid VFS path: drive-prefixed path not allowed: 'z:\\w'"},
      {"a/../b", "invalid VFS path: path traversal ('..') not allowed: 'a/../b'"},
      {"..", "invalid VFS path: path traversal ('..') not allowed: '..'"},
      {"a\\..\\b", "invalid VFS path: path traversal ('..') not allowed: 'a\\..\\b'"},
      {"", "invalid VFS path: empty path: ''"},
      {".", "invalid VFS path: empty path: '.'"},
      {"./", "invalid VFS path: empty path: './'"},
      {"//", "invalid VFS path: absolute path not allowed: '//'"},
      {".//.", "invalid VFS path: empty path: './/.'"},
  };
  for (const auto& [in, message] : cases) {
    auto r = normalize_vfs_path(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().kind, VfsErrorKind::InvalidPath);
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(AlternateDirPath, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"background/a.png", "cg/a.png"},
      {"BACKGROUND/Bg01.png", "cg/Bg01.png"},
      {"foreground/x/y.png", "cgalt/x/y.png"},
      {"Script/main.scr", "scripts/main.scr"},
      {"Sound/x.ogg", "se/x.ogg"},
      {"sounds/x.ogg", std::nullopt},
      {"background", std::nullopt},
      {"cg/a.png", std::nullopt},
      {"save/save01.sav", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(alternate_dir_path(in), out) << in;
}

TEST(StripPrefixIgnoreCase, Table) {
  EXPECT_EQ(strip_prefix_ignore_case("Save/Save01.sav", "save/"), "Save01.sav");
  EXPECT_EQ(strip_prefix_ignore_case("save/", "save/"), "");
  EXPECT_EQ(strip_prefix_ignore_case("sav", "save/"), std::nullopt);
  EXPECT_EQ(strip_prefix_ignore_case("saver/x", "save/"), std::nullopt);
  // Only ASCII letters fold.
  EXPECT_EQ(strip_prefix_ignore_case("\xC3\x84x", "\xC3\xA4"), std::nullopt);
}

class ResolveTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path base() const { return dir.path(); }
};

TEST_F(ResolveTest, LookupTable) {
  write_file(dir / "Script/Main.SCR", "m");
  write_file(dir / "bg/Bg.png", "1");
  write_file(dir / "bg/bg.png", "2");
  write_file(dir / "mix/A.png", "file");
  fs::create_directories(dir / "mix/a.png");
  write_file(dir / "raw/\xE9t\xE9.png", "latin1 name");
  write_file(dir / "raw/\xC3\xA9t\xC3\xA9.png", "utf8 name");
  fs::create_directories(dir / "Folder/Sub");

  struct Case {
    std::string rel;
    bool want_dir;
    std::optional<std::string> found;  // relative to base
  };
  const Case cases[] = {
      {"script/main.scr", false, "Script/Main.SCR"},
      {"SCRIPT/MAIN.SCR", false, "Script/Main.SCR"},
      {"Script/Main.SCR", false, "Script/Main.SCR"},
      {"script", true, "Script"},
      {"script", false, std::nullopt},
      {"script/main.scr", true, std::nullopt},
      {"bg/BG.PNG", false, "bg/Bg.png"},
      {"bg/bg.png", false, "bg/bg.png"},
      {"bg/Bg.png", false, "bg/Bg.png"},
      // A folder found as written wins over a file of another case, so nothing is found.
      {"mix/a.png", false, std::nullopt},
      {"mix/A.PNG", false, "mix/A.png"},  // the listing picks A.png, the smaller name
      {"mix/A.png", false, "mix/A.png"},
      // Names that are not UTF-8 are found only with their exact bytes.
      {"raw/\xE9t\xE9.png", false, "raw/\xE9t\xE9.png"},
      {"raw/\xE9T\xE9.PNG", false, std::nullopt},
      // Non-ASCII letters do not fold.
      {"raw/\xC3\x89t\xC3\xA9.png", false, std::nullopt},
      {"RAW/\xC3\xA9T\xC3\xA9.PNG", false, "raw/\xC3\xA9t\xC3\xA9.png"},
      {"folder/sub", true, "Folder/Sub"},
      {"", true, ""},
      {"", false, std::nullopt},
      {"missing/x", false, std::nullopt},
      {"script/missing.scr", false, std::nullopt},
  };
  // No cache; a cache whose listings of these new folders are never trusted; one that trusts
  // them at once, so that the second pass is answered by its listings.
  for (int config = 0; config < 3; ++config) {
    ResolverCache cache(config == 2 ? std::chrono::nanoseconds(0) : kStampSettleTime);
    for (int pass = 0; pass < 2; ++pass) {  // second pass runs on a warm cache
      for (const Case& c : cases) {
        auto r = resolve_case_insensitive(base(), c.rel, c.want_dir, config > 0 ? &cache : nullptr);
        if (c.found) {
          ASSERT_TRUE(r) << c.rel << " config=" << config;
          EXPECT_EQ(*r, c.found->empty() ? base() : base() / *c.found) << c.rel;
        } else {
          EXPECT_FALSE(r) << c.rel << " config=" << config << " gave " << r->string();
        }
      }
    }
  }
}

// A kept listing answers while its folder shows the stamp it was read with, and is read again
// once the folder changes.
TEST_F(ResolveTest, TrustedListingServesUntilItsFolderChanges) {
  write_file(dir / "bg/Other.png", "o");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(dir / "bg", an_hour_ago);
  ResolverCache cache(std::chrono::nanoseconds(0));
  EXPECT_FALSE(resolve_case_insensitive(base(), "bg/NEW.png", false, &cache));
  const auto kept = cache.find((base() / "bg").native());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->settled);
  EXPECT_EQ(resolve_case_insensitive(base(), "bg/other.PNG", false, &cache),
            base() / "bg/Other.png");

  // The same stamp with other entries: what the lookup answers comes from the kept listing.
  auto altered = std::make_shared<StampedListing>(*kept);
  altered->names.clear();
  cache.store((base() / "bg").native(), altered);
  EXPECT_FALSE(resolve_case_insensitive(base(), "bg/other.PNG", false, &cache));

  // A file added moves the folder's stamp: the listing is read again and finds it, and the
  // other file too.
  write_file(dir / "bg/New.png", "n");
  EXPECT_EQ(resolve_case_insensitive(base(), "bg/NEW.png", false, &cache), base() / "bg/New.png");
  EXPECT_EQ(resolve_case_insensitive(base(), "bg/other.PNG", false, &cache),
            base() / "bg/Other.png");
  // Taken away again, with the folder's time set back as it was: the change time still moved.
  fs::remove(dir / "bg/New.png");
  fs::last_write_time(dir / "bg", an_hour_ago);
  EXPECT_FALSE(resolve_case_insensitive(base(), "bg/NEW.png", false, &cache));
}

// A listing read while its folder's stamp is younger than the settle time is never trusted: a
// change within the file system's time step could leave the stamp as it was.
TEST_F(ResolveTest, ListingOfAFreshlyChangedFolderIsReadAgain) {
  write_file(dir / "bg/Other.png", "o");
  ResolverCache cache;
  EXPECT_FALSE(resolve_case_insensitive(base(), "bg/NEW.png", false, &cache));
  const auto kept = cache.find((base() / "bg").native());
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->settled);
  const auto before = fs::last_write_time(dir / "bg");
  write_file(dir / "bg/New.png", "n");
  fs::last_write_time(dir / "bg", before);
  EXPECT_EQ(resolve_case_insensitive(base(), "bg/NEW.png", false, &cache), base() / "bg/New.png");
}

TEST_F(ResolveTest, RightCaseNeedsNoListing) {
  write_file(dir / "script/main.scr", "m");
  ResolverCache cache;
  EXPECT_TRUE(resolve_case_insensitive(base(), "script/main.scr", false, &cache));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(resolve_case_insensitive(base(), "SCRIPT/MAIN.SCR", false, &cache));
  EXPECT_EQ(cache.size(), 2u);  // the base and script/
  EXPECT_TRUE(cache.contains(base()));
  EXPECT_TRUE(cache.contains(base() / "script"));
}

TEST_F(ResolveTest, CacheStaleByAddedFile) {
  write_file(dir / "bg/other.png", "o");
  ResolverCache cache;
  EXPECT_FALSE(resolve_case_insensitive(base(), "bg/NEW.png", false, &cache));
  ASSERT_TRUE(cache.contains(base() / "bg"));
  write_file(dir / "bg/New.png", "n");  // arrives after the listing was read
  auto r = resolve_case_insensitive(base(), "bg/NEW.png", false, &cache);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, base() / "bg/New.png");
}

TEST_F(ResolveTest, CacheStaleByDeletedFile) {
  write_file(dir / "bg/Gone.png", "g");
  ResolverCache cache;
  ASSERT_TRUE(resolve_case_insensitive(base(), "bg/gone.png", false, &cache));
  fs::remove(dir / "bg/Gone.png");
  EXPECT_FALSE(resolve_case_insensitive(base(), "bg/gone.png", false, &cache));
  // Renamed to another letter case: the fresh listing finds it.
  write_file(dir / "bg/GONE.PNG", "g2");
  auto r = resolve_case_insensitive(base(), "bg/gone.png", false, &cache);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, base() / "bg/GONE.PNG");
}

TEST_F(ResolveTest, CacheServesRepeatedMissesWithoutChangingResults) {
  write_file(dir / "BG/A.png", "a");
  ResolverCache cache;
  for (int i = 0; i < 3; ++i) {
    auto r = resolve_case_insensitive(base(), "bg/a.png", false, &cache);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, base() / "BG/A.png");
  }
  cache.forget(base() / "BG");
  EXPECT_FALSE(cache.contains(base() / "BG"));
  EXPECT_TRUE(resolve_case_insensitive(base(), "bg/a.png", false, &cache));
}

TEST_F(ResolveTest, SafeJoin) {
  fs::create_directories(dir / "Skins/Default");
  write_file(dir / "file.txt", "x");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {".", ""},
      {"./", ""},
      {" \t", ""},
      {"\xE3\x80\x80skins/default\xC2\xA0", "Skins/Default"},
      {"skins/default", "Skins/Default"},
      {"skins", "Skins"},
      {"file.txt", std::nullopt},
      {"../x", std::nullopt},
      {"/abs", std::nullopt},
      {"nope", std::nullopt},
  };
  for (const auto& [rel, out] : cases) {
    auto r = safe_join(base(), rel);
    if (out) {
      ASSERT_TRUE(r) << rel;
      EXPECT_EQ(*r, out->empty() ? base() : base() / *out) << rel;
    } else {
      EXPECT_FALSE(r) << rel;
    }
  }
  fs::create_directories(dir / "SKIN");
  EXPECT_EQ(skin_subdir(base()), base() / "SKIN");
  EXPECT_FALSE(safe_join(base() / "missing", ""));
}

TEST_F(ResolveTest, SkinDirAcceptsOnlyOnePlainName) {
  fs::create_directories(dir / "skins/Blue");
  fs::create_directories(dir / "outside");
  EXPECT_EQ(resolve_skin_dir(base(), "blue"), base() / "skins/Blue");
  // Not there: the plain join, for the caller to test.
  EXPECT_EQ(resolve_skin_dir(base(), "red"), base() / "skins/red");
  // Names from config.ini or the host that would leave the skins folder find nothing.
  for (const char* bad :
       {"../outside", "..", "/etc", "a/b", "a\\b", "", ".", "./blue", "C:x", "blue/"}) {
    EXPECT_FALSE(resolve_skin_dir(base(), bad)) << bad;
  }
}

TEST_F(ResolveTest, SkinTextureFile) {
  write_file(dir / "Skin/Button.PNG", "p");
  write_file(dir / "Skin/panel.dta", "d");
  write_file(dir / "Skin/both.png", "p");
  write_file(dir / "Skin/both.dta", "d");
  const fs::path skin = base() / "Skin";
  auto button = find_skin_texture_file(skin, "button");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->first, skin / "Button.PNG");
  EXPECT_EQ(button->second, SkinTextureKind::Png);
  auto panel = find_skin_texture_file(skin, "Panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->second, SkinTextureKind::Dta);
  EXPECT_EQ(find_skin_texture_file(skin, "both")->second, SkinTextureKind::Png);
  EXPECT_FALSE(find_skin_texture_file(skin, "none"));
  EXPECT_FALSE(find_skin_texture_file(skin, "../Skin/both"));
}

}  // namespace
}  // namespace mirn::vfs
