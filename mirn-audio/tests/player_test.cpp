#include "mirn/audio/player.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "mirn/base/background_thread.hpp"
#include "mixer_state.hpp"

namespace mirn::audio {
namespace {

using namespace internal;

using namespace std::chrono_literals;

// A "file" whose bytes are the clip: byte k becomes a constant sample k / 256 at 100 Hz, mono.
std::vector<std::uint8_t> fake_file(std::uint8_t level, std::size_t frames = 4) {
  return std::vector<std::uint8_t>(frames, level);
}

std::expected<AudioClip, AudioError> fake_decode(std::string_view path,
                                                 std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(AudioError::empty());
  if (path.ends_with(".bad"))
    return std::unexpected(AudioError::decode_failed(std::string(path), "bad"));
  auto c = std::make_shared<DecodedAudio>();
  c->sample_rate = 100;
  c->channels = 1;
  for (std::uint8_t b : bytes) c->samples.push_back(static_cast<float>(b) / 256.0f);
  return c;
}

// A decoder the test controls: each call waits until released, and records what it decoded.
struct GatedDecoder {
  std::mutex m;
  std::condition_variable cv;
  int open_gates = 0;
  int entered = 0;
  std::vector<std::string> decoded;

  DecodeFn fn() {
    return [this](std::string_view path, std::span<const std::uint8_t> bytes) {
      std::unique_lock lock(m);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return open_gates > 0; });
      --open_gates;
      decoded.emplace_back(path);
      cv.notify_all();
      lock.unlock();
      return fake_decode(path, bytes);
    };
  }
  void release(int n = 1) {
    std::lock_guard lock(m);
    open_gates += n;
    cv.notify_all();
  }
  void wait_entered(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return entered >= n; });
  }
  void wait_decoded(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return decoded.size() >= n; });
  }
};

