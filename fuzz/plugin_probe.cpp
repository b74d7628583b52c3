// Builds a folder tree from the input in a temporary folder and probes it: folders, files with
// chosen contents, links to nearby names and small stored ZIP archives with chosen entry names,
// under names that mostly come from the novel layout. Every result must be one the probe allows,
// and a report must be NUL-terminated JSON with the keys of a single novel or a library.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/plugin/probe.hpp"

namespace {

namespace fs = std::filesystem;

// Several names differ only in case or by one character (info.txt and INFO.TXT, .scr and ..scr),
// so name matching meets near misses. Input::name() picks by remainder, so adding or removing an
// entry makes kept inputs build other trees.
constexpr std::array<std::string_view, 28> kNames = {"info.txt",
                                                     "INFO.TXT",
                                                     "script",
                                                     "scripts",
                                                     "SCRIPT",
                                                     "main.scr",
                                                     "Main.SCR",
                                                     "a.scr",
                                                     "b.scr",
                                                     ".scr",
                                                     "script.zip",
                                                     "Script.Zip",
                                                     "background.zip",
                                                     "foreground.zip",
                                                     "sound.zip",
                                                     "novels",
                                                     "n1",
                                                     "n2",
                                                     "icon.png",
                                                     "thumbnail.dta",
                                                     "default.ttf",
                                                     "_default.ttf",
                                                     "skin",
                                                     "skins",
                                                     "font.ttf",
                                                     "x",
                                                     "..scr",
                                                     "notes.txt"};

// All relative: a link leads to its own folder, the parent, a neighbour or a name that may not
// exist. "." and ".." make loops for code that follows links.
constexpr std::array<std::string_view, 7> kLinkTargets = {
    "..", ".", "script", "../script", "main.scr", "novels", "missing"};

// Turns the fuzz input into decisions, front to back. After the last byte, byte() goes on giving
// 0, so a half-decoded operation still completes. It keeps only a pointer, so the data must
// outlive it.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The length comes from the input as well: with max 12, a byte of 20 asks for 20 % 13 = 7
  // characters.
  std::string bytes(std::size_t max) {
    const std::size_t n = std::min<std::size_t>(byte() % (max + 1), size_ - std::min(pos_, size_));
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  // A name from the layout, or a few raw bytes (never a separator, NUL, "." or "..").
  std::string name() {
    // 224 is 8 * 28, so the table names are equally likely; the other 32 values, one in eight,
    // give raw names.
    const std::uint8_t b = byte();
    if (b < 224) return std::string(kNames[b % kNames.size()]);
    std::string s = bytes(12);
    // The result must stay one path component: a slash would lead into another folder, and a NUL
    // would end the name early in a system call.
    for (char& c : s) {
      if (c == '/' || c == '\0') c = '_';
    }
    // These would name the current folder or its parent, which for the root lies outside the tree.
    if (s.empty() || s == "." || s == "..") s = "raw";
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Low byte first, as ZIP stores numbers, whatever the host's byte order: 0x1234 gives 34 12.
void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
// Low half first, so 0x04034b50 gives 50 4b 03 04, the "PK" mark of a local header.
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xffff));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A ZIP archive of empty stored entries with the given names (the probe reads only the central
// directory, so no CRC is needed).
std::string stored_zip(const std::vector<std::string>& names) {
  std::string body, central;
  for (const std::string& name : names) {
    // Taken before the header is appended, so it points at its first byte. A header is 30 bytes
    // plus the name: after a first name of 8 bytes, the second offset is 38.
    const auto offset = static_cast<std::uint32_t>(body.size());
    put32(body, 0x04034b50);
    put16(body, 10);
    put16(body, 0);
    put16(body, 0);
    // Time and date share this zero; the next three are the CRC and both sizes. Zero is also the
    // true CRC-32 of empty data.
    put32(body, 0);
    put32(body, 0);
    put32(body, 0);
    put32(body, 0);
    put16(body, static_cast<std::uint16_t>(name.size()));
    put16(body, 0);
    body += name;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 10);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, 0);
    put32(central, 0);
    put32(central, 0);
    put16(central, static_cast<std::uint16_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // The body must come first, since the stored offsets count from the start of the archive.
  std::string zip = body + central;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  // Written twice: the entries on this disk and in total, equal in an archive of one part. With no
  // names the archive is this 22-byte end record alone.
  put16(zip, static_cast<std::uint16_t>(names.size()));
  put16(zip, static_cast<std::uint16_t>(names.size()));
  put32(zip, static_cast<std::uint32_t>(central.size()));
  put32(zip, static_cast<std::uint32_t>(body.size()));
  put16(zip, 0);
  return zip;
}

// Writes only where no link stands, so that nothing lands outside the tree.
void write(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(p, ec))) return;
  // Where a folder already has the name, the open fails and the write below does nothing.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Runs up to 48 operations, each picked by a byte, in the folder on top of the stack. Errors land
// in ec and are ignored: a name already taken just leaves the tree as it was.
void build_tree(Input& in, const fs::path& root) {
  std::vector<fs::path> stack = {root};
  std::error_code ec;
  for (int op = 0; op < 48 && !in.empty(); ++op) {
    const fs::path here = stack.back();
    switch (in.byte() % 7) {
      case 0:
        fs::create_directory(here / in.name(), ec);
        break;
      case 1: {
        const fs::path dir = here / in.name();
        // A folder that already exists is entered again, since the test below asks what stands
        // there and not whether this call made it.
        fs::create_directory(dir, ec);
        // Never into a link: the tree is built only inside its own folder.
        if (stack.size() < 4 && fs::is_directory(fs::symlink_status(dir, ec))) {
          stack.push_back(dir);
        }
        break;
      }
      case 2:
        // The root is never popped, so stack.back() stays valid.
        if (stack.size() > 1) stack.pop_back();
        break;
      case 3:
      case 4: {
        // Read in its own statement because both reads consume input: as arguments of one call,
        // their order would be left to the compiler.
        const std::string name = in.name();
        write(here / name, in.bytes(64));
        break;
      }
      case 5: {
        const std::string name = in.name();
        const std::string_view target = kLinkTargets[in.byte() % kLinkTargets.size()];
        fs::create_symlink(target, here / name, ec);
        break;
      }
      default: {
        const std::string name = in.name();
        std::vector<std::string> entries;
        for (int n = in.byte() % 5; n > 0; --n) {
          // Entry names may hold separators and NUL: they are only stored in the archive, never
          // used as paths here.
          std::string entry = in.byte() % 2 ? "script/" : "SCRIPT\\";
          entry += in.bytes(16);
          entries.push_back(entry);
        }
        write(here / name, stored_zip(entries));
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One temporary folder for the whole process, made at the first input and removed at normal exit
  // by the destructor of the static object.
  struct Base {
    fs::path path;
    Base() {
      std::string tmpl = (fs::temp_directory_path() / "mirn-fuzz-probe-XXXXXX").string();
      // mkdtemp writes the final name over the X characters, so path is set only after it.
      if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
      path = tmpl;
    }
    ~Base() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Base base;
  const fs::path root = base.path / "game";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directory(root);

  Input in(data, size);
  // Read before the tree, which may use up the rest of the input.
  const std::uint8_t cap_byte = in.byte();
  build_tree(in, root);

  // Bytes below 32 give 0 to 496 in steps of 16, where a report may not fit; the others give
  // 65536.
  const std::size_t cap = cap_byte < 32 ? cap_byte * std::size_t{16} : std::size_t{1} << 16;
  // One byte more than the probe is told about; it must still be '#' at the end.
  std::vector<char> out(cap + 1, '#');
  const std::int32_t result = tlmirn_probe_game(root.c_str(), out.data(), cap);
  if (result < -2 || result > 1) std::abort();
  if (result == 1) {
    if (std::memchr(out.data(), '\0', cap) == nullptr) std::abort();
    // With exceptions off, bad JSON gives a discarded value, which is_object() refuses.
    const auto report = nlohmann::json::parse(std::string(out.data()), nullptr, false);
    if (!report.is_object()) std::abort();
    const bool library = report.value("multi_novel", false);
    // A library report has one key more than a single novel's, so a key added to the report means
    // changing these counts.
    if (report.size() != (library ? 19u : 18u)) std::abort();
  } else {
    // Without a report the buffer must be untouched, so the fill is still there.
    for (std::size_t i = 0; i < cap; ++i) {
      if (out[i] != '#') std::abort();
    }
  }
  if (out[cap] != '#') std::abort();
  fs::remove_all(root, ec);
  return 0;
}
