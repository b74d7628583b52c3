// Decoding ahead: what the look-ahead finds, that a decode made ahead is not made again, that the
// step meeting a running decode gets the same pixels, that failures are reported only by the
// command, the budget, and the worker's lifetime. Its own program, run under ThreadSanitizer too.
#include "mirn/session/image_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../story_test_util.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/session/scene_rebuild.hpp"

namespace mirn::session {
namespace {

using namespace testing;

constexpr std::uint32_t kRed = 0xFF0000FFu;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFFFF0000u;

// The seam: every decode of the step and of the worker, counted by the thread that made it.
std::atomic<std::thread::id> g_step_thread;
std::atomic<int> g_step_decodes{0};
std::atomic<int> g_worker_decodes{0};

gfx::GfxResult<gfx::Surface> counting_decode(std::optional<std::string_view> name,
                                             std::span<const std::uint8_t> bytes) {
  ++(std::this_thread::get_id() == g_step_thread.load() ? g_step_decodes : g_worker_decodes);
  return gfx::decode_image(name, bytes);
}

// A decode on the worker that holds until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void enter_and_wait() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};
Gate* g_gate = nullptr;

gfx::GfxResult<gfx::Surface> gated_decode(std::optional<std::string_view> name,
                                          std::span<const std::uint8_t> bytes) {
  if (std::this_thread::get_id() != g_step_thread.load()) g_gate->enter_and_wait();
  return counting_decode(name, bytes);
}

// A decode on the worker that holds until the test opens the gate, then passes a safe point with a
// bound far longer than the test, recording how it left it.
std::atomic<base::StepPause> g_pause{base::StepPause::None};

gfx::GfxResult<gfx::Surface> pausing_decode(std::optional<std::string_view> name,
                                            std::span<const std::uint8_t> bytes) {
  if (std::this_thread::get_id() != g_step_thread.load()) {
    g_gate->enter_and_wait();
    g_pause = base::pause_for_step(std::chrono::minutes(2));
  }
  return counting_decode(name, bytes);
}

class ImageAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    g_step_thread = std::this_thread::get_id();
    g_step_decodes = 0;
    g_worker_decodes = 0;
  }
};

std::unique_ptr<Session> start_counting(const NovelDir& novel) {
  auto s = novel.start();
  start_image_ahead(*s, &counting_decode);
  return s;
}

// The same novel with images decoded in the step only, as before the worker existed.
std::unique_ptr<Session> start_without_worker(const NovelDir& novel) {
  auto s = novel.start();
  stop_image_ahead(*s);
  return s;
}

void wait_idle(Session& s) {
  ASSERT_TRUE(s.image_ahead);
  s.image_ahead->wait_idle();
}

// Runs both sessions a step at a time: every frame and the log stay the same.
void expect_same_run(Session& with, Session& without, int n, bool silent) {
  for (int i = 0; i < n; ++i) {
    step_one(with, silent);
    step_one(without, silent);
    ASSERT_EQ(first_difference(with.scene.presented, without.scene.presented), "") << "step " << i;
    ASSERT_EQ(first_difference(with.scene.target, without.scene.target), "") << "step " << i;
    while (gfx::transition_step(with.scene)) {
      ASSERT_TRUE(gfx::transition_step(without.scene));
      ASSERT_EQ(first_difference(with.scene.presented, without.scene.presented), "");
    }
    while (gfx::transition_step(without.scene)) {
    }
  }
  EXPECT_EQ(all_log(with), all_log(without));
  EXPECT_EQ(missing(with), missing(without));
  EXPECT_EQ(with.scene.image_cache.size(), without.scene.image_cache.size());
}

struct LookCase {
  const char* name;
  const char* script;
  int steps;  // run before looking
  std::vector<std::string> want;
};

