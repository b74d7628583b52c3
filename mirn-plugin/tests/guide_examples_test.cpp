// The author's guide (docs/authoring.md) and its example novels (docs/examples/, made by
// tools/make_guide_examples.sh). The guide marks its code blocks with a comment line before them:
//   <!-- example: NAME PATH -->     the block is the file PATH of example NAME as the engine
//                                   reads it (through the novel's file system, decoded)
//   <!-- files: NAME -->            each line's first word is a file of the example; "holds X"
//                                   after an archive says the archive, not a folder, gives X
//   <!-- misread: NAME PATH ENC [REAL] -->
//                                   the file is a script the engine's detection takes for ENC,
//                                   so it does not read as the block, though it is the block in
//                                   the encoding REAL when the engine has a decoder for that
//   <!-- shows: NAME -->            the lines the player sees, in this order
//   <!-- log: NAME -->              lines of the engine's log file, in this order
// Every example is played through the plug-in table, pressing A now and then, until its story
// starts over: nothing is missing and nothing is logged as a warning or error (but in the
// example of mistakes), and the lines shown and logged are those the guide promises.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/plugin/engine_plugin.h"
#include "mirn/plugin/plugin_table.hpp"
#include "mirn/script/text_decoding.hpp"
#include "mirn/vfs/ini.hpp"
#include "mirn/vfs/novel.hpp"
#include "mirn/vfs/skin.hpp"
#include "plugin_test_util.hpp"

namespace mirn::plugin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kRoot = fs::path(MIRN_SAMPLES_DIR).parent_path();
const fs::path kExamples = kRoot / "docs" / "examples";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Block {
  std::string kind;
  std::vector<std::string> args;
  std::string text;  // the lines between the fences, each ending in LF
  std::size_t line = 0;
};

// The marked blocks of the guide, in order.
std::vector<Block> guide_blocks() {
  const std::vector<std::string> lines = lines_of(read_text(kRoot / "docs" / "authoring.md"));
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.starts_with("<!-- ") || !l.ends_with(" -->") || l.find(':') == std::string::npos) {
      continue;
    }
    Block b;
    b.line = i + 1;
    std::istringstream words(l.substr(5, l.size() - 9));
    words >> b.kind;
    b.kind.pop_back();  // the ':'
    for (std::string w; words >> w;) b.args.push_back(w);
    EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].starts_with("```"))
        << "authoring.md:" << b.line << ": no code block after the mark";
    std::size_t j = i + 2;
    for (; j < lines.size() && !lines[j].starts_with("```"); ++j) b.text += lines[j] + "\n";
    i = j;
    blocks.push_back(std::move(b));
  }
  return blocks;
}

std::vector<Block> blocks_of(std::string_view kind, std::string_view example = {}) {
  std::vector<Block> out;
  for (Block& b : guide_blocks()) {
    if (b.kind == kind && (example.empty() || b.args.at(0) == example)) out.push_back(std::move(b));
  }
  return out;
}

// Whether `want` appears in `got` in its order, other lines between allowed.
bool in_order(const std::vector<std::string>& got, const std::vector<std::string>& want,
              std::string* missing) {
  std::size_t at = 0;
  for (const std::string& w : want) {
    while (at < got.size() && got[at] != w) ++at;
    if (at == got.size()) {
      *missing = w;
      return false;
    }
    ++at;
  }
  return true;
}

TEST(Guide, MarksEveryExampleAndEveryKindOfBlock) {
  std::set<std::string> kinds, examples;
  for (const Block& b : guide_blocks()) {
    kinds.insert(b.kind);
    examples.insert(b.args.at(0));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"example", "files", "misread", "shows", "log"}));
  std::set<std::string> folders;
  for (const auto& e : fs::directory_iterator(kExamples)) folders.insert(e.path().filename());
  EXPECT_EQ(examples, folders);
}

