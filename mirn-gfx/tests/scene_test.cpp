#include "mirn/gfx/pixels/scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mirn::gfx {
namespace {

// Each working surface in its own colour, so every picture tells where it came from.
constexpr std::uint32_t kFrame = 0xff000000;   // prev_frame: black
constexpr std::uint32_t kPrevBg = 0xff0000ff;  // red
constexpr std::uint32_t kBg = 0xff00ff00;      // green
constexpr std::uint32_t kTarget = 0xffff0000;  // blue

std::uint32_t mix(std::uint32_t f, std::uint32_t g, unsigned t) {
  std::uint32_t v = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    v |= ((((f >> sh) & 0xff) * (255 - t) + ((g >> sh) & 0xff) * t + 127) / 255) << sh;
  }
  return v;
}

Scene composed_scene() {
  Scene s = scene_new(9);
  s.prev_frame = surface_new_filled(256, 192, kFrame);
  s.prev_bg = surface_new_filled(256, 192, kPrevBg);
  s.bg_layer = surface_new_filled(256, 192, kBg);
  s.target = surface_new_filled(256, 192, kTarget);
  return s;
}

bool all_pixels(const Surface& s, std::uint32_t v) {
  return std::all_of(s.pixels.begin(), s.pixels.end(), [v](std::uint32_t p) { return p == v; });
}

TEST(Scene, NewAndNames) {
  const Scene s = scene_new(9);
  EXPECT_TRUE(s.background_path.empty());
  EXPECT_TRUE(s.sprites.empty());
  EXPECT_GE(s.sprites.capacity(), 9u);
  EXPECT_EQ(s.image_cache.max_entries(), 9u);
  for (const Surface* p :
       {&s.bg_layer, &s.prev_bg, &s.prev_frame, &s.fade_from, &s.target, &s.presented}) {
    EXPECT_EQ(p->width, 256u);
    EXPECT_EQ(p->height, 192u);
    EXPECT_TRUE(all_pixels(*p, 0xff000000));
  }
  EXPECT_EQ(s.phase, TransitionPhase::Idle);
  EXPECT_FALSE(s.fade_in_after);
  EXPECT_EQ(s.counter + s.phase_frames + s.crossfade_frames, 0);
  EXPECT_EQ(s.last_sprite_count, 0u);
  EXPECT_EQ(s.virtual_width, 256u);
  EXPECT_EQ(s.virtual_height, 192u);
  EXPECT_FALSE(s.bg_oversize);
  EXPECT_FALSE(s.size_declared);
  EXPECT_EQ(s.bg_fade_frames, 0);
  EXPECT_TRUE(s.bg_changed);  // the first recomposition runs
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(transition_phase_name(TransitionPhase::Idle), "idle");
  EXPECT_EQ(transition_phase_name(TransitionPhase::FadeSpritesOut), "fade_sprites_out");
  EXPECT_EQ(transition_phase_name(TransitionPhase::CrossfadeBg), "crossfade_bg");
  EXPECT_EQ(transition_phase_name(TransitionPhase::FadeSpritesIn), "fade_sprites_in");
  EXPECT_EQ(transition_phase_name(static_cast<TransitionPhase>(9)), "idle");
}

struct Step {
  TransitionPhase phase_after;
  std::uint16_t counter_after;
  std::uint32_t presented;
};

