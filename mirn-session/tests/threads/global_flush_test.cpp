// global.sav written by gsetvar with a flush queue: in place and its errors reported in the same
// step, its flush to storage left to the queue's worker, and whole whenever the process dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../story_test_util.hpp"
#include "mirn/script/global_sav.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/global_vars.hpp"
#include "mirn/vfs/flush_queue.hpp"

namespace mirn::session {
namespace {

using namespace testing;

// Counts the flushes a queue makes and those made on the thread that built it.
struct FlushCount {
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> all{0};
  std::atomic<int> on_caller{0};

  std::shared_ptr<vfs::FlushQueue> queue() {
    return std::make_shared<vfs::FlushQueue>([this](int) {
      if (std::this_thread::get_id() == caller) ++on_caller;
      ++all;
      return 0;
    });
  }
};

TEST(GlobalFlush, GsetvarWritesInTheStepAndFlushesOnTheWorker) {
  NovelDir novel;
  novel.write("script/main.scr", "gsetvar g = 1\ngsetvar g + 1\ngsetvar h = 5\n");
  FlushCount count;
  auto s = novel.start();
  s->vfs.flushes = count.queue();
  for (const auto& [g, h] : {std::pair{"1", ""}, {"2", ""}, {"2", "5"}}) {
    step_one(*s, false);
    // The step leaves the new file in place, without a flush of its own.
    auto saved = script::read_global_sav(read_file(novel.saves() / "global.sav"));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->at("g").text, g);
    EXPECT_EQ(saved->contains("h") ? saved->at("h").text : "", h);
  }
  EXPECT_EQ(s->save_generation.load(), 3u);
  EXPECT_FALSE(s->vfs.flushes->wait());
  EXPECT_GE(count.all.load(), 2);  // the file and its folder at least once
  EXPECT_EQ(count.on_caller.load(), 0);
}

// With or without a queue, a failed write is reported by the step that made it.
TEST(GlobalFlush, FailedWriteIsReportedInItsStep) {
  for (const bool queued : {false, true}) {
    NovelDir novel;
    novel.write("script/main.scr", "gsetvar g = 1\n");
    novel.write("../saves", "a file where the save folder should be");
    FlushCount count;
    auto s = novel.start();
    if (queued) s->vfs.flushes = count.queue();
    Watch w(*s);
    step_one(*s, false);
    const auto log = w.log();
    ASSERT_EQ(log.size(), 2u) << queued;
    EXPECT_TRUE(log[1].starts_with("error core: Failed to persist global.sav: VFS error: "))
        << log[1];
    EXPECT_EQ(s->save_generation.load(), 0u);
    if (queued) {
      EXPECT_FALSE(s->vfs.flushes->wait());
      EXPECT_EQ(count.all.load(), 0);
    }
  }
}

// A process killed while its steps write global.sav over and over leaves one whole version.
TEST(GlobalFlush, KilledDuringGsetvarLeavesAWholeFile) {
  constexpr std::size_t kSize = 1u << 18;
  NovelDir novel;
  novel.write("script/main.scr", "label top\ngsetvar big = \"" + std::string(kSize, 'a') +
                                     "\"\ngsetvar big = \"" + std::string(kSize, 'b') +
                                     "\"\ngoto top\n");
  const fs::path file = novel.saves() / "global.sav";
  script::VariableBank old;
  old["big"] = script::value_from_typed_text(script::VarKind::Str, std::string(kSize, 'o'));
  write_file(file, script::write_global_sav(old));
  for (int round = 0; round < 6; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      auto s = novel.start();
      s->vfs.flushes = std::make_shared<vfs::FlushQueue>();
      // The label and the first write: the old file is gone before the kill can come.
      step_one(*s, true);
      step_one(*s, true);
      const char go = 1;
      (void)!::write(ready[1], &go, 1);
      for (;;) step_one(*s, true);
    }
    ::close(ready[1]);
    char go = 0;
    (void)!::read(ready[0], &go, 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + round * 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    auto saved = script::read_global_sav(read_file(file));
    ASSERT_TRUE(saved) << "torn global.sav in round " << round;
    const std::string& big = saved->at("big").text;
    ASSERT_EQ(big.size(), kSize) << "round " << round;
    const char first = big.front();
    EXPECT_TRUE(first == 'a' || first == 'b') << "round " << round;
    EXPECT_EQ(big.find_first_not_of(first), std::string::npos) << "round " << round;
  }
}

}  // namespace
}  // namespace mirn::session