// The block is the file as the engine reads it: found through the novel's file system (its
// other folder names and archives), and decoded as a script or as a setting file.
TEST(Guide, EveryExampleBlockIsTheFileTheEngineReads) {
  const auto blocks = blocks_of("example");
  EXPECT_GE(blocks.size(), 15u);
  for (const Block& b : blocks) {
    SCOPED_TRACE("authoring.md:" + std::to_string(b.line));
    ASSERT_EQ(b.args.size(), 2u);
    auto vfs = app::open_novel_vfs(kExamples / b.args[0], std::nullopt, std::nullopt);
    ASSERT_TRUE(vfs.has_value()) << vfs.error().message();
    auto bytes = vfs::vfs_read(*vfs, b.args[1]);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    const bool script = b.args[1].ends_with(".scr");
    const std::string text =
        script ? script::decode_script_text(*bytes).text : vfs::decode_text_bytes(*bytes);
    EXPECT_EQ(text, b.text);
    if (b.args[1].ends_with("skin.ini")) {
      vfs::SkinIniSettings settings;
      EXPECT_TRUE(vfs::read_skin_ini(settings, vfs::parse_ini(text)).has_value());
    }
    if (b.args[1] == "img.ini") {
      EXPECT_TRUE(vfs::read_img_ini(text).from_file);
    }
  }
}

TEST(Guide, EveryListedFileExists) {
  for (const Block& b : blocks_of("files")) {
    SCOPED_TRACE("authoring.md:" + std::to_string(b.line));
    const fs::path root = kExamples / b.args.at(0);
    auto vfs = app::open_novel_vfs(root, std::nullopt, std::nullopt);
    ASSERT_TRUE(vfs.has_value());
    for (const std::string& line : lines_of(b.text)) {
      std::istringstream words(line);
      std::string name, note, inside;
      words >> name >> note >> inside;
      EXPECT_TRUE(fs::is_regular_file(root / name)) << name;
      if (note == "holds") {
        EXPECT_FALSE(fs::exists(root / inside)) << inside << " lies in a folder";
        EXPECT_TRUE(vfs::vfs_exists(*vfs, inside)) << name << " lacks " << inside;
      }
    }
  }
}

TEST(Guide, TheScriptsItCallsMisreadAreMisread) {
  const auto blocks = blocks_of("misread");
  EXPECT_EQ(blocks.size(), 2u);
  for (const Block& b : blocks) {
    SCOPED_TRACE("authoring.md:" + std::to_string(b.line));
    ASSERT_GE(b.args.size(), 3u);
    const std::string bytes = read_text(kExamples / b.args[0] / b.args[1]);
    ASSERT_FALSE(bytes.empty());
    const auto decoded = script::decode_script_text(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_EQ(b.args[2], "gb18030");
    EXPECT_EQ(decoded.encoding, script::TextEncoding::gb18030);
    EXPECT_NE(decoded.text, b.text);
    EXPECT_NE(bytes, b.text) << "the file is not in another encoding";
    if (b.args.size() == 4) {
      ASSERT_EQ(b.args[3], "shift_jis");
      EXPECT_EQ(script::decode_text(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    script::TextEncoding::shift_jis)
                    .text,
                b.text);
    }
  }
}

// ---- the examples played -----------------------------------------------------------------------

struct Played {
  std::vector<std::pair<std::int32_t, std::string>> host_log;
  std::vector<std::string> shown;  // "Speaker: line" or "line"
  std::vector<std::string> missing;
  std::vector<std::string> log_file;
  std::vector<std::uint8_t> select_frame;  // a library's list, before the first A
  std::vector<std::uint8_t> last_frame;
  std::int32_t width = 0;
};

void on_log(void* user, std::int32_t level, const char*, const char* message) {
  static_cast<Played*>(user)->host_log.emplace_back(level, message);
}

std::vector<std::uint8_t> frame_of(const TLEnginePlugin* t, TLPluginHandle* h, Played& played) {
  TLFrameDesc fd{};
  if (t->get_framebuffer(h, &fd) != 1) return {};
  played.width = fd.width;
  const auto* p = static_cast<const std::uint8_t*>(fd.pixels);
  return {p, p + static_cast<std::size_t>(fd.stride) * static_cast<std::size_t>(fd.height)};
}

// Plays until the story shows its first line again (or a step limit), pressing A every 20 steps:
// a typing line shows whole, a shown one goes on, a choice takes its highlighted option, a
// library opens its highlighted novel.
Played play(const std::string& example) {
  constexpr int kMaxSteps = 4000;
  TempDir dir;
  const std::string game = (kExamples / example).string();
  const std::string save = (dir / "save").string(), cache = (dir / "cache").string();
  Played played;
  const TLEnginePlugin* t = plugin_table();
  TLPluginConfig config{};
  config.game_root = game.c_str();
  config.save_root = save.c_str();
  config.cache_root = cache.c_str();
  config.sample_rate = 48000;
  config.refresh_rate = 60;
  config.font_scale = 1.0f;
  TLHostCallbacks callbacks{&played, on_log, nullptr, {}};
  TLPluginHandle* h = t->create(&config, &callbacks);
  EXPECT_NE(h, nullptr) << t->get_last_error(nullptr);
  if (h == nullptr) return played;
  EXPECT_EQ(t->start(h), 0) << t->get_last_error(h);
  std::uint64_t last_serial = 0;
  char speaker[256], text[8192];
  for (int step = 1; step <= kMaxSteps; ++step) {
    if (step == 19) played.select_frame = frame_of(t, h, played);
    if (step % 20 == 0) t->send_command(h, 1, 0);
    EXPECT_EQ(t->tick(h, 1.0 / 60.0), 1);
    std::uint64_t serial = 0;
    if (t->copy_current_line(h, &serial, speaker, sizeof speaker, text, sizeof text) == 0 &&
        serial != last_serial) {
      last_serial = serial;
      played.shown.push_back(speaker[0] != '\0' ? std::string(speaker) + ": " + text : text);
      if (played.shown.size() >= 2 && played.shown.back() == played.shown.front()) break;
    }
  }
  played.last_frame = frame_of(t, h, played);
  std::string state(1 << 20, '\0');
  if (t->copy_state_json(h, state.data(), state.size()) == 1) {
    const auto doc = nlohmann::json::parse(state.c_str(), nullptr, false);
    for (const auto& m : doc.at("io").at("missingResources")) played.missing.push_back(m);
  } else {
    ADD_FAILURE() << "no state JSON";
  }
  t->shutdown(h);
  t->destroy(h);
  played.log_file = lines_of(read_text(dir / "cache" / "mirn_log.log"));
  return played;
}

std::uint32_t pixel(const Played& p, const std::vector<std::uint8_t>& frame, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) +
                         static_cast<std::size_t>(x)) *
                        4;
  return i + 3 < frame.size()
             ? std::uint32_t{frame[i]} << 16 | std::uint32_t{frame[i + 1]} << 8 | frame[i + 2]
             : 0xFFFFFFFFu;
}