TEST_F(ImageAhead, LookAheadFindsWhatTheNextCommandsShow) {
  const LookCase cases[] = {
      {"bgload and setimg ahead",
       "text a\nsound x\nbgload bg\nsetimg s 1 2\ntext b\n",
       1,
       {"background/bg", "foreground/s"}},
      {"through text, delay, music, label and fi",
       "text a\ndelay 3\nmusic m\nlabel l\nfi\ncleartext\nbgload bg\n",
       1,
       {"background/bg"}},
      {"a scene change not composed yet comes first",
       "text a\nbgload one\nbgload two\ntext b\n",
       2,
       {"background/one", "background/two"}},
      {"stops at a choice", "text a\nchoice x|y\nbgload bg\n", 1, {}},
      {"stops at an if", "text a\nif v == 1\nbgload bg\nfi\n", 1, {}},
      {"stops at a goto", "text a\ngoto l\nbgload bg\nlabel l\n", 1, {}},
      {"stops at a jump", "text a\njump other.scr\nbgload bg\n", 1, {}},
      {"stops at endscript", "text a\nendscript\nbgload bg\n", 1, {}},
      {"names with today's variables",
       "setvar n = 7\ntext a\nbgload bg$n\nsetimg s$n 0 0\n",
       2,
       {"background/bg7", "foreground/s7"}},
      {"no guess past a variable change",
       "setvar n = 7\ntext a\nsetvar n = 8\nbgload bg$n\n"
       "bgload plain\n",
       2,
       {"background/plain"}},
      {"colours, stops and repeats are left out",
       "text a\nbgload #ff0000\nsetimg ~ 0 0\nsetimg s 0 0\nsetimg s 5 5\n",
       1,
       {"foreground/s"}},
      {"at most four",
       "text a\nbgload a\nbgload b\nbgload c\nbgload d\nbgload e\n",
       1,
       {"background/a", "background/b", "background/c", "background/d"}},
      {"sixteen commands at most",
       "text a\ntext 1\ntext 2\ntext 3\ntext 4\ntext 5\ntext 6\ntext 7\ntext 8\ntext 9\n"
       "text 10\ntext 11\ntext 12\ntext 13\ntext 14\ntext 15\nbgload in\nbgload out\n",
       1,
       {"background/in"}},
  };
  for (const LookCase& c : cases) {
    NovelDir novel;
    novel.write("script/main.scr", c.script);
    auto s = start_without_worker(novel);
    steps(*s, c.steps, true);
    EXPECT_EQ(upcoming_images(*s), c.want) << c.name;
  }
}

TEST_F(ImageAhead, CachedSpritesAreNotWanted) {
  NovelDir novel;
  novel.write_png("foreground/s.png", 4, 4, kGreen);
  novel.write("script/main.scr", "setimg s 0 0\ntext a\nsetimg ~ 0 0\nsetimg s 9 9\ntext b\n");
  auto s = start_without_worker(novel);
  steps(*s, 2, true);
  ASSERT_TRUE(s->scene.image_cache.contains("foreground/s"));
  EXPECT_EQ(upcoming_images(*s), std::vector<std::string>{});
}

// The background two commands ahead of the line on screen, and a sprite with it: once the
// worker is done, the step that shows them decodes nothing, and every frame is the same.
TEST_F(ImageAhead, DecodedAheadIsNotDecodedAgain) {
  NovelDir novel;
  novel.write_png("background/bg.png", 300, 200, kRed);
  novel.write_png("foreground/s.png", 20, 20, kGreen);
  novel.write("script/main.scr", "text a\nsound x\nbgload bg\nsetimg s 10 10\ntext b\n");
  for (const bool silent : {true, false}) {
    SetUp();
    auto with = start_counting(novel);
    auto without = start_without_worker(novel);
    expect_same_run(*with, *without, 1, silent);
    wait_idle(*with);
    EXPECT_EQ(g_worker_decodes, 2);
    EXPECT_EQ(with->scene.image_cache.ahead()->size(), 2u);
    const int before = g_step_decodes;
    expect_same_run(*with, *without, 4, silent);
    EXPECT_EQ(g_step_decodes, before) << silent;
    EXPECT_EQ(g_worker_decodes, 2);
    EXPECT_EQ(pixel(with->scene.target, 12, 12), kGreen);
    EXPECT_EQ(with->scene.image_cache.ahead()->size(), 0u);
  }
}

