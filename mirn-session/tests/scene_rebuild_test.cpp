/*
 * Runs small scripts through a session and checks how the scene is rebuilt: which transition phase
 * starts, which picture is on screen, and which images are read, cached or reported missing.
 * Typically a test writes images and a script into a NovelDir, calls start(), runs one command per
 * step and reads pixels from scene.presented. With true as the last argument, step_one and steps
 * show the finished picture at once; otherwise a transition is left at its start for
 * gfx::transition_step to advance. A Watch reports the log from its creation on, so it must be
 * made before the steps it judges.
 */
#include "mirn/session/scene_rebuild.hpp"

#include <gtest/gtest.h>

#include "story_test_util.hpp"

namespace mirn::session {
namespace {

using namespace testing;
using gfx::TransitionPhase;
using ::testing::ElementsAre;

// Pixels keep alpha in the top byte, then blue, green and red in the lowest, so #ff0000 is
// 0xFF0000FF.
constexpr std::uint32_t kRed = 0xFF0000FFu;
constexpr std::uint32_t kBlue = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

bool same(const gfx::Surface& a, const gfx::Surface& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// Two sprites: s (green 20x20) and t (white 10x10).
void add_sprites(const NovelDir& novel) {
  novel.write_png("foreground/s.png", 20, 20, kGreen);
  novel.write_png("foreground/t.png", 10, 10, kWhite);
}

// The surface that presented must equal right after the change, before the transition has advanced
// a frame. BgLayer is the new background without its sprites.
enum class Shown { PrevFrame, PrevBg, Target, BgLayer };

// The script becomes before, "text a", change, "text b". Both parts must end in a line break and
// hold no text command, because the loops stop at the first and second pane text.
struct PhaseCase {
  const char* name;
  const char* before;  // shown at once, then the change below runs up to its next text
  const char* change;
  TransitionPhase phase;
  std::uint16_t frames;
  std::uint16_t crossfade_frames;  // checked for FadeSpritesOut
  bool sprites_follow;             // checked for FadeSpritesOut and CrossfadeBg
  Shown shown;
};

// The phase depends on the background, the sprites before and after, and the fade argument. A new
// background first fades out old sprites, or crossfades directly if there were none; fade 0 skips
// both and leaves only new sprites to fade in. A positive fade such as 30 sets the frame count,
// while a missing or negative one gives 16. If only the sprites differ, FadeSpritesIn runs for 16
// frames from the old frame.
TEST(SceneRebuild, PhaseStartedByWhatChanged) {
  using P = TransitionPhase;
  const PhaseCase cases[] = {
      {"new background with fade over sprites", "bgload #ff0000\nsetimg s 10 10\n",
       "bgload #0000ff 30\nsetimg s 50 50\n", P::FadeSpritesOut, 30, 30, true, Shown::PrevFrame},
      {"new background without fade over sprites", "bgload #ff0000\nsetimg s 10 10\n",
       "bgload #0000ff\n", P::FadeSpritesOut, 16, 16, false, Shown::PrevFrame},
      {"a negative fade counts as none", "bgload #ff0000\nsetimg s 10 10\n", "bgload #0000ff -5\n",
       P::FadeSpritesOut, 16, 16, false, Shown::PrevFrame},
      {"new background with fade, no sprites before", "bgload #ff0000\n",
       "bgload #0000ff 30\nsetimg s 50 50\n", P::CrossfadeBg, 30, 0, true, Shown::PrevBg},
      {"new background without fade, no sprites before", "bgload #ff0000\n", "bgload #0000ff\n",
       P::CrossfadeBg, 16, 0, false, Shown::PrevBg},
      {"fade 0, no sprites now", "bgload #ff0000\nsetimg s 10 10\n", "bgload #0000ff 0\n", P::Idle,
       0, 0, false, Shown::Target},
      {"fade 0, sprites now", "bgload #ff0000\n", "bgload #0000ff 0\nsetimg s 50 50\n",
       P::FadeSpritesIn, 16, 0, false, Shown::BgLayer},
      {"same background, no sprites", "bgload #ff0000\n", "bgload #ff0000\n", P::Idle, 0, 0, false,
       Shown::Target},
      {"same background, new sprites", "bgload #ff0000\nsetimg s 10 10\n",
       "bgload #ff0000\nsetimg t 60 60\n", P::FadeSpritesIn, 16, 0, false, Shown::PrevFrame},
      {"sprites removed", "bgload #ff0000\nsetimg s 10 10\n", "setimg ~ 0 0\n", P::FadeSpritesIn,
       16, 0, false, Shown::PrevFrame},
  };
  for (const PhaseCase& c : cases) {
    NovelDir novel;
    add_sprites(novel);
    novel.write("script/main.scr", std::string(c.before) + "text a\n" + c.change + "text b\n");
    auto s = novel.start();
    while (pane_texts(*s).empty()) step_one(*s, true);
    // Copied by value, since the steps below overwrite presented. The first half ran with true, so
    // this is a finished frame.
    const gfx::Surface before = s->scene.presented;
    while (pane_texts(*s).size() < 2) step_one(*s, false);
    const gfx::Scene& scene = s->scene;
    EXPECT_EQ(scene.phase, c.phase) << c.name;
    EXPECT_EQ(scene.counter, 0) << c.name;
    if (c.phase != P::Idle) {
      EXPECT_EQ(scene.phase_frames, c.frames) << c.name;
    }
    // The crossfade is still to come in this phase, so its length is kept apart from phase_frames.
    // In CrossfadeBg, phase_frames is itself that length.
    if (c.phase == P::FadeSpritesOut) {
      EXPECT_EQ(scene.crossfade_frames, c.crossfade_frames) << c.name;
    }
    if (c.phase == P::FadeSpritesOut || c.phase == P::CrossfadeBg) {
      EXPECT_EQ(scene.fade_in_after, c.sprites_follow) << c.name;
    }
    EXPECT_TRUE(same(scene.prev_frame, before)) << c.name;
    switch (c.shown) {
      case Shown::PrevFrame:
        EXPECT_TRUE(same(scene.presented, before)) << c.name;
        break;
      case Shown::PrevBg:
        EXPECT_TRUE(same(scene.presented, scene.prev_bg)) << c.name;
        break;
      case Shown::Target:
        EXPECT_TRUE(same(scene.presented, scene.target)) << c.name;
        break;
      case Shown::BgLayer:
        EXPECT_TRUE(same(scene.presented, scene.bg_layer)) << c.name;
        break;
    }
    // Stepping the phases always ends on the composed frame.
    while (gfx::transition_step(s->scene)) {
    }
    EXPECT_TRUE(same(s->scene.presented, s->scene.target)) << c.name;
  }
}

TEST(SceneRebuild, SilentShowsTheResultAtOnce) {
  NovelDir novel;
  add_sprites(novel);
  novel.write("script/main.scr",
              "bgload #ff0000\nsetimg s 10 10\ntext a\nbgload #0000ff 30\n"
              "setimg t 50 50\ntext b\n");
  auto s = novel.start();
  steps(*s, 6, true);
  EXPECT_EQ(s->scene.phase, TransitionPhase::Idle);
  EXPECT_TRUE(same(s->scene.presented, s->scene.target));
  EXPECT_EQ(pixel(s->scene.presented, 0, 0), kBlue);
  EXPECT_EQ(pixel(s->scene.presented, 55, 55), kWhite);
  // This point was inside s, which covered 10 to 29 on both axes. The second bgload removed s, so
  // only t is counted below.
  EXPECT_EQ(pixel(s->scene.presented, 15, 15), kBlue);
  EXPECT_EQ(s->scene.last_sprite_count, 1u);
}

TEST(SceneRebuild, ARunningTransitionEndsAtItsLastFrame) {
  NovelDir novel;
  add_sprites(novel);
  novel.write("script/main.scr", "bgload #ff0000 30\ntext a\nsetimg s 10 10\ntext b\n");
  auto s = novel.start();
  step_one(*s, false);
  step_one(*s, false);
  ASSERT_EQ(s->scene.phase, TransitionPhase::CrossfadeBg);
  gfx::transition_step(s->scene);
  steps(*s, 2);
  // The sprite fades in from the full red background, not from a half-finished crossfade.
  EXPECT_EQ(s->scene.phase, TransitionPhase::FadeSpritesIn);
  EXPECT_EQ(pixel(s->scene.presented, 100, 100), kRed);
  // The point lies inside s, but the fade-in has not advanced a frame yet, so the background still
  // shows.
  EXPECT_EQ(pixel(s->scene.presented, 15, 15), kRed);
}

TEST(SceneRebuild, BackgroundChangesBeforeASecondBgloadAreComposedFirst) {
  NovelDir novel;
  novel.write("script/main.scr", "bgload #ff0000 0\nbgload #0000ff 0\ntext a\n");
  auto s = novel.start();
  step_one(*s, false);
  step_one(*s, false);
  // The red background was composed by the second bgload, so blue replaces red.
  EXPECT_EQ(pixel(s->scene.bg_layer, 0, 0), kRed);
  // Blue is recorded but not composed yet; the text step that follows does that and moves red to
  // prev_bg.
  EXPECT_TRUE(s->scene.dirty);
  step_one(*s, false);
  EXPECT_EQ(pixel(s->scene.prev_bg, 0, 0), kRed);
  EXPECT_EQ(pixel(s->scene.presented, 0, 0), kBlue);
}

// Colour names need neither a session nor an image file. Three digits are doubled, so #123 means
// 11, 22, 33 and packs to 0xFF332211. Four digits, non-hex digits, a bare # and the foreground
// prefix yield no image and no log entry.
TEST(SceneRebuild, SolidColours) {
  NovelDir novel;
  const vfs::Vfs vfs = novel.make_vfs();
  struct Case {
    const char* name;
    std::optional<std::uint32_t> colour;
  } cases[] = {
      {"#ff0000", kRed},        {"background/#ff0000", kRed},
      {"#f00", kRed},           {"background/#F00", kRed},
      {"#FFa500", 0xFF00A5FFu}, {"#123", 0xFF332211u},
      {"#ff00", std::nullopt},  {"#gg0000", std::nullopt},
      {"#", std::nullopt},      {"foreground/#ff0000", std::nullopt},
  };
  RecentLogRing log;
  for (const Case& c : cases) {
    const auto image = resolve_image(vfs, log, c.name);
    // Ends the test on a mismatch, because the pixel check below dereferences c.colour and relies
    // on an image implying a colour.
    ASSERT_EQ(image.has_value(), c.colour.has_value()) << c.name;
    if (!image) continue;
    EXPECT_EQ(image->width, 256u);
    EXPECT_EQ(image->height, 192u);
    EXPECT_TRUE(std::all_of(image->pixels.begin(), image->pixels.end(), [&](std::uint32_t p) {
      return p == *c.colour;
    })) << c.name;
  }
  EXPECT_TRUE(log.empty());
}

TEST(SceneRebuild, ColourSurfaceIgnoresTheDeclaredSize) {
  NovelDir novel;
  novel.write("img.ini", "width=512\nheight=384\n");
  novel.write("script/main.scr", "bgload #00ff00\ntext a\n");
  auto s = novel.start();
  steps(*s, 2, true);
  // The colour surface is 256x192 and is drawn unscaled. Halved like the sprites of a 512x384
  // novel, it would end at (127, 95) and leave this corner black.
  EXPECT_EQ(pixel(s->scene.presented, 255, 191), kGreen);
}

// Only photo.jpg exists, so the rows show which names reach it. Another extension is tried only if
// the script gives none, and a different letter case still matches.
TEST(SceneRebuild, ImageNameFallbacks) {
  struct Case {
    const char* name;
    const char* script;
    bool found;
  } cases[] = {
      {"no extension: the JPEG after the absent PNG", "setimg photo 0 0\ntext a\n", true},
      {"an extension tries nothing else", "setimg photo.png 0 0\ntext a\n", false},
      {"as written", "setimg photo.jpg 0 0\ntext a\n", true},
      {"letter case", "setimg PHOTO.JPG 0 0\ntext a\n", true},
  };
  for (const Case& c : cases) {
    NovelDir novel;
    novel.copy_in(fs::path(MIRN_FIXTURES) / "images/photo.jpg", "foreground/photo.jpg");
    novel.write("script/main.scr", c.script);
    auto s = novel.start();
    Watch w(*s);
    steps(*s, 2, true);
    if (c.found) {
      EXPECT_TRUE(w.log().empty()) << c.name;
      const std::uint32_t p = pixel(s->scene.presented, 8, 6);
      // #3070c0 within the JPEG's rounding.
      EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x30, 2) << c.name;
      EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), 0x70, 2) << c.name;
      EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 0xC0, 2) << c.name;
      EXPECT_EQ(pixel(s->scene.presented, 16, 6), kBlack) << c.name;
    } else {
      EXPECT_THAT(w.log(), ElementsAre("missing graphics: Image not found: foreground/photo.png"))
          << c.name;
    }
  }
}