// Fade out over 16, crossfade over 16, fade in over 16, as the session starts it after a
// background change with sprites before and after.
TEST(Scene, FullSequenceStepByStep) {
  Scene s = composed_scene();
  s.presented = s.prev_frame;
  s.phase = TransitionPhase::FadeSpritesOut;
  s.phase_frames = s.crossfade_frames = 16;
  s.fade_in_after = true;
  std::vector<Step> want;
  for (std::uint16_t c = 1; c < 16; ++c) {
    want.push_back({TransitionPhase::FadeSpritesOut, c, mix(kFrame, kPrevBg, c * 255 / 16)});
  }
  want.push_back({TransitionPhase::CrossfadeBg, 0, kPrevBg});  // t = 255
  for (std::uint16_t c = 1; c < 16; ++c) {
    want.push_back({TransitionPhase::CrossfadeBg, c, mix(kPrevBg, kBg, c * 255 / 16)});
  }
  want.push_back({TransitionPhase::FadeSpritesIn, 0, kBg});  // bg_layer for that step
  for (std::uint16_t c = 1; c < 16; ++c) {
    want.push_back({TransitionPhase::FadeSpritesIn, c, mix(kBg, kTarget, c * 255 / 16)});
  }
  want.push_back({TransitionPhase::Idle, 15, kTarget});
  EXPECT_EQ(want[0].presented, mix(kFrame, kPrevBg, 15));  // t = 15, 31, 47, ..., 239
  EXPECT_EQ(want[14].presented, mix(kFrame, kPrevBg, 239));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(transition_step(s));
    EXPECT_EQ(s.phase, want[i].phase_after);
    EXPECT_EQ(s.counter, want[i].counter_after);
    ASSERT_TRUE(all_pixels(s.presented, want[i].presented)) << std::hex << s.presented.pixels[0];
  }
  EXPECT_TRUE(all_pixels(s.fade_from, kBg));
  EXPECT_FALSE(transition_step(s));
  EXPECT_TRUE(all_pixels(s.presented, kTarget));
}

TEST(Scene, ShortPhases) {
  struct Case {
    TransitionPhase start;
    std::uint16_t frames, crossfade;
    bool fade_in_after;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // CrossfadeBg of 0 (and of 1) frames ends on its first step.
      {TransitionPhase::CrossfadeBg, 0, 0, false, {{TransitionPhase::Idle, 0, kTarget}}},
      {TransitionPhase::CrossfadeBg, 1, 0, false, {{TransitionPhase::Idle, 0, kTarget}}},
      {TransitionPhase::CrossfadeBg,
       2,
       0,
       false,
       {{TransitionPhase::CrossfadeBg, 1, mix(kPrevBg, kBg, 127)},
        {TransitionPhase::Idle, 1, kTarget}}},
      // Fade-out followed by a crossfade of 0 frames that hands over to the fade-in.
      {TransitionPhase::FadeSpritesOut,
       1,
       0,
       true,
       {{TransitionPhase::CrossfadeBg, 0, kPrevBg},
        {TransitionPhase::FadeSpritesIn, 0, kBg},
        {TransitionPhase::FadeSpritesIn, 1, mix(kBg, kTarget, 15)}}},
      {TransitionPhase::FadeSpritesIn, 0, 0, false, {{TransitionPhase::Idle, 0, kTarget}}},
  };
  for (const Case& c : cases) {
    Scene s = composed_scene();
    s.fade_from = s.bg_layer;
    s.phase = c.start;
    s.phase_frames = c.frames;
    s.crossfade_frames = c.crossfade;
    s.fade_in_after = c.fade_in_after;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.start)) + "/" + std::to_string(c.frames) +
                   " step " + std::to_string(i));
      ASSERT_TRUE(transition_step(s));
      EXPECT_EQ(s.phase, c.steps[i].phase_after);
      EXPECT_EQ(s.counter, c.steps[i].counter_after);
      EXPECT_TRUE(all_pixels(s.presented, c.steps[i].presented))
          << std::hex << s.presented.pixels[0];
    }
  }
}