bool music_level_is(const Mixer& m, float level, std::chrono::milliseconds within = 10s) {
  const auto until = std::chrono::steady_clock::now() + within;
  do {
    {
      std::lock_guard lock(m.state->mutex);
      const AudioSlot& s = m.state->state.music;
      // level -1: silence; -2: any looping music; otherwise music whose first sample is level.
      const bool match = level == -1.0f ? s.state == SlotState::Empty
                         : level == -2.0f
                             ? s.state == SlotState::Loop
                             : (s.state == SlotState::Loop && s.clip->samples[0] == level);
      if (match) {
        return true;
      }
    }
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool worker_started(const Mixer& m) { return music_thread_started(m); }

TEST(MusicThread, OnlyTheNewestOfThreeQuickRequestsPlays) {
  GatedDecoder gate;
  Mixer m = create_mixer_with_decoder(100, gate.fn());
  MixerAudioPort port(m);
  ASSERT_TRUE(port.play_music("sound/a.ogg", fake_file(10)));
  // "a" is being decoded when the others come, so "b" waits behind it and is never decoded
  // (were the thread free, it could take "b" before "c" is even asked for).
  gate.wait_entered(1);
  ASSERT_TRUE(port.play_music("sound/b.ogg", fake_file(20)));
  ASSERT_TRUE(port.play_music("sound/c.ogg", fake_file(30)));
  EXPECT_EQ(port.current_music(), "sound/c.ogg");
  gate.release(3);
  EXPECT_TRUE(music_level_is(m, 30 / 256.0f));
  std::lock_guard lock(gate.m);
  EXPECT_EQ(gate.decoded.back(), "sound/c.ogg");
  EXPECT_EQ(std::count(gate.decoded.begin(), gate.decoded.end(), "sound/b.ogg"), 0);
}

TEST(MusicThread, StopBeforeDecodeEndsGivesSilence) {
  GatedDecoder gate;
  std::shared_ptr<LockedAudioState> state;
  {
    Mixer m = create_mixer_with_decoder(100, gate.fn());
    state = m.state;
    MixerAudioPort port(m);
    ASSERT_TRUE(port.play_music("sound/a.ogg", fake_file(10)));
    gate.wait_entered(1);  // the decode is running
    ASSERT_TRUE(port.play_music("~", {}));
    EXPECT_EQ(port.current_music(), std::nullopt);
    gate.release(1);
  }  // the last handle goes: the thread finishes with "a" and is joined
  {
    std::lock_guard lock(gate.m);
    EXPECT_EQ(gate.decoded, std::vector<std::string>{"sound/a.ogg"});
  }
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->state.music.state, SlotState::Empty);
  EXPECT_EQ(state->state.music.clip, nullptr);
}

TEST(MusicThread, RequestAfterStopPlays) {
  GatedDecoder gate;
  Mixer m = create_mixer_with_decoder(100, gate.fn());
  MixerAudioPort port(m);
  ASSERT_TRUE(port.play_music("sound/a.ogg", fake_file(10)));
  gate.wait_entered(1);
  ASSERT_TRUE(port.play_music("~", {}));
  ASSERT_TRUE(port.play_music("sound/b.ogg", fake_file(40)));
  gate.release(2);
  EXPECT_TRUE(music_level_is(m, 40 / 256.0f));
}

TEST(MusicThread, FailedDecodeIsSilentAndLaterRequestsWork) {
  Mixer m = create_mixer_with_decoder(100, fake_decode);
  MixerAudioPort port(m);
  ASSERT_TRUE(port.play_music("sound/x.bad", fake_file(9)));
  EXPECT_EQ(port.current_music(), "sound/x.bad");
  ASSERT_TRUE(port.play_music("sound/y.ogg", fake_file(50)));
  EXPECT_TRUE(music_level_is(m, 50 / 256.0f));
}

TEST(MusicThread, AFailedDecodeIsHandedToThePlayerOnce) {
  Mixer m = create_mixer_with_decoder(100, fake_decode);
  MixerAudioPort port(m);
  ASSERT_TRUE(port.play_music("sound/x.bad", fake_file(9)));
  std::optional<MusicDecodeFailure> failure;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!(failure = port.take_music_failure()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(failure,
            (MusicDecodeFailure{"sound/x.bad", AudioError::decode_failed("sound/x.bad", "bad")}));
  EXPECT_EQ(port.take_music_failure(), std::nullopt);
  EXPECT_EQ(RecordingAudioPort().take_music_failure(), std::nullopt);
}

TEST(MusicThread, StopTokenStartsNoThreadAndDroppingJoins) {
  {
    Mixer m = create_mixer_with_decoder(100, fake_decode);
    MixerAudioPort port(m);
    EXPECT_TRUE(port.play_music("sound/~", {}));
    EXPECT_EQ(m.music_generation->load(), 1u);
    EXPECT_FALSE(worker_started(m));
  }
  // Dropping the last handle while a decode runs waits for it, then the thread ends.
  GatedDecoder gate;
  std::thread releaser;
  {
    Mixer m = create_mixer_with_decoder(100, gate.fn());
    start_music(m, "sound/long.ogg", fake_file(1));
    EXPECT_TRUE(worker_started(m));
    releaser = std::thread([&] {
      std::this_thread::sleep_for(30ms);
      gate.release(1);
    });
  }  // joins here
  releaser.join();
  EXPECT_EQ(gate.decoded.size(), 1u);
}

// Dropping the last handle asks the music thread's running decode to stop: it gives up at its
// next safe point instead of running to the end.
TEST(MusicThread, DroppingStopsTheRunningDecode) {
  std::atomic<bool> entered{false};
  std::atomic<bool> stopped{false};
  {
    Mixer m = create_mixer_with_decoder(
        100, [&](std::string_view, std::span<const std::uint8_t>) -> AudioResult<AudioClip> {
          entered = true;
          while (!base::background_stop_asked()) std::this_thread::yield();
          stopped = true;
          return std::unexpected(AudioError::decode_failed("sound/long.ogg", "decode stopped"));
        });
    start_music(m, "sound/long.ogg", fake_file(1));
    while (!entered) std::this_thread::yield();
  }  // joins here
  EXPECT_TRUE(stopped);
}

// A file asked for again plays the clip already decoded while it is one of the last two;
// any other path or bytes are decoded anew.
TEST(MusicThread, SameFileAgainIsNotDecodedAgain) {
  std::atomic<int> decodes{0};
  Mixer m = create_mixer_with_decoder(
      100, [&](std::string_view path, std::span<const std::uint8_t> bytes) {
        ++decodes;
        return fake_decode(path, bytes);
      });
  MixerAudioPort port(m);
  struct Case {
    const char* path;
    std::uint8_t level;
    int decodes_after;
  };
  const Case cases[] = {
      {"sound/a.ogg", 10, 1}, {"sound/a.ogg", 10, 1},
      {"sound/b.ogg", 20, 2}, {"sound/a.ogg", 10, 2},  // two files taking turns are both kept
      {"sound/b.ogg", 20, 2}, {"sound/a.ogg", 20, 3},  // the same path with other bytes
      {"sound/b.ogg", 20, 3}, {"sound/a.ogg", 10, 4},  // a third file pushed the oldest out
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(port.play_music(c.path, fake_file(c.level)));
    EXPECT_TRUE(music_level_is(m, c.level / 256.0f)) << c.path << " " << int{c.level};
    EXPECT_EQ(decodes.load(), c.decodes_after) << c.path << " " << int{c.level};
  }
}

TEST(MusicThread, RenderFromAnotherThreadWhileRequestsArrive) {
  Mixer m = create_mixer_with_decoder(48000, fake_decode);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> buf(512);
    while (!done.load()) render_mixer(m, buf);
  });
  MixerAudioPort port(m);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(port.play_music("sound/m.ogg", fake_file(static_cast<std::uint8_t>(i + 1))));
    ASSERT_TRUE(port.play_sound("sound/s.wav", fake_file(3), PlayMode::Counted, 2));
    if (i % 7 == 3) port.stop_all();
  }
  EXPECT_TRUE(music_level_is(m, 50 / 256.0f));
  done = true;
  audio.join();
}