TEST(SceneRebuild, AMissingImageIsLoggedOnce) {
  NovelDir novel;
  add_sprites(novel);
  novel.write("script/main.scr",
              "bgload #ff0000\nsetimg ghost 0 0\nsetimg s 30 30\nsetimg ghost 5 5\ntext a\n"
              "text b\ntext c\n");
  auto s = novel.start();
  Watch w(*s);
  steps(*s, 7);
  EXPECT_THAT(w.log(), ElementsAre("missing graphics: Image not found: foreground/ghost"));
  EXPECT_THAT(missing(*s), ElementsAre("foreground/ghost"));
  // The other sprite is drawn, and the missing ones still count.
  while (gfx::transition_step(s->scene)) {
  }
  EXPECT_EQ(pixel(s->scene.presented, 35, 35), kGreen);
  // Two ghosts and s make 3, so the count follows the setimg commands and not the images found.
  EXPECT_EQ(s->scene.last_sprite_count, 3u);
}

TEST(SceneRebuild, AMissingBackgroundKeepsTheOldOne) {
  NovelDir novel;
  // This file exists but cannot be decoded, unlike "nothing", which has no file. Both must leave
  // red on screen, but they log differently.
  novel.write("background/bad.png", "not an image at all");
  novel.write("script/main.scr",
              "bgload #ff0000\ntext a\nbgload nothing\ntext b\nbgload bad.png\n"
              "text c\n");
  auto s = novel.start();
  steps(*s, 2, true);
  Watch w(*s);
  steps(*s, 2, true);
  EXPECT_THAT(w.log(), ElementsAre("missing graphics: Image not found: background/nothing"));
  EXPECT_EQ(pixel(s->scene.presented, 10, 10), kRed);
  Watch w2(*s);
  steps(*s, 2, true);
  const auto log = w2.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("error graphics: Failed to decode image 'background/bad.png': "))
      << log[0];
  EXPECT_EQ(log[1], "missing graphics: Image not found: background/bad.png");
  EXPECT_EQ(pixel(s->scene.presented, 10, 10), kRed);
}