// Long fades: t = c * 255 / n in 32 bits. The 16-bit product would wrap from c = 258.
TEST(Scene, LongFadeWeightsDoNotOverflow) {
  struct Case {
    std::uint16_t frames, counter_before;
    unsigned t;
  };
  const Case cases[] = {
      // The 16-bit form would give 0, 2, 0, 1, 1, 0 and 1 here.
      {32767, 0, 0},       {32767, 256, 2}, {32767, 257, 2}, {32767, 1000, 7}, {32767, 16383, 127},
      {32767, 32765, 254}, {300, 258, 220}, {16, 7, 127},  // unchanged where 16 bits sufficed
  };
  for (const Case& c : cases) {
    Scene s = composed_scene();
    s.phase = TransitionPhase::CrossfadeBg;
    s.phase_frames = c.frames;
    s.counter = c.counter_before;
    ASSERT_TRUE(transition_step(s));
    EXPECT_EQ(s.counter, c.counter_before + 1);
    EXPECT_TRUE(all_pixels(s.presented, mix(kPrevBg, kBg, c.t)))
        << c.frames << "/" << c.counter_before << std::hex << " " << s.presented.pixels[0];
  }
  // The whole 32767-step fade runs to its end and never goes backwards (1x1 surfaces keep
  // the test fast; the stepping does not depend on the size).
  Scene s = composed_scene();
  for (Surface* p :
       {&s.bg_layer, &s.prev_bg, &s.prev_frame, &s.fade_from, &s.target, &s.presented}) {
    p->pixels.resize(1);
    p->width = p->height = 1;
  }
  s.phase = TransitionPhase::FadeSpritesIn;
  s.fade_from = s.bg_layer;
  s.phase_frames = 32767;
  unsigned last = 0, steps = 0;
  while (transition_step(s)) {
    ++steps;
    if (s.phase == TransitionPhase::Idle) break;
    const unsigned blue = s.presented.pixels[0] >> 16 & 0xff;
    ASSERT_GE(blue, last);
    last = blue;
  }
  EXPECT_EQ(steps, 32767u);
  EXPECT_TRUE(all_pixels(s.presented, kTarget));
}

TEST(Scene, IdleAndFinish) {
  Scene s = composed_scene();
  s.presented = surface_new_filled(256, 192, 0xff123456);
  EXPECT_FALSE(transition_step(s));
  finish_transition(s);
  EXPECT_TRUE(all_pixels(s.presented, 0xff123456));
  s.phase = static_cast<TransitionPhase>(7);  // an unknown value steps like Idle
  EXPECT_FALSE(transition_step(s));

  s.phase = TransitionPhase::FadeSpritesOut;
  s.phase_frames = 16;
  ASSERT_TRUE(transition_step(s));
  finish_transition(s);
  EXPECT_EQ(s.phase, TransitionPhase::Idle);
  EXPECT_TRUE(all_pixels(s.presented, kTarget));
}

// The stamp tells whether presented may have changed: every function that can write it takes a
// value never held before, and the ones that leave it alone (or rewrite the same pixels) keep
// the stamp.
TEST(Scene, PresentedStampChangesWithEveryWrite) {
  Scene s = composed_scene();
  const Scene other = scene_new(9);
  EXPECT_NE(s.presented_stamp, 0u);
  EXPECT_NE(s.presented_stamp, other.presented_stamp);
  std::vector<std::uint64_t> seen{s.presented_stamp, other.presented_stamp};
  const auto expect_new_stamp = [&](const char* what) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), s.presented_stamp), 0) << what;
    seen.push_back(s.presented_stamp);
  };

  const std::uint64_t idle = s.presented_stamp;
  EXPECT_FALSE(transition_step(s));
  finish_transition(s);
  EXPECT_EQ(s.presented_stamp, idle);

  s.phase = TransitionPhase::FadeSpritesOut;
  s.phase_frames = 16;
  ASSERT_TRUE(transition_step(s));
  expect_new_stamp("a transition step");
  finish_transition(s);
  expect_new_stamp("a finished transition");
  bool changed = scene_begin_recompose(s);
  EXPECT_EQ(s.presented_stamp, seen.back());  // an idle scene's presented is kept as it is
  scene_end_recompose(s, changed, true);
  EXPECT_EQ(s.presented_stamp, seen.back());  // the same target shows the same pixels
  changed = scene_begin_recompose(s);
  s.target.pixels[5] = kBg;
  scene_end_recompose(s, changed, true);
  expect_new_stamp("a silent recomposition");
  s.sprites.push_back({"foreground/fox.png", 0, 0});
  changed = scene_begin_recompose(s);
  scene_end_recompose(s, changed, false);
  expect_new_stamp("a transition's start");
  scene_reset(s);
  expect_new_stamp("a reset");
}

