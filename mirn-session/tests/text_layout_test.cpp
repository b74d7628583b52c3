/*
 * Tests how on-screen text becomes a JSON document for a host. Blocks of text with one box per
 * cluster are recorded into a TextLayout, published to a TextLayoutStore, and copied out as text
 * with a sequence number that moves only when the content does. The first tests feed hand-made
 * layouts to the store and the recorder; the later ones export a text pane or a choice list, draw
 * the same object on a surface and compare ink with boxes. Small helpers carry this path: one
 * copies the document, one checks the geometry, one scans pixels and one parses the result back.
 */
#include "mirn/session/text_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../src/text_layout_store_access.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/text.hpp"
#include "session_test_util.hpp"

namespace mirn::session {
namespace {

using testing::kDejaVuSans;
using testing::kNotoCjk;

const std::string kNotoNaskhArabic = "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The whole document through the copy function: sized with a null buffer, then copied.
std::string copy_json(TextLayoutStore& store, std::uint64_t* sequence = nullptr) {
  // The sizing call returns the length without the closing zero, so the buffer is one byte larger.
  // It is filled with 'x' so that a zero at its end can only come from the copy. Sizing and
  // copying are two calls, so a publish from another thread in between could change the length;
  // the two-thread test therefore does not use this helper.
  const std::int32_t n = copy_text_layout_json(store, sequence, nullptr, 0);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, 'x');
  EXPECT_EQ(copy_text_layout_json(store, sequence, out.data(), out.size()), n);
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

// The odd starting value shows whether the copy wrote the number at all: a store that answers -1
// leaves it alone, and 12345 would come back.
std::uint64_t sequence_of(TextLayoutStore& store) {
  std::uint64_t seq = 12345;
  copy_text_layout_json(store, &seq, nullptr, 0);
  return seq;
}

// A layout of one block "b" with one cluster per character of an ASCII text, 6 pixels apart.
TextLayout ascii_layout(std::string_view text, float x = 0) {
  TextLayout layout;
  layout.canvas_width = 256;
  layout.canvas_height = 384;
  std::vector<Cluster> clusters;
  // The index serves as byte offset and as column, which is why the text must be ASCII. "Hello"
  // with x = 4 gives boxes at 4, 10, 16, 22 and 28, all on the row at y 192.
  for (std::uint32_t i = 0; i < text.size(); ++i) {
    clusters.push_back({i, i + 1, x + 6.0f * static_cast<float>(i), 192, 6, 15});
  }
  record_text_block(layout, "b", TextRole::Dialogue, WritingMode::Ltr, text, clusters);
  return layout;
}

// ---- the document and the store ----

TEST(TextLayoutStore, CopyBeforeAnyPublishIsEmpty) {
  TextLayoutStore store;
  std::uint64_t seq = 99;
  char buffer[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(copy_text_layout_json(store, &seq, buffer, sizeof buffer), 0);
  // Sequence 0 stands for "nothing published yet", and the buffer still gets a closing zero so
  // that it reads as an empty string.
  EXPECT_EQ(seq, 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(copy_text_layout_json(store, nullptr, nullptr, 0), 0);

  // An empty layout published first counts nothing either.
  publish_text_layout(store, TextLayout{{}, 256, 192});
  // The store starts out as if an empty layout were in it, so publishing an empty one is no change
  // and the number stays 0.
  EXPECT_EQ(sequence_of(store), 0u);
}

// Compares the document byte for byte, so a change in key order, number format or escaping fails
// here even if a JSON reader would accept it.
TEST(TextLayoutStore, DocumentIsWrittenFieldByFieldInItsFixedOrder) {
  TextLayout layout;
  layout.canvas_width = 512;
  layout.canvas_height = 192;
  const std::string text = "A\"\\\x01\b\t\n\f\r\x7f\xC3\xA9";  // é at bytes 10..12
  // The values pick out the rounding rules: 3.45 becomes 3.5 and 6.25 becomes 6.3, -0.04 becomes
  // 0.0 without a minus sign, and 1e20 is written with its digits in full, not with an exponent. A
  // width of 0.2 and a height of 0 both come out as 1.0, because recording widens small boxes.
  const Cluster clusters[] = {
      {0, 1, 12.0f, 3.45f, 0.2f, 17.0f},
      {1, 2, -0.5f, -0.04f, 6.25f, 0.0f},
      {10, 12, -1234.56f, 1e20f, 2.0f, 2.0f},
  };
  record_text_block(layout, "dialogue-0", TextRole::Dialogue, WritingMode::Ltr, text, clusters);
  const Cluster one[] = {{0, 2, 300.04f, 0.05f, 8.0f, 15.0f}};
  record_text_block(layout, "choice-3", TextRole::Choice, WritingMode::Rtl, "\xD8\xA8", one);
  record_text_block(layout, "x", TextRole::Speaker, WritingMode::VerticalRl, "\xD8\xA8", one);
  record_text_block(layout, "y", TextRole::Ui, WritingMode::Ltr, "\xD8\xA8", one);

  TextLayoutStore store;
  publish_text_layout(store, std::move(layout));
  std::uint64_t seq = 0;
  const std::string doc = copy_json(store, &seq);
  EXPECT_EQ(seq, 1u);
  // The expected text is broken into raw and ordinary literals because a raw literal would keep
  // \x7f and the other byte escapes as written characters.
  const std::string want =
      R"({"schema":1,"sequence":1,"canvas_width":512,"canvas_height":192,"blocks":[)"
      R"({"block_id":"dialogue-0","role":"dialogue","writing_mode":"ltr",)"
      R"("utf8_text":"A\"\\\u0001\b\t\n\f\r)"
      "\x7f\xC3\xA9"
      R"(","clusters":[{"s":0,"e":1,"x":12.0,"y":3.5,"w":1.0,"h":17.0},)"
      R"({"s":1,"e":2,"x":-0.5,"y":0.0,"w":6.3,"h":1.0},)"
      R"({"s":10,"e":12,"x":-1234.6,"y":100000002004087734272.0,"w":2.0,"h":2.0}]},)"
      R"({"block_id":"choice-3","role":"choice","writing_mode":"rtl","utf8_text":")"
      "\xD8\xA8"
      R"(","clusters":[{"s":0,"e":2,"x":300.0,"y":0.1,"w":8.0,"h":15.0}]},)"
      R"({"block_id":"x","role":"speaker","writing_mode":"vertical_rl","utf8_text":")"
      "\xD8\xA8"
      R"(","clusters":[{"s":0,"e":2,"x":300.0,"y":0.1,"w":8.0,"h":15.0}]},)"
      R"({"block_id":"y","role":"ui","writing_mode":"ltr","utf8_text":")"
      "\xD8\xA8"
      R"(","clusters":[{"s":0,"e":2,"x":300.0,"y":0.1,"w":8.0,"h":15.0}]}]})";
  EXPECT_EQ(doc, want);

  // A JSON reader gets the text back exactly.
  const auto parsed = nlohmann::json::parse(doc, nullptr, false);
  // The parser was told not to throw, so a malformed document shows up as a discarded value, which
  // must be ruled out before indexing into it.
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["blocks"][0]["utf8_text"].get<std::string>(), text);
}

