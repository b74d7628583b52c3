/*
 * Builds small novel folders in temporary directories, runs the library code on them and checks
 * what comes back. The tests start with list_novels, which scans and sorts a whole library, then
 * turn to read_novel_entry for a single folder, to path lookup and the config reader, and end with
 * find_novels, which tells what kind of folder it was given. Results hold either a value or an
 * error with a kind and a path, so success is asserted before a result is dereferenced. No test
 * depends on another, because each makes its own TempDir.
 */
#include "mirn/app/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_test_util.hpp"

namespace mirn::app {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Keeps the order of the list, so one comparison of the resulting vector checks both which novels
// were found and how they were sorted.
std::vector<std::string> titles(const std::vector<NovelEntry>& novels) {
  std::vector<std::string> out;
  for (const NovelEntry& e : novels) out.push_back(e.title);
  return out;
}

std::vector<std::string> folders(const std::vector<NovelEntry>& novels) {
  std::vector<std::string> out;
  for (const NovelEntry& e : novels) out.push_back(e.folder_name);
  return out;
}

TEST(LibraryScan, FixtureLibraryIsSortedByTitleThenFolder) {
  TempDir tmp;
  const fs::path library = testing::copy_fixture("library/novels", tmp / "novels");
  auto novels = list_novels(library);
  ASSERT_TRUE(novels) << novels.error().message();

  // Byte order: the empty title first, upper-case letters before lower-case ones; equal titles
  // by folder name. Folders without an info file, an info file that is a folder, and a plain
  // file are not novels.
  EXPECT_EQ(folders(*novels), (std::vector<std::string>{"untitled", "alpha", "both", "beta",
                                                        "broken", "gamma", "lower", "nameless"}));
  EXPECT_EQ(titles(*novels),
            (std::vector<std::string>{"", "Alpha Station", "Alpha Station",
                                      "Beta \xe2\x80\x93 \xe9\x9b\xa8\xe3\x81\xae\xe9\xa7\x85",
                                      "Broken Images", "Gamma", "alpha station", "nameless"}));

  // The fixed indexes from here on rely on the sort order checked above. A new fixture folder
  // shifts them: a title sorting before "Alpha Station" would move alpha from 1 to 2.
  const NovelEntry& alpha = (*novels)[1];
  EXPECT_EQ(alpha.path, library / "alpha");
  EXPECT_EQ(alpha.font_size, 14);
  // The second member tells raw textures from PNG files: false here, true for the .dta files of
  // gamma.
  EXPECT_EQ(alpha.icon, (NovelImage{library / "alpha" / "icon.png", false}));
  EXPECT_EQ(alpha.thumbnail, (NovelImage{library / "alpha" / "thumbnail.png", false}));

  // Both forms of the thumbnail: the PNG file wins.
  const NovelEntry& both = (*novels)[2];
  EXPECT_EQ(both.thumbnail, (NovelImage{library / "both" / "thumbnail.png", false}));
  EXPECT_FALSE(both.icon);

  // UTF-16 info file and upper-case names.
  const NovelEntry& beta = (*novels)[3];
  EXPECT_EQ(beta.font_size, 16);
  EXPECT_EQ(beta.icon, (NovelImage{library / "beta" / "ICON.PNG", false}));
  EXPECT_EQ(beta.thumbnail, (NovelImage{library / "beta" / "Thumbnail.PNG", false}));

  // A broken image is still where the image lives; drawing decides it is unusable.
  const NovelEntry& broken = (*novels)[4];
  // Font sizes are clamped to 0..255 instead of being rejected or wrapped, so -3 becomes 0 here
  // and 300 becomes 255 for gamma.
  EXPECT_EQ(broken.font_size, 0);  // -3
  EXPECT_TRUE(broken.icon);
  EXPECT_TRUE(broken.thumbnail);

  // Archive layout with raw textures.
  const NovelEntry& gamma = (*novels)[5];
  EXPECT_EQ(gamma.font_size, 255);  // 300
  EXPECT_EQ(gamma.icon, (NovelImage{library / "gamma" / "icon.dta", true}));
  EXPECT_EQ(gamma.thumbnail, (NovelImage{library / "gamma" / "thumbnail.dta", true}));

  const NovelEntry& nameless = (*novels)[7];
  EXPECT_EQ(nameless.font_size, 0);  // no digits
  EXPECT_FALSE(nameless.icon);
  EXPECT_FALSE(nameless.thumbnail);
}

// A library folder that does not exist is a success with no novels, so callers need no special
// case for it. Only a path that exists but is not a folder gives an Io error here, and the error
// names that path.
TEST(LibraryScan, MissingOrEmptyLibraryIsAnEmptyListAndAFileIsAnError) {
  TempDir tmp;
  auto missing = list_novels(tmp / "nowhere");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  fs::create_directories(tmp / "empty");
  auto empty = list_novels(tmp / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  write_file(tmp / "plain", "novels are folders");
  auto file = list_novels(tmp / "plain");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, vfs::VfsErrorKind::Io);
  EXPECT_EQ(file.error().path, tmp / "plain");
}

TEST(LibraryScan, LinksLeavingTheLibraryOrLeadingBackToItAreIgnored) {
  TempDir tmp;
  const fs::path library = tmp / "novels";
  write_file(library / "inside" / "info.txt", "title=Inside\n");
  write_file(tmp / "elsewhere" / "info.txt", "title=Elsewhere\n");
  // With its own info file the library folder would itself pass as a novel, so self_link is left
  // out because of where it leads and not because it lacks an info file.
  write_file(library / "info.txt", "title=The library itself\n");
  fs::create_directory_symlink(tmp / "elsewhere", library / "outside_link");
  fs::create_directory_symlink(library, library / "self_link");
  fs::create_directory_symlink(library / "inside", library / "inside_link");

  auto novels = list_novels(library);
  ASSERT_TRUE(novels);
  // A link to a folder inside the library is a novel of its own.
  EXPECT_EQ(folders(*novels), (std::vector<std::string>{"inside", "inside_link"}));
}

TEST(LibraryScan, UnreadableOrOversizedInfoFilesYieldNoEntryWithoutStalling) {
  TempDir tmp;
  const fs::path library = tmp / "novels";
  write_file(library / "good" / "info.txt", "title=Good\n");
  fs::create_directories(library / "fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The scan has to notice that this is no regular file before it waits on it.
  ASSERT_EQ(::mkfifo((library / "fifo" / "info.txt").c_str(), 0600), 0);
  // One byte above the limit: 1 << 20 is 1048576 bytes, which the "limit" folder has exactly and
  // which is still accepted.
  testing::write_sparse_file(library / "huge" / "info.txt", (std::uintmax_t{1} << 20) + 1);
  write_file(library / "limit" / "info.txt", "title=At the limit\n");
  // Growing the file fills it with zero bytes after the title line, so this also checks that the
  // padding does not leak into the title.
  fs::resize_file(library / "limit" / "info.txt", std::uintmax_t{1} << 20);

  const auto start = std::chrono::steady_clock::now();
  auto novels = list_novels(library);
  ASSERT_TRUE(novels);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Titles decide the order: "At the limit" sorts before "Good", although the folder name "good"
  // sorts before "limit".
  EXPECT_EQ(folders(*novels), (std::vector<std::string>{"limit", "good"}));
  EXPECT_EQ((*novels)[0].title, "At the limit");

  // The scan drops unreadable folders silently, while reading one directly reports the error. Its
  // path is that of the info file, not of the folder.
  auto fifo = read_novel_entry(library / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, vfs::VfsErrorKind::Io);
  EXPECT_EQ(fifo.error().path, library / "fifo" / "info.txt");
  auto huge = read_ini_file(library / "huge" / "info.txt");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().path, library / "huge" / "info.txt");
}

struct KeyCase {
  std::string_view info;
  std::string_view title;
  std::uint8_t font_size;
};

TEST(LibraryScan, TitleAndFontSizeKeys) {
  const KeyCase cases[] = {
      {"Title=B\ntitle=A\n", "A", 0},            // the exact key first
      {"TITLE=C\nTitle=D\n", "D", 0},            // else the last key ignoring case
      {"fontsize=14\n", "nameless", 14},         // no title key
      {"title=\nfontsize=-3\n", "", 0},          // an empty title stays empty
      {"title=x\nFONTSIZE=300\n", "x", 255},     // clamped
      {"title=x\nfontsize=big\n", "x", 0},       // no digits
      {"title=x\nfontsize=  +12pt\n", "x", 12},  // leading blanks, sign, digits up to the rest
  };
  for (const KeyCase& c : cases) {
    // A fresh folder for each case, so that no info file of an earlier case can be picked up.
    TempDir tmp;
    write_file(tmp / "novel" / "info.txt", c.info);
    auto entry = read_novel_entry(tmp / "novel");
    ASSERT_TRUE(entry) << c.info;
    EXPECT_EQ(entry->title, c.title) << c.info;
    EXPECT_EQ(entry->font_size, c.font_size) << c.info;
    EXPECT_EQ(entry->folder_name, "novel");
  }
}

// The folder name comes from the path as written: a trailing slash is ignored, but a path ending
// in "." or ".." gives an empty name. The entry is still read, and its path stays exactly as
// passed in, without being normalised.
TEST(LibraryScan, FolderNameIsTheLastOrdinaryComponent) {
  TempDir tmp;
  write_file(tmp / "novel" / "info.txt", "title=x\n");
  const std::pair<fs::path, std::string_view> cases[] = {
      {tmp / "novel", "novel"},
      {tmp.path().string() + "/novel/", "novel"},
      {tmp / "novel" / ".", ""},
      {tmp / "novel" / "sub" / "..", ""},
  };
  // The folder "sub" must exist before the loop, since the system resolves "novel/sub/.." only
  // through a real folder.
  fs::create_directories(tmp / "novel" / "sub");
  for (const auto& [path, name] : cases) {
    auto entry = read_novel_entry(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(entry->folder_name, name) << path;
    EXPECT_EQ(entry->path, path);
  }
  // The byte 0xff never occurs in valid UTF-8. Such a folder still yields an entry, only with an
  // empty folder name.
  const fs::path odd = tmp / "bad\xff name";
  write_file(odd / "info.txt", "title=x\n");
  auto entry = read_novel_entry(odd);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->folder_name, "");
}

// The last argument chooses between looking for a folder (true) and a file (false). Names match
// without regard to case and the result carries the spelling found on disk, so "script" gives
// "Script". Folder names are trimmed first, and one that trims to nothing means the base itself.
TEST(LibraryScan, ResolveInDirForms) {
  TempDir tmp;
  write_file(tmp / "Novel" / "Script" / "MAIN.scr", "text\n");
  const fs::path base = tmp / "Novel";
  EXPECT_EQ(resolve_in_dir(base, " \t./ \xe3\x80\x80", true), base);
  EXPECT_EQ(resolve_in_dir(base, "", true), base);
  EXPECT_EQ(resolve_in_dir(base, "script", true), base / "Script");
  EXPECT_EQ(resolve_in_dir(base, "script/main.scr", false), base / "Script" / "MAIN.scr");
  EXPECT_EQ(resolve_in_dir(base, "script", false), std::nullopt) << "a folder is no file";
  EXPECT_EQ(resolve_in_dir(base, "script/main.scr", true), std::nullopt) << "a file is no folder";
  // A ".." component is refused even though this path leads straight back to the base folder.
  EXPECT_EQ(resolve_in_dir(base / "Script", "../Script", true), std::nullopt);
  EXPECT_EQ(resolve_in_dir(base / "Script", "../Script/MAIN.scr", false), std::nullopt);
  EXPECT_EQ(resolve_in_dir(base, " script/main.scr", false), std::nullopt)
      << "files are not trimmed";
}

TEST(LibraryScan, ReadConfigIni) {
  TempDir tmp;
  write_file(tmp / "config.ini", "skin=wood\nfontsize=16\n");
  auto prefs = read_config_ini(tmp / "config.ini");
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->skin, "wood");
  EXPECT_EQ(prefs->font_size, 16);
  // Unlike a missing library, a missing config file is an error, so the caller can tell it from a
  // file without settings.
  auto missing = read_config_ini(tmp / "absent.ini");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, vfs::VfsErrorKind::Io);
  EXPECT_EQ(missing.error().path, tmp / "absent.ini");
}