// Shown at once, a target tells which rows changed since the previous stamp: presented equals
// the earlier pixels outside them, and they run from the first to the last differing row.
TEST(Scene, ShownTargetKeepsTheRowsItChanged) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> rows;  // rows of the target given another colour
  };
  const Case cases[] = {
      {"one row", {7}},
      {"the first and the last", {0, 191}},
      {"a block", {114, 115, 140, 165}},
      {"every row", {}},
  };
  for (const Case& c : cases) {
    Scene s = composed_scene();
    scene_end_recompose(s, scene_begin_recompose(s), true);
    const Surface before = s.presented;
    const std::uint64_t stamp = s.presented_stamp;
    std::vector<std::uint32_t> rows = c.rows;
    if (rows.empty()) {
      for (std::uint32_t r = 0; r < 192; ++r) rows.push_back(r);
    }
    for (const std::uint32_t r : rows) s.target.pixels[r * 256 + (r % 256)] = kBg;
    scene_end_recompose(s, scene_begin_recompose(s), true);
    EXPECT_NE(s.presented_stamp, stamp) << c.what;
    EXPECT_EQ(s.presented.pixels, s.target.pixels) << c.what;
    EXPECT_EQ(s.presented_since, stamp) << c.what;
    EXPECT_EQ(s.presented_rows.first, rows.front()) << c.what;
    EXPECT_EQ(s.presented_rows.last, rows.back() + 1) << c.what;
    for (std::uint32_t r = 0; r < 192; ++r) {
      if (r >= s.presented_rows.first && r < s.presented_rows.last) continue;
      EXPECT_TRUE(std::equal(before.pixels.begin() + r * 256, before.pixels.begin() + r * 256 + 256,
                             s.presented.pixels.begin() + r * 256))
          << c.what << ", row " << r;
    }
  }
  // Any other write forgets the rows: its readers compare or copy everything.
  Scene s = composed_scene();
  scene_end_recompose(s, scene_begin_recompose(s), true);
  s.target.pixels[0] = kBg;
  scene_end_recompose(s, scene_begin_recompose(s), true);
  ASSERT_NE(s.presented_since, 0u);
  s.phase = TransitionPhase::FadeSpritesIn;
  s.phase_frames = 16;
  ASSERT_TRUE(transition_step(s));
  EXPECT_EQ(s.presented_since, 0u);
}

TEST(Scene, ResetKeepsTheNovelsVirtualSize) {
  Scene s = composed_scene();
  s.virtual_width = 320;
  s.virtual_height = 240;
  s.size_declared = true;
  s.background_path = "background/x.png";
  s.sprites.push_back({"foreground/a.png", 1, 2});
  s.last_sprite_count = 1;
  s.bg_fade_frames = -1;
  s.bg_oversize = true;
  s.phase = TransitionPhase::CrossfadeBg;
  image_cache_insert(s.image_cache, "foreground/a.png", surface_new_filled(1, 1, 0));
  scene_reset(s);
  EXPECT_EQ(s.virtual_width, 320u);
  EXPECT_EQ(s.virtual_height, 240u);
  EXPECT_TRUE(s.size_declared);
  EXPECT_TRUE(s.background_path.empty());
  EXPECT_TRUE(s.sprites.empty());
  EXPECT_EQ(s.last_sprite_count, 0u);
  EXPECT_EQ(s.bg_fade_frames, 0);
  EXPECT_FALSE(s.bg_changed);
  EXPECT_FALSE(s.dirty);
  EXPECT_FALSE(s.bg_oversize);
  EXPECT_EQ(s.phase, TransitionPhase::Idle);
  EXPECT_EQ(s.image_cache.size(), 0u);
  EXPECT_EQ(s.image_cache.current_bytes(), 0u);
  for (const Surface* p :
       {&s.bg_layer, &s.prev_bg, &s.prev_frame, &s.fade_from, &s.target, &s.presented}) {
    EXPECT_TRUE(all_pixels(*p, 0xff000000));
  }
}