// Backgrounds are read every time they are shown; a decode is reused only for the same bytes.
TEST(SceneRebuild, ABackgroundShownAgainFollowsItsFile) {
  // The black background between two showings makes the next bgload a.png a real change. Four
  // steps run one round: black, its text, a.png, its text.
  NovelDir novel;
  novel.write_png("background/a.png", 256, 192, kRed);
  novel.write("script/main.scr",
              "bgload a.png 0\ntext 1\nbgload #000 0\ntext 2\nbgload a.png 0\ntext 3\n"
              "bgload #000 0\ntext 4\nbgload a.png 0\ntext 5\nbgload #000 0\ntext 6\n"
              "bgload a.png 0\ntext 7\n");
  auto s = novel.start();
  steps(*s, 2, true);
  EXPECT_EQ(pixel(s->scene.presented, 10, 10), kRed);
  steps(*s, 4, true);  // shown again, same bytes
  EXPECT_EQ(pixel(s->scene.presented, 10, 10), kRed);
  // Same name and size but other bytes, so a decode kept by name alone would still show red.
  novel.write_png("background/a.png", 256, 192, kBlue);
  steps(*s, 4, true);
  EXPECT_EQ(pixel(s->scene.presented, 10, 10), kBlue);
  fs::remove(novel.root() / "background/a.png");
  Watch w(*s);
  steps(*s, 4, true);
  EXPECT_THAT(w.log(), ElementsAre("missing graphics: Image not found: background/a.png"));
  EXPECT_LE(s->decoded_backgrounds.size(), kDecodedImageMemoEntries);
}