TEST(TextLayoutStore, EscapingWritesValidUtf8) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {std::string("\0\x1f", 2), R"("\u0000\u001f")"},
      {"\xE6\x9D\xB1\xF0\x9F\x98\x80", "\"\xE6\x9D\xB1\xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b\xE6\x9D",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    json_escape_into(out, c.value);
    EXPECT_EQ(out, c.want);
    EXPECT_TRUE(base::is_valid_utf8(out));
  }
}

// Each step publishes to the same store, so the expected numbers build on one another and the
// order of the steps matters.
TEST(TextLayoutStore, SequenceChangesExactlyWhenTheVisibleLayoutDoes) {
  TextLayoutStore store;
  publish_text_layout(store, ascii_layout("Hello", 4));
  EXPECT_EQ(sequence_of(store), 1u);
  publish_text_layout(store, ascii_layout("Hello", 4));
  EXPECT_EQ(sequence_of(store), 1u) << "same content";
  // The comparison is made on rounded tenths: 4.04 is still written as 4.0, while 4.06 below
  // becomes 4.1 and counts as a change.
  publish_text_layout(store, ascii_layout("Hello", 4.04f));
  EXPECT_EQ(sequence_of(store), 1u) << "moved less than a twentieth of a pixel";
  publish_text_layout(store, ascii_layout("Hello", 4.06f));
  EXPECT_EQ(sequence_of(store), 2u) << "moved by a tenth when rounded";
  TextLayout wider = ascii_layout("Hello", 4.06f);
  wider.canvas_width = 512;
  publish_text_layout(store, std::move(wider));
  EXPECT_EQ(sequence_of(store), 3u) << "canvas";

  // Going from text to nothing is a change the host must see, so it takes a number of its own; a
  // second empty layout does not.
  publish_text_layout(store, TextLayout{{}, 256, 384});
  EXPECT_EQ(sequence_of(store), 4u) << "became empty";
  publish_text_layout(store, TextLayout{{}, 256, 384});
  EXPECT_EQ(sequence_of(store), 4u) << "still empty";
  TextLayout no_canvas = ascii_layout("Hello");
  // With a height of 0 the layout counts as empty in spite of its block, and so equals the empty
  // one published just before.
  no_canvas.canvas_height = 0;
  publish_text_layout(store, std::move(no_canvas));
  EXPECT_EQ(sequence_of(store), 4u) << "blocks without a canvas are empty";
  publish_text_layout(store, ascii_layout("Hello", 4));
  // A layout is compared only with the one published last, so content that was seen earlier still
  // gets a new number.
  EXPECT_EQ(sequence_of(store), 5u) << "the same layout as before, after an empty one";

  // The document carries the sequence it was built for.
  EXPECT_NE(copy_json(store).find(R"("sequence":5,)"), std::string::npos);
}

// Zero is kept for a store without a published layout, so the step after the largest 64-bit value
// skips it and goes to 1.
TEST(TextLayoutStore, SequenceWrapsToOneNeverZero) {
  EXPECT_EQ(detail::next_text_layout_sequence(0), 1u);
  EXPECT_EQ(detail::next_text_layout_sequence(41), 42u);
  EXPECT_EQ(detail::next_text_layout_sequence(UINT64_MAX), 1u);
}

TEST(TextLayoutStore, CopyResultsBySizeOfTheBuffer) {
  TextLayoutStore store;
  publish_text_layout(store, ascii_layout("Hi"));
  const std::string doc = copy_json(store);
  const auto n = static_cast<std::int32_t>(doc.size());
  ASSERT_GT(n, 0);

  std::uint64_t seq = 0;
  EXPECT_EQ(copy_text_layout_json(store, &seq, nullptr, 0), n) << "no buffer: the length";
  EXPECT_EQ(seq, 1u);

  std::vector<char> buffer(doc.size() + 1, 'x');
  seq = 0;
  // The capacity equals the length and is one byte short of what the text and its closing zero
  // need. The copy writes no partial document: it puts a zero in the first byte and leaves the
  // rest as it was.
  EXPECT_EQ(copy_text_layout_json(store, &seq, buffer.data(), doc.size()), -2)
      << "no room for the zero";
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
  EXPECT_EQ(seq, 1u) << "reported with -2 too";

  buffer.assign(doc.size() + 1, 'x');
  // Only a null pointer asks for the length. A real buffer with capacity 0 is one that is too
  // small, so the answer is -2.
  EXPECT_EQ(copy_text_layout_json(store, nullptr, buffer.data(), 0), -2);
  EXPECT_EQ(buffer[0], 'x') << "capacity 0 writes nothing";

  buffer.assign(doc.size() + 1, 'x');
  EXPECT_EQ(copy_text_layout_json(store, nullptr, buffer.data(), buffer.size()), n);
  EXPECT_EQ(std::string(buffer.data()), doc);

  // A document with no room for any block is still a document.
  TextLayout huge = ascii_layout("Hi");
  // 3e38 is finite, so these clusters are kept, but each number takes 39 digits and ".0". Four of
  // them in each of 2048 clusters come to more than 330,000 bytes, which makes this single block
  // too large for the document.
  std::vector<Cluster> far(kMaxBlockClusters, Cluster{0, 1, 3e38f, 3e38f, 3e38f, 3e38f});
  // The id "b" is already in the layout, so this replaces the "Hi" block and the layout still has
  // just one block.
  record_text_block(huge, "b", TextRole::Dialogue, WritingMode::Ltr, "H", far);
  publish_text_layout(store, std::move(huge));
  // The oversized block is left out whole, and the head and the sequence are still written. The
  // copy succeeds instead of reporting an error.
  EXPECT_EQ(copy_json(store),
            R"({"schema":1,"sequence":2,"canvas_width":256,"canvas_height":384,"blocks":[]})");
}