// A working surface a caller replaced by one of another size never leaves a surface whose
// pixel count disagrees with its size; a reset brings every surface back to 256x192.
TEST(Scene, ReplacedSurfacesStayConsistent) {
  Scene s = composed_scene();
  s.target = surface_new_filled(10, 4, kTarget);
  s.phase = TransitionPhase::FadeSpritesIn;
  s.phase_frames = 1;
  EXPECT_TRUE(transition_step(s));
  EXPECT_EQ(s.phase, TransitionPhase::Idle);
  EXPECT_EQ(s.presented.width, 10u);
  EXPECT_EQ(s.presented.height, 4u);
  EXPECT_EQ(s.presented.pixels.size(), 40u);
  s.prev_bg = Surface{};
  scene_reset(s);
  for (const Surface* p :
       {&s.bg_layer, &s.prev_bg, &s.prev_frame, &s.fade_from, &s.target, &s.presented}) {
    EXPECT_EQ(p->width, 256u);
    EXPECT_EQ(p->height, 192u);
    EXPECT_TRUE(all_pixels(*p, 0xff000000));
  }
}

// A recomposition keeps what was shown and the old background, and starts the transition its
// changes call for: the first step's picture comes from the surface that transition starts on.
TEST(Scene, RecompositionStartsTheTransitionItsChangesCallFor) {
  struct Case {
    bool bg_changed, silent;
    std::uint64_t sprites_before, sprites_after;
    std::int16_t bg_fade;
    TransitionPhase phase;
    std::uint16_t frames;
    std::uint32_t presented;
  };
  const Case cases[] = {
      {true, false, 2, 1, -1, TransitionPhase::FadeSpritesOut, 16, kFrame},
      {true, false, 2, 0, 5, TransitionPhase::FadeSpritesOut, 5, kFrame},
      {true, false, 0, 1, 7, TransitionPhase::CrossfadeBg, 7, kPrevBg},
      {true, false, 3, 3, 0, TransitionPhase::FadeSpritesIn, 16, kBg},
      {true, false, 3, 0, 0, TransitionPhase::Idle, 0, kTarget},
      {false, false, 0, 2, -1, TransitionPhase::FadeSpritesIn, 16, kFrame},
      {false, false, 1, 0, -1, TransitionPhase::FadeSpritesIn, 16, kFrame},
      {false, false, 0, 0, -1, TransitionPhase::Idle, 0, kTarget},
      {true, true, 2, 1, -1, TransitionPhase::Idle, 0, kTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bg_changed << c.silent << " " << c.sprites_before << "->"
                                      << c.sprites_after << " fade " << c.bg_fade);
    Scene s = scene_new(9);
    s.presented = surface_new_filled(256, 192, kFrame);
    s.bg_layer = surface_new_filled(256, 192, kPrevBg);
    s.target = surface_new_filled(256, 192, kTarget);  // a running transition's end
    s.phase = TransitionPhase::CrossfadeBg;
    s.bg_changed = c.bg_changed;
    s.bg_fade_frames = c.bg_fade;
    s.last_sprite_count = c.sprites_before;
    ASSERT_EQ(scene_begin_recompose(s), c.bg_changed);
    EXPECT_FALSE(s.dirty);
    EXPECT_FALSE(s.bg_changed);
    EXPECT_TRUE(all_pixels(s.prev_frame, kTarget));  // the running transition ended first
    EXPECT_TRUE(all_pixels(s.prev_bg, kPrevBg));
    s.prev_frame = surface_new_filled(256, 192, kFrame);
    s.bg_layer = surface_new_filled(256, 192, kBg);
    s.target = surface_new_filled(256, 192, kTarget);
    s.sprites.assign(c.sprites_after, SceneSprite{"foreground/a.png", 0, 0});
    scene_end_recompose(s, c.bg_changed, c.silent);
    EXPECT_EQ(s.last_sprite_count, c.sprites_after);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.counter, 0);
    if (c.phase != TransitionPhase::Idle) {
      EXPECT_EQ(s.phase_frames, c.frames);
    }
    EXPECT_TRUE(all_pixels(s.presented, c.presented)) << std::hex << s.presented.pixels[0];
    if (c.phase == TransitionPhase::FadeSpritesOut) {
      EXPECT_EQ(s.crossfade_frames, c.frames);
      EXPECT_EQ(s.fade_in_after, c.sprites_after != 0);
    }
  }
}