// Both players fed the same operations keep the same logical state.
TEST(AudioPlayers, SideBySide) {
  Mixer m = create_mixer_with_decoder(100, fake_decode);
  MixerAudioPort mix(m);
  RecordingAudioPort rec;
  AudioPlayer* players[] = {&mix, &rec};

  for (AudioPlayer* p : players) {
    EXPECT_EQ(p->replay_sound(), false);  // before any sound
    EXPECT_FALSE(p->is_muted());
    p->set_music_volume(255);
    EXPECT_EQ(p->music_volume(), 127);
    p->set_sound_volume(100);
    EXPECT_EQ(p->sound_volume(), 100);
    ASSERT_TRUE(p->play_sound("sound/a.wav", fake_file(8), PlayMode::Once, 0));
    p->set_muted(true);
    p->stop_sound();
    EXPECT_EQ(p->replay_sound(), true);  // the last sound stays after a stop
    EXPECT_FALSE(p->is_muted());         // and replay clears mute
    ASSERT_TRUE(p->play_music("sound/m.ogg", fake_file(5)));
    EXPECT_EQ(p->current_music(), "sound/m.ogg");
    p->stop_music();
    EXPECT_EQ(p->current_music(), std::nullopt);
    p->stop_all();
  }
  {
    std::lock_guard lock(m.state->mutex);
    EXPECT_EQ(m.state->state.sound.state, SlotState::Empty);
    EXPECT_EQ(m.state->state.last_sound, nullptr);
  }
  const std::vector<AudioCommand> want = {SetMusicVolumeCmd{127},
                                          SetSoundVolumeCmd{100},
                                          PlaySoundCmd{"sound/a.wav", PlayMode::Once, 0},
                                          SetMutedCmd{true},
                                          StopSoundCmd{},
                                          ReplaySoundCmd{"sound/a.wav"},
                                          PlayMusicCmd{"sound/m.ogg"},
                                          StopMusicCmd{},
                                          StopAllCmd{}};
  EXPECT_EQ(rec.commands(), want);
}

TEST(AudioPlayers, ReplayPlaysOnceFromTheStart) {
  Mixer m = create_mixer_with_decoder(100, fake_decode);
  MixerAudioPort mix(m);
  ASSERT_TRUE(mix.play_sound("sound/a.wav", fake_file(8, 3), PlayMode::Loop, 0));  // looping
  std::vector<float> buf(2);
  render_mixer(m, buf);
  mix.set_muted(true);
  EXPECT_EQ(mix.replay_sound(), true);
  std::lock_guard lock(m.state->mutex);
  EXPECT_EQ(m.state->state.sound.state, SlotState::Counted);
  EXPECT_EQ(m.state->state.sound.remaining, 1u);
  EXPECT_EQ(m.state->state.sound.position, 0.0);
  EXPECT_EQ(m.state->state.muted, 0);
}

