/*
 * Checks the plan that plan_font_registration builds from a fonts folder and a list of system font
 * files: which files are registered, in what order, and which folders are handed on for
 * translation fonts. The tests build small folder trees of dummy files and links under a TempDir,
 * run the planner or scan_font_dir on them, and compare whole lists, so an extra, missing or
 * reordered entry fails. File contents play no part in the expected results; names, file types and
 * link targets do.
 */
#include "mirn/plugin/font_registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_test_util.hpp"

namespace mirn::plugin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// An empty system list leaves only what the fonts folder itself contributes to the plan.
constexpr std::span<const std::string_view> kNoSystemFiles{};

// Keeps order and duplicates, so expectations can be written as bare file names without the
// temporary folder's path.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const fs::path& p : paths) names.push_back(p.filename().string());
  return names;
}

TEST(FontRegistration, PreferredNamesFirstThenTheFolderInPathOrder) {
  TempDir tmp;
  const fs::path fonts = tmp / "fonts";
  for (std::string_view name : {"B.TTF", "a.otf", "c.txt", "Konatu.ttf"}) {
    write_file(fonts / name, "font");
  }
  const FontRegistration plan = plan_font_registration(fonts.string(), kNoSystemFiles);
  // By bytes Konatu.ttf would fall between B.TTF (0x42) and a.otf (0x61), so its first place can
  // only come from being a preferred name. c.txt is dropped for its extension.
  EXPECT_EQ(names_of(plan.font_files), (std::vector<std::string>{"Konatu.ttf", "B.TTF", "a.otf"}));
  EXPECT_EQ(plan.font_files.front(), fonts / "Konatu.ttf");
  EXPECT_EQ(plan.translation_font_dirs, std::vector<fs::path>{fonts});
}

TEST(FontRegistration, AllPreferredNamesInTheirOrder) {
  TempDir tmp;
  const fs::path fonts = tmp / "fonts";
  // Written in reverse so that listing order cannot pass for the preferred order.
  for (auto it = preferred_font_names.rbegin(); it != preferred_font_names.rend(); ++it) {
    write_file(fonts / *it, "font");
  }
  // The digit sorts before every letter, so this file would come ahead of names starting with a
  // letter if the folder were simply sorted; it must still follow the preferred ones.
  write_file(fonts / "0first.ttf", "font");
  const FontRegistration plan = plan_font_registration(fonts.string(), kNoSystemFiles);
  std::vector<std::string> want(preferred_font_names.begin(), preferred_font_names.end());
  want.push_back("0first.ttf");
  EXPECT_EQ(names_of(plan.font_files), want);
}

TEST(FontRegistration, ScanTakesRegularFontFilesOnly) {
  TempDir tmp;
  const fs::path fonts = tmp / "fonts";
  write_file(fonts / "plain.ttf", "font");
  write_file(fonts / "Upper.TtC", "font");
  write_file(fonts / "open.otf", "font");
  // std::filesystem reads a name that is only a leading dot and text as a stem with an empty
  // extension.
  write_file(fonts / ".ttf", "hidden, no extension");
  write_file(fonts / "noext", "font");
  write_file(fonts / "font.ttf.bak", "font");
  write_file(fonts / "woff.woff2", "font");
  fs::create_directories(fonts / "folder.ttf");
  // The extension fits, but the link leads to no file, so it must be skipped.
  fs::create_symlink("missing.ttf", fonts / "broken.ttf");
  write_file(tmp / "elsewhere.data", "font");
  // The link's own name supplies the extension while its target supplies the file type, so this
  // one counts although the target ends in .data.
  fs::create_symlink(tmp / "elsewhere.data", fonts / "linked.otf");

  // Sorted here because this test checks only which files are found, not the order scan_font_dir
  // returns them in.
  std::vector<std::string> scanned = names_of(scan_font_dir(fonts));
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned,
            (std::vector<std::string>{"Upper.TtC", "linked.otf", "open.otf", "plain.ttf"}));
  EXPECT_TRUE(scan_font_dir(tmp / "absent").empty());
  EXPECT_TRUE(scan_font_dir(fonts / "plain.ttf").empty()) << "a file is no folder";
}