// A silent recomposition shows its target at once and keeps no start for a transition; the next
// recomposition that fades starts from what the silent one showed.
TEST(Scene, ASilentRecompositionKeepsNoStartAndTheNextFadeStartsFromWhatItShowed) {
  constexpr std::uint32_t kKept = 0xff123456;
  constexpr std::uint32_t kShown = 0xff808080;
  Scene s = scene_new(9);
  s.presented = surface_new_filled(256, 192, kFrame);
  s.bg_layer = surface_new_filled(256, 192, kPrevBg);
  s.target = surface_new_filled(256, 192, kTarget);  // a running transition's end
  s.phase = TransitionPhase::CrossfadeBg;
  s.prev_frame = surface_new_filled(256, 192, kKept);
  s.prev_bg = surface_new_filled(256, 192, kKept);
  s.bg_changed = true;
  ASSERT_TRUE(scene_begin_recompose(s, true));
  EXPECT_FALSE(s.dirty);
  EXPECT_FALSE(s.bg_changed);
  EXPECT_TRUE(all_pixels(s.presented, kTarget));  // the running transition ended first
  EXPECT_TRUE(all_pixels(s.prev_frame, kKept));
  EXPECT_TRUE(all_pixels(s.prev_bg, kKept));
  s.bg_layer = surface_new_filled(256, 192, kBg);
  s.target = surface_new_filled(256, 192, kShown);
  scene_end_recompose(s, true, true);
  EXPECT_EQ(s.phase, TransitionPhase::Idle);
  EXPECT_TRUE(all_pixels(s.presented, kShown));

  // Two sprites come: they fade in over what the silent recomposition showed.
  s.dirty = true;
  EXPECT_FALSE(scene_begin_recompose(s));
  EXPECT_TRUE(all_pixels(s.prev_frame, kShown));
  EXPECT_TRUE(all_pixels(s.prev_bg, kBg));
  s.target = surface_new_filled(256, 192, kTarget);
  s.sprites.assign(2, SceneSprite{"foreground/a.png", 0, 0});
  scene_end_recompose(s, false, false);
  EXPECT_EQ(s.phase, TransitionPhase::FadeSpritesIn);
  EXPECT_TRUE(all_pixels(s.presented, kShown));
  EXPECT_TRUE(all_pixels(s.fade_from, kShown));
}

TEST(Scene, SpriteSpace) {
  struct Case {
    std::uint32_t virtual_width, virtual_height;
    bool declared, oversize;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {256, 192, false, false, 256, 192}, {320, 240, true, true, 320, 240},
      {256, 192, false, true, 640, 480},  {256, 192, true, true, 256, 192},
      {400, 192, false, true, 400, 192},
  };
  for (const Case& c : cases) {
    Scene s = scene_new(1);
    s.virtual_width = c.virtual_width;
    s.virtual_height = c.virtual_height;
    s.size_declared = c.declared;
    s.bg_width = 640;
    s.bg_height = 480;
    const SceneSize got = sprite_space(s, c.oversize);
    EXPECT_EQ(got.width, c.width) << c.virtual_width << " " << c.declared << c.oversize;
    EXPECT_EQ(got.height, c.height) << c.virtual_width << " " << c.declared << c.oversize;
  }
}

}  // namespace
}  // namespace mirn::gfx