TEST(TextLayoutStore, DocumentStopsBeforeTheBlockThatWouldPassTheCap) {
  // 64 blocks of 8192 text bytes and 2048 clusters each: far more than the cap.
  TextLayout layout;
  layout.canvas_width = 256;
  layout.canvas_height = 384;
  const std::string text(kMaxBlockTextBytes, 'w');
  std::vector<Cluster> clusters;
  for (std::uint32_t i = 0; i < kMaxBlockClusters; ++i) {
    clusters.push_back({i, i + 1, 100.5f, 200.5f, 6.0f, 15.0f});
  }
  // Six more blocks than the layout holds are offered. Counting from 100 keeps the ids at three
  // digits, so the blocks are equally long in JSON, which the size arithmetic below relies on.
  for (int b = 0; b < 70; ++b) {
    record_text_block(layout, "block-" + std::to_string(100 + b), TextRole::Dialogue,
                      WritingMode::Ltr, text, clusters);
  }
  ASSERT_EQ(layout.blocks.size(), kMaxLayoutBlocks);

  TextLayoutStore store;
  publish_text_layout(store, std::move(layout));
  const std::string doc = copy_json(store);
  ASSERT_LE(doc.size(), kMaxTextLayoutJsonBytes);
  const auto parsed = nlohmann::json::parse(doc, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  // The document may hold fewer blocks than the layout. Those kept are the first ones in order,
  // without gaps, so the last one's id follows from the count.
  const std::size_t k = parsed["blocks"].size();
  ASSERT_GE(k, 1u);
  ASSERT_LT(k, kMaxLayoutBlocks);
  EXPECT_EQ(parsed["blocks"][0]["block_id"], "block-100");
  EXPECT_EQ(parsed["blocks"][k - 1]["block_id"], "block-" + std::to_string(100 + k - 1));
  // Every block has the same size here, so one more would not have fitted.
  const std::size_t head = doc.find(R"("blocks":[)") + 10;
  // After the opening part come k blocks, k - 1 commas between them and the two closing characters
  // "]}". Taking those off and dividing by k gives the size of one block.
  const std::size_t block = (doc.size() - head - 2 - (k - 1)) / k;
  // Putting the pieces together again proves that the division left no remainder, so the blocks
  // really are equally long.
  EXPECT_EQ(head + k * block + (k - 1) + 2, doc.size());
  // One more block would add a comma and its own bytes. The result must pass the cap, or the
  // writer has stopped too early.
  EXPECT_GT(doc.size() + 1 + block, kMaxTextLayoutJsonBytes);
}

// An exception thrown while the store is locked reaches the caller and also marks the store for
// good, since its content may be half changed. From then on copies answer -1 and a later publish
// does not repair it.
TEST(TextLayoutStore, FaultWhileLockedPoisonsTheStore) {
  TextLayoutStore store;
  publish_text_layout(store, ascii_layout("Hi"));
  EXPECT_THROW(detail::TextLayoutStoreAccess::run_locked(
                   store, [] { throw std::runtime_error("fault while locked"); }),
               std::runtime_error);

  std::uint64_t seq = 77;
  char buffer[8] = "abcdefg";
  EXPECT_EQ(copy_text_layout_json(store, &seq, buffer, sizeof buffer), -1);
  // Unlike -2, which still reports the sequence and empties the buffer, -1 leaves both outputs
  // untouched. A caller must look at the result before using either.
  EXPECT_EQ(seq, 77u);
  EXPECT_STREQ(buffer, "abcdefg");
  publish_text_layout(store, ascii_layout("Other"));
  EXPECT_EQ(copy_text_layout_json(store, &seq, nullptr, 0), -1);
  // A further locked access reports the poisoned state by returning false, not by throwing.
  EXPECT_FALSE(detail::TextLayoutStoreAccess::run_locked(store, [] {}));
}

TEST(TextLayoutStore, PublishAndCopyFromTwoThreads) {
  TextLayoutStore store;
  std::thread publisher([&] {
    for (int i = 0; i < 300; ++i) {
      // The x position differs in each round, so each publish is a real change and the reader has
      // new documents to run into.
      publish_text_layout(store, ascii_layout(i % 2 ? "Hello" : "World", static_cast<float>(i)));
    }
  });
  std::vector<char> buffer(4096);
  for (int i = 0; i < 300; ++i) {
    std::uint64_t seq = 0;
    // One call with a buffer that is large enough takes the place of sizing first, because the
    // length may change between two calls. Five clusters fit easily into 4096 bytes, so a negative
    // result here is an error.
    const std::int32_t n = copy_text_layout_json(store, &seq, buffer.data(), buffer.size());
    ASSERT_GE(n, 0);
    // Zero is a valid answer while the publisher has not published its first layout.
    if (n > 0) {
      const auto doc = nlohmann::json::parse(std::string(buffer.data()), nullptr, false);
      ASSERT_FALSE(doc.is_discarded());
      // The number handed out and the one inside the text must match, which shows that both were
      // taken from the same document and not on either side of a publish.
      EXPECT_EQ(doc["sequence"].get<std::uint64_t>(), seq);
    }
  }
  publisher.join();
}

// ---- recording blocks ----

TEST(RecordTextBlock, NothingForEmptyTextOrNoValidCluster) {
  TextLayout layout;
  const Cluster c[] = {{0, 1, 0, 0, 1, 1}};
  record_text_block(layout, "a", TextRole::Dialogue, WritingMode::Ltr, "", c);
  record_text_block(layout, "a", TextRole::Dialogue, WritingMode::Ltr, "x", {});
  // One range is empty and the other runs past the one-byte text, so no cluster is left, and a
  // block without clusters is not recorded.
  const Cluster bad[] = {{0, 0, 0, 0, 1, 1}, {0, 2, 0, 0, 1, 1}};
  record_text_block(layout, "a", TextRole::Dialogue, WritingMode::Ltr, "x", bad);
  EXPECT_TRUE(layout.blocks.empty());
}

TEST(RecordTextBlock, KeepsOnlyValidClustersAtLeastOnePixelLarge) {
  const std::string text = "a\xC3\xA9z";  // a, é (bytes 1..3), z
  struct Case {
    const char* what;
    Cluster in;
    bool kept;
  } cases[] = {
      {"whole character", {1, 3, 5, 6, 7, 8}, true},
      {"to the end", {3, 4, 5, 6, 7, 8}, true},
      {"several characters", {0, 4, 5, 6, 7, 8}, true},
      {"empty range", {1, 1, 5, 6, 7, 8}, false},
      {"reversed", {3, 1, 5, 6, 7, 8}, false},
      {"past the end", {3, 5, 5, 6, 7, 8}, false},
      {"starts inside a character", {2, 3, 5, 6, 7, 8}, false},
      {"ends inside a character", {1, 2, 5, 6, 7, 8}, false},
      {"NaN x", {0, 1, kNaN, 6, 7, 8}, false},
      {"NaN h", {0, 1, 5, 6, 7, kNaN}, false},
      {"infinite y", {0, 1, 5, kInf, 7, 8}, false},
      {"infinite w", {0, 1, 5, 6, -kInf, 8}, false},
  };
  for (const Case& c : cases) {
    TextLayout layout;
    // The second cluster is always valid, so a block is recorded even when the one under test is
    // dropped. Its size of 0.2 by -3 also shows that small or negative finite sizes are raised to
    // 1, whereas an infinite width drops the cluster.
    const Cluster one[] = {c.in, {0, 1, 0, 0, 0.2f, -3}};
    record_text_block(layout, "id", TextRole::Dialogue, WritingMode::Ltr, text, one);
    ASSERT_EQ(layout.blocks.size(), 1u) << c.what;
    const auto& got = layout.blocks[0].clusters;
    // Two clusters mean that the case was kept, one means that only the fixed companion survived.
    // The companion is last either way, because order is preserved.
    ASSERT_EQ(got.size(), c.kept ? 2u : 1u) << c.what;
    if (c.kept) {
      EXPECT_EQ(got[0], c.in) << c.what;
    }
    EXPECT_EQ(got.back(), (Cluster{0, 1, 0, 0, 1, 1})) << "widened to 1x1";
  }
}

TEST(RecordTextBlock, CutsTextAndIdAtCharacterBoundaries) {
  TextLayout layout;
  const std::string long_text(9000, 'a');
  // Clusters are checked against the text after the cut, not the text passed in. With 8192 bytes
  // left, 8191 to 8192 still fits, 8191 to 8193 crosses the end and 8999 to 9000 lies beyond it,
  // so two of the four remain.
  const Cluster c[] = {{0, 1, 0, 0, 1, 1},
                       {8191, 8192, 0, 0, 1, 1},
                       {8191, 8193, 0, 0, 1, 1},
                       {8999, 9000, 0, 0, 1, 1}};
  record_text_block(layout, std::string(70, 'i'), TextRole::Dialogue, WritingMode::Ltr, long_text,
                    c);
  ASSERT_EQ(layout.blocks.size(), 1u);
  EXPECT_EQ(layout.blocks[0].text.size(), 8192u);
  EXPECT_EQ(layout.blocks[0].id, std::string(64, 'i'));
  ASSERT_EQ(layout.blocks[0].clusters.size(), 2u);
  EXPECT_EQ(layout.blocks[0].clusters[1].end, 8192u);

  // A character across the limit goes whole.
  const std::string wide = std::string(8191, 'a') + "\xC3\xA9" + "b";
  const std::string id = std::string(63, 'i') + "\xC3\xA9";
  record_text_block(layout, id, TextRole::Dialogue, WritingMode::Ltr, wide, c);
  ASSERT_EQ(layout.blocks.size(), 2u);
  // The two bytes of é sit at 8191 and 8192, on both sides of the limit. Cutting at 8192 would
  // split it, so the text ends at 8191; the id ends at 63 bytes for the same reason.
  EXPECT_EQ(layout.blocks[1].text, std::string(8191, 'a'));
  EXPECT_EQ(layout.blocks[1].id, std::string(63, 'i'));
  // With the text one byte shorter, the cluster from 8191 to 8192 now lies past the end too, and
  // just the first one is kept.
  EXPECT_EQ(layout.blocks[1].clusters.size(), 1u);
}

TEST(RecordTextBlock, SixtyFourBlocksAndReplacementInPlace) {
  TextLayout layout;
  const Cluster c[] = {{0, 1, 0, 0, 1, 1}};
  for (int i = 0; i < 65; ++i) {
    record_text_block(layout, "id-" + std::to_string(i), TextRole::Dialogue, WritingMode::Ltr, "x",
                      c);
  }
  ASSERT_EQ(layout.blocks.size(), 64u);
  // The 65th new id is dropped and pushes out no earlier block.
  EXPECT_EQ(layout.blocks.back().id, "id-63");

  // A full layout still accepts an id it already holds. The block keeps its place in the order
  // while its text, role and writing mode are replaced.
  record_text_block(layout, "id-5", TextRole::Choice, WritingMode::Rtl, "yz", c);
  ASSERT_EQ(layout.blocks.size(), 64u);
  EXPECT_EQ(layout.blocks[5].id, "id-5");
  EXPECT_EQ(layout.blocks[5].text, "yz");
  EXPECT_EQ(layout.blocks[5].role, TextRole::Choice);
  EXPECT_EQ(layout.blocks[5].writing_mode, WritingMode::Rtl);
}

TEST(RecordTextBlock, ExaminesOnlyTheFirst2048Clusters) {
  TextLayout layout;
  std::vector<Cluster> clusters(kMaxBlockClusters + 1, Cluster{0, 1, 0, 0, 1, 1});
  record_text_block(layout, "all", TextRole::Dialogue, WritingMode::Ltr, "x", clusters);
  ASSERT_EQ(layout.blocks.size(), 1u);
  EXPECT_EQ(layout.blocks[0].clusters.size(), kMaxBlockClusters);

  // This turns the first 2048 ranges into empty ones and leaves the last cluster valid. The limit
  // counts clusters looked at, not clusters kept, so the valid one is not reached.
  for (std::size_t i = 0; i < kMaxBlockClusters; ++i) clusters[i].end = 0;
  record_text_block(layout, "late", TextRole::Dialogue, WritingMode::Ltr, "x", clusters);
  EXPECT_EQ(layout.blocks.size(), 1u) << "the one valid cluster comes too late";
}

// ---- blocks of the text pane and the choice list ----

// Where the boxes of one block's row lie.
struct RowExtent {
  // The extent starts inside out, so the first box merged with min and max sets both ends.
  float left = 1e9f, right = -1e9f;
};

// Checks what every block of a layout must satisfy: each cluster is one character of its text
// and a box inside `area` (canvas pixels); clusters follow the text in order; within a row,
// boxes run rightwards in a left-to-right block and leftwards in a right-to-left one. Returns
// the horizontal extent of the boxes of each row, by the row's top y.
std::map<float, RowExtent> check_blocks(const TextLayout& layout, gfx::Rect area) {
  std::map<float, RowExtent> rows;
  for (const TextBlock& b : layout.blocks) {
    SCOPED_TRACE(b.id);
    // Clusters may leave bytes uncovered, so the next start has only to be at or after the last
    // end. An overlap or a step back in the text fails.
    std::uint32_t next = 0;
    const Cluster* previous = nullptr;
    for (const Cluster& c : b.clusters) {
      EXPECT_GE(c.start, next) << "clusters in reading order";
      next = c.end;
      const std::string_view ch = std::string_view(b.text).substr(c.start, c.end - c.start);
      // The decoder's second value is the length of the first character. If it equals the whole
      // slice, the cluster holds exactly one character.
      EXPECT_EQ(base::decode_utf8(ch).second, ch.size()) << "one character";
      EXPECT_GE(c.x, static_cast<float>(area.x));
      EXPECT_GE(c.y, static_cast<float>(area.y));
      EXPECT_LE(c.x + c.w, static_cast<float>(area.x + static_cast<std::int32_t>(area.w)));
      EXPECT_LE(c.y + c.h, static_cast<float>(area.y + static_cast<std::int32_t>(area.h)));
      // Direction is compared only between neighbours on the same row, since a new row starts
      // again from its own edge. The block's mode decides for the whole block, including Latin
      // words in a right-to-left message. The 0.01 allows for rounding when widths are added up.
      if (previous != nullptr && previous->y == c.y) {
        if (b.writing_mode == WritingMode::Rtl) {
          EXPECT_LE(c.x + c.w, previous->x + 0.01f) << "leftwards at byte " << c.start;
        } else {
          EXPECT_GE(c.x, previous->x + previous->w - 0.01f) << "rightwards at byte " << c.start;
        }
      }
      previous = &c;
      // Rows are keyed by exact y and shared by the blocks of the layout, so the size of the map
      // is the number of distinct rows.
      RowExtent& row = rows[c.y];
      row.left = std::min(row.left, c.x);
      row.right = std::max(row.right, c.x + c.w);
    }
  }
  return rows;
}

// Compares where drawing put ink with the boxes' rows: every row band with ink lies within
// its row's boxes (2 pixels of slack for overhanging glyphs), and the ink reaches near both
// ends of the boxes. `rows` are in bottom-screen pixels; columns left of `min_x` are ignored.
void check_ink_within_rows(const gfx::Surface& s, std::uint32_t background,
                           const std::map<float, RowExtent>& rows, std::int32_t line_height,
                           std::int32_t min_x = 0) {
  for (const auto& [top, extent] : rows) {
    SCOPED_TRACE("row at " + std::to_string(top));
    // The start values are out of reach of real pixels, so an ink_right still at -1 after the scan
    // means that the band was empty.
    std::int32_t ink_left = 1 << 30, ink_right = -1;
    // The middle of the row: marks above and below may reach into the next rows.
    const auto y0 = static_cast<std::int32_t>(top) + line_height / 4;
    // With a line height of 16 and a row top of 32, the scan covers y 36 to 43.
    const auto y1 = static_cast<std::int32_t>(top) + line_height * 3 / 4;
    for (std::int32_t y = y0; y < y1; ++y) {
      for (std::int32_t x = min_x; x < static_cast<std::int32_t>(s.width); ++x) {
        // Whatever differs from the pane's background counts as ink. The drawing must therefore
        // have painted that background across the band, because the surface's own fill colour
        // would count too.
        if (s.pixels[static_cast<std::size_t>(y) * s.width + x] == background) continue;
        ink_left = std::min(ink_left, x);
        // One past the last ink column, to match left plus width, which is how the right end of a
        // box is given.
        ink_right = std::max(ink_right, x + 1);
      }
    }
    ASSERT_GE(ink_right, 0) << "no ink";
    EXPECT_GE(ink_left, extent.left - 2);
    EXPECT_LE(ink_right, extent.right + 2);
    EXPECT_LE(ink_left, extent.left + 4) << "ink starts near the first box";
    EXPECT_GE(ink_right, extent.right - 4) << "ink ends near the last box";
  }
}

// Shifts rows of canvas pixels back to the bottom screen.
std::map<float, RowExtent> to_screen(std::map<float, RowExtent> rows, float dx, float dy) {
  std::map<float, RowExtent> out;
  // The offsets are those passed to the export: with dy = 192 a row at y 192 becomes row 0 of the
  // 256 by 192 surface that is drawn on.
  for (auto& [top, e] : rows) out[top - dy] = {e.left - dx, e.right - dx};
  return out;
}

// Publishes `layout` to a fresh store and parses the document a host copies out of it: the
// head, and every block with its id, role, writing mode, text and boxes, the coordinates
// rounded to tenths of a pixel (half away from zero).
void read_back_document(const TextLayout& layout, nlohmann::json& doc) {
  // The document goes out through a parameter because gtest's ASSERT macros need a function that
  // returns void. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that they stop before
  // indexing a document that did not parse. The layout needs blocks and a canvas size, or the
  // fresh store would treat it as empty and have nothing to copy.
  TextLayoutStore store;
  publish_text_layout(store, layout);
  std::uint64_t seq = 0;
  doc = nlohmann::json::parse(copy_json(store, &seq), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(seq, 1u);
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["sequence"], seq);
  EXPECT_EQ(doc["canvas_width"], layout.canvas_width);
  EXPECT_EQ(doc["canvas_height"], layout.canvas_height);
  ASSERT_EQ(doc["blocks"].size(), layout.blocks.size());
  // The value is widened to double before scaling, so the rounding works on the exact float: 3.45f
  // is slightly above 3.45 and gives 3.5.
  const auto tenths = [](float v) { return std::round(static_cast<double>(v) * 10.0) / 10.0; };
  for (std::size_t b = 0; b < layout.blocks.size(); ++b) {
    const auto& got = doc["blocks"][b];
    const TextBlock& want = layout.blocks[b];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got["block_id"], want.id);
    EXPECT_EQ(got["role"], text_role_name(want.role));
    EXPECT_EQ(got["writing_mode"], writing_mode_name(want.writing_mode));
    EXPECT_EQ(got["utf8_text"], want.text);
    ASSERT_EQ(got["clusters"].size(), want.clusters.size());
    for (std::size_t i = 0; i < want.clusters.size(); ++i) {
      const auto& c = got["clusters"][i];
      const Cluster& w = want.clusters[i];
      EXPECT_EQ(c["s"], w.start);
      EXPECT_EQ(c["e"], w.end);
      EXPECT_DOUBLE_EQ(c["x"].get<double>(), tenths(w.x)) << i;
      EXPECT_DOUBLE_EQ(c["y"].get<double>(), tenths(w.y)) << i;
      EXPECT_DOUBLE_EQ(c["w"].get<double>(), tenths(w.w)) << i;
      EXPECT_DOUBLE_EQ(c["h"].get<double>(), tenths(w.h)) << i;
    }
  }
}