// Unlike a background, a cached sprite is drawn from memory even after its file is gone. The
// second setimg covers (40, 40) to (59, 59) and reuses the one cache entry.
TEST(SceneRebuild, SpritesStayCached) {
  NovelDir novel;
  add_sprites(novel);
  novel.write("script/main.scr", "setimg s 0 0\ntext a\nsetimg s 40 40\ntext b\n");
  auto s = novel.start();
  steps(*s, 2, true);
  fs::remove(novel.root() / "foreground/s.png");
  Watch w(*s);
  steps(*s, 2, true);
  EXPECT_TRUE(w.log().empty());
  EXPECT_EQ(pixel(s->scene.presented, 45, 45), kGreen);
  EXPECT_EQ(s->scene.image_cache.size(), 1u);
}

// A sprite heavier than the cache's whole budget is not read again while it stays on screen,
// however many other sprites join it; once it is gone, the budget holds again.
TEST(SceneRebuild, ShownSpriteStaysCachedBeyondTheBudget) {
  NovelDir novel;
  // At 32 bits a pixel this is 3000 * 3000 * 4 = 36,000,000 bytes; the assertion below confirms
  // that it exceeds the budget.
  novel.write_png("foreground/big.png", 3000, 3000, kRed);
  add_sprites(novel);
  novel.write_png("foreground/u.png", 8, 8, kBlue);
  novel.write("script/main.scr",
              "setimg big 0 0\ntext a\nsetimg s 100 100\ntext b\nsetimg t 200 100\ntext c\n"
              "setimg ~\nsetimg s 0 0\ntext d\nsetimg u 50 50\ntext e\n");
  auto s = novel.start();
  steps(*s, 2, true);
  ASSERT_GT(s->scene.image_cache.current_bytes(), s->scene.image_cache.byte_budget());
  // With the file gone, dropping big and reading it again would show as a log entry and as lost
  // red pixels.
  fs::remove(novel.root() / "foreground/big.png");
  Watch w(*s);
  steps(*s, 4, true);
  EXPECT_THAT(w.log(), ::testing::IsEmpty());
  EXPECT_EQ(pixel(s->scene.presented, 10, 10), kRed);
  EXPECT_EQ(pixel(s->scene.presented, 105, 105), kGreen);
  EXPECT_EQ(pixel(s->scene.presented, 205, 105), kWhite);
  EXPECT_EQ(s->scene.image_cache.size(), 3u);

  // No longer shown: the next image cached pushes it out.
  steps(*s, 5, true);
  // The five steps clear the sprites, put s at (0, 0) where big was, and add u, which was not
  // cached before. Caching u brings the size back within the budget.
  EXPECT_EQ(pixel(s->scene.presented, 10, 10), kGreen);
  EXPECT_EQ(pixel(s->scene.presented, 55, 55), kBlue);
  EXPECT_LE(s->scene.image_cache.current_bytes(), s->scene.image_cache.byte_budget());
}

