/*
 * Checks the two-voice mixer in two ways: small clips whose output is worked out by hand, and a
 * plain per-sample reference that must agree bit for bit. Tests fill the music and sound slots and
 * set volumes and mute under the state's mutex, release it, and then pull interleaved stereo
 * samples through render. Some tests skip the mixer and step a single AudioSlot with
 * next_slot_frame, which exposes position and plays left after each frame. Equal clip and output
 * rates give one clip frame per output frame.
 */
#include "mirn/audio/mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "mixer_state.hpp"

namespace mirn::audio {
namespace {

using namespace internal;

// A mode from its bit pattern, as the mixer reads the player's signed mode.
PlayMode mode_of(std::uint32_t bits) {
  // Going through int32_t keeps the sign: 0xFFFFFFFF becomes -1, which the tests expect to loop.
  return static_cast<PlayMode>(static_cast<std::int32_t>(bits));
}

// Nothing is checked here, so tests can build clips with no channels, a zero rate or less than one
// frame.
AudioClip make_clip(std::uint32_t rate, std::uint16_t channels, std::vector<float> samples) {
  auto c = std::make_shared<DecodedAudio>();
  c->sample_rate = rate;
  c->channels = channels;
  c->samples.assign(samples);
  return c;
}

std::vector<float> render(const Mixer& m, std::size_t n) {
  // 7.0 lies outside the clamped range of -1 to 1, so a sample that render_mixer leaves unwritten
  // shows up.
  std::vector<float> out(n, 7.0f);
  render_mixer(m, out);
  return out;
}

// The plain per-sample rule, written independently of the mixer, with the original loop wrap.
struct RefSlot {
  // ref_frame loops on 1 and treats other values as counted. WrapMatchesSubtractionLoop casts
  // SlotState straight into this field, so it relies on SlotState::Loop being 1.
  std::uint32_t state = 2;
  std::uint32_t remaining = 0;
  AudioClip clip;
  double position = 0;
};

// Writes one output frame, then advances; false means that this frame, still valid, was the
// voice's last. The clip must hold at least one frame, since frames - 1 would wrap around at 0.
bool ref_frame(RefSlot& s, std::uint32_t out_rate, float& l, float& r) {
  const DecodedAudio& c = *s.clip;
  const std::size_t ch = c.channels;
  const std::size_t frames = c.samples.size() / ch;
  std::size_t index = s.position < 0 ? 0 : static_cast<std::size_t>(std::floor(s.position));
  index = std::min(index, frames - 1);
  const float frac = static_cast<float>(s.position - static_cast<double>(index));
  std::size_t next = index + 1;
  // The last frame blends towards frame 0 when another play follows; on the final play it blends
  // with itself, so the value is held.
  if (next == frames) next = (s.state == 1 || s.remaining >= 2) ? 0 : index;
  auto at = [&](std::size_t i, int k) {
    return ch == 1 ? c.samples[i] : c.samples[ch * i + static_cast<std::size_t>(k)];
  };
  l = at(index, 0) + (at(next, 0) - at(index, 0)) * frac;
  r = at(index, 1) + (at(next, 1) - at(index, 1)) * frac;
  s.position += static_cast<double>(c.sample_rate) / std::max<std::uint32_t>(out_rate, 1);
  // One step may pass several clip ends, and each costs a play. From position 10 with 3 frames and
  // 4 plays it goes 7, 4, 1 and leaves 1 play. With 3 plays it stops at position 4 with 1 play
  // left and returns false, and the mixer must leave the same values.
  while (s.position >= static_cast<double>(frames)) {
    if (s.state == 1) {
      s.position -= static_cast<double>(frames);
    } else {
      if (s.remaining <= 1) return false;
      s.remaining -= 1;
      s.position -= static_cast<double>(frames);
    }
  }
  return true;
}

TEST(Mixer, DefaultsAndOddLengths) {
  Mixer m = create_mixer(0);
  EXPECT_EQ(m.state->state.out_rate, 1u);
  EXPECT_EQ(m.state->state.music_volume, 64);
  EXPECT_EQ(m.state->state.sound_volume, 127);
  Mixer m2 = create_mixer(48000);
  // Both voices empty: all zeros; n = 5 writes two frames and a final 0.
  EXPECT_EQ(render(m2, 5), std::vector<float>(5, 0.0f));
  {
    std::lock_guard lock(m2.state->mutex);
    set_sound_slot(m2.state->state, make_clip(48000, 1, {0.5f, 0.5f, 0.5f, 0.5f}), mode_of(2), 0);
  }
  EXPECT_EQ(render(m2, 5), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
}

TEST(Mixer, GainMuteAndClamp) {
  Mixer m = create_mixer(100);
  // A single stereo frame at the output rate: a looping voice returns to it each time, so every
  // 2-sample pull sees the same input.
  auto loud = make_clip(100, 2, {0.8f, -0.8f});
  {
    std::lock_guard lock(m.state->mutex);
    set_music_slot(m.state->state, loud);
    set_sound_slot(m.state->state, loud, mode_of(2), 0);
    m.state->state.music_volume = 127;
  }
  EXPECT_EQ(render(m, 2), (std::vector<float>{1.0f, -1.0f}));  // 1.6 clamped
  {
    std::lock_guard lock(m.state->mutex);
    m.state->state.music_volume = 0;
    m.state->state.sound_volume = 200;  // above 127 counts as 127
  }
  EXPECT_EQ(render(m, 2), (std::vector<float>{0.8f, -0.8f}));
  {
    std::lock_guard lock(m.state->mutex);
    m.state->state.sound_volume = 64;
  }
  // Gain is volume / 127, and the expected value uses the same float arithmetic, so it can be
  // compared exactly.
  const float g = 64.0f / 127.0f;
  EXPECT_EQ(render(m, 2), (std::vector<float>{0.8f * g, -0.8f * g}));

  // Muted: silent output, but a counted sound still finishes in real time.
  {
    std::lock_guard lock(m.state->mutex);
    // Mode 0 plays once, and the three frames match the 6 samples pulled, so the slot has to be
    // empty right after this pull.
    set_sound_slot(m.state->state, make_clip(100, 1, {0.5f, 0.5f, 0.5f}), mode_of(0), 0);
    m.state->state.muted = 1;
  }
  EXPECT_EQ(render(m, 6), std::vector<float>(6, 0.0f));
  EXPECT_EQ(m.state->state.sound.state, SlotState::Empty);
}

TEST(Mixer, HalfRateMonoInterpolates) {
  Mixer m = create_mixer(44100);
  {
    std::lock_guard lock(m.state->mutex);
    set_sound_slot(m.state->state, make_clip(22050, 1, {0.0f, 0.5f, 1.0f}), mode_of(2), 0);
  }
  // Position steps by 0.5; both channels equal; the loop's partner of the last frame is frame 0.
  const auto out = render(m, 12);
  // The sixth frame, at position 2.5, is 1.0 + (0.0 - 1.0) x 0.5 = 0.5. All the values are exact
  // in binary.
  const std::vector<float> want = {0.0f,  0.0f,  0.25f, 0.25f, 0.5f, 0.5f,
                                   0.75f, 0.75f, 1.0f,  1.0f,  0.5f, 0.5f};
  EXPECT_EQ(out, want);
}

TEST(Mixer, CountedPlaysByModeAndCount) {
  struct Case {
    std::uint32_t mode;
    std::uint32_t count;
    int plays;  // -1: loops
  };
  // Mode 0 ignores the count, mode 1 plays it but at least once, and the other modes here loop
  // whatever the count.
  const Case cases[] = {{0, 5, 1}, {1, 3, 3},  {1, 0, 1},
                        {1, 1, 1}, {2, 3, -1}, {0xFFFFFFFFu, 1, -1}};
  for (const Case& c : cases) {
    Mixer m = create_mixer(10);
    {
      std::lock_guard lock(m.state->mutex);
      set_sound_slot(m.state->state, make_clip(10, 1, {0.25f, 0.5f}), mode_of(c.mode), c.count);
    }
    int frames = 0;
    // The cap ends the test for looping voices. Each pull is one frame, so a two-frame clip played
    // 3 times takes 6 pulls.
    while (frames < 40 && m.state->state.sound.state != SlotState::Empty) {
      render(m, 2);
      ++frames;
    }
    if (c.plays < 0) {
      EXPECT_EQ(frames, 40) << c.mode;
    } else {
      EXPECT_EQ(frames, 2 * c.plays) << c.mode << " " << c.count;
    }
  }
}

TEST(Mixer, LastFrameHeldOnFinalPlayOnly) {
  AudioSlot slot;
  slot.clip = make_clip(5, 1, {0.0f, 1.0f});
  slot.state = SlotState::Counted;
  slot.remaining = 2;
  std::vector<float> got;
  for (int i = 0; i < 8; ++i) {
    const SlotFrame f = next_slot_frame(slot, 10);
    // Taken before the playing check, because the frame that ends the voice still carries a
    // sample.
    got.push_back(f.left);
    if (!f.playing) break;
  }
  // First play: the partner of frame 1 is frame 0 (0.5); final play: frame 1 is held (1.0).
  EXPECT_EQ(got, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 1.0f}));
}

TEST(Mixer, UnusableClipsStillBecomeLastSound) {
  const AudioClip bad[] = {make_clip(44100, 0, {0.1f}), make_clip(0, 1, {0.1f}),
                           make_clip(44100, 2, {0.1f})};
  for (const AudioClip& c : bad) {
    Mixer m = create_mixer(44100);
    std::lock_guard lock(m.state->mutex);
    set_sound_slot(m.state->state, c, mode_of(0), 0);
    EXPECT_EQ(m.state->state.sound.state, SlotState::Empty);
    EXPECT_EQ(m.state->state.sound.clip, nullptr);
    EXPECT_EQ(m.state->state.last_sound, c);
    set_music_slot(m.state->state, c);
    EXPECT_EQ(m.state->state.music.state, SlotState::Empty);
  }
}

TEST(Mixer, SixChannelsPlayFirstTwo) {
  Mixer m = create_mixer(8);
  {
    std::lock_guard lock(m.state->mutex);
    set_music_slot(m.state->state, make_clip(8, 6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    m.state->state.music_volume = 127;
  }
  EXPECT_EQ(render(m, 2), (std::vector<float>{0.1f, 0.2f}));
}

TEST(Mixer, HugeStepWrapsArithmetically) {
  // A clip declaring a 2 GHz rate against an output rate of 1: hundreds of millions of wraps
  // per output frame, which a subtraction loop would spin through on the audio thread.
  AudioSlot loop;
  loop.clip = make_clip(2000000000u, 1, {0.1f, 0.2f, 0.3f});
  loop.state = SlotState::Loop;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(next_slot_frame(loop, 1).playing);
    EXPECT_GE(loop.position, 0.0);
    EXPECT_LT(loop.position, 3.0);
  }
  // 2e9 leaves 2 when divided by 3, so position goes 2, 1, 0, 2, and 8e9 modulo 3 is 2 as well.
  EXPECT_DOUBLE_EQ(loop.position, std::fmod(4 * 2e9, 3.0));

  AudioSlot counted;
  counted.clip = loop.clip;
  counted.state = SlotState::Counted;
  counted.remaining = 4000000000u;
  EXPECT_TRUE(next_slot_frame(counted, 1).playing);
  EXPECT_EQ(counted.remaining, 4000000000u - 666666666u);  // 2e9 = 3 x 666666666 + 2
  EXPECT_DOUBLE_EQ(counted.position, 2.0);
  counted.remaining = 5;
  EXPECT_FALSE(next_slot_frame(counted, 1).playing);
}

// One voice stepped frame by frame against the subtraction loop, wherever that loop is finite:
// sample, playing flag, position and plays left must all agree, also on the frame that ends a
// counted voice part way through a step that spans several clip lengths.
TEST(Mixer, WrapMatchesSubtractionLoop) {
  struct Case {
    std::uint32_t clip_rate;
    std::uint32_t out_rate;
    std::size_t frames;
    SlotState state;
    std::uint32_t remaining;
  };
  // At 10/1 over 3 frames the first step passes three clip ends, so 2 or 3 plays finish at once
  // while 4 or 5 go on. The 2 GHz rows are counted ones, as a looping reference would subtract
  // hundreds of millions of times per frame.
  const Case cases[] = {
      {10, 1, 3, SlotState::Counted, 2},
      {10, 1, 3, SlotState::Counted, 3},
      {10, 1, 3, SlotState::Counted, 4},
      {10, 1, 3, SlotState::Counted, 5},
      {7, 2, 3, SlotState::Counted, 6},
      {44100, 1000, 5, SlotState::Counted, 9},
      {44100, 48000, 4, SlotState::Counted, 2},
      {48000, 48000, 2, SlotState::Counted, 3},
      {5, 1, 2, SlotState::Counted, 0},
      {5, 1, 2, SlotState::Counted, 1},
      {2000000000u, 1, 3, SlotState::Counted, 5},
      {2000000000u, 7, 3, SlotState::Counted, 100000},
      {10, 1, 3, SlotState::Loop, 0},
      {100003, 3, 5, SlotState::Loop, 0},
      {96000, 8000, 7, SlotState::Loop, 1},
      {22050, 44100, 3, SlotState::Loop, 0},
  };
  for (const Case& c : cases) {
    std::vector<float> samples(c.frames);
    // Distinct, exactly representable values, so reading a wrong frame changes the result.
    for (std::size_t i = 0; i < c.frames; ++i) samples[i] = 0.125f * static_cast<float>(i + 1);
    const AudioClip clip = make_clip(c.clip_rate, 1, samples);
    AudioSlot slot;
    slot.clip = clip;
    slot.state = c.state;
    slot.remaining = c.remaining;
    RefSlot ref{static_cast<std::uint32_t>(c.state), c.remaining, clip, 0};
    for (int i = 0; i < 16; ++i) {
      float l = 0, r = 0;
      const bool playing = ref_frame(ref, c.out_rate, l, r);
      const SlotFrame got = next_slot_frame(slot, c.out_rate);
      const std::string where = std::to_string(c.clip_rate) + "/" + std::to_string(c.out_rate) +
                                " remaining " + std::to_string(c.remaining) + " frame " +
                                std::to_string(i);
      // Comparing bits also tells -0.0 from 0.0 and catches a last-place difference.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got.left), std::bit_cast<std::uint32_t>(l)) << where;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got.right), std::bit_cast<std::uint32_t>(r)) << where;
      ASSERT_EQ(got.playing, playing) << where;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(slot.position),
                std::bit_cast<std::uint64_t>(ref.position))
          << where << ": " << slot.position << " vs " << ref.position;
      ASSERT_EQ(slot.remaining, ref.remaining) << where;
      if (!playing) break;
    }
  }
}

// The whole mix against the per-frame rule, byte for byte: random clips, rates, volumes, modes,
// mute switched between pulls, odd pull lengths, voices ending mid-pull, steps spanning several
// clip lengths, and samples of -0.0, 0 and beyond full scale.
TEST(Mixer, MatchesPlainRuleOnRandomClips) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(1234);
  auto uni = [&](auto lo, auto hi) {
    return std::uniform_int_distribution<decltype(lo + hi)>(lo, hi)(rng);
  };
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  std::size_t ended_mid_pull = 0, muted_pulls = 0, odd_pulls = 0, multi_wraps = 0;
  for (int round = 0; round < 300; ++round) {
    // Every fourth round uses a low output rate and short clips, so one output frame often passes
    // several clip ends.
    const std::uint32_t out_rate = round % 4 == 3 ? uni(1000u, 4000u) : uni(8000u, 96000u);
    auto random_clip = [&] {
      const auto ch = static_cast<std::uint16_t>(uni(1, 3));
      const std::size_t frames =
          uni(std::size_t{1}, round % 4 == 3 ? std::size_t{20} : std::size_t{300});
      std::vector<float> s(frames * ch);
      for (float& x : s) {
        // Two cases in ten are signed zeros and one may go beyond full scale, values that the bit
        // comparison and the clamp are sensitive to.
        switch (uni(0, 9)) {
          case 0:
            x = -0.0f;
            break;
          case 1:
            x = 0.0f;
            break;
          case 2:
            x = std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
            break;
          default:
            x = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        }
      }
      const std::uint32_t rate = uni(4000u, 96000u);
      // Counts steps of at least two clip lengths: rate 80000 against 2000 is a step of 40, enough
      // for a clip of up to 20 frames.
      if (static_cast<double>(rate) / out_rate >= 2.0 * static_cast<double>(frames)) ++multi_wraps;
      return make_clip(rate, ch, std::move(s));
    };
    const AudioClip music = random_clip();
    const AudioClip sound = random_clip();
    const std::uint32_t modes[] = {0u, 1u, 2u, 3u, 0xFFFFFFFFu};
    const std::uint32_t mode = modes[uni(0, 4)];
    const std::uint32_t count = uni(0u, 5u);
    const std::uint8_t volumes[] = {0, 1, 64, 126, 127, 128, 255};
    const auto mv = uni(0, 1) ? volumes[uni(0, 6)] : static_cast<std::uint8_t>(uni(0, 255));
    const auto sv = uni(0, 1) ? volumes[uni(0, 6)] : static_cast<std::uint8_t>(uni(0, 255));

    Mixer m = create_mixer(out_rate);
    {
      std::lock_guard lock(m.state->mutex);
      set_music_slot(m.state->state, music);
      set_sound_slot(m.state->state, sound, mode_of(mode), count);
      m.state->state.music_volume = mv;
      m.state->state.sound_volume = sv;
    }
    RefSlot rm{1, 0, music, 0};
    // Restates the expected mapping of modes: 0 gives one play, 1 gives max(count, 1), and
    // anything higher loops, including 0xFFFFFFFF, as mode is unsigned here.
    RefSlot rs{mode <= 1 ? 0u : 1u, mode == 0 ? 1u : (mode == 1 ? std::max(count, 1u) : count),
               sound, 0};
    bool sound_on = true;
    for (int call = 0; call < 20; ++call) {
      const bool muted = uni(0, 4) == 0;
      {
        std::lock_guard lock(m.state->mutex);
        m.state->state.muted = muted ? 1 : 0;
      }
      const float gm = muted ? 0.0f : static_cast<float>(std::min<int>(mv, 127)) / 127.0f;
      const float gs = muted ? 0.0f : static_cast<float>(std::min<int>(sv, 127)) / 127.0f;
      const std::size_t n = uni(std::size_t{0}, std::size_t{512});
      muted_pulls += muted;
      odd_pulls += n % 2;
      const auto out = render(m, n);
      ASSERT_EQ(out.size(), n);
      const bool sound_was_on = sound_on;
      for (std::size_t i = 0; i < n / 2; ++i) {
        float l = 0, r = 0, a = 0, b = 0;
        ref_frame(rm, out_rate, a, b);
        // Starting from 0.0 matters for the bits: 0.0 + -0.0 gives 0.0, so a clip sample of -0.0
        // must not come out as -0.0.
        l += a * gm;
        r += b * gm;
        if (sound_on) {
          // The ending frame is still mixed in, and from the next one on the voice is left out.
          sound_on = ref_frame(rs, out_rate, a, b);
          l += a * gs;
          r += b * gs;
          if (!sound_on && i + 1 < n / 2) ++ended_mid_pull;
        }
        // The reference voices advance while muted too, so after unmuting both sides must have
        // reached the same position.
        const float want_l = muted ? 0.0f : std::clamp(l, -1.0f, 1.0f);
        const float want_r = muted ? 0.0f : std::clamp(r, -1.0f, 1.0f);
        ASSERT_EQ(bits(out[2 * i]), bits(want_l)) << round << " " << call << " " << i;
        ASSERT_EQ(bits(out[2 * i + 1]), bits(want_r)) << round << " " << call << " " << i;
      }
      if (n % 2) {
        ASSERT_EQ(bits(out[n - 1]), bits(0.0f)) << round << " " << call;
      }
      std::lock_guard lock(m.state->mutex);
      // The slot must be emptied in the very pull in which the voice ended, and its clip let go
      // with it.
      ASSERT_EQ(m.state->state.sound.state == SlotState::Empty, !sound_on) << round << " " << call;
      if (sound_was_on && !sound_on) {
        ASSERT_EQ(m.state->state.sound.clip, nullptr);
      }
    }
  }
  // The draw really covered the cases it is meant to.
  EXPECT_GT(ended_mid_pull, 20u);
  // Of 300 x 20 = 6000 pulls about 1200 are muted and 3000 are odd, so these floors leave a wide
  // margin.
  EXPECT_GT(muted_pulls, 500u);
  EXPECT_GT(odd_pulls, 1000u);
  EXPECT_GT(multi_wraps, 20u);
}

}  // namespace
}  // namespace mirn::audio