// An info or script file at the top makes the folder a single novel and wins over a "novels"
// folder beside it, whose entries are then not returned. Otherwise "novels" must hold at least one
// readable novel: a folder with just an icon gives None.
TEST(LibraryScan, FindNovelsTellsASingleNovelFromALibrary) {
  struct Case {
    std::vector<std::string> files;
    FolderKind kind;
    std::size_t novels;
  };
  const Case cases[] = {
      {{"INFO.TXT", "novels/a/info.txt"}, FolderKind::SingleNovel, 0},
      {{"script/main.scr"}, FolderKind::SingleNovel, 0},
      {{"Scripts/Main.scr"}, FolderKind::SingleNovel, 0},
      {{"script.zip"}, FolderKind::SingleNovel, 0},
      {{"novels/b/info.txt", "novels/a/info.txt"}, FolderKind::Library, 2},
      {{"novels/a/icon.png"}, FolderKind::None, 0},
      {{"readme.txt"}, FolderKind::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front());
    TempDir tmp;
    // Every file gets the same text, even script.zip, so these cases are told apart by file names
    // and not by valid script or archive contents.
    for (const std::string& f : c.files) write_file(tmp / f, "title=X\n");
    const NovelFolder found = find_novels(tmp.path());
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.novels.size(), c.novels);
  }
}

}  // namespace
}  // namespace mirn::app