// Differs from the 0xFF000000 the surfaces are filled with, so the ink check can tell a painted
// pane from bare surface.
constexpr std::uint32_t kBackground = 0xFF302010;

// At the default speed the tests see a new message in full without a tick. With speed 1 each tick
// shows one more character.
TextPane make_pane(gfx::FontSet& fonts, std::uint8_t size = 12, std::uint8_t speed = 255) {
  return create_text_pane(fonts, size, speed, kBackground, 0xFFFFFFFF, 0xFFC0E0FF);
}

// The bottom screen of a stacked 256 by 384 canvas. Boxes must end at y 368, which leaves the
// lowest 16 pixel rows free of them.
const gfx::Rect kStackedBottom{0, 192, 256, 176};

TEST(DialogueLayout, LeftToRightMessagesAgainstTheDrawing) {
  MIRN_REQUIRE_FILES(kDejaVuSans);
  gfx::FontSet fonts;
  fonts.add_font_file(kDejaVuSans);
  TextPane pane = make_pane(fonts);
  const std::string first = "The rain had not stopped since morning, and the street was empty.";
  const std::string second = "Aiko: \x1b[33;1mKenji\x1b[0m, we should run for the station.";
  append_text(pane, first, fonts);
  append_text(pane, second, fonts);

  TextLayout stacked;
  export_dialogue_layout_plain(pane, fonts, stacked, 0, 192);
  ASSERT_EQ(stacked.blocks.size(), 2u);
  EXPECT_EQ(stacked.blocks[0].id, "dialogue-0");
  EXPECT_EQ(stacked.blocks[1].id, "dialogue-1");
  EXPECT_EQ(stacked.blocks[0].text, first) << "wrapped lines joined by spaces";
  EXPECT_EQ(stacked.blocks[1].text, "Aiko: Kenji, we should run for the station.")
      << "colour escapes skipped";
  for (const TextBlock& b : stacked.blocks) {
    EXPECT_EQ(b.role, TextRole::Dialogue);
    EXPECT_EQ(b.writing_mode, WritingMode::Ltr);
  }
  const Cluster& c0 = stacked.blocks[0].clusters.front();
  // The text area starts 4 pixels in from the left edge of the screen. Right-to-left text ends the
  // same distance from the right edge, at 252.
  EXPECT_EQ(c0.x, 4.0f);
  EXPECT_EQ(c0.y, 192.0f);
  EXPECT_EQ(c0.h, static_cast<float>(pane.line_height));
  const auto rows = check_blocks(stacked, kStackedBottom);
  // Each pane line, wrapped ones included, must give exactly one row of boxes.
  EXPECT_EQ(rows.size(), pane.lines.size());

  gfx::Surface s = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_text_pane_plain(pane, s, fonts, nullptr);
  check_ink_within_rows(s, kBackground, to_screen(rows, 0, 192), pane.line_height);

  // Side by side: the same boxes, moved with the bottom screen.
  TextLayout side;
  // The same pane is exported with another origin. The offsets may only move the boxes by +256 and
  // -192; the wrapping and the cluster count must not depend on them.
  export_dialogue_layout_plain(pane, fonts, side, 256, 0);
  ASSERT_EQ(side.blocks.size(), stacked.blocks.size());
  for (std::size_t b = 0; b < side.blocks.size(); ++b) {
    ASSERT_EQ(side.blocks[b].clusters.size(), stacked.blocks[b].clusters.size());
    for (std::size_t i = 0; i < side.blocks[b].clusters.size(); ++i) {
      Cluster moved = stacked.blocks[b].clusters[i];
      moved.x += 256;
      moved.y -= 192;
      EXPECT_EQ(side.blocks[b].clusters[i], moved);
    }
  }
}