// A worker held in its decode gets no CPU, which a wait takes for a stall: these tests that wait
// for such a worker watch it far longer than they run.
constexpr std::chrono::minutes kPatientWatch{2};

// The step reaches the command while the worker still decodes its image: it waits for that
// decode and takes its pixels.
TEST_F(ImageAhead, StepMeetingARunningDecodeWaitsForIt) {
  NovelDir novel;
  novel.write_png("background/bg.png", 512, 384, kBlue);
  novel.write("script/main.scr", "text a\nbgload bg\ntext b\n");
  for (int round = 0; round < 10; ++round) {
    SetUp();
    Gate gate;
    g_gate = &gate;
    auto with = novel.start();
    start_image_ahead(*with, &gated_decode, kPatientWatch);
    auto without = start_without_worker(novel);
    expect_same_run(*with, *without, 1, false);
    gate.wait_entered();
    std::thread opener([&] { gate.release(); });
    expect_same_run(*with, *without, 2, false);
    opener.join();
    EXPECT_EQ(g_step_decodes, 0);
    EXPECT_EQ(g_worker_decodes, 1);
    EXPECT_EQ(pixel(with->scene.target, 0, 0), kBlue);
  }
  g_gate = nullptr;
}

// The worker's decode stops at a safe point while the step runs; the step that comes to wait for
// it opens the gate for that wait instead of hanging until the bound.
TEST_F(ImageAhead, StepWaitingForAStoppedDecodeLetsItGoOn) {
  NovelDir novel;
  novel.write_png("background/bg.png", 64, 48, kBlue);
  novel.write("script/main.scr", "text a\nbgload bg\ntext b\n");
  Gate gate;
  g_gate = &gate;
  auto with = novel.start();
  start_image_ahead(*with, &pausing_decode, kPatientWatch);
  auto without = start_without_worker(novel);
  expect_same_run(*with, *without, 1, false);
  gate.wait_entered();
  {
    const base::StepRunning step;  // as the plug-in's tick holds it
    gate.release();
    while (base::background_threads_paused() != 1) std::this_thread::yield();
    expect_same_run(*with, *without, 2, false);
  }
  EXPECT_EQ(g_pause, base::StepPause::Resumed);
  EXPECT_EQ(g_step_decodes, 0);
  EXPECT_EQ(g_worker_decodes, 1);
  EXPECT_EQ(pixel(with->scene.target, 0, 0), kBlue);
  g_gate = nullptr;
}

// The worker's decode does not get the core (here it is held): the step waits only for the watch,
// decodes the image itself, to the same frames, and the worker's late pixels are not kept. With
// the step gate closed too, as in the plug-in's tick.
TEST_F(ImageAhead, StepDoesNotWaitForAStalledDecode) {
  NovelDir novel;
  novel.write_png("background/bg.png", 64, 48, kBlue);
  novel.write("script/main.scr", "text a\nbgload bg\ntext b\n");
  for (const bool in_step : {false, true}) {
    SetUp();
    Gate gate;
    g_gate = &gate;
    auto with = novel.start();
    start_image_ahead(*with, &gated_decode);
    auto without = start_without_worker(novel);
    expect_same_run(*with, *without, 1, false);
    gate.wait_entered();
    {
      std::optional<base::StepRunning> step;
      if (in_step) step.emplace();
      expect_same_run(*with, *without, 2, false);
    }
    EXPECT_EQ(g_step_decodes, 1) << in_step;
    EXPECT_EQ(pixel(with->scene.target, 0, 0), kBlue);
    gate.release();
    wait_idle(*with);
    EXPECT_EQ(g_worker_decodes, 1);
    EXPECT_FALSE(with->scene.image_cache.ahead()->holds("background/bg.png")) << in_step;
    g_gate = nullptr;
  }
}

// A decode on the worker that waits until its thread is asked to stop, then decodes for real and
// records how that ended.
std::atomic<bool> g_waiting_for_stop{false};
std::atomic<bool> g_stopped_decode_failed{false};

