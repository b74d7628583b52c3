/*
 * Exercises the image cache and the store of images prepared ahead that hangs off it. Inserts,
 * lookups, replacements and clearing are followed by checks of the key order, the byte total and
 * the handles given out. A surface weighs four bytes per pixel, so the tests choose sizes that
 * land just under, on or over a budget. The later tests cover the ahead store, which shares the
 * cache's byte budget and entry limit and has to give way when the cache grows.
 */
#include "mirn/gfx/pixels/image_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/memory_internal.hpp"
#include "../src/pixels/image_cache_internal.hpp"
#include "mirn/gfx/memory.hpp"

namespace mirn::gfx {
namespace {

// Lists the keys from least to most recently used, so front() is the next candidate for eviction.
std::vector<std::string> keys(const ImageCache& c) { return detail::ImageCacheAccess::keys(c); }

// Sets the budget explicitly, so the results don't depend on the memory of the machine running the
// test.
ImageCache cache_of(std::uint64_t max, std::uint64_t budget) {
  ImageCache c = image_cache_new(max);
  detail::ImageCacheAccess::set_byte_budget(c, budget);
  return c;
}

// The budget is chosen when the cache is created: 12 MiB with the low-memory flag set, 32 MiB
// without it.
TEST(ImageCache, BudgetFollowsLowMemoryFlag) {
  detail::set_low_memory_override(true);
  EXPECT_EQ(image_cache_new(9).byte_budget(), 0xC00000u);
  detail::set_low_memory_override(false);
  EXPECT_EQ(image_cache_new(9).byte_budget(), 0x2000000u);
  // The override isn't tied to a cache, so it has to be removed or it would carry over into later
  // tests. The real machine state decides from here on, which is why the budget is no longer
  // compared.
  detail::set_low_memory_override(std::nullopt);
  const ImageCache c = image_cache_new(9);
  EXPECT_EQ(c.max_entries(), 9u);
  EXPECT_EQ(c.size(), 0u);
  EXPECT_EQ(c.current_bytes(), 0u);
}

TEST(ImageCache, EvictionByCountTakesLeastRecentlyUsed) {
  ImageCache c = cache_of(9, 0x2000000);
  for (int i = 0; i < 9; ++i)
    image_cache_insert(c, "foreground/" + std::to_string(i), surface_new_filled(2, 2, 0));
  ASSERT_TRUE(image_cache_get(c, "foreground/0"));  // drawn again: now the newest
  image_cache_insert(c, "foreground/9", surface_new_filled(2, 2, 0));
  EXPECT_EQ(c.size(), 9u);
  // The hit on entry 0 made entry 1 the oldest, so the tenth insert pushed that one out.
  EXPECT_FALSE(image_cache_get(c, "foreground/1"));
  // This lookup also counts as a use and moves entry 0 behind entry 9, which the order checks
  // below rely on.
  EXPECT_TRUE(image_cache_get(c, "foreground/0"));
  EXPECT_EQ(c.current_bytes(), 9u * 16);
  EXPECT_EQ(keys(c).back(), "foreground/0");
  EXPECT_EQ(keys(c).front(), "foreground/2");
  // A miss changes nothing; touching an unknown key changes nothing.
  const auto before = keys(c);
  EXPECT_EQ(image_cache_get(c, "foreground/none"), nullptr);
  image_cache_touch(c, "foreground/none");
  EXPECT_EQ(keys(c), before);
}

TEST(ImageCache, ReplacementAdjustsBytesAndRecency) {
  ImageCache c = cache_of(9, 0x2000000);
  auto old = image_cache_insert(c, "a", surface_new_filled(4, 4, 1));
  image_cache_insert(c, "b", surface_new_filled(1, 1, 2));
  auto fresh = image_cache_insert(c, "a", surface_new_filled(2, 1, 3));
  // The 64 bytes of the first "a" are taken off before the new 8 are added; "b" accounts for the
  // other 4. Replacing also makes "a" the newest key.
  EXPECT_EQ(c.current_bytes(), 8u + 4u);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(image_cache_get(c, "a"), fresh);
  EXPECT_EQ(old->pixels[0], 1u);  // the caller's old handle stays valid
  EXPECT_EQ(c.size(), 2u);
}

TEST(ImageCache, EvictionByBytes) {
  const std::uint32_t mib8 = 2 * 1024 * 1024;  // pixels of an 8 MiB image
  ImageCache c = cache_of(9, 0xC00000);
  image_cache_insert(c, "one", surface_new_filled(mib8, 1, 0));
  // Two images of 8 MiB make 16 MiB against a budget of 12 MiB, so the older one goes.
  image_cache_insert(c, "two", surface_new_filled(mib8, 1, 0));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"two"}));
  EXPECT_EQ(c.current_bytes(), 8u << 20);

  ImageCache d = cache_of(9, 0xC00000);
  image_cache_insert(d, "small", surface_new_filled(4, 4, 0));
  // The image just inserted is kept even when it exceeds the budget alone; evicting the others is
  // all that can be done.
  auto big = image_cache_insert(d, "big", surface_new_filled(10 * 1024 * 1024, 1, 0));  // 40 MiB
  EXPECT_EQ(keys(d), (std::vector<std::string>{"big"}));
  EXPECT_EQ(d.current_bytes(), 40u << 20);
  EXPECT_EQ(image_cache_get(d, "big"), big);

  // Replacing an entry by a larger image evicts others, never the replaced key.
  ImageCache e = cache_of(9, 99);
  image_cache_insert(e, "x", surface_new_filled(5, 1, 0));
  image_cache_insert(e, "y", surface_new_filled(5, 1, 0));
  // The new "x" takes 80 bytes and "y" 20, together 100, one over the budget of 99. So "y" goes,
  // although "x" was the older key before it was replaced.
  image_cache_insert(e, "x", surface_new_filled(20, 1, 0));
  EXPECT_EQ(keys(e), (std::vector<std::string>{"x"}));
  EXPECT_EQ(e.current_bytes(), 80u);

  // Budget 0: no byte limit.
  ImageCache f = cache_of(9, 0);
  image_cache_insert(f, "p", surface_new_filled(mib8, 1, 0));
  image_cache_insert(f, "q", surface_new_filled(mib8, 1, 0));
  EXPECT_EQ(f.size(), 2u);
}