TEST(DialogueLayout, TypewriterScrollAndBlankMessages) {
  MIRN_REQUIRE_FILES(kDejaVuSans);
  gfx::FontSet fonts;
  fonts.add_font_file(kDejaVuSans);
  TextPane pane = make_pane(fonts, 12, 1);  // one character per step
  append_text(pane, "Older line", fonts);
  append_text(pane, "", fonts);
  append_text(pane, "Hello there", fonts);
  // Four ticks at one character each reveal "Hell". The older messages are shown whole, because
  // only the newest one is still being typed.
  for (int i = 0; i < 4; ++i) tick_typewriter(pane);

  TextLayout layout;
  export_dialogue_layout_plain(pane, fonts, layout, 0, 192);
  ASSERT_EQ(layout.blocks.size(), 2u) << "the blank message makes no block";
  EXPECT_EQ(layout.blocks[0].id, "dialogue-0");
  EXPECT_EQ(layout.blocks[0].text, "Older line");
  // This is the third message, yet its id ends in 1: ids count the blocks made, so the blank
  // message uses none up.
  EXPECT_EQ(layout.blocks[1].id, "dialogue-1");
  EXPECT_EQ(layout.blocks[1].text, "Hell") << "what the typewriter shows";
  const auto rows = check_blocks(layout, kStackedBottom);
  gfx::Surface s = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_text_pane_plain(pane, s, fonts, nullptr);
  check_ink_within_rows(s, kBackground, to_screen(rows, 0, 192), pane.line_height);

  // Nothing shown yet of a new message: only the older ones.
  append_text(pane, "Next", fonts);
  // Recording replaces blocks by id and does not clear the others, so a reused layout is emptied
  // first.
  layout = {};
  export_dialogue_layout_plain(pane, fonts, layout, 0, 192);
  ASSERT_EQ(layout.blocks.size(), 2u);
  // Appending a message completes the one before it, so the text that stood at "Hell" is now
  // whole, while "Next" has no character to show yet.
  EXPECT_EQ(layout.blocks[1].text, "Hello there");

  // Scrolled back so that the window starts inside a message: only its visible lines.
  TextPane long_pane = make_pane(fonts);
  for (int i = 0; i < 10; ++i) {
    append_text(long_pane,
                "Line " + std::to_string(i) +
                    " of a story that goes on and on so that it needs more than one row here.",
                fonts);
  }
  // Makes sure that there is enough text for the scroll positions 2 and 3 used below.
  ASSERT_GE(text_pane_bottom(long_pane), 4u);
  long_pane.scroll = 2;  // the window starts with message 1
  TextLayoutStore store;
  TextLayout before_scroll;
  before_scroll.canvas_width = 256;
  before_scroll.canvas_height = 384;
  export_dialogue_layout_plain(long_pane, fonts, before_scroll, 0, 192);
  publish_text_layout(store, before_scroll);
  const std::uint64_t before = sequence_of(store);
  // Publishing the same export again keeps the number, so the step by one at the end can only come
  // from scrolling.
  publish_text_layout(store, before_scroll);
  EXPECT_EQ(sequence_of(store), before);

  long_pane.scroll = 3;
  TextLayout scrolled;
  scrolled.canvas_width = 256;
  scrolled.canvas_height = 384;
  export_dialogue_layout_plain(long_pane, fonts, scrolled, 0, 192);
  ASSERT_FALSE(scrolled.blocks.empty());
  // Ids count from the first visible message, so message 1 is called "dialogue-0" here.
  EXPECT_EQ(scrolled.blocks[0].id, "dialogue-0");
  EXPECT_EQ(before_scroll.blocks[0].text.rfind("Line 1 ", 0), 0u);
  EXPECT_EQ(scrolled.blocks[0].text.find("Line"), std::string::npos)
      << "the first row of message 1 is out of view";
  check_blocks(scrolled, kStackedBottom);
  publish_text_layout(store, std::move(scrolled));
  EXPECT_EQ(sequence_of(store), before + 1) << "scrolling by one line";
}

