/*
 * Each test builds a throw-away folder tree, or takes a committed fixture, and runs the game probe
 * on it through the probe() helper, which keeps the return code, the parsed JSON report and the
 * thread's last error together. The expected codes split the outcomes: 1 is a novel or library
 * with a report, 0 is a folder that holds none, -1 is a bad path or a broken novel, and -2 is an
 * output buffer that is too small. The report is filled only for code 1, so tests assert the code
 * before they read it. The last error is shared thread state that the helper resets before each
 * run, which lets a test tell "left alone" from "set to a message".
 */
#include "mirn/plugin/probe.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirn/app/library.hpp"
#include "mirn/plugin/last_error.hpp"
#include "plugin_test_util.hpp"

namespace mirn::plugin {
namespace {

using nlohmann::json;
using testing::fixture;
using testing::make_unreadable;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Passed on as a C string through data() in the buffer test, so it has to stay a view of a whole
// literal with its terminating NUL.
constexpr std::string_view kSentinel = "earlier error";

// The outcome of one run. Unless code is 1, text stays empty and report stays a null JSON value,
// so an ASSERT on code has to come before any key is read.
struct Probe {
  std::int32_t code = 0;
  std::string text;  // the report's text when code is 1
  json report;
  // A copy, so a later probe in the same test cannot change what an earlier one recorded.
  std::string last_error;
};

// Runs the probe through its C entry with a roomy buffer; the thread's last error is set to a
// sentinel first so that an untouched one shows.
Probe probe(const std::string& root) {
  set_thread_last_error(kSentinel);
  // 65536 bytes, filled with a nonzero value: the NUL that ends the text must then come from the
  // probe and not from the vector's own zeroes.
  std::vector<char> out(1 << 16, '\x7f');
  Probe p;
  p.code = tlmirn_probe_game(root.c_str(), out.data(), out.size());
  if (p.code == 1) {
    // Assigned as a C string, so the text ends at the first NUL and the filler behind it is
    // dropped.
    p.text = out.data();
    p.report = json::parse(p.text);
  }
  p.last_error = thread_last_error();
  return p;
}

// Lets tests pass a path directly. The path's text is handed on without normalizing, so "..",
// doubled slashes and odd bytes reach the C entry as written.
Probe probe(const fs::path& root) { return probe(root.string()); }

// Keeps the report's order, so comparing the result checks the order of the warnings as well as
// their texts. A report without the key throws and fails the test.
std::vector<std::string> warnings_of(const json& report) {
  return report.at("warnings").get<std::vector<std::string>>();
}

// The missing main script comes before the missing info file, and the comparison depends on that
// order.
const std::vector<std::string> kBothWarnings = {std::string(kMissingMainScriptWarning),
                                                std::string(kMissingInfoWarning)};

// ---- Single novels ------------------------------------------------------------------------

TEST(Probe, EachMarkerMakesASingleNovel) {
  // One row for each thing that is enough by itself to make a folder a novel: info.txt,
  // script.zip, script/main.scr or scripts/main.scr. In the first row start.scr is there because a
  // novel without a script is an error; its name is no marker, which is why that row expects the
  // main script warning.
  struct Case {
    const char* name;
    // If a row has an info.txt it must be the first entry, since the title check below looks only
    // at the front.
    std::vector<std::pair<std::string, std::string>> files;  // path, content ("@zip" copies one)
    std::string entry_script;
    bool script_zip;
    std::vector<std::string> warnings;
  };
  const std::string main_zip = "@zips/script_main.zip";
  const std::vector<Case> cases = {
      {"info file",
       {{"info.txt", "title=Info\n"}, {"script/start.scr", ""}},
       "script/start.scr",
       false,
       {std::string(kMissingMainScriptWarning)}},
      {"script archive",
       {{"script.zip", main_zip}},
       "script/main.scr",
       true,
       {std::string(kMissingInfoWarning)}},
      {"script folder",
       {{"script/main.scr", ""}},
       "script/main.scr",
       false,
       {std::string(kMissingInfoWarning)}},
      {"alternate folder",
       {{"scripts/main.scr", ""}},
       "scripts/main.scr",
       false,
       {std::string(kMissingInfoWarning)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "Novel";
    // Needed for the archive row: copy_file does not create parent folders, and that row writes
    // nothing else under the root.
    fs::create_directories(root);
    for (const auto& [path, content] : c.files) {
      if (content.starts_with("@")) {
        // Drops the "@" and takes the rest as a path below the fixtures, so
        // "@zips/script_main.zip" copies zips/script_main.zip.
        fs::copy_file(fixture(content.substr(1)), root / path);
      } else {
        write_file(root / path, content);
      }
    }
    const Probe p = probe(root);
    ASSERT_EQ(p.code, 1) << p.last_error;
    // A successful probe leaves the thread's earlier error in place.
    EXPECT_EQ(p.last_error, kSentinel);
    // A single novel's report has 18 keys. A library adds novel_count and has 19, so a new key in
    // the report means changing both numbers and the golden text below.
    EXPECT_EQ(p.report.size(), 18u);
    EXPECT_FALSE(p.report.contains("novel_count"));
    EXPECT_EQ(p.report["multi_novel"], false);
    EXPECT_EQ(p.report["valid"], true);
    EXPECT_EQ(p.report["width"], 256);
    EXPECT_EQ(p.report["height"], 384);
    EXPECT_EQ(p.report["entry_script"], c.entry_script);
    EXPECT_EQ(p.report["script_count"], 1);
    EXPECT_EQ(p.report["has_script_zip"], c.script_zip);
    EXPECT_EQ(warnings_of(p.report), c.warnings);
    // With an info file the title comes from it; the other rows fall back on the name of the
    // folder, "Novel".
    EXPECT_EQ(p.report["title"], c.files.front().first == "info.txt" ? "Info" : "Novel");
  }
}

// Pins the exact bytes: no spaces between tokens and keys in alphabetical order. The names on disk
// are in mixed case to show that they are found regardless of case, and the files are empty
// because presence alone sets these flags.
TEST(Probe, ReportTextIsCompactWithSortedKeys) {
  TempDir dir;
  const fs::path root = dir / "golden";
  // The info file's own escapes give a backslash and a line feed.
  write_file(root / "INFO.TXT", "Title=Golden \"Q\" \\\\ \\n\xe2\x9c\x93\nfontsize=300\n");
  write_file(root / "Script/MAIN.scr", "");
  write_file(root / "Skin/FONT.TTF", "");
  write_file(root / "ICON.PNG", "");
  write_file(root / "thumbnail.dta", "");
  // An empty file still counts as the sound archive. Only script.zip has to be a readable archive,
  // as the broken novel test shows.
  write_file(root / "Sound.ZIP", "");
  const Probe p = probe(root);
  ASSERT_EQ(p.code, 1) << p.last_error;
  // The font size 300 is held to 255. In the title the quotes, the backslash and the line feed are
  // escaped again for JSON, while the check mark stays as its three UTF-8 bytes. MAIN.scr passes
  // as the main script, so there is no warning, but its case is kept.
  EXPECT_EQ(p.text,
            "{\"archives\":[\"sound.zip\"],\"entry_script\":\"script/MAIN.scr\",\"font_size\":255,"
            "\"has_bg_zip\":false,\"has_custom_font\":true,\"has_custom_skin\":true,"
            "\"has_fg_zip\":false,\"has_icon\":true,\"has_script_zip\":false,"
            "\"has_sound_zip\":true,\"has_thumbnail\":true,\"height\":384,"
            "\"multi_novel\":false,\"script_count\":1,"
            "\"title\":\"Golden \\\"Q\\\" \\\\ \\n\xe2\x9c\x93\",\"valid\":true,\"warnings\":[],"
            "\"width\":256}");
}

// The folder SCRIPT is reported as "script" while Main.SCR keeps its spelling. It is still
// recognized as the main script, hence the empty warning list.
TEST(Probe, ScriptNamesKeepTheirCaseUnderTheLowerCaseFolderWord) {
  TempDir dir;
  write_file(dir / "info.txt", "title=T\n");
  write_file(dir / "SCRIPT/Main.SCR", "");
  const Probe p = probe(dir.path());
  ASSERT_EQ(p.code, 1);
  EXPECT_EQ(p.report["entry_script"], "script/Main.SCR");
  EXPECT_TRUE(warnings_of(p.report).empty());
}

// The names are written out of order so that a pass cannot come from the order of creation.
TEST(Probe, WithoutAMainScriptTheFirstNameInByteOrderIsTaken) {
  TempDir dir;
  write_file(dir / "info.txt", "title=T\n");
  write_file(dir / "scripts/b.scr", "");
  write_file(dir / "scripts/a.scr", "");
  write_file(dir / "scripts/notes.txt", "");
  write_file(dir / "scripts/.scr", "");  // no extension
  // A folder with the right extension is not a script.
  fs::create_directories(dir / "scripts/folder.scr");
  // The target is relative, so it resolves against the folder that holds the link, scripts/.
  fs::create_symlink("a.scr", dir / "scripts/link.scr");  // a link to a file counts
  const Probe p = probe(dir.path());
  ASSERT_EQ(p.code, 1);
  EXPECT_EQ(p.report["entry_script"], "scripts/a.scr");
  // Counted are a.scr, b.scr and link.scr; notes.txt, .scr and folder.scr are left out.
  EXPECT_EQ(p.report["script_count"], 3);
  EXPECT_EQ(warnings_of(p.report),
            std::vector<std::string>{std::string(kMissingMainScriptWarning)});
}

// When both folders exist, script/ hides scripts/ completely, even if the main script lies in the
// hidden one.
TEST(Probe, OnlyTheScriptFolderIsScannedWhenBothExist) {
  TempDir dir;
  write_file(dir / "info.txt", "");
  write_file(dir / "script/one.scr", "");
  write_file(dir / "scripts/main.scr", "");
  const Probe p = probe(dir.path());
  ASSERT_EQ(p.code, 1);
  // scripts/main.scr is a marker, but only script/ is listed.
  EXPECT_EQ(p.report["entry_script"], "script/one.scr");
  EXPECT_EQ(p.report["script_count"], 1);
}

// Scripts from the folder and from script.zip are merged by name, so one name found in both counts
// once.
TEST(Probe, FolderAndArchiveScriptsFormOneSet) {
  {
    SCOPED_TRACE("main.scr in both");
    TempDir dir;
    write_file(dir / "script/main.scr", "");
    fs::copy_file(fixture("zips/script_main.zip"), dir / "script.zip");
    const Probe p = probe(dir.path());
    ASSERT_EQ(p.code, 1);
    // The file and the archive entry are both script/main.scr: two sources, one script.
    EXPECT_EQ(p.report["script_count"], 1);
    EXPECT_EQ(p.report["entry_script"], "script/main.scr");
  }
  {
    SCOPED_TRACE("scripts/main.scr and an archive with another script");
    TempDir dir;
    write_file(dir / "scripts/main.scr", "");
    fs::copy_file(fixture("zips/script_other.zip"), dir / "script.zip");
    const Probe p = probe(dir.path());
    ASSERT_EQ(p.code, 1);
    // One script from scripts/ and one from the archive have different names, so both count, and
    // the main script is the entry.
    EXPECT_EQ(p.report["script_count"], 2);
    EXPECT_EQ(p.report["entry_script"], "scripts/main.scr");
  }
  {
    SCOPED_TRACE("archive names: prefix case ignored, stored names kept, sub-folders entered");
    TempDir dir;
    write_file(dir / "info.txt", "title=Mixed\n");
    fs::copy_file(fixture("zips/script_mixed_case.zip"), dir / "Script.Zip");
    const Probe p = probe(dir.path());
    ASSERT_EQ(p.code, 1);
    EXPECT_EQ(p.report["script_count"], 2);  // not notes.txt, not other/x.scr
    // As with folders on disk, the leading folder word is given in lower case and the rest as
    // stored. The archive itself, Script.Zip, is listed in lower case too.
    EXPECT_EQ(p.report["entry_script"], "script/Intro.SCR");
    EXPECT_EQ(p.report["archives"], json::array({"script.zip"}));
    EXPECT_EQ(warnings_of(p.report),
              std::vector<std::string>{std::string(kMissingMainScriptWarning)});
  }
}

// The committed fixture has its scripts in an archive. It shows the archive list sorted by name
// and the has_ flags agreeing with it.
TEST(Probe, NovelInArchiveLayout) {
  const Probe p = probe(fixture("zip_novel"));
  ASSERT_EQ(p.code, 1) << p.last_error;
  EXPECT_EQ(p.report["archives"],
            json::array({"background.zip", "foreground.zip", "script.zip", "sound.zip"}));
  for (const char* key : {"has_bg_zip", "has_fg_zip", "has_script_zip", "has_sound_zip"}) {
    EXPECT_EQ(p.report[key], true) << key;
  }
  EXPECT_EQ(p.report["entry_script"], "script/main.scr");
  EXPECT_EQ(p.report["script_count"], 2);  // main.scr and chapter/two.scr
  EXPECT_EQ(p.report["title"], "Zip Layout");
  EXPECT_EQ(p.report["font_size"], 13);
  EXPECT_TRUE(warnings_of(p.report).empty());
}

// Trailing slashes and "." parts are ignored when the title is taken from the path, so all five
// spellings give the same name.
TEST(Probe, TitleFromTheFolderNameWhenTheInfoFileIsMissing) {
  TempDir dir;
  const fs::path root = dir / "My Novel";
  fs::create_directories(root);
  fs::copy_file(fixture("zips/script_other.zip"), root / "script.zip");
  for (const char* suffix : {"", "/", "//", "/.", "/./"}) {
    // Built as a string so that the suffix reaches the probe exactly as written.
    const Probe p = probe(root.string() + suffix);
    ASSERT_EQ(p.code, 1) << suffix;
    EXPECT_EQ(p.report["title"], "My Novel") << suffix;
    EXPECT_EQ(p.report["font_size"], 0);
    // The script warning comes first.
    EXPECT_EQ(warnings_of(p.report), kBothWarnings) << suffix;
  }
  // A folder reached through ".." has no usable name.
  fs::create_directories(root / "sub");
  // The sub-folder must exist for the system to resolve "sub/..". The path leads back to "My
  // Novel", yet its last part is "..", so the fixed title is used and nothing is resolved to find
  // a better one.
  const Probe up = probe((root / "sub" / "..").string());
  ASSERT_EQ(up.code, 1);
  EXPECT_EQ(up.report["title"], kFallbackNovelTitle);
}

// The byte 0xff cannot occur in UTF-8. The test needs a file system that accepts such a name.
TEST(Probe, FolderNameThatIsNoUtf8) {
  TempDir dir;
  const fs::path root = dir / "bad\xff";
  write_file(root / "script/main.scr", "");
  // The C entry takes UTF-8 paths only; the probe itself falls back on a fixed title.
  EXPECT_EQ(probe(root).code, -1);
  // Calls the inner function with the raw bytes, past the UTF-8 check of the C entry.
  const ProbeResult result = probe_novel_dir(root.native());
  ASSERT_EQ(result.code, 1);
  EXPECT_EQ((*result.report)["title"], kFallbackNovelTitle);
}

TEST(Probe, InfoFileThatCannotBeReadIsAWarning) {
  TempDir dir;
  fs::create_directories(dir / "info.txt");  // a folder: present as nothing, read as nothing
  write_file(dir / "script/main.scr", "");
  const Probe p = probe(dir.path());
  ASSERT_EQ(p.code, 1);
  // A folder named info.txt gives the same warning as no info.txt. The main script keeps the
  // folder a novel.
  EXPECT_EQ(warnings_of(p.report), std::vector<std::string>{std::string(kMissingInfoWarning)});
}

// An info file that is present but has no title gives the nameless title, not the folder's name,
// which is used only when the file is missing or unreadable. A negative font size becomes 0.
TEST(Probe, InfoFileDefaults) {
  TempDir dir;
  write_file(dir / "info.txt", "fontsize=-4\n");
  write_file(dir / "script/main.scr", "");
  const Probe p = probe(dir.path());
  ASSERT_EQ(p.code, 1);
  EXPECT_EQ(p.report["title"], app::kNamelessTitle);
  EXPECT_EQ(p.report["font_size"], 0);
}

TEST(Probe, CustomFontAndSkin) {
  struct Case {
    const char* file;
    bool font;
    bool skin;
  };
  // skin/font.ttf sets both flags, while another file in skin/ sets only the skin. The name
  // _default.ttf does nothing for a single novel but counts as a font for a library.
  const Case cases[] = {{"Default.TTF", true, false},
                        {"skin/font.ttf", true, true},
                        {"skin/other.png", false, true},
                        {"_default.ttf", false, false}};
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "script/main.scr", "");
    write_file(dir / c.file, "");
    const Probe p = probe(dir.path());
    ASSERT_EQ(p.code, 1);
    EXPECT_EQ(p.report["has_custom_font"], c.font) << c.file;
    EXPECT_EQ(p.report["has_custom_skin"], c.skin) << c.file;
  }
}

// What leads out of the novel folder through a symbolic link is not part of the novel: its
// scripts, info file, font, skin and archives count as absent. A link that stays inside counts.
TEST(Probe, NamesLeadingOutOfTheNovelAreAbsent) {
  TempDir dir;
  const fs::path root = dir / "novel";
  const fs::path outside = dir / "outside";
  write_file(outside / "secret.scr", "");
  write_file(outside / "info.txt", "title=Secret\n");
  write_file(outside / "font.ttf", "");
  fs::copy_file(fixture("zips/script_other.zip"), outside / "background.zip");
  write_file(root / "info.txt", "title=Inside\n");
  write_file(root / "script/one.scr", "");
  // Followed, this link would be the main script and so the entry. The expected entry,
  // script/one.scr, shows that it is ignored.
  fs::create_symlink(outside / "secret.scr", root / "script/main.scr");
  fs::create_symlink("one.scr", root / "script/two.scr");
  fs::create_symlink(outside / "font.ttf", root / "default.ttf");
  // The whole skin folder leads out, so font.ttf inside it counts neither as a skin nor as a font.
  fs::create_symlink(outside, root / "skin");
  fs::create_symlink(outside / "background.zip", root / "background.zip");
  const Probe p = probe(root);
  ASSERT_EQ(p.code, 1);
  // one.scr and the inner link two.scr; the outer link main.scr is not counted.
  EXPECT_EQ(p.report["script_count"], 2);
  EXPECT_EQ(p.report["entry_script"], "script/one.scr");
  EXPECT_EQ(p.report["title"], "Inside");
  EXPECT_EQ(p.report["has_custom_font"], false);
  EXPECT_EQ(p.report["has_custom_skin"], false);
  EXPECT_EQ(p.report["has_bg_zip"], false);
  EXPECT_EQ(p.report["archives"], json::array());

  // An info file that leads out is a missing one: with the main script, no marker is left.
  fs::remove(root / "info.txt");
  fs::create_symlink(outside / "info.txt", root / "info.txt");
  // Both possible markers now lead out, so the folder is no novel. That gives 0 and not -1,
  // although script/one.scr is still there.
  EXPECT_EQ(probe(root).code, 0);
  // The archive is a real file inside the folder and brings a main script, so only the info
  // warning remains and the title falls back on the folder's name.
  fs::copy_file(fixture("zips/script_main.zip"), root / "script.zip");
  const Probe q = probe(root);
  ASSERT_EQ(q.code, 1);
  EXPECT_EQ(q.report["title"], "novel");
  EXPECT_EQ(warnings_of(q.report), std::vector<std::string>{std::string(kMissingInfoWarning)});
}

// ---- Broken novels and other folders ---------------------------------------------------------

TEST(Probe, BrokenNovels) {
  {
    SCOPED_TRACE("only an info file");
    TempDir dir;
    write_file(dir / "info.txt", "title=x\n");
    // The info file makes the folder a novel and the empty script folder leaves it without
    // scripts: that is -1, not 0.
    fs::create_directories(dir / "script");
    const Probe p = probe(dir.path());
    EXPECT_EQ(p.code, -1);
    EXPECT_EQ(p.last_error, kNoScripts);
  }
  {
    // A bad script.zip fails the probe even when script/ alone would be enough; the folder's
    // scripts are no substitute.
    SCOPED_TRACE("a script archive that is no archive, beside good scripts");
    TempDir dir;
    write_file(dir / "script/main.scr", "");
    write_file(dir / "script.zip", "this is not a zip archive");
    const Probe p = probe(dir.path());
    EXPECT_EQ(p.code, -1);
    EXPECT_TRUE(p.last_error.starts_with("Corrupt or unreadable script.zip: ")) << p.last_error;
    // Some reason must follow the fixed prefix; its wording is left open.
    EXPECT_GT(p.last_error.size(), std::string_view("Corrupt or unreadable script.zip: ").size());
  }
}

// All four rows give 0, but the last error differs: a folder that exists leaves it alone, while a
// missing path or a plain file sets a message.
TEST(Probe, FoldersThatHoldNoNovel) {
  TempDir dir;
  write_file(dir / "file.txt", "");
  fs::create_directories(dir / "empty");
  // Has a main script but no info.txt, which is not enough for an entry of a library.
  write_file(dir / "library/novels/no-info/script/main.scr", "");
  struct Case {
    fs::path root;
    std::string last_error;
  };
  const Case cases[] = {
      {dir / "empty", std::string(kSentinel)},
      {dir / "library", std::string(kSentinel)},  // a novels folder without a novel
      {dir / "missing", "Directory does not exist: " + (dir / "missing").string()},
      {dir / "file.txt", "Directory does not exist: " + (dir / "file.txt").string()},
  };
  for (const Case& c : cases) {
    const Probe p = probe(c.root);
    EXPECT_EQ(p.code, 0) << c.root;
    EXPECT_EQ(p.last_error, c.last_error) << c.root;
  }
}

TEST(Probe, MissingGameRoot) {
  char out[64];
  // The cast gives the list one element type, which a bare nullptr would prevent. The last path
  // ends in 0xc3, the first byte of a two-byte character whose second byte is absent, and is
  // treated like no path at all.
  for (const char* root : {static_cast<const char*>(nullptr), "", "/tmp/\xc3"}) {
    // Set again in each round, since the round before left its own message.
    set_thread_last_error(kSentinel);
    EXPECT_EQ(tlmirn_probe_game(root, out, sizeof out), -1);
    EXPECT_STREQ(thread_last_error(), "Missing game_root path.");
  }
}

// ---- Libraries ------------------------------------------------------------------------------

TEST(Probe, LibraryReportsItsFirstNovel) {
  TempDir dir;
  write_file(dir / "Novels/zeta/info.txt", "title=Zeta\nfontsize=20\n");
  write_file(dir / "Novels/alpha/info.txt", "title=Alpha\nfontsize=14\n");
  write_file(dir / "Novels/alpha/icon.png", "");
  write_file(dir / "Novels/notes.txt", "");
  write_file(dir / "_default.ttf", "");
  fs::create_directories(dir / "skins/dark");
  write_file(dir / "sound.zip", "");
  const Probe p = probe(dir.path());
  ASSERT_EQ(p.code, 1) << p.last_error;
  EXPECT_EQ(p.last_error, kSentinel);
  EXPECT_EQ(p.report.size(), 19u);
  EXPECT_EQ(p.report["multi_novel"], true);
  EXPECT_EQ(p.report["novel_count"], 2);
  // Equals the number of novels, although none here has a script on disk. The entry script is
  // likewise reported as script/main.scr without such a file, and no warning is given.
  EXPECT_EQ(p.report["script_count"], 2);
  EXPECT_EQ(p.report["title"], "Alpha");
  EXPECT_EQ(p.report["font_size"], 14);
  EXPECT_EQ(p.report["has_icon"], true);
  EXPECT_EQ(p.report["has_thumbnail"], false);
  EXPECT_EQ(p.report["entry_script"], "script/main.scr");
  EXPECT_EQ(p.report["has_custom_font"], true);
  EXPECT_EQ(p.report["has_custom_skin"], true);
  EXPECT_EQ(p.report["archives"], json::array({"sound.zip"}));
  // The archive beside the novels folder is listed but does not set the flag, unlike in a single
  // novel.
  EXPECT_EQ(p.report["has_sound_zip"], false);
  EXPECT_EQ(p.report["warnings"], json::array());
}

// ---- Folders this process cannot read --------------------------------------------------------
// Where permission bits deny nothing (root), each case checks that the probe reads on as usual.

TEST(Probe, UnreadableGameRoot) {
  TempDir dir;
  const fs::path root = dir / "locked";
  write_file(root / "info.txt", "title=Locked\n");
  write_file(root / "script/main.scr", "");
  // The rights are taken only after the files are written, because nothing could be created in the
  // folder afterwards.
  const bool denied = make_unreadable(root);
  const Probe p = probe(root);
  if (denied) {
    // Nothing inside can be looked up: no marker and no novels folder.
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.last_error, kSentinel);
  } else {
    ASSERT_EQ(p.code, 1);
    EXPECT_EQ(p.report["title"], "Locked");
  }
}

TEST(Probe, UnreadableScriptFolder) {
  TempDir dir;
  write_file(dir / "info.txt", "title=T\n");
  write_file(dir / "script/main.scr", "");
  const bool denied = make_unreadable(dir / "script");
  const Probe p = probe(dir.path());
  if (denied) {
    // info.txt is still readable and marks a novel, so a script folder that cannot be listed ends
    // as "no scripts" and not as "no novel".
    EXPECT_EQ(p.code, -1);
    EXPECT_EQ(p.last_error, kNoScripts);
  } else {
    ASSERT_EQ(p.code, 1);
    EXPECT_EQ(p.report["entry_script"], "script/main.scr");
  }
}

TEST(Probe, UnreadableInfoFile) {
  TempDir dir;
  const fs::path root = dir / "Folder Title";
  write_file(root / "info.txt", "title=Inside\n");
  write_file(root / "script/main.scr", "");
  const bool denied = make_unreadable(root / "info.txt");
  const Probe p = probe(root);
  ASSERT_EQ(p.code, 1);
  if (denied) {
    // An unreadable info file is handled like a missing one: folder name as title, plus the
    // warning. script/main.scr keeps the folder a novel.
    EXPECT_EQ(p.report["title"], "Folder Title");
    EXPECT_EQ(warnings_of(p.report), std::vector<std::string>{std::string(kMissingInfoWarning)});
  } else {
    EXPECT_EQ(p.report["title"], "Inside");
  }
}

TEST(Probe, UnreadableScriptArchive) {
  TempDir dir;
  write_file(dir / "script/main.scr", "");
  fs::copy_file(fixture("zips/script_main.zip"), dir / "script.zip");
  const bool denied = make_unreadable(dir / "script.zip");
  const Probe p = probe(dir.path());
  if (denied) {
    EXPECT_EQ(p.code, -1);
    // An archive that cannot be opened shares its message with a corrupt one, and the readable
    // main script beside it does not help.
    EXPECT_TRUE(p.last_error.starts_with("Corrupt or unreadable script.zip: ")) << p.last_error;
  } else {
    EXPECT_EQ(p.code, 1);
  }
}

TEST(Probe, UnreadableLibrary) {
  TempDir dir;
  write_file(dir / "novels/one/info.txt", "title=One\n");
  const bool denied = make_unreadable(dir / "novels");
  const Probe p = probe(dir.path());
  if (denied) {
    // A novels folder that cannot be listed is like one without novels: 0 and no message.
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.last_error, kSentinel);
  } else {
    ASSERT_EQ(p.code, 1);
    EXPECT_EQ(p.report["title"], "One");
  }
}

