/*
 * Builds skin folders from temporary files or the wood fixture, loads them, and checks which
 * textures are present, sample pixels and the merged settings. In the load_skin argument the
 * second member is the skin folder and the third the novel's own skin folder, whose files take
 * precedence. The button tests paint onto opaque black surfaces, so a stray pixel outside the
 * button shows up as a colour change. Both halves meet in the last test, where the loaded
 * ingame_tex decides whether a button is filled or textured.
 */
#include "mirn/app/skin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "app_test_util.hpp"
#include "mirn/app/buttons.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/gfx/text/wrap.hpp"

namespace mirn::app {
namespace {

using testing::bitmap_ink;
using testing::expect_button;
using testing::pixel;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The file of a one-colour PNG image.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t colour) {
  auto png = gfx::encode_png(gfx::surface_new_filled(w, h, colour));
  // A failed ASSERT here returns from this helper only. The calling test runs on without the file,
  // so its later checks may fail too.
  ASSERT_TRUE(png);
  write_file(path, std::string(png->begin(), png->end()));
}

// Asks for each texture by casting its position in kSkinTextureNames to SkinTexture, so the flags
// come out in enum order. Slot 0 is ingame_tex, slot 3 about_bg and slot 5 skipload_bg, which the
// partial-skin test relies on.
std::vector<bool> present(const Skin& skin) {
  std::vector<bool> out;
  for (std::size_t i = 0; i < kSkinTextureNames.size(); ++i) {
    out.push_back(skin_texture(skin, static_cast<SkinTexture>(i)).has_value());
  }
  return out;
}

TEST(Skins, WithoutFoldersEverythingIsDefault) {
  const Skin skin = load_skin({});
  // The parentheses matter: they pick the count-and-value constructor, giving eight flags. Vector
  // comparison includes the size, so a ninth texture name would fail here as well.
  EXPECT_EQ(present(skin), std::vector<bool>(8, false));
  EXPECT_EQ(skin.fonts.entry_count(), 0u);
  const vfs::SkinIniSettings s = skin.settings;
  EXPECT_EQ(s.select_font_size, 12);
  EXPECT_EQ(s.about_font_size, 12);
  EXPECT_EQ(s.savemenu_font_size, 8);
  EXPECT_EQ(s.label_font_size, 12);
  EXPECT_EQ(s.background_color, (vfs::Rgb5{0, 0, 0}));
  EXPECT_EQ(s.text_color, (vfs::Rgb5{31, 31, 31}));
  EXPECT_EQ(s.active_text_color, (vfs::Rgb5{17, 22, 31}));
}

TEST(Skins, AFullSkinLoadsEveryTextureAndItsSettings) {
  const Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  EXPECT_EQ(present(skin), std::vector<bool>(8, true));
  const std::pair<SkinTexture, std::pair<std::uint32_t, std::uint32_t>> sizes[] = {
      {SkinTexture::IngameTex, {256, 256}}, {SkinTexture::SelectTex, {256, 256}},
      {SkinTexture::SavemenuTex, {64, 96}}, {SkinTexture::AboutBg, {256, 192}},
      {SkinTexture::MenuBg, {256, 192}},    {SkinTexture::SkiploadBg, {256, 192}},
      {SkinTexture::LoadingBg, {256, 384}}, {SkinTexture::SelectBg, {256, 384}},
  };
  for (const auto& [which, size] : sizes) {
    const auto& tex = skin_texture(skin, which);
    // Stops the test before an empty optional is dereferenced on the next line.
    ASSERT_TRUE(tex);
    EXPECT_EQ(std::pair(tex->width, tex->height), size) << static_cast<int>(which);
  }
  // The raw texture: 5-bit components widened, opaque.
  EXPECT_EQ(pixel(*skin.savemenu_tex, 0, 0) | 0x00070707, 0xff4f3f2f);
  // Every value from here on differs from the default checked in the first test (13 against 12, 9
  // against 8), so a setting that was not read cannot pass unnoticed.
  EXPECT_EQ(skin.settings.select_font_size, 13);
  EXPECT_EQ(skin.settings.about_font_size, 11);
  EXPECT_EQ(skin.settings.savemenu_font_size, 9);
  EXPECT_EQ(skin.settings.label_font_size, 14);
  EXPECT_EQ(skin.settings.background_color, (vfs::Rgb5{2, 1, 0}));
  EXPECT_EQ(skin.settings.text_color, (vfs::Rgb5{31, 28, 20}));
  EXPECT_EQ(skin.settings.active_text_color, (vfs::Rgb5{31, 20, 8}));
}

TEST(Skins, TheNovelSkinFolderReplacesOnlyWhatItHolds) {
  TempDir tmp;
  const fs::path novel_skin = tmp / "novel" / "skin";
  // The capitals are deliberate: menu_bg and skin.ini must be found whatever the case of their
  // file names.
  write_png(novel_skin / "MENU_BG.PNG", 256, 192, 0xff0000ff);
  write_file(novel_skin / "Skin.Ini", "aboutfontsize=20\ntextcolor=1,2,3\n");
  const Skin skin =
      load_skin({std::nullopt, testing::fixture("skins/wood"), novel_skin, std::nullopt, {}});
  EXPECT_EQ(present(skin), std::vector<bool>(8, true));
  EXPECT_EQ(pixel(*skin.menu_bg, 10, 10), 0xff0000ff);
  // Settings merge key by key. The novel's 20 replaces wood's 11, while select_font_size, which
  // the novel file does not mention, keeps wood's 13.
  EXPECT_EQ(skin.settings.about_font_size, 20);
  EXPECT_EQ(skin.settings.select_font_size, 13) << "the skin folder's value stays";
  EXPECT_EQ(skin.settings.text_color, (vfs::Rgb5{1, 2, 3}));
}

TEST(Skins, SomeTexturesOnlyAndPngBeforeDta) {
  TempDir tmp;
  const fs::path skin_dir = tmp / "skin";
  write_png(skin_dir / "ingame_tex.png", 256, 256, 0xff00ff00);
  // Two bytes per pixel, 131072 in all. Its pixels would have bit 15 clear, so the opaque green
  // found at (0, 0) can only come from the PNG.
  write_file(skin_dir / "ingame_tex.dta", std::string(256 * 256 * 2, '\x1f'));
  // Five bytes more than the 98304 that 256 by 192 needs; the surplus must not make the texture
  // invalid.
  write_file(skin_dir / "about_bg.dta", std::string(256 * 192 * 2, '\0') + "extra");
  write_file(skin_dir / "menu_bg.dta", std::string(100, '\0'));  // too short
  write_png(skin_dir / "skipload_bg.png", 8, 8, 0xff123456);     // any size for an image file
  const Skin skin = load_skin({std::nullopt, skin_dir, std::nullopt, std::nullopt, {}});
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(present(skin),
            (std::vector<bool>{true, false, false, true, false, true, false, false}));
  EXPECT_EQ(pixel(*skin.ingame_tex, 0, 0), 0xff00ff00);
  EXPECT_EQ(pixel(*skin.about_bg, 5, 5), 0x00000000u) << "bit 15 clear: transparent";
  EXPECT_EQ(skin.skipload_bg->width, 8u);

  // A raw texture needs a known size.
  write_file(skin_dir / "unknown.dta", std::string(64, '\0'));
  // Calls the single-texture loader directly, since a Skin has no slot for this name. The 64 bytes
  // could be 32 pixels in several shapes, and nothing says which.
  EXPECT_FALSE(load_skin_texture(skin_dir, std::nullopt, "unknown"));
}

TEST(Skins, HugeOrSpecialTextureFilesAreNotRead) {
  TempDir tmp;
  const fs::path skin_dir = tmp / "skin", novel_skin = tmp / "novel_skin";
  // The skin folder holds good versions of two of the names, so the results below show whether a
  // rejected novel file falls back to them.
  write_png(skin_dir / "select_tex.png", 256, 256, 0xff00ff00);
  write_png(skin_dir / "about_bg.png", 256, 192, 0xff00ff00);
  // Beyond 64 MiB: absent, and never read (the file is a hole of 3 GiB).
  testing::write_sparse_file(novel_skin / "select_tex.png", std::uintmax_t{3} << 30);
  // A FIFO is no texture file; the lookup goes on to the skin folder.
  fs::create_directories(novel_skin);
  ASSERT_EQ(::mkfifo((novel_skin / "about_bg.png").c_str(), 0600), 0);
  // Exactly 64 MiB is allowed to be read (and fails to decode here).
  testing::write_sparse_file(novel_skin / "menu_bg.png", kMaxImageFileBytes);

  // The limit catches a loader that reads the sparse file. Opening a FIFO without a writer
  // normally blocks, so that mistake would hang here and not reach the check.
  const auto start = std::chrono::steady_clock::now();
  const Skin skin = load_skin({std::nullopt, skin_dir, novel_skin, std::nullopt, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // An oversized novel file hides the good one in the skin folder, unlike the FIFO, which is
  // passed over.
  EXPECT_FALSE(skin.select_tex);
  ASSERT_TRUE(skin.about_bg);
  EXPECT_EQ(pixel(*skin.about_bg, 0, 0), 0xff00ff00);
  EXPECT_FALSE(skin.menu_bg);
}

TEST(Skins, SettingsFallBackToDefaultsOnAnyBadFile) {
  TempDir tmp;
  const fs::path skin_dir = tmp / "skin", novel_skin = tmp / "novel_skin";
  write_file(novel_skin / "skin.ini", "selectfontsize=20\n");

  // A too new base file keeps even a valid novel file from applying.
  write_file(skin_dir / "skin.ini", "version=1.1\nselectfontsize=16\n");
  // Neither the base file's 16 nor the novel's 20 survives.
  EXPECT_EQ(load_skin_settings(skin_dir, novel_skin), default_skin_settings());

  // Version 1.0 is accepted. The novel's 20 then wins over 16, and 300 is capped at 255, not
  // rejected.
  write_file(skin_dir / "skin.ini", "version=1.0\nselectfontsize=16\nlabelfontsize=300\n");
  vfs::SkinIniSettings expect = default_skin_settings();
  expect.select_font_size = 20;
  expect.label_font_size = 255;
  EXPECT_EQ(load_skin_settings(skin_dir, novel_skin), expect);

  // A colour that does not parse in the novel file drops both files' values.
  write_file(novel_skin / "skin.ini", "selectfontsize=20\ntextcolor=red\n");
  EXPECT_EQ(load_skin_settings(skin_dir, novel_skin), default_skin_settings());

  // Without a skin folder the novel's SKIN.INI is found ignoring case.
  fs::remove(novel_skin / "skin.ini");
  write_file(novel_skin / "SKIN.INI", "aboutfontsize=7\n");
  expect = default_skin_settings();
  expect.about_font_size = 7;
  EXPECT_EQ(load_skin_settings(std::nullopt, novel_skin), expect);
  EXPECT_EQ(load_skin_settings(std::nullopt, tmp / "absent"), default_skin_settings());
}

// ---- Labelled buttons -------------------------------------------------------------------

struct PainterCase {
  // The plain painters share this signature, which lets one loop drive them all; the last argument
  // is the highlighted flag.
  void (*paint)(gfx::Surface&, gfx::FontSet&, gfx::Rect, std::string_view, bool);
  std::string_view label;
  ButtonStyle style;
};

TEST(Buttons, PlainPaintersFillOutlineAndCentreTheirLabel) {
  const PainterCase cases[] = {
      {draw_settings_button, "Exit Game", kSettingsButton},
      {draw_settings_arrow, ">", kSettingsArrow},
      {draw_list_button, "Play", kListButton},
      {draw_save_load_button, "Load", kSaveLoadButton},
  };
  gfx::FontSet no_fonts;  // the built-in bitmap font
  for (const PainterCase& c : cases) {
    for (bool highlighted : {false, true}) {
      // A new surface for each look, so pixels left by the previous one cannot satisfy the checks.
      gfx::Surface s = gfx::surface_new_filled(256, 192, 0xff000000);
      const gfx::Rect rect{40, 100, 120, 32};
      c.paint(s, no_fonts, rect, c.label, highlighted);
      expect_button(s, rect, highlighted ? c.style.highlighted_fill : c.style.fill, c.style.outline,
                    c.label, c.style.label_size);
      // The rectangle covers x 40 to 159 and y 100 to 131. These two pixels lie just outside its
      // left and right edges.
      EXPECT_EQ(pixel(s, 39, 100), 0xff000000u);
      EXPECT_EQ(pixel(s, 160, 131), 0xff000000u);
    }
  }
}

TEST(Buttons, ALabelWiderThanTheButtonStartsAtItsLeftEdgeAndIsClipped) {
  gfx::FontSet no_fonts;
  gfx::Surface s = gfx::surface_new_filled(64, 40, 0xff000000);
  draw_list_button(s, no_fonts, {4, 4, 30, 30}, "Wide label", false);
  // Only the first wrapped line is drawn, from the left edge on and clipped at the right edge.
  const auto lines = gfx::wrap_text("Wide label", 30, no_fonts, 12, 0xffffffff);
  // With a single line the label would fit, and the test would prove nothing about clipping.
  ASSERT_GE(lines.size(), 2u);
  const auto ink = bitmap_ink(lines.front().text, 12, 4, 4 + (30 - 14) / 2);
  for (const auto& [x, y] : ink) {
    // The button's columns are 4 to 33. Column 33 is left out here, and the loop below starts at
    // 34, the first column outside.
    if (x < 33) {
      EXPECT_EQ(pixel(s, x, y), 0xffffffffu) << x << "," << y;
    }
  }
  for (std::int32_t y = 0; y < 40; ++y) {
    for (std::int32_t x = 34; x < 64; ++x) ASSERT_EQ(pixel(s, x, y), 0xff000000u) << x << "," << y;
  }
}

TEST(Buttons, TexturedOrFilledButtonInBothLooks) {
  // A default Skin has no ingame_tex, which selects the filled look; the two texture rectangles
  // passed below then have no effect.
  Skin plain;
  const gfx::Rect rect{48, 112, 64, 32};
  for (bool highlighted : {false, true}) {
    gfx::Surface s = gfx::surface_new_filled(256, 192, 0xff000000);
    draw_textured_or_filled_button(s, plain, rect, "OK", highlighted, 0x004a782e, {0, 0, 64, 32},
                                   {0, 32, 64, 32});
    // The colour goes in with zero alpha and must come out opaque. Highlighting adds 0x1e to each
    // component: 0x4a becomes 0x68, 0x78 becomes 0x96 and 0x2e becomes 0x4c.
    expect_button(s, rect, highlighted ? 0xff68964cu : 0xff4a782eu, 0xffffffffu, "OK", 12);
  }
  // The last component saturates: 0xf0 plus 0x1e would be 0x10e, so it stops at 0xff and does not
  // carry into its neighbour.
  EXPECT_EQ(raise_button_colour(0x10e0f0), 0xff2efeffu);

  // With ingame_tex: only the texture's rectangle, blended, no label and no outline.
  Skin wood =
      load_skin({std::nullopt, testing::fixture("skins/wood"), std::nullopt, std::nullopt, {}});
  for (bool highlighted : {false, true}) {
    gfx::Surface s = gfx::surface_new_filled(256, 192, 0xff000000);
    const gfx::Rect tex{192, 128, 64, 32};
    const gfx::Rect tex_highlighted{192, 160, 64, 32};
    draw_textured_or_filled_button(s, wood, rect, "OK", highlighted, 0xff0000ff, tex,
                                   tex_highlighted);
    // The expected picture is blitted separately over the same black, so blended pixels can be
    // compared exactly.
    gfx::Surface want = gfx::surface_new_filled(64, 32, 0xff000000);
    gfx::blit(want, *wood.ingame_tex, highlighted ? tex_highlighted : tex, 0, 0);
    ASSERT_NE(pixel(want, 0, 0), pixel(want, 32, 16)) << "rounded corners: some pixels blend";
    for (std::int32_t y = 0; y < 32; ++y) {
      for (std::int32_t x = 0; x < 64; ++x) {
        ASSERT_EQ(pixel(s, rect.x + x, rect.y + y), pixel(want, x, y)) << x << "," << y;
      }
    }
    EXPECT_EQ(pixel(s, rect.x + 64, rect.y), 0xff000000u);
    EXPECT_EQ(pixel(s, rect.x + 32, rect.y + 16), pixel(*wood.ingame_tex, 192 + 32, tex.y + 16))
        << "the fill colour is not used";
  }
}

}  // namespace
}  // namespace mirn::app
