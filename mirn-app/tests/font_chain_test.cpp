#include "mirn/app/font_chain.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_test_util.hpp"

namespace mirn::app {
namespace {

using testing::kDejaVuMono;
using testing::kDejaVuSans;
using testing::kDejaVuSerif;
using testing::kNotoSans;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Which font file each entry of `set` holds, by comparing the loaded bytes with each known
// file; "?" for an entry matching none and "-" for one that does not load.
std::vector<std::string> entry_files(const gfx::FontSet& set,
                                     const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < set.entry_count(); ++i) {
    const gfx::FontRef font = set.entry_font(i);
    if (!font) {
      out.push_back("-");
      continue;
    }
    std::string name = "?";
    for (const std::string& path : known) {
      const std::string bytes = testing::read_file(path);
      if (bytes.size() == font->bytes().size() &&
          std::memcmp(bytes.data(), font->bytes().data(), bytes.size()) == 0) {
        name = fs::path(path).filename().string();
        break;
      }
    }
    out.push_back(name);
  }
  return out;
}

const std::vector<std::string>& all_fonts() {
  static const std::vector<std::string> fonts = {kDejaVuSans, kDejaVuSerif, kDejaVuMono, kNotoSans};
  return fonts;
}

// A game root with every input of the chains: custom font Sans, the novel skin's FONT.TTF Serif
// (upper case), the skin's font.ttf Mono, and a "_default.ttf" that is no font.
struct Inputs {
  TempDir tmp;
  fs::path game_root = tmp / "root";
  fs::path skin_dir = game_root / "skins" / "wood";
  fs::path novel_skin_dir = tmp / "novel" / "skin";
  fs::path custom = tmp / "custom.ttf";
  std::vector<fs::path> fallbacks;

