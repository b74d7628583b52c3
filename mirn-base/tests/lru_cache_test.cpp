#include "mirn/base/lru_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::base {
namespace {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Cache = LruCache<std::string, int, StringHash, std::equal_to<>>;

std::vector<std::string> keys(const Cache& c) {
  std::vector<std::string> out;
  for (const auto& e : c) out.push_back(e.key);
  return out;
}

TEST(LruCache, CountLimitTakesTheLeastRecentlyUsed) {
  Cache c(3, 0);
  c.put("a", 1, 10);
  c.put("b", 2, 10);
  c.put("c", 3, 10);
  ASSERT_NE(c.get("a"), nullptr);  // now the newest
  c.put("d", 4, 10);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"c", "a", "d"}));
  EXPECT_EQ(c.current_bytes(), 30u);
  // A miss and a touch of an unknown key change nothing; find does not reorder.
  EXPECT_EQ(c.get(std::string_view("zz")), nullptr);
  EXPECT_FALSE(c.touch("zz"));
  EXPECT_EQ(*c.find("c"), 3);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"c", "a", "d"}));
  EXPECT_TRUE(c.touch(std::string_view("c")));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"a", "d", "c"}));
}

TEST(LruCache, ByteBudgetNeverEvictsTheNewEntry) {
  Cache c(9, 100);
  c.put("a", 1, 40);
  c.put("b", 2, 40);
  c.put("c", 3, 40);  // 120 > 100: the oldest goes
  EXPECT_EQ(keys(c), (std::vector<std::string>{"b", "c"}));
  c.put("huge", 4, 500);  // larger than the whole budget: stays alone
  EXPECT_EQ(keys(c), (std::vector<std::string>{"huge"}));
  EXPECT_EQ(c.current_bytes(), 500u);

  Cache unlimited(9, 0);  // budget 0: no byte limit
  unlimited.put("a", 1, 1u << 30);
  unlimited.put("b", 2, 1u << 30);
  EXPECT_EQ(unlimited.size(), 2u);
}

TEST(LruCache, ReplacingAKeyAdjustsBytesAndRecencyOnly) {
  Cache c(2, 100);
  c.put("a", 1, 30);
  c.put("b", 2, 30);
  c.put("a", 5, 60);  // in place: no count eviction, now the newest
  EXPECT_EQ(keys(c), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(c.current_bytes(), 90u);
  EXPECT_EQ(*c.find("a"), 5);
  c.put("a", 6, 90);  // over budget: the others go, never the replaced key
  EXPECT_EQ(keys(c), (std::vector<std::string>{"a"}));
  EXPECT_EQ(c.current_bytes(), 90u);
}

TEST(LruCache, PreferenceChoosesAmongTheOldest) {
  // Values nobody else holds go first, as a shared-object registry wants.
  using Shared = LruCache<int, std::shared_ptr<int>>;
  const auto unshared = [](const std::shared_ptr<int>& p) { return p.use_count() == 1; };
  Shared c(3, 0);
  auto held0 = std::make_shared<int>(0);
  c.put(0, held0, 1, unshared);
  c.put(1, std::make_shared<int>(1), 1, unshared);
  auto held2 = std::make_shared<int>(2);
  c.put(2, held2, 1, unshared);
  c.put(3, std::make_shared<int>(3), 1, unshared);  // 1 is the oldest unshared entry
  std::vector<int> left;
  for (const auto& e : c) left.push_back(e.key);
  EXPECT_EQ(left, (std::vector<int>{0, 2, 3}));
  held2.reset();
  c.put(4, std::make_shared<int>(4), 1, unshared);  // 2 is unshared now; 0 is still held
  left.clear();
  for (const auto& e : c) left.push_back(e.key);
  EXPECT_EQ(left, (std::vector<int>{0, 3, 4}));
  // Without an unshared candidate left, the least recently used goes.
  const int keep = 4;
  EXPECT_TRUE(c.evict_oldest(&keep, [](const std::shared_ptr<int>&) { return false; }));
  EXPECT_EQ(c.begin()->key, 3);
}

TEST(LruCache, EvictOldestSkipsTheProtectedKey) {
  Cache c(9, 0);
  EXPECT_FALSE(c.evict_oldest());
  c.put("only", 1, 7);
  const std::string_view only = "only";
  EXPECT_FALSE(c.evict_oldest(&only));
  EXPECT_EQ(c.size(), 1u);
  c.put("next", 2, 3);
  EXPECT_TRUE(c.evict_oldest(&only));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"only"}));
  EXPECT_EQ(c.current_bytes(), 7u);
  EXPECT_TRUE(c.erase("only"));
  EXPECT_FALSE(c.erase("only"));
  EXPECT_EQ(c.current_bytes(), 0u);
}

TEST(LruCache, ZeroEntriesKeepsNothingAndClearKeepsLimits) {
  Cache none(0, 100);
  EXPECT_EQ(none.put("a", 1, 1), nullptr);
  EXPECT_TRUE(none.empty());

  Cache c(4, 100);
  c.put("a", 1, 10);
  c.put("b", 2, 10);
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.current_bytes(), 0u);
  EXPECT_EQ(c.max_entries(), 4u);
  EXPECT_EQ(c.byte_budget(), 100u);
  EXPECT_NE(c.put("c", 3, 10), nullptr);  // usable after clearing
}

TEST(LruCache, BytesSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  Cache c(9, 0);
  c.put("a", 1, kMax - 1);
  c.put("b", 2, 10);
  EXPECT_EQ(c.current_bytes(), kMax);
  c.erase("a");
  EXPECT_EQ(c.current_bytes(), 1u);  // kMax - (kMax - 1): the true sum was lost to saturation
  c.erase("b");
  EXPECT_EQ(c.current_bytes(), 0u);  // never below 0
}

TEST(LruCache, CopiesAreIndependent) {
  Cache a(3, 0);
  a.put("x", 1, 1);
  a.put("y", 2, 1);
  Cache b = a;
  b.put("z", 3, 1);
  b.get("x");
  *b.find("y") = 20;
  EXPECT_EQ(keys(a), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(*a.find("y"), 2);
  EXPECT_EQ(keys(b), (std::vector<std::string>{"y", "z", "x"}));
  Cache moved = std::move(b);
  moved.put("w", 4, 1);  // the moved index still finds its nodes
  EXPECT_EQ(keys(moved), (std::vector<std::string>{"z", "x", "w"}));
}

}  // namespace
}  // namespace mirn::base