// The background is twice the 256x192 screen in both directions, so sprites are drawn at half
// size. The 20x10 box asked for at (100, 60) lands on x 50 to 59 and y 30 to 34.
TEST(SceneRebuild, LargeBackgroundScalesTheSprites) {
  constexpr std::uint32_t kBg = 0xFF405060u, kSprite = 0xFF20C0E0u;
  NovelDir novel;
  novel.write_png("background/big.png", 512, 384, kBg);
  novel.write_png("foreground/box.png", 20, 10, kSprite);
  novel.write("script/main.scr", "bgload big\nsetimg box 100 60\ntext a\n");
  auto s = novel.start();
  steps(*s, 3, true);
  const gfx::Surface& p = s->scene.presented;
  EXPECT_TRUE(s->scene.bg_oversize);
  EXPECT_EQ(pixel(p, 0, 0), kBg);
  EXPECT_EQ(pixel(p, 255, 191), kBg);
  // At (50, 30), 10x5.
  EXPECT_EQ(pixel(p, 51, 31), kSprite);
  // The probes lie one pixel inside the box and two outside it, so the edge pixels themselves are
  // left unchecked.
  EXPECT_EQ(pixel(p, 58, 33), kSprite);
  EXPECT_EQ(pixel(p, 48, 32), kBg);
  EXPECT_EQ(pixel(p, 61, 32), kBg);
  EXPECT_EQ(pixel(p, 54, 28), kBg);
  EXPECT_EQ(pixel(p, 54, 36), kBg);
}