gfx::GfxResult<gfx::Surface> decode_after_stop(std::optional<std::string_view> name,
                                               std::span<const std::uint8_t> bytes) {
  if (std::this_thread::get_id() == g_step_thread.load()) return gfx::decode_image(name, bytes);
  g_waiting_for_stop = true;
  while (!base::background_stop_asked()) std::this_thread::yield();
  auto decoded = gfx::decode_image(name, bytes);
  g_stopped_decode_failed = !decoded;
  return decoded;
}

// Destroying the worker stops a decode it is running at the decode's next row instead of waiting
// for all of it.
TEST_F(ImageAhead, StoppingTheWorkerStopsItsRunningDecode) {
  NovelDir novel;
  novel.write_png("background/bg.png", 64, 48, kBlue);
  novel.write("script/main.scr", "text a\nbgload bg\ntext b\n");
  g_waiting_for_stop = false;
  g_stopped_decode_failed = false;
  auto s = novel.start();
  start_image_ahead(*s, &decode_after_stop);
  while (!g_waiting_for_stop) std::this_thread::yield();
  stop_image_ahead(*s);
  EXPECT_TRUE(g_stopped_decode_failed);
  for (int i = 0; i < 3; ++i) step_one(*s, false);
  EXPECT_EQ(pixel(s->scene.target, 0, 0), kBlue);  // the step decodes it itself
}

// A file changed or removed after its decode ahead: the step goes by what it reads now.
TEST_F(ImageAhead, TheFileReadByTheStepDecides) {
  NovelDir novel;
  novel.write("script/main.scr", "text a\nbgload bg\ntext b\n");
  for (const bool remove : {false, true}) {
    novel.write_png("background/bg.png", 64, 48, kRed);
    auto with = start_counting(novel);
    auto without = start_without_worker(novel);
    expect_same_run(*with, *without, 1, true);
    wait_idle(*with);
    ASSERT_EQ(with->scene.image_cache.ahead()->size(), 1u);
    if (remove) {
      fs::remove(novel.root() / "background/bg.png");
    } else {
      novel.write_png("background/bg.png", 64, 48, kGreen);
    }
    expect_same_run(*with, *without, 2, true);
    EXPECT_EQ(pixel(with->scene.target, 0, 0), remove ? 0xFF000000u : kGreen) << remove;
    EXPECT_EQ(with->scene.image_cache.ahead()->size(), 0u);
  }
}

struct FailureCase {
  const char* name;
  const char* file;  // written at background/bad.png, or nothing
  bool folder;       // background/bad.png is a folder
  std::vector<std::string> log;
};

// Nothing is said before the command runs; then exactly what a decode in the step says.
TEST_F(ImageAhead, FailuresAheadAreReportedByTheCommand) {
  const FailureCase cases[] = {
      {"missing", nullptr, false, {"missing graphics: Image not found: background/bad.png"}},
      {"undecodable",
       "not an image at all",
       false,
       {"error graphics: Failed to decode image 'background/bad.png': ",
        "missing graphics: Image not found: background/bad.png"}},
      {"a folder", nullptr, true, {"missing graphics: Image not found: background/bad.png"}},
  };
  for (const FailureCase& c : cases) {
    NovelDir novel;
    if (c.file) novel.write("background/bad.png", c.file);
    if (c.folder) fs::create_directories(novel.root() / "background/bad.png");
    novel.write("script/main.scr", "text a\nbgload bad.png\ntext b\n");
    auto with = start_counting(novel);
    auto without = start_without_worker(novel);
    expect_same_run(*with, *without, 1, true);
    wait_idle(*with);
    const Watch watch(*with);
    EXPECT_TRUE(watch.log().empty()) << c.name;
    EXPECT_TRUE(missing(*with).empty()) << c.name;
    step_one(*with, true);  // the bgload: nothing composed yet
    EXPECT_TRUE(watch.log().empty()) << c.name;
    step_one(*without, true);
    expect_same_run(*with, *without, 1, true);
    const std::vector<std::string> said = watch.log();
    ASSERT_EQ(said.size(), c.log.size()) << c.name;
    for (std::size_t i = 0; i < said.size(); ++i) {
      EXPECT_TRUE(said[i].starts_with(c.log[i])) << c.name << ": " << said[i];
    }
    EXPECT_EQ(missing(*with), std::vector<std::string>{"background/bad.png"}) << c.name;
  }
}