TEST(AudioPlayers, ForgetLastSoundAndErrors) {
  Mixer m = create_mixer_with_decoder(100, fake_decode);
  MixerAudioPort mix(m);
  RecordingAudioPort rec;
  for (AudioPlayer* p : {static_cast<AudioPlayer*>(&mix), static_cast<AudioPlayer*>(&rec)}) {
    ASSERT_TRUE(p->play_sound("sound/a.wav", fake_file(8), PlayMode::Once, 0));
    p->forget_last_sound();
  }
  EXPECT_EQ(mix.replay_sound(), false);
  EXPECT_EQ(rec.replay_sound(), true);  // the recording player keeps its path

  // The mixer-backed player reports the decoder's error; the voices stay as they were.
  auto err = mix.play_sound("sound/b.wav", {}, PlayMode::Once, 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), AudioError::empty());
  auto stop = mix.play_sound("~", {}, PlayMode::Once, 0);
  EXPECT_TRUE(stop);

  RecordingAudioPortAccess::set_poll_count(rec, std::numeric_limits<std::uint64_t>::max() - 1);
  rec.poll();
  rec.poll();
  EXPECT_EQ(rec.poll_count(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(rec.current_sound(), (CurrentSound{"sound/a.wav", PlayMode::Once, 0}));
}

TEST(AudioPlayers, FactoriesMakeFreshPlayers) {
  Mixer m = create_mixer_with_decoder(100, fake_decode);
  const AudioPortFactory factory = make_mixer_audio_port(m);
  auto a = factory();
  auto b = factory();
  ASSERT_NE(dynamic_cast<MixerAudioPort*>(a.get()), nullptr);
  EXPECT_EQ(m.state.use_count(), 4);  // the mixer, the factory and two players
  a->set_sound_volume(5);
  EXPECT_EQ(b->sound_volume(), 5);  // same mixer
  ASSERT_TRUE(a->play_music("sound/m.ogg", fake_file(5)));
  EXPECT_EQ(b->current_music(), std::nullopt);  // own music path
  a.reset();
  b.reset();

  const AudioPortFactory recording = make_recording_audio_port();
  auto r1 = recording();
  ASSERT_NE(dynamic_cast<RecordingAudioPort*>(r1.get()), nullptr);
  r1->set_muted(true);
  EXPECT_FALSE(recording()->is_muted());
  EXPECT_EQ(dynamic_cast<RecordingAudioPort&>(*recording()).commands().size(), 0u);

  // The consuming call hands the factory's own clones to the player.
  AudioPortFactory once = factory;
  const long held = m.state.use_count();
  auto c = std::move(once)();
  EXPECT_EQ(c->sound_volume(), 5);
  EXPECT_EQ(m.state.use_count(), held);
  EXPECT_NE(dynamic_cast<RecordingAudioPort*>(make_recording_audio_port()().get()), nullptr);
}

}  // namespace
}  // namespace mirn::audio

namespace mirn::audio {
namespace {

std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(std::string(MIRN_FIXTURES) + "/audio/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The mixer-backed player end to end with the real decoder: a sound plays at once, music
// arrives from the decode thread, and the host pull hears both.
TEST(AudioPlayers, RealFilesThroughTheMixer) {
  Mixer m = create_mixer(48000);
  MixerAudioPort port(m);
  ASSERT_TRUE(port.play_sound("sound/se.flac", fixture("flac.flac"), PlayMode::Once, 0));
  ASSERT_TRUE(port.play_music("sound/bgm.ogg", fixture("oggenc.ogg")));
  EXPECT_TRUE(music_level_is(m, -2.0f));  // any looping music
  std::vector<float> buf(512);
  float peak = 0;
  for (int i = 0; i < 20; ++i) {
    render_mixer(m, buf);
    for (float v : buf) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.01f);
  auto bad = port.play_sound("sound/x.wav", {1, 2, 3, 4}, PlayMode::Once, 0);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message().empty());
}

}  // namespace
}  // namespace mirn::audio