TEST(DialogueLayout, LinesOfAMessageJoinBySpaceOrLineFeed) {
  gfx::FontSet fonts;  // the built-in font: boxes need no font file here
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  } cases[] = {
      {{"abc", "def"}, "abc def"},
      {{"abc ", "def"}, "abc def"},
      {{"abc", " def"}, "abc\n def"},
      {{"abc\t", "def"}, "abc\t\ndef"},
      {{"abc", "\xE6\x9D\xB1\xE4\xBA\xAC"}, "abc\n\xE6\x9D\xB1\xE4\xBA\xAC"},
      {{"\xE6\x9D\xB1\xE4\xBA\xAC", "abc"}, "\xE6\x9D\xB1\xE4\xBA\xAC\nabc"},
      {{"\xCE\xB1\xCE\xB2", "\xCE\xB3"}, "\xCE\xB1\xCE\xB2 \xCE\xB3"},
      {{"ab", "", "cd"}, "ab cd"},
  };
  // A line break made by wrapping becomes a space between plain words, Greek ones included. It
  // becomes a line feed if the next line starts with a space, if this one ends in a tab, or if
  // either side of the break is an East Asian character. A line that already ends in a space gets
  // no second one, and an empty line adds nothing.
  for (const Case& c : cases) {
    TextPane pane = make_pane(fonts);
    for (const std::string& text : c.lines) {
      // The lines are built by hand instead of by append_text, so the break points do not depend
      // on font widths.
      PaneLine line;
      line.text = text;
      line.char_count = text.size();
      line.size = text.size() + 1;
      pane.lines.push_back(line);
    }
    // The last value ties all the lines above to a single message, which is why one block is
    // expected.
    pane.messages.push_back({"", "", "", std::nullopt, c.lines.size()});
    TextLayout layout;
    export_dialogue_layout_plain(pane, fonts, layout, 0, 0);
    ASSERT_EQ(layout.blocks.size(), 1u);
    EXPECT_EQ(layout.blocks[0].text, c.want);
  }
}

