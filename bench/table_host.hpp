// The engine as a host drives it, for the benchmarks: the plug-in's C table, one instance over a
// novel folder with a host fonts folder, ticked one engine step at a time (1/60 s), with the
// auto-mode driver mirn-play uses; scratch folders on disk beside the benchmark program (under
// the build folder, so saves really reach a disk and not a memory file system); the clocks and
// the 256x384 RGBA frame copy that step costs are compared with.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mirn/plugin/engine_plugin.h"
#include "mirn/plugin/plugin_table.hpp"

namespace mirn::bench {

namespace fs = std::filesystem;

inline constexpr std::size_t kFrameBytes = 256 * 384 * 4;
inline constexpr double kStepSeconds = 1.0 / 60.0;

// The host fonts folder as mirn-play's build makes it: Latin, Arabic and Japanese.
inline constexpr const char* kHostFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};

inline double wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder beside this program, removed with its contents at the end.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(std::string_view name) {
    std::string tmpl =
        (fs::canonical("/proc/self/exe").parent_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// Links to the host fonts in `dir`; false when one of them is not installed.
inline bool make_host_fonts(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* font : kHostFonts) {
    if (!fs::exists(font)) return false;
    std::error_code ec;
    fs::create_symlink(font, dir / fs::path(font).filename(), ec);
  }
  return true;
}

// One engine instance through the C table: created at construction (check ok()), shut down and
// destroyed at the end. Saves and the log go into `work`/save and `work`/cache.
class TableHost {
 public:
  TableHost(const fs::path& game, const fs::path& work, const fs::path& fonts,
            const char* settings_json = nullptr)
      : game_(game.string()),
        save_((work / "save").string()),
        cache_((work / "cache").string()),
        fonts_(fonts.string()) {
    TLPluginConfig config{};
    config.game_root = game_.c_str();
    config.save_root = save_.c_str();
    config.cache_root = cache_.c_str();
    config.fonts_dir = fonts_.c_str();
    config.settings_json = settings_json;
    config.sample_rate = 48000;
    config.refresh_rate = 60;
    config.font_scale = 1.0f;
    handle_ = table_->create(&config, nullptr);
  }
  ~TableHost() {
    if (handle_ != nullptr) {
      table_->shutdown(handle_);
      table_->destroy(handle_);
    }
  }
  TableHost(const TableHost&) = delete;
  TableHost& operator=(const TableHost&) = delete;

  bool ok() const { return handle_ != nullptr; }
  bool start() { return handle_ != nullptr && table_->start(handle_) == 0; }
  // One engine step; the tick's result (1 running, 0 ended, -1 fault).
  std::int32_t tick() { return table_->tick(handle_, kStepSeconds); }
  std::uint64_t generation() {
    TLFrameDesc fd{};
    return table_->get_framebuffer(handle_, &fd) == 1 ? fd.generation : 0;
  }
  TLStatus status() {
    TLStatus s{};
    s.size = sizeof s;
    table_->get_status(handle_, &s);
    return s;
  }
  void press_a() { table_->send_command(handle_, 1, 0); }
  void auto_mode_on() { table_->send_command(handle_, 2, 1); }
  // mirn-play's auto-mode driver, before each step: the engine turns auto mode off when a choice
  // opens; command 3 turns it on again, and A on the third step stuck and every 30th after takes
  // the highlighted option.
  void keep_auto() {
    const TLStatus s = status();
    if (s.fast_mode != 0 || s.running == 0) {
      stuck_ = 0;
    } else if (++stuck_ >= 3 && (stuck_ - 3) % 30 == 0) {
      table_->send_command(handle_, 1, 0);
    } else {
      table_->send_command(handle_, 3, 0);
    }
  }

 private:
  const TLEnginePlugin* table_ = mirn::plugin::plugin_table();
  std::string game_, save_, cache_, fonts_;
  TLPluginHandle* handle_ = nullptr;
  int stuck_ = 0;
};

// The copy every step is compared with: one 256x384 RGBA frame.
struct FrameCopy {
  std::vector<std::uint8_t> from = std::vector<std::uint8_t>(kFrameBytes, 1);
  std::vector<std::uint8_t> to = std::vector<std::uint8_t>(kFrameBytes);
  void operator()() {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
};

}  // namespace mirn::bench