// The images on screen are never pushed out, by count or by bytes, however large; the others
// go oldest first as before.
TEST(ImageCache, ShownImagesStay) {
  ImageCache c = cache_of(3, 100);
  const std::vector<std::string_view> big_shown = {"big"};
  image_cache_insert(c, "big", surface_new_filled(50, 1, 0), big_shown);  // 200 bytes
  const std::vector<std::string_view> big_and_old = {"big", "old"};
  // The total of 204 bytes is over the budget of 100, but both keys are listed as shown, so
  // nothing can be evicted.
  image_cache_insert(c, "old", surface_new_filled(1, 1, 0), big_and_old);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"big", "old"}));
  const std::vector<std::string_view> both = {"big", "small"};
  // "old" is no longer listed and is the only key that may go, leaving 200 + 8 bytes.
  image_cache_insert(c, "small", surface_new_filled(2, 1, 0), both);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"big", "small"}));
  EXPECT_EQ(c.current_bytes(), 208u);

  // By count: the oldest that is not shown goes.
  image_cache_insert(c, "a", surface_new_filled(1, 1, 0), both);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"big", "small", "a"}));
  const std::vector<std::string_view> big_and_b = {"big", "b"};
  // Four entries exceed the limit of three, so "small" goes first. The remaining 208 bytes are
  // still over budget, so "a" follows.
  image_cache_insert(c, "b", surface_new_filled(1, 1, 0), big_and_b);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"big", "b"}));

  // No longer shown: the budget holds again.
  const std::vector<std::string_view> c_shown = {"c"};
  // Dropping the 200 bytes of "big" is enough: "b" and "c" weigh 8 together, so eviction stops
  // there.
  image_cache_insert(c, "c", surface_new_filled(1, 1, 0), c_shown);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(c.current_bytes(), 8u);
}

TEST(ImageCache, EvictOldestAndClear) {
  ImageCache c = cache_of(9, 0x2000000);
  EXPECT_FALSE(image_cache_evict_oldest(c, ""));
  auto held = image_cache_insert(c, "only", surface_new_filled(3, 3, 7));
  // The second argument names a key to spare. With no other entry to evict, the call returns false
  // and changes nothing.
  EXPECT_FALSE(image_cache_evict_oldest(c, "only"));
  EXPECT_EQ(c.size(), 1u);
  image_cache_insert(c, "next", surface_new_filled(1, 1, 0));
  EXPECT_TRUE(image_cache_evict_oldest(c, "next"));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"next"}));
  EXPECT_EQ(c.current_bytes(), 4u);

  image_cache_insert(c, "more", surface_new_filled(1, 1, 0));
  image_cache_clear(c);
  EXPECT_EQ(c.current_bytes(), 0u);
  EXPECT_EQ(c.size(), 0u);
  EXPECT_TRUE(keys(c).empty());
  EXPECT_FALSE(image_cache_get(c, "next"));
  EXPECT_EQ(c.max_entries(), 9u);
  EXPECT_EQ(held->pixels[8], 7u);                               // still valid
  image_cache_insert(c, "again", surface_new_filled(1, 1, 0));  // usable after clearing
  EXPECT_EQ(c.size(), 1u);
}

TEST(ImageCache, ZeroEntriesCachesNothing) {
  ImageCache c = cache_of(0, 0x2000000);
  // With a limit of 0 the caller still gets its image back; it just isn't stored.
  auto s = image_cache_insert(c, "a", surface_new_filled(2, 2, 5));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pixels[3], 5u);
  EXPECT_EQ(c.size(), 0u);
  EXPECT_TRUE(keys(c).empty());
  EXPECT_EQ(c.current_bytes(), 0u);
}

