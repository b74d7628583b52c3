// A device-like system font root for the shaping and drawing tests: Debian's Noto fonts under
// the names a device gives them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../src/text/font_caches.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/fallback.hpp"
#include "mirn/test_support/require.hpp"

namespace mirn::gfx::testing {

// Has to stay first: the constants below are built from it, and inline variables are initialised
// in the order of their definitions.
inline const std::string kNoto = "/usr/share/fonts/truetype/noto/";
inline const std::string kNotoArabic = kNoto + "NotoNaskhArabic-Regular.ttf";
inline const std::string kNotoHebrew = kNoto + "NotoSansHebrew-Regular.ttf";
inline const std::string kNotoDevanagari = kNoto + "NotoSansDevanagari-Regular.ttf";
inline const std::string kNotoThai = kNoto + "NotoSansThai-Regular.ttf";
inline const std::string kNotoSans = kNoto + "NotoSans-Regular.ttf";
inline const std::string kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Encodes code points as UTF-8, so tests can write any script as escapes in a U"" literal.
inline std::string u8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) base::append_utf8(out, c);
  return out;
}

// A file that cannot be opened gives an empty vector, not an error, so callers check that it
// exists first.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Installs the font root for the test's lifetime; `with_fonts` false leaves it empty, so no
// fallback font is ever found.
class FontRoot {
 public:
  explicit FontRoot(bool with_fonts) {
    namespace fs = std::filesystem;
    // The process id keeps test programs running in parallel apart, and the counter separates the
    // roots made within one process.
    root_ = fs::temp_directory_path() /
            ("mirn-shape-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(root_);
    const fs::path sys = root_ / "system/fonts";
    fs::create_directories(sys);
    if (with_fonts) {
      const std::pair<std::string, std::string> links[] = {
          {"NotoNaskhArabic-Regular.ttf", kNotoArabic},
          {"NotoSansHebrew-Regular.ttf", kNotoHebrew},
          {"NotoSansDevanagari-Regular.ttf", kNotoDevanagari},
          {"NotoSansThai-Regular.ttf", kNotoThai},
          {"NotoSansCJK-Regular.ttc", kNotoCjk},
          {"NotoSans-Regular.ttf", kNotoSans},
      };
      for (const auto& [name, target] : links) {
        // A font that is not installed gets no link, so the folder holds no dangling names.
        if (fs::exists(target)) fs::create_symlink(target, sys / name);
      }
    }
    // Comes after the links are in place, so a lookup under the new root finds them.
    detail::set_system_font_root(root_.string());
  }
  ~FontRoot() {
    // Reset before the folder is deleted, so the root never names a missing folder. It returns to
    // "/", not to an earlier root, so keep only one FontRoot alive at a time.
    detail::set_system_font_root("/");
    std::filesystem::remove_all(root_);
  }
  // A copy would delete the same folder a second time and reset the root early.
  FontRoot(const FontRoot&) = delete;
  FontRoot& operator=(const FontRoot&) = delete;

  // The folder that stands for the device's "/".
  const std::filesystem::path& path() const { return root_; }

  static bool fonts_present() {
    for (const std::string* p :
         {&kNotoArabic, &kNotoHebrew, &kNotoDevanagari, &kNotoThai, &kNotoSans, &kNotoCjk}) {
      if (!std::filesystem::exists(*p)) return false;
    }
    return true;
  }

 private:
  // A plain int without locking: create roots from one thread.
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path root_;
};

}  // namespace mirn::gfx::testing