  Inputs() {
    fs::create_directories(skin_dir);
    fs::create_directories(novel_skin_dir);
    fs::copy_file(kDejaVuSans, custom);
    fs::copy_file(kDejaVuSerif, novel_skin_dir / "FONT.TTF");
    fs::copy_file(kDejaVuMono, skin_dir / "font.ttf");
    write_file(game_root / "_default.ttf", "This is not a font at all.\n");
  }
  SkinSources sources() const { return {game_root, skin_dir, novel_skin_dir, custom, fallbacks}; }
};

TEST(FontChains, SkinChainOrderSkipsBadFilesAndDuplicates) {
  MIRN_REQUIRE_FILES(kDejaVuSans, kDejaVuSerif, kDejaVuMono, kNotoSans);
  Inputs in;
  // The skin's font is a link to Mono; the fallbacks hold Noto through a link and by its own
  // path (added once), Mono by its own path (already added through the skin's link), a missing
  // file, a folder and a file with a wrong header.
  fs::remove(in.skin_dir / "font.ttf");
  fs::create_symlink(kDejaVuMono, in.skin_dir / "font.ttf");
  fs::create_symlink(kNotoSans, in.tmp / "noto_link.ttf");
  write_file(in.tmp / "fake.ttf", std::string("\x00\x02\x00\x00", 4) + std::string(64, 'x'));
  in.fallbacks = {in.tmp / "noto_link.ttf", kNotoSans,        kDejaVuMono,
                  in.tmp / "missing.ttf",   in.tmp / "novel", in.tmp / "fake.ttf"};
  gfx::FontSet set = load_skin_fonts(in.sources());
  EXPECT_EQ(entry_files(set, all_fonts()),
            (std::vector<std::string>{"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf",
                                      "NotoSans-Regular.ttf"}));
  EXPECT_EQ(set.explicit_font_path, in.custom.string());
}

TEST(FontChains, PrimaryFontPathComesOnlyFromTheCustomFont) {
  MIRN_REQUIRE_FILES(kDejaVuSans, kDejaVuSerif, kDejaVuMono);
  Inputs in;
  SkinSources sources = in.sources();
  sources.custom_font.reset();
  gfx::FontSet set = load_skin_fonts(sources);
  EXPECT_EQ(entry_files(set, all_fonts()),
            (std::vector<std::string>{"DejaVuSerif.ttf", "DejaVuSansMono.ttf"}));
  EXPECT_FALSE(set.explicit_font_path);

  // A custom font that is a folder is skipped in both chains.
  sources.custom_font = in.tmp / "novel";
  EXPECT_FALSE(load_skin_fonts(sources).explicit_font_path);
  vfs::Vfs novel(in.tmp / "novel");
  gfx::FontSet novel_set = load_novel_fonts(novel, sources);
  EXPECT_EQ(entry_files(novel_set, all_fonts()),
            (std::vector<std::string>{"DejaVuSerif.ttf", "DejaVuSansMono.ttf"}));
  EXPECT_FALSE(novel_set.explicit_font_path);
}

TEST(FontChains, SameSkinFolderTwiceContributesItsFontOnce) {
  MIRN_REQUIRE_FILES(kDejaVuMono);
  TempDir tmp;
  fs::create_directories(tmp / "skin");
  fs::copy_file(kDejaVuMono, tmp / "skin" / "font.ttf");
  const SkinSources sources{
      std::nullopt, tmp / "skin", tmp.path() / "." / "skin", std::nullopt, {}};
  EXPECT_EQ(load_skin_fonts(sources).entry_count(), 1u);
}

TEST(FontChains, NovelChainPutsTheCustomFontAndDefaultTtfFirst) {
  MIRN_REQUIRE_FILES(kDejaVuSans, kDejaVuSerif, kDejaVuMono, kNotoSans);
  Inputs in;
  in.fallbacks = {in.custom, kNotoSans};
  fs::copy_file(kNotoSans, in.tmp / "novel" / "default.ttf");
  vfs::Vfs novel(in.tmp / "novel");
  gfx::FontSet set = load_novel_fonts(novel, in.sources());
  // The custom font carries no key, so the fallback list adds it again.
  EXPECT_EQ(
      entry_files(set, all_fonts()),
      (std::vector<std::string>{"DejaVuSans.ttf", "NotoSans-Regular.ttf", "DejaVuSerif.ttf",
                                "DejaVuSansMono.ttf", "DejaVuSans.ttf", "NotoSans-Regular.ttf"}));
  EXPECT_EQ(set.explicit_font_path, in.custom.string());
}

TEST(FontChains, NovelDefaultTtfThatIsNoFontIsSkipped) {
  MIRN_REQUIRE_FILES(kDejaVuSans, kDejaVuSerif, kDejaVuMono);
  Inputs in;
  write_file(in.tmp / "novel" / "default.ttf", "not a font");
  vfs::Vfs novel(in.tmp / "novel");
  SkinSources sources = in.sources();
  sources.custom_font.reset();
  gfx::FontSet set = load_novel_fonts(novel, sources);
  EXPECT_EQ(entry_files(set, all_fonts()),
            (std::vector<std::string>{"DejaVuSerif.ttf", "DejaVuSansMono.ttf"}));
}

TEST(FontChains, NoInputsGiveEmptySets) {
  TempDir tmp;
  EXPECT_EQ(load_skin_fonts({}).entry_count(), 0u);
  vfs::Vfs novel(tmp.path());
  gfx::FontSet set = load_novel_fonts(novel, {});
  EXPECT_EQ(set.entry_count(), 0u);
  EXPECT_FALSE(set.explicit_font_path);
}

TEST(FontChains, CollectReadsOnlyTheHeaderOfLargeCandidates) {
  TempDir tmp;
  // A valid header followed by a hole of 1 GiB: judged by its first bytes alone.
  const fs::path big = tmp / "big.ttf";
  write_file(big, std::string("\x00\x01\x00\x00", 4) + std::string(60, '\0'));
  fs::resize_file(big, std::uintmax_t{1} << 30);
  gfx::FontSet set;
  collect_font_files(set, std::vector<fs::path>{big, big});
  EXPECT_EQ(set.entry_count(), 1u);
}

TEST(FontChains, SystemFallbacksAreAppendedWhenPresentAndNew) {
  TempDir tmp;
  write_file(tmp / "a.ttf", "x");
  write_file(tmp / "b.ttf", "x");
  fs::create_directories(tmp / "dir.ttf");
  const std::string a = (tmp / "a.ttf").string(), b = (tmp / "b.ttf").string();
  const std::string missing = (tmp / "missing.ttf").string();
  const std::string dir = (tmp / "dir.ttf").string();
  const std::string a_spelled = tmp.path().string() + "//a.ttf";
  const std::vector<std::string_view> fixed = {missing, a, dir, b};
  // An entry equal component by component is not added again.
  auto list = append_existing_font_files({a_spelled}, fixed);
  EXPECT_EQ(list, (std::vector<fs::path>{a_spelled, b}));

  // The device's fixed list: only existing regular files are added, after the given ones.
  auto with_system = collect_system_fallback_fonts({tmp / "first.ttf"});
  ASSERT_GE(with_system.size(), 1u);
  EXPECT_EQ(with_system.front(), tmp / "first.ttf");
  for (std::size_t i = 1; i < with_system.size(); ++i) {
    EXPECT_TRUE(fs::is_regular_file(with_system[i]));
    EXPECT_NE(std::find(kSystemFontFiles.begin(), kSystemFontFiles.end(), with_system[i].string()),
              kSystemFontFiles.end());
  }
}

}  // namespace
}  // namespace mirn::app
