/*
 * Exercises the bounded ring that holds recent log records and the filter a host applies to them.
 * Records enter through log_record or log_record_str, which cut long messages before storing them,
 * and are read by index with the oldest at 0. When the ring is full, a new record takes the place
 * of the oldest. The configured level does not affect what is stored: it is kept beside the
 * records and compared only when passes_host_filter is asked.
 */
#include "mirn/session/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirn::session {
namespace {

TEST(LogRing, KeepsTheLastLimitRecordsAndCountsEveryPush) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    int pushes;
    std::size_t held;
    std::uint64_t pushed;
    int first;  // number in the oldest held message
  };
  // The oldest record's number is pushes minus limit once the ring has overflowed: 2500 - 1024 =
  // 1476, and 3 - 1 = 2. With a limit of zero the pushes are not counted either, so pushed stays
  // 0.
  const Case cases[] = {
      {"empty", 1024, 0, 0, 0, 0},
      {"one", 1024, 1, 1, 1, 0},
      {"exactly full", 1024, 1024, 1024, 1024, 0},
      {"one over", 1024, 1025, 1024, 1025, 1},
      {"wrapped twice", 1024, 2500, 1024, 2500, 1476},
      {"limit one", 1, 3, 1, 3, 2},
      {"limit zero keeps nothing", 0, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecentLogRing ring(c.limit);
    for (int i = 0; i < c.pushes; ++i) {
      log_record(ring, DebugLevel::Error, kTargetCore, "m" + std::to_string(i));
    }
    EXPECT_EQ(ring.size(), c.held);
    EXPECT_EQ(ring.pushed(), c.pushed);
    for (std::size_t i = 0; i < ring.size(); ++i) {
      // Numbered messages check the order as well as the content: index i must hold the i-th
      // record after the oldest, also where the storage wraps.
      ASSERT_EQ(ring[i].message, "m" + std::to_string(c.first + static_cast<int>(i)));
    }
  }
}

// Both ways of logging must give the same kind of record, and an empty message is still a record
// of its own.
TEST(LogRing, RecordsKeepLevelTargetAndMessageInOrder) {
  RecentLogRing ring;
  log_record_str(ring, DebugLevel::Verbose, kTargetScript, "Set script: script/main.scr");
  log_record(ring, DebugLevel::Missing, kTargetSound, std::string("Sound not found: sound/a"));
  log_record_str(ring, DebugLevel::Message, kTargetGraphics, "");
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring[0], (LogRecord{"script", "Set script: script/main.scr", DebugLevel::Verbose}));
  EXPECT_EQ(ring[1], (LogRecord{"sound", "Sound not found: sound/a", DebugLevel::Missing}));
  EXPECT_EQ(ring[2], (LogRecord{"graphics", "", DebugLevel::Message}));
}

TEST(LogRing, AFullRingReusesItsSlots) {
  RecentLogRing ring;
  for (int i = 0; i < 1024; ++i) log_record_str(ring, DebugLevel::Warning, kTargetCore, "x");
  // The ring is exactly full and has not wrapped yet, so its first and last records mark the two
  // ends of the storage.
  const LogRecord* first = &ring[0];
  const LogRecord* last = &ring[1023];
  std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(std::min(first, last));
  std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(std::max(first, last));
  // 3000 more pushes go round twice and stop 952 slots into a third round, so index 0 now lies in
  // the middle of the storage. A ring that allocated anew would leave the noted address range.
  for (int i = 0; i < 3000; ++i) log_record_str(ring, DebugLevel::Warning, kTargetCore, "y");
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto at = reinterpret_cast<std::uintptr_t>(&ring[i]);
    ASSERT_TRUE(at >= lo && at <= hi) << "record " << i << " moved out of the first storage";
    ASSERT_EQ(ring[i].message, "y");
  }
}

TEST(LogRing, ALongMessageIsCutAtACharacterBoundary) {
  // 4094 ASCII bytes then "é" (2 bytes) ends exactly at the bound; "€" (3 bytes) would
  // straddle it and is left out whole.
  const std::string at_bound = std::string(4094, 'a') + "\xC3\xA9";
  // 4094 + 3 = 4097 bytes, one past the bound of 4096. Cutting at 4096 would leave two bytes of a
  // three-byte character.
  const std::string straddling = std::string(4094, 'a') + "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string message;
    std::string kept;
  };
  const Case cases[] = {
      {"short", "short", "short"},
      {"exactly the bound", at_bound, at_bound},
      {"one byte over", at_bound + "b", at_bound},
      {"a character across the bound", straddling + "tail", std::string(4094, 'a')},
      {"a megabyte", std::string(1 << 20, 'x'), std::string(4096, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecentLogRing ring;
    log_record(ring, DebugLevel::Verbose, kTargetScript, c.message);
    // The same text goes in by both routes, so the loop below checks the cut for each of them.
    log_record_str(ring, DebugLevel::Warning, kTargetCore, c.message);
    for (std::size_t i = 0; i < ring.size(); ++i) {
      EXPECT_EQ(ring[i].message, c.kept);
      // The record does not keep the long text's storage either.
      EXPECT_LT(ring[i].message.capacity(), 2 * kMaxLogMessageBytes);
    }
  }
}

// Levels are not ranked: a Message passes at every level tried here, and only Verbose records
// depend on the configuration.
TEST(LogRing, HostFilterPassesEveryLevelButVerboseUnlessConfiguredVerbose) {
  struct Case {
    DebugLevel level;
    DebugLevel configured;
    bool passes;
  };
  const Case cases[] = {
      {DebugLevel::Message, DebugLevel::Message, true},
      {DebugLevel::Error, DebugLevel::Message, true},
      {DebugLevel::Warning, DebugLevel::Message, true},
      {DebugLevel::Missing, DebugLevel::Message, true},
      {DebugLevel::Verbose, DebugLevel::Message, false},
      {DebugLevel::Verbose, DebugLevel::Error, false},
      {DebugLevel::Verbose, DebugLevel::Warning, false},
      {DebugLevel::Verbose, DebugLevel::Missing, false},
      {DebugLevel::Verbose, DebugLevel::Verbose, true},
      {DebugLevel::Message, DebugLevel::Verbose, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes_host_filter(c.level, c.configured), c.passes)
        << debug_level_word(c.level) << " at " << debug_level_word(c.configured);
  }
}

// The filter is applied on reading, so raising the level later makes a record visible that was
// stored earlier. The padded, capitalised " Verbose " also shows that parsing ignores case and
// surrounding spaces.
TEST(LogRing, AVerboseRecordStaysInTheRingWhateverTheConfiguredLevel) {
  RecentLogRing ring(kLogRingLimit, parse_debug_level("warning"));
  log_record_str(ring, DebugLevel::Verbose, kTargetCore, "global.sav doesn't exist");
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_FALSE(passes_host_filter(ring[0].level, ring.max_level()));
  ring.set_max_level(parse_debug_level(" Verbose "));
  EXPECT_TRUE(passes_host_filter(ring[0].level, ring.max_level()));
}

}  // namespace
}  // namespace mirn::session