// Whether every pixel of the rectangle of the frame is the colour 0xRRGGBB.
bool all_of_colour(const Played& p, const std::vector<std::uint8_t>& frame, int x0, int y0, int w,
                   int h, std::uint32_t rgb) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      if (pixel(p, frame, x, y) != rgb) return false;
    }
  }
  return true;
}

class GuideExample : public ::testing::TestWithParam<std::string> {};

TEST_P(GuideExample, PlaysAsTheGuideSays) {
  const std::string& example = GetParam();
  const Played played = play(example);
  ASSERT_GE(played.shown.size(), 2u) << "the story did not start over";
  EXPECT_EQ(played.shown.back(), played.shown.front()) << "the story did not start over";
  if (example != "mistakes") {
    EXPECT_EQ(played.missing, std::vector<std::string>{});
    for (const auto& [level, line] : played.host_log) {
      EXPECT_EQ(level, 0) << line;
    }
  }
  std::string missing;
  for (const Block& b : blocks_of("shows", example)) {
    EXPECT_TRUE(in_order(played.shown, lines_of(b.text), &missing))
        << "authoring.md:" << b.line << ": not shown: " << missing;
  }
  for (const Block& b : blocks_of("log", example)) {
    EXPECT_TRUE(in_order(played.log_file, lines_of(b.text), &missing))
        << "authoring.md:" << b.line << ": not logged: " << missing;
  }
  if (example == "hires") {
    // The 64x64 ball drawn for 512x384 at (224, 160) covers (112, 80)-(144, 112) on screen.
    EXPECT_EQ(pixel(played, played.last_frame, 128, 96), 0xE04040u);
    EXPECT_NE(pixel(played, played.last_frame, 150, 96), 0xE04040u);
  }
  if (example == "library") {
    // The top-left 100x75 of Amber's larger thumbnail on the top screen, and the top-left 32x32
    // of Birch's larger icon in the second row of the list below: cropped, never scaled.
    EXPECT_TRUE(all_of_colour(played, played.select_frame, 25, 57, 100, 75, 0x20A040u));
    EXPECT_TRUE(all_of_colour(played, played.select_frame, 0, 192 + 32, 32, 32, 0xFF0000u));
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, GuideExample,
                         ::testing::Values("first", "tour", "packed", "hires", "encodings",
                                           "library", "mistakes"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace mirn::plugin