// An image decoded ahead is kept only beside the cache within its budget, goes first when the
// cache grows, and never pushes a cached image out.
TEST_F(ImageAhead, BudgetIsRespected) {
  NovelDir novel;
  novel.write_png("foreground/big.png", 3000, 3000, kRed);  // 36 MiB, above the whole budget
  novel.write_png("background/bg.png", 1024, 1024, kBlue);
  novel.write("script/main.scr", "setimg big 0 0\ntext a\nbgload bg\ntext b\n");
  auto s = start_counting(novel);
  wait_idle(*s);
  // The sprite is refused, being above the budget alone; the background is kept.
  EXPECT_EQ(g_worker_decodes, 2);
  EXPECT_TRUE(s->scene.image_cache.ahead()->holds("background/bg"));
  steps(*s, 2, true);
  wait_idle(*s);
  // The shown sprite fills the cache: the background decoded ahead goes, and none is made again.
  EXPECT_EQ(g_worker_decodes, 2);
  EXPECT_EQ(g_step_decodes, 1);
  EXPECT_EQ(s->scene.image_cache.ahead()->size(), 0u);
  EXPECT_TRUE(s->scene.image_cache.contains("foreground/big"));
  steps(*s, 2, true);
  EXPECT_EQ(g_step_decodes, 2);
  EXPECT_EQ(pixel(s->scene.target, 0, 0), kBlue);

  // Room for the 2000x2000 sprite and one 1600x1600 image, not for two.
  SetUp();
  NovelDir roomy;
  roomy.write_png("foreground/mid.png", 2000, 2000, kRed);  // 16 MB of the 32 MiB
  roomy.write_png("background/one.png", 1600, 1600, kBlue);
  roomy.write_png("background/two.png", 1600, 1600, kGreen);
  roomy.write("script/main.scr", "setimg mid 0 0\ntext a\nbgload one\ntext b\nbgload two\n");
  auto r = start_counting(roomy);
  wait_idle(*r);
  steps(*r, 2, true);
  wait_idle(*r);
  const gfx::ImageCache& cache = r->scene.image_cache;
  EXPECT_EQ(g_worker_decodes, 3);
  EXPECT_EQ(g_step_decodes, 0);  // the sprite came from the worker
  EXPECT_TRUE(cache.contains("foreground/mid"));
  EXPECT_EQ(cache.ahead()->size(), 1u);
  EXPECT_TRUE(cache.ahead()->holds("background/one"));
  EXPECT_LE(cache.current_bytes() + cache.ahead()->bytes(), cache.byte_budget());
}

// Destroying a worker, idle, busy or with work queued, joins its thread.
TEST_F(ImageAhead, CreateAndDestroyCycles) {
  NovelDir novel;
  novel.write_png("background/a.png", 32, 32, kRed);
  novel.write_png("background/b.png", 32, 32, kGreen);
  const vfs::Vfs vfs = novel.make_vfs();
  auto images = std::make_shared<gfx::AheadImages>(9, 0x2000000);
  for (int i = 0; i < 500; ++i) {
    auto worker = ImageAheadWorker::start(vfs, images, &counting_decode);
    ASSERT_TRUE(worker);
    if (i % 3 == 1) worker->want({"background/a", "background/b"});
    if (i % 3 == 2) {
      worker->want({"background/a", "background/b"});
      worker->wait_idle();
      EXPECT_EQ(images->size(), 2u);
    }
    images->clear();
  }
  // A session left while its worker decodes.
  for (int i = 0; i < 20; ++i) {
    novel.write("script/main.scr", "text a\nbgload a\nbgload b\ntext b\n");
    auto s = start_counting(novel);
    step_one(*s, true);
  }
}

}  // namespace
}  // namespace mirn::session