struct RtlCase {
  const char* what;
  std::vector<std::string> fonts;  // the first is also the custom font shaping starts with
  std::vector<std::string> messages;
  std::vector<WritingMode> modes;  // one block per message
};

// gtest finds this by its name and prints the short label in place of the raw bytes of the fonts
// and messages.
void PrintTo(const RtlCase& c, std::ostream* os) { *os << c.what; }

class RightToLeft : public ::testing::TestWithParam<RtlCase> {};

TEST_P(RightToLeft, DialogueBlocksAgainstTheDrawing) {
  const RtlCase& c = GetParam();
  for (const std::string& f : c.fonts) MIRN_REQUIRE_FILES(f);
  gfx::FontSet fonts;
  for (const std::string& f : c.fonts) fonts.add_font_file(f);
  fonts.explicit_font_path = c.fonts.front();
  TextPane pane = make_pane(fonts, 14);
  for (const std::string& m : c.messages) append_text(pane, m, fonts);

  TextLayout layout;
  layout.canvas_width = 256;
  layout.canvas_height = 384;
  export_dialogue_layout_plain(pane, fonts, layout, 0, 192);
  ASSERT_EQ(layout.blocks.size(), c.messages.size());
  for (std::size_t b = 0; b < layout.blocks.size(); ++b) {
    EXPECT_EQ(layout.blocks[b].writing_mode, c.modes[b]) << b;
    EXPECT_EQ(layout.blocks[b].text, c.messages[b]) << b;
  }
  const auto rows = check_blocks(layout, kStackedBottom);
  for (const TextBlock& b : layout.blocks) {
    if (b.writing_mode != WritingMode::Rtl) continue;
    // Laid out from the right edge of the text area.
    float right = 0;
    for (const Cluster& cl : b.clusters) right = std::max(right, cl.x + cl.w);
    // A short last row need not be the one that matters: the largest right edge over the block's
    // rows has to meet the text area's edge, 256 less the 4 pixel margin.
    EXPECT_NEAR(right, 252.0f, 0.01f) << b.id;
  }
  gfx::Surface s = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_text_pane_plain(pane, s, fonts, nullptr);
  check_ink_within_rows(s, kBackground, to_screen(rows, 0, 192), pane.line_height);

  // The host's document carries the same blocks and boxes.
  nlohmann::json doc;
  ASSERT_NO_FATAL_FAILURE(read_back_document(layout, doc));
  for (std::size_t b = 0; b < c.modes.size(); ++b) {
    EXPECT_EQ(doc["blocks"][b]["writing_mode"], c.modes[b] == WritingMode::Rtl ? "rtl" : "ltr");
  }
}