// ---- Output buffer ---------------------------------------------------------------------------

TEST(Probe, OutputBufferMustHoldTheTextAndItsNul) {
  TempDir dir;
  write_file(dir / "info.txt", "title=Buffer\n");
  write_file(dir / "script/main.scr", "");
  const Probe full = probe(dir.path());
  ASSERT_EQ(full.code, 1);
  // The length without the NUL, so the smallest buffer that works has length + 1 bytes.
  const std::size_t length = full.text.size();

  // Eight spare bytes behind the text make a write past the stated size visible.
  std::vector<char> out(length + 8, '#');
  set_thread_last_error(kSentinel);
  EXPECT_EQ(tlmirn_probe_game(dir.path().c_str(), nullptr, 1 << 16), -2);
  EXPECT_EQ(tlmirn_probe_game(dir.path().c_str(), out.data(), 0), -2);
  // Room for the text but not for its NUL: refused as a whole, not cut short. The next checks show
  // that a refusal writes no byte and sets no error.
  EXPECT_EQ(tlmirn_probe_game(dir.path().c_str(), out.data(), length), -2);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(length + 8, '#'));
  EXPECT_STREQ(thread_last_error(), kSentinel.data());

  EXPECT_EQ(tlmirn_probe_game(dir.path().c_str(), out.data(), length + 1), 1);
  EXPECT_EQ(std::string(out.data(), length), full.text);
  EXPECT_EQ(out[length], '\0');
  // The byte after the NUL keeps its filler, so nothing beyond length + 1 bytes is touched.
  EXPECT_EQ(out[length + 1], '#');
}

}  // namespace
}  // namespace mirn::plugin