TEST(FontRegistration, PathOrderIsBytewise) {
  TempDir tmp;
  const fs::path fonts = tmp / "fonts";
  // b.ttf and B.ttf must be two files, so this needs a case-sensitive file system.
  for (std::string_view name : {"b.ttf", "B.ttf", "a.ttf", "_x.ttf", "\xc3\xa9.ttf", "Z.ttf"}) {
    write_file(fonts / name, "font");
  }
  const FontRegistration plan = plan_font_registration(fonts.string(), kNoSystemFiles);
  // The leading bytes rise 0x42, 0x5A, 0x5F, 0x61, 0x62, 0xC3. Ignoring case would put a.ttf
  // first, and comparing bytes as signed would move the 0xC3 name to the front.
  EXPECT_EQ(
      names_of(plan.font_files),
      (std::vector<std::string>{"B.ttf", "Z.ttf", "_x.ttf", "a.ttf", "b.ttf", "\xc3\xa9.ttf"}));
}

TEST(FontRegistration, OneFileReachedTwiceIsRegisteredOnceByItsFirstPath) {
  TempDir tmp;
  const fs::path fonts = tmp / "fonts";
  write_file(fonts / "Konatu.ttf", "font");
  fs::create_symlink("Konatu.ttf", fonts / "alias.ttf");
  const fs::path system_file = tmp / "system" / "Sys.ttf";
  write_file(system_file, "font");
  fs::create_symlink(system_file, fonts / "sys-link.ttf");
  write_file(tmp / "system" / "Other.ttc", "font");

  const std::string other = (tmp / "system" / "Other.ttc").string();
  const std::string sys = system_file.string();
  const std::string missing = (tmp / "system" / "Missing.ttf").string();
  // Only one of the four entries adds a file: sys was already reached through sys-link.ttf,
  // missing does not exist, and the second other repeats the first. The views point into the named
  // strings above, which must outlive the call.
  const std::string_view system_files[] = {sys, missing, other, other};
  const FontRegistration plan = plan_font_registration(fonts.string(), system_files);
  EXPECT_EQ(plan.font_files,
            (std::vector<fs::path>{fonts / "Konatu.ttf", fonts / "sys-link.ttf", other}))
      << "the alias and the system file are already registered; paths stay as built";
}

TEST(FontRegistration, TranslationFolders) {
  TempDir tmp;
  const fs::path fonts = tmp / "host" / "fonts";
  fs::create_directories(fonts);
  fs::create_directories(tmp / "host" / "translation");
  EXPECT_EQ(plan_font_registration(fonts.string(), kNoSystemFiles).translation_font_dirs,
            (std::vector<fs::path>{fonts, tmp / "host" / "translation"}));
  // A trailing separator or "." component still names the same folder's sibling.
  for (const std::string& spelling : {fonts.string() + "/", fonts.string() + "/.",
                                      fonts.string() + "/./", fonts.string() + "//././/"}) {
    // The first entry keeps the caller's spelling, since path equality compares the text of the
    // components; only the sibling's path is free of the extra separators and dots.
    EXPECT_EQ(plan_font_registration(spelling, kNoSystemFiles).translation_font_dirs,
              (std::vector<fs::path>{spelling, tmp / "host" / "translation"}))
        << spelling;
  }

  // The empty folder has to go before a plain file can take its name.
  fs::remove(tmp / "host" / "translation");
  write_file(tmp / "host" / "translation", "a file, not a folder");
  EXPECT_EQ(plan_font_registration(fonts.string(), kNoSystemFiles).translation_font_dirs,
            std::vector<fs::path>{fonts});

  // A missing fonts folder is still handed on; it simply holds nothing.
  const FontRegistration missing = plan_font_registration((tmp / "none").string(), kNoSystemFiles);
  EXPECT_TRUE(missing.font_files.empty());
  EXPECT_EQ(missing.translation_font_dirs, std::vector<fs::path>{tmp / "none"});
}

TEST(FontRegistration, NothingWithoutAUsableFontsFolder) {
  TempDir tmp;
  write_file(tmp / "sys.ttf", "font");
  const std::string sys = (tmp / "sys.ttf").string();
  const std::string_view system_files[] = {sys};
  EXPECT_EQ(plan_font_registration("", system_files), FontRegistration{});
  // The byte 0xFF cannot occur in UTF-8, and such a path gives the same empty plan as no path at
  // all, dropping even the existing system file.
  EXPECT_EQ(plan_font_registration((tmp.path() / "\xff").string(), system_files),
            FontRegistration{});
  // With a folder, the system files come too.
  EXPECT_EQ(plan_font_registration((tmp / "fonts").string(), system_files).font_files,
            std::vector<fs::path>{sys});
}

}  // namespace
}  // namespace mirn::plugin