// Direction is settled per message. The Arabic one with "Tom 42" in it stays right-to-left, and
// the English one with a Hebrew word stays left-to-right. The labels also become the test names,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fonts, RightToLeft,
    ::testing::Values(
        RtlCase{"arabic",
                {kNotoNaskhArabic, kDejaVuSans},
                {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7"
                 "\xD9\x84\xD9\x85 2024"},
                {WritingMode::Rtl}},
        RtlCase{"mixed",
                {kDejaVuSans},
                {"Hello, how are you?",
                 "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 Tom 42 \xD9\x85\xD8\xB1\xD8\xA9",
                 "Say \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D to Dana"},
                {WritingMode::Ltr, WritingMode::Rtl, WritingMode::Ltr}}),
    [](const ::testing::TestParamInfo<RtlCase>& info) { return std::string(info.param.what); });

TEST(ChoiceLayout, OpenChoiceAgainstTheDrawing) {
  MIRN_REQUIRE_FILES(kDejaVuSans);
  gfx::FontSet fonts;
  fonts.add_font_file(kDejaVuSans);
  fonts.explicit_font_path = kDejaVuSans;
  ChoiceList list = create_choice_list(fonts, 12);
  const std::vector<std::string> options = {
      "Run to the station",
      "Wait under the awning until the rain stops, however long it takes, and then walk home",
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84"
      "\xD9\x85",
      "Call a taxi",
  };
  set_choice_options(list, options, fonts, 12, 0xFFFFFFFF);
  // Neighbouring entries of line_starts mark where an option begins and where the next one does,
  // so their difference is the number of lines the option takes.
  ASSERT_GT(list.line_starts[2] - list.line_starts[1], 1u) << "the second option wraps";

  TextLayout layout;
  layout.canvas_width = 512;
  layout.canvas_height = 192;
  export_choice_layout_plain(list, fonts, layout, 256, 0);
  ASSERT_EQ(layout.blocks.size(), options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    const TextBlock& b = layout.blocks[i];
    EXPECT_EQ(b.id, "choice-" + std::to_string(i));
    EXPECT_EQ(b.role, TextRole::Choice);
    EXPECT_EQ(b.text, options[i]);
    EXPECT_EQ(b.writing_mode, i == 2 ? WritingMode::Rtl : WritingMode::Ltr);
  }
  // Further lines of an option are indented.
  const auto& wrapped = layout.blocks[1].clusters;
  // An option's first line starts 20 pixels from the left edge of its screen and its further lines
  // start at 36, which is 16 more.
  EXPECT_EQ(wrapped.front().x, 256.0f + 20);
  EXPECT_TRUE(std::any_of(wrapped.begin(), wrapped.end(),
                          [](const Cluster& c) { return c.x == 256.0f + 36; }));
  const auto rows = check_blocks(layout, gfx::Rect{256, 0, 256, 176});

  gfx::Surface s = gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_choice_list_plain(list, s, fonts, kBackground, 0xFFFFFFFF, 0xFFC0E0FF, nullptr);
  // The columns left of 18 are skipped, because the list may draw there outside the text boxes,
  // which begin at 20.
  check_ink_within_rows(s, kBackground, to_screen(rows, 256, 0), list.line_height, 18);

  // The host's document carries the same blocks and boxes.
  nlohmann::json doc;
  ASSERT_NO_FATAL_FAILURE(read_back_document(layout, doc));
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(doc["blocks"][i]["role"], "choice");
    EXPECT_EQ(doc["blocks"][i]["writing_mode"], i == 2 ? "rtl" : "ltr");
  }
}

TEST(ChoiceLayout, ScrolledListNamesBlocksByOption) {
  gfx::FontSet fonts;  // the built-in font
  ChoiceList list = create_choice_list(fonts, 24);
  std::vector<std::string> options;
  for (int i = 0; i < 8; ++i) options.push_back("Option " + std::to_string(i));
  set_choice_options(list, options, fonts, 24, 0xFFFFFFFF);
  ASSERT_LT(list.rows, list.lines.size());
  select_choice(list, 3);
  // Scrolling counts lines, not options, so line_starts turns option 3 into its first line. Both
  // this and the row count are set after select_choice so that the window is exactly the one
  // tested.
  list.scroll = list.line_starts[3];
  // Two rows with one line per option leave just options 3 and 4 in view.
  list.rows = 2;

  TextLayout layout;
  export_choice_layout_plain(list, fonts, layout, 0, 192);
  ASSERT_EQ(layout.blocks.size(), 2u);
  // The id carries the option's own number and not its place in the window, unlike the pane, whose
  // ids start from 0 at the first visible message.
  EXPECT_EQ(layout.blocks[0].id, "choice-3");
  EXPECT_EQ(layout.blocks[0].text, "Option 3");
  EXPECT_EQ(layout.blocks[1].id, "choice-4");
  EXPECT_EQ(layout.blocks[0].clusters.front().y, 192.0f);
  EXPECT_EQ(layout.blocks[1].clusters.front().y, 192.0f + list.line_height);
}

TEST(TextLayoutExport, PaneThroughTheStoreToTheHostsDocument) {
  MIRN_REQUIRE_FILES(kDejaVuSans);
  MIRN_REQUIRE_FILES(kNotoCjk);
  gfx::FontSet fonts;
  fonts.add_font_file(kDejaVuSans);
  fonts.add_font_file(kNotoCjk);
  TextPane pane = make_pane(fonts);
  // The quotes must be escaped in JSON while the Japanese characters pass through as raw bytes,
  // and the comparison after parsing shows that both come back unchanged.
  append_text(pane, "Aiko: \xE5\x82\x98\xE3\x82\x92\xE6\x8C\x81\xE3\x81\xA3\xE3\x81\xA6 \"ok\"",
              fonts);
  append_text(pane, "Tab\there.", fonts);

  TextLayout layout;
  layout.canvas_width = 256;
  layout.canvas_height = 384;
  export_dialogue_layout_plain(pane, fonts, layout, 0, 192);
  nlohmann::json doc;
  ASSERT_NO_FATAL_FAILURE(read_back_document(layout, doc));
  ASSERT_EQ(layout.blocks.size(), 2u);
  for (const auto& block : doc["blocks"]) {
    EXPECT_EQ(block["role"], "dialogue");
    EXPECT_EQ(block["writing_mode"], "ltr");
  }
  // The tab stays a single character in the exported text, however wide it is drawn.
  EXPECT_EQ(layout.blocks[1].text, "Tab\there.");
}

}  // namespace
}  // namespace mirn::session
