// Arbitrary bytes as host translation answers to a running novel whose first line waits for its
// translation, through the runtime's functions the table's slots call. Each input is split at
// NUL bytes into answers submitted in turn. Every result must be one the function allows, the
// runtime must keep running (no contained fault), and a copied request must be one NUL-terminated
// JSON object.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirn/plugin/runtime.hpp"

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const char* text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void quiet(void*, std::uint32_t, const char*) {}

TLMIRNRuntime* running_novel() {
  static TLMIRNRuntime* rt = [] {
    std::string tmpl = (fs::temp_directory_path() / "mirn-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    static const std::string game = tmpl + "/game";
    static const std::string save = tmpl + "/save";
    write_text(fs::path(game) / "info.txt", "title=Fuzz\n");
    write_text(fs::path(game) / "script/main.scr", "text Hello there.\ntext Second line.\n");
    TLMIRNConfig config{};
    config.game_root = game.c_str();
    config.save_root = save.c_str();
    config.wait_input_anim = -1;
    TLMIRNRuntime* made = tlmirn_create(&config, quiet, nullptr);
    if (made == nullptr || tlmirn_start(made) != 0) std::abort();
    if (tlmirn_set_translation_options(made, 1, 1, 0) != 0) std::abort();
    return made;
  }();
  return rt;
}

void check_request(TLMIRNRuntime* rt) {
  static std::vector<char> out(1 << 16);
  std::memset(out.data(), '#', out.size());
  const std::int32_t r = tlmirn_copy_translation_request(rt, out.data(), out.size());
  if (r == 0) {
    if (out[0] != '\0') std::abort();
    return;
  }
  if (r != 1) std::abort();
  if (std::memchr(out.data(), '\0', out.size()) == nullptr) std::abort();
  if (!nlohmann::json::parse(out.data(), nullptr, false).is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TLMIRNRuntime* rt = running_novel();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    const std::string answer = input.substr(start, end - start);
    const std::int32_t r = tlmirn_submit_translation(rt, answer.c_str());
    if (r != 0 && r != -1) std::abort();
    check_request(rt);
    start = end + 1;
  }
  std::uint64_t serial = 0;
  char speaker[64];
  char text[64];
  const std::int32_t line =
      tlmirn_copy_current_line(rt, &serial, speaker, sizeof speaker, text, sizeof text);
  if (line != 1 && line != 0 && line != -2) std::abort();
  TLMIRNInfo info{};
  if (tlmirn_get_info(rt, &info) != 0 || info.running != 1) std::abort();
  return 0;
}