// Builds a stand-alone file key: a name plus size copies of one byte. Changing the byte imitates
// an edited file, and size 0 leaves only the pixels to be counted.
base::FileBytesKey file_of(std::string name, std::uint8_t byte, std::size_t size = 4) {
  return {std::move(name), std::vector<std::uint8_t>(size, byte)};
}

// A 10x1 image and its 4-byte file weigh 44 bytes.
TEST(AheadImages, TakenOnlyForTheSameFileBytes) {
  ImageCache c = cache_of(9, 0x2000000);
  AheadImages& ahead = *c.ahead();
  ASSERT_TRUE(
      ahead.offer("background/a", file_of("background/a.png", 1), surface_new_filled(10, 1, 7)));
  EXPECT_EQ(ahead.bytes(), 44u);
  EXPECT_TRUE(ahead.holds("background/a"));
  // Images are matched by file name, not by the key they were offered under. A different name is a
  // plain miss and leaves the entry in place.
  EXPECT_FALSE(ahead.take(file_of("background/a.jpg", 1)));
  EXPECT_EQ(ahead.size(), 1u);
  // Other bytes: the file changed since, and the old pixels go.
  EXPECT_FALSE(ahead.take(file_of("background/a.png", 2)));
  EXPECT_EQ(ahead.size(), 0u);
  EXPECT_EQ(ahead.bytes(), 0u);

  ASSERT_TRUE(
      ahead.offer("background/a", file_of("background/a.png", 1), surface_new_filled(10, 1, 7)));
  // A match hands the image over and removes it from the store, so it can be taken only once.
  const auto taken = ahead.take(file_of("background/a.png", 1));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->pixels, std::vector<std::uint32_t>(10, 7u));
  EXPECT_EQ(ahead.size(), 0u);
  EXPECT_EQ(c.size(), 0u);  // the cache itself never sees them
}

TEST(AheadImages, ShareTheBudgetAndNeverPushOutCachedImages) {
  ImageCache c = cache_of(3, 100);
  AheadImages& ahead = *c.ahead();
  image_cache_insert(c, "shown", surface_new_filled(10, 1, 0));                   // 40 bytes
  EXPECT_TRUE(ahead.offer("x", file_of("x", 0), surface_new_filled(10, 1, 0)));   // 84
  EXPECT_FALSE(ahead.offer("y", file_of("y", 0), surface_new_filled(10, 1, 0)));  // 128: refused
  // 84 of 100 bytes and two of three entries are in use; the refused offer left no trace.
  EXPECT_TRUE(ahead.has_room());
  // An empty file adds nothing, so 16 bytes of pixels bring the total to exactly 100, which still
  // fits.
  EXPECT_TRUE(ahead.offer("z", file_of("z", 0, 0), surface_new_filled(4, 1, 0)));  // 100
  EXPECT_FALSE(ahead.has_room());
  EXPECT_EQ(keys(c), std::vector<std::string>{"shown"});
  // The cache grows: the images offered last go first.
  image_cache_insert(c, "more", surface_new_filled(4, 1, 0));
  EXPECT_TRUE(ahead.holds("x"));
  EXPECT_FALSE(ahead.holds("z"));
  EXPECT_LE(c.current_bytes() + ahead.bytes(), c.byte_budget());
  EXPECT_EQ(keys(c), (std::vector<std::string>{"shown", "more"}));
  // Beyond the count limit of the cache nothing more is kept ahead.
  ImageCache d = cache_of(2, 0);
  EXPECT_TRUE(d.ahead()->offer("a", file_of("a", 0), surface_new_filled(1, 1, 0)));
  EXPECT_TRUE(d.ahead()->offer("b", file_of("b", 0), surface_new_filled(1, 1, 0)));
  EXPECT_FALSE(d.ahead()->offer("c", file_of("c", 0), surface_new_filled(1, 1, 0)));
  EXPECT_FALSE(d.ahead()->has_room());
}

TEST(AheadImages, KeepOnlyAndClear) {
  ImageCache c = cache_of(9, 0x2000000);
  AheadImages& ahead = *c.ahead();
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(ahead.offer(name, file_of(name, 0), surface_new_filled(1, 1, 0)));
  }
  // The order doesn't matter, and "q", which was never offered, is ignored. Each image weighs 4
  // bytes of pixels and 4 of file, so the two left make 16.
  const std::vector<std::string> keep = {"c", "a", "q"};
  ahead.keep_only(keep);
  EXPECT_TRUE(ahead.holds("a"));
  EXPECT_FALSE(ahead.holds("b"));
  EXPECT_EQ(ahead.bytes(), 16u);
  // Clearing the cache empties its ahead store as well.
  image_cache_clear(c);
  EXPECT_EQ(ahead.size(), 0u);
  EXPECT_EQ(ahead.bytes(), 0u);
  // A default-constructed cache has no ahead store, so the pointer must be checked unless the
  // cache came from image_cache_new.
  EXPECT_EQ(ImageCache().ahead(), nullptr);
}

}  // namespace
}  // namespace mirn::gfx