TEST(SceneRebuild, DeclaredSizeScalesTheSprites) {
  constexpr std::uint32_t kSprite = 0xFF20C0E0u;
  NovelDir novel;
  // The declared size alone halves the sprite here, since a colour background is only 256x192. The
  // box lands where it does over a 512x384 image.
  novel.write("img.ini", "width=512\nheight=384\n");
  novel.write_png("foreground/box.png", 20, 10, kSprite);
  novel.write("script/main.scr", "bgload #ff0000\nsetimg box 100 60\ntext a\n");
  auto s = novel.start();
  steps(*s, 3, true);
  EXPECT_EQ(pixel(s->scene.presented, 51, 31), kSprite);
  EXPECT_EQ(pixel(s->scene.presented, 48, 32), kRed);
  EXPECT_EQ(pixel(s->scene.presented, 61, 32), kRed);
}

// A small background is neither stretched nor centred: 200x100 covers x 0 to 199 and y 0 to 99,
// and black fills the rest. The sprite keeps its full size, so t covers 10 to 19.
TEST(SceneRebuild, SmallBackgroundSitsAtTheTopLeft) {
  constexpr std::uint32_t kBg = 0xFF405060u;
  NovelDir novel;
  add_sprites(novel);
  novel.write_png("background/small.png", 200, 100, kBg);
  novel.write("script/main.scr", "bgload small\nsetimg t 10 10\ntext a\n");
  auto s = novel.start();
  steps(*s, 3, true);
  const gfx::Surface& p = s->scene.presented;
  EXPECT_FALSE(s->scene.bg_oversize);
  EXPECT_EQ(pixel(p, 199, 99), kBg);
  EXPECT_EQ(pixel(p, 200, 50), kBlack);
  EXPECT_EQ(pixel(p, 50, 100), kBlack);
  EXPECT_EQ(pixel(p, 19, 19), kWhite);
  EXPECT_EQ(pixel(p, 20, 10), kBg);
}

// 255 * 128 + 128 is 32768, and shifted right by 8 it gives 128, which is 0x80 in each colour
// channel. The blended pixel is opaque.
TEST(SceneRebuild, SpritesBlendByTheSurfaceRule) {
  NovelDir novel;
  novel.copy_in(fs::path(MIRN_FIXTURES) / "story/foreground/aiko.png", "foreground/aiko.png");
  novel.write("script/main.scr", "bgload #000000\nsetimg aiko 0 0\ntext a\n");
  auto s = novel.start();
  steps(*s, 3, true);
  // Half transparent white over black: 0 + ((255 * 128 + 128) >> 8).
  EXPECT_EQ(pixel(s->scene.presented, 2, 75), 0xFF808080u);
  // Fully transparent: the background.
  EXPECT_EQ(pixel(s->scene.presented, 1, 1), kBlack);
}

}  // namespace
}  // namespace mirn::session
