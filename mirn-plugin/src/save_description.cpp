/*
 * Describes a save to the host as compact JSON, with a base64 PNG preview when a thumbnail is at
 * hand. describe_save reads the host's options, lets thumbnail_from_options look for thumbnail
 * bytes in them, and passes save and thumbnail to tlmirn_describe_save, which wraps
 * describe_save_document. That function tries a bare thumbnail, then a slot save, then a global
 * save, and the first that matches decides the kind. Helpers report failure as an empty optional,
 * which the two outer functions turn into 0 along with any exception. No state is kept between
 * calls.
 */
#include "mirn/plugin/save_description.hpp"

#include <sys/stat.h>

#include <array>

#include "json_text.hpp"
#include "mirn/app/library.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/script/global_sav.hpp"
#include "mirn/script/save.hpp"
#include "mirn/session/translation_text.hpp"
#include "mirn/vfs/paths.hpp"
#include "mirn/vfs/regular_file.hpp"
#include "path_text.hpp"

namespace mirn::plugin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// 64 by 48 pixels at two bytes each make up the 6144 bytes of a slot thumbnail, so these must
// agree with the length tests against gfx::kThumbnailBytes.
constexpr std::uint32_t kThumbnailWidth = 64;
constexpr std::uint32_t kThumbnailHeight = 48;

// The order is the priority. In this list and the next two, a key whose value is unusable is
// passed over and the next one is tried.
constexpr std::array<std::string_view, 4> kPathKeys = {"thumbnail_path", "img_path",
                                                       "companion_img_path", "image_path"};
constexpr std::array<std::string_view, 4> kBase64Keys = {
    "thumbnail_base64", "img_base64", "thumbnail_bytes_base64", "img_bytes_base64"};
constexpr std::array<std::string_view, 2> kByteArrayKeys = {"img_bytes", "thumbnail_bytes"};
// For the folder and the file name the first key present decides alone: a "save_root" holding a
// number is not replaced by a valid "save_dir".
constexpr std::array<std::string_view, 2> kFolderKeys = {"save_root", "save_dir"};
constexpr std::array<std::string_view, 3> kFileNameKeys = {"fileName", "file_name", "filename"};

// The base64 text of the PNG image of a 6144-byte slot thumbnail, or none when it does not
// decode or encode.
std::optional<std::string> thumbnail_png_base64(std::span<const std::uint8_t> thumbnail) {
  auto surface = gfx::decode_dta(thumbnail, std::nullopt, kThumbnailWidth, kThumbnailHeight,
                                 gfx::DtaFormat::Bgr555);
  if (!surface) return std::nullopt;
  auto png = gfx::encode_png(*surface);
  if (!png) return std::nullopt;
  return base64_encode(*png);
}

// Every key of every kind, with the values of a description that says nothing.
json empty_description(std::string_view kind) {
  json doc = json::object();
  doc["background"] = nullptr;
  doc["date"] = "";
  doc["kind"] = kind;
  doc["music"] = nullptr;
  doc["position"] = 0;
  doc["script_file"] = "";
  doc["sprite_count"] = 0;
  doc["variable_count"] = 0;
  return doc;
}

// These three keys are not part of empty_description, so a document without an image lacks them
// altogether instead of holding null.
void add_thumbnail(json& doc, std::string png_base64) {
  doc["thumbnail_height"] = kThumbnailHeight;
  doc["thumbnail_png"] = std::move(png_base64);
  doc["thumbnail_width"] = kThumbnailWidth;
}

// A missing name becomes null, which the host can tell from an empty one.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// The value under `key` when it is a string.
const std::string* string_at(const json& options, std::string_view key) {
  // The result points into `options` and is good only while that document lives unchanged.
  const auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A trimmed path text that names something: not empty and without NUL (which would cut the
// path short).
std::optional<std::string_view> usable_path_text(const std::string& text) {
  // The result is a view of `text`, so the string has to outlive it.
  const std::string_view trimmed = base::trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  return trimmed;
}

// All or nothing: [0, 255] gives two bytes, [0, 256] or [1, 1.5] gives none. The length is tested
// before the reserve, so an oversized array costs no allocation.
std::optional<std::vector<std::uint8_t>> bytes_from_array(const json& value) {
  if (!value.is_array() || value.empty() || value.size() > kMaxThumbnailSourceBytes) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const json& element : value) {
    // Integers only: a fraction or an exponent makes a float, a sign a negative integer.
    if (element.is_number_unsigned()) {
      const auto v = element.get<std::uint64_t>();
      if (v > 255) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(v));
    } else if (element.is_number_integer()) {
      // The parser stores numbers without a sign as unsigned, so this branch sees the signed ones.
      // Even "-0" comes here, and it passes as 0.
      const auto v = element.get<std::int64_t>();
      if (v < 0 || v > 255) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(v));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

// The first of `keys` present in `options`, or none.
template <std::size_t N>
const json* first_present(const json& options, const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    const auto it = options.find(key);
    if (it != options.end()) return &*it;
  }
  return nullptr;
}

// The slot's ".img" file beside the save named by the options' folder and file name.
std::optional<std::vector<std::uint8_t>> companion_thumbnail(const json& options) {
  // With folder "/saves" and file name "slot3.SAV" this reads "/saves/slot3.img". The extension
  // may be in either case, and "global.sav" is turned away because it is not a slot.
  const json* folder_value = first_present(options, kFolderKeys);
  const json* name_value = first_present(options, kFileNameKeys);
  if (folder_value == nullptr || name_value == nullptr) return std::nullopt;
  if (!folder_value->is_string() || !name_value->is_string()) return std::nullopt;
  const auto folder = usable_path_text(folder_value->get_ref<const std::string&>());
  const std::string_view name_text =
      base::trim_unicode_white_space(name_value->get_ref<const std::string&>());
  if (!folder || name_text.empty()) return std::nullopt;

  // Only the last component counts; a NUL in it would cut the file name short.
  const auto name = detail::last_ordinary_component(name_text);
  // The length test must come before the subtractions of 4 below, which would wrap around for a
  // shorter name and make substr throw.
  if (!name || name->find('\0') != std::string_view::npos || name->size() < 4) {
    return std::nullopt;
  }
  if (!vfs::equals_ignore_ascii_case(name->substr(name->size() - 4), ".sav")) return std::nullopt;
  if (vfs::equals_ignore_ascii_case(*name, "global.sav")) return std::nullopt;

  std::string companion(name->substr(0, name->size() - 4));
  companion += ".img";
  const fs::path folder_path(*folder);
  // The host's save folder follows its links.
  const fs::path file = app::resolve_in_dir(folder_path, companion, false, vfs::Within::anywhere())
                            .value_or(folder_path / companion);
  return read_small_regular_file(file);
}

// The value of one base64 symbol, or -1.
constexpr int base64_symbol(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  // The standard and the URL-safe symbols are both taken, even mixed in one text. "=" is no symbol
  // and gives -1, so the decoder has to test for padding first.
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

// The kind of file is checked before it is opened, since opening a named pipe, for one, could
// block the host.
std::optional<std::vector<std::uint8_t>> read_small_regular_file(const fs::path& file) {
  const std::string& native = file.native();
  // stat takes a C string, so a path with a NUL inside would be checked under a shorter name.
  if (native.empty() || native.find('\0') != std::string::npos) return std::nullopt;
  // The size the metadata gives decides, so a system file that reports none is passed over
  // even when a read would bring text.
  struct stat st{};
  if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxThumbnailSourceBytes) {
    return std::nullopt;
  }
  // The file can change between stat and this read, so the limit is passed again and an empty
  // result is tested for once more.
  auto bytes = vfs::read_found_regular_file(native, kMaxThumbnailSourceBytes, "file");
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

// Each three bytes become four symbols, and the reserve rounds up to whole groups: 4 bytes need (4
// + 2) / 3 * 4 = 8 characters. One byte left over ends in "==", two in "=". The single byte 0x4D
// gives indexes 19 and 16, so "TQ==".
std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accepts line breaks, blanks and missing padding, so "TQ", "T Q" and "TQ==" all give the byte
// 0x4D: (19 << 2) | (16 >> 4) = 77. One foreign character makes the whole text fail, and no
// partial bytes are returned.
std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') s += c;
  }
  if (s.empty()) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 4 * 3 + 3);
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; i += 4) {
    // A lone last symbol carries 6 bits, too few for a byte, so the text is refused.
    if (n - i < 2) return std::nullopt;
    const int a = base64_symbol(s[i]);
    const int b = base64_symbol(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    // Characters missing at the end of the last group count as "=".
    const char third = i + 2 < n ? s[i + 2] : '=';
    // Padding ends its group but not the text: "TQ==TQ==" goes on to a second group and gives two
    // bytes.
    if (third == '=') continue;  // the group's fourth character is not examined
    const int c = base64_symbol(third);
    if (c < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(((b & 0xF) << 4) | (c >> 2)));
    const char fourth = i + 3 < n ? s[i + 3] : '=';
    if (fourth == '=') continue;
    const int d = base64_symbol(fourth);
    if (d < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(((c & 0x3) << 6) | d));
  }
  return out;
}

// None means that the bytes match no known kind. The order of the tests matters, as each one
// returns as soon as it recognizes the save.
std::optional<json> describe_save_document(std::span<const std::uint8_t> save,
                                           std::span<const std::uint8_t> thumbnail) {
  if (save.empty()) return std::nullopt;
  // A thumbnail of any length counts as given, and then the save itself is not considered as an
  // image, even if it has the thumbnail's length.
  const bool thumbnail_given = !thumbnail.empty();

  // A bare slot thumbnail; XML always begins with "<".
  if (!thumbnail_given && save.size() == gfx::kThumbnailBytes && save[0] != '<') {
    auto png = thumbnail_png_base64(save);
    if (!png) return std::nullopt;
    json doc = empty_description("thumbnail");
    add_thumbnail(doc, std::move(*png));
    return doc;
  }

  // JSON text has to be UTF-8, so the save is made valid before its strings are copied into the
  // document.
  const std::string text = base::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(save.data()), save.size()));
  if (auto slot = script::read_save_xml(text)) {
    json doc = empty_description("slot");
    doc["script_file"] = slot->file;
    doc["date"] = slot->date;
    doc["position"] = slot->position;
    doc["variable_count"] = slot->variables.size();
    // Without a state the music and background stay null and the sprite count stays 0, as
    // empty_description set them.
    if (slot->state) {
      doc["music"] = optional_text(slot->state->music);
      doc["background"] = optional_text(slot->state->background);
      doc["sprite_count"] = slot->state->sprites.size();
    }
    // Any other length is no slot thumbnail; a thumbnail that does not convert is left out.
    if (thumbnail.size() == gfx::kThumbnailBytes) {
      if (auto png = thumbnail_png_base64(thumbnail)) add_thumbnail(doc, std::move(*png));
    }
    return doc;
  }
  // Tried only after the slot reader has refused the text. A global save gives nothing but its
  // count of variables, and a thumbnail passed with it is not used.
  if (auto globals = script::read_global_sav(text)) {
    json doc = empty_description("global");
    doc["variable_count"] = globals->size();
    return doc;
  }
  return std::nullopt;
}

// Sources are tried from paths over base64 and byte arrays to the companion file, and one that
// fails just leads to the next. The length of the bytes is not compared with a slot thumbnail's
// here; describe_save_document does that.
std::optional<std::vector<std::uint8_t>> thumbnail_from_options(const json& options) {
  if (!options.is_object()) return std::nullopt;
  for (std::string_view key : kPathKeys) {
    const std::string* value = string_at(options, key);
    if (value == nullptr) continue;
    const auto path = usable_path_text(*value);
    if (!path) continue;
    if (auto bytes = read_small_regular_file(fs::path(*path))) return bytes;
  }
  for (std::string_view key : kBase64Keys) {
    const std::string* value = string_at(options, key);
    if (value == nullptr) continue;
    if (auto bytes = decode_base64_lenient(base::trim_unicode_white_space(*value))) return bytes;
  }
  for (std::string_view key : kByteArrayKeys) {
    const auto it = options.find(key);
    if (it == options.end()) continue;
    if (auto bytes = bytes_from_array(*it)) return bytes;
  }
  return companion_thumbnail(options);
}

std::int32_t describe_save(const std::uint8_t* save, std::size_t save_len, const char* options,
                           char* out, std::size_t cap) noexcept {
  try {
    // Declared outside the block below because tlmirn_describe_save reads these bytes through a
    // bare pointer.
    std::optional<std::vector<std::uint8_t>> thumbnail;
    const std::string_view text = options == nullptr ? std::string_view() : options;
    // A byte-order mark is no JSON white space, though the parser would skip it.
    if (!text.empty() && !text.starts_with("\xEF\xBB\xBF") && base::is_valid_utf8(text)) {
      // With exceptions off, malformed JSON gives a discarded value, which is no object. Bad
      // options therefore cost only the thumbnail, and the save is still described.
      const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (doc.is_object() && !doc.empty()) thumbnail = thumbnail_from_options(doc);
    }
    return tlmirn_describe_save(save, save_len, thumbnail ? thumbnail->data() : nullptr,
                                thumbnail ? thumbnail->size() : 0, out, cap);
  } catch (...) {
    return 0;
  }
}

}  // namespace mirn::plugin

extern "C" std::int32_t tlmirn_describe_save(const std::uint8_t* save, std::size_t save_len,
                                             const std::uint8_t* thumb, std::size_t thumb_len,
                                             char* out, std::size_t cap) noexcept {
  using namespace mirn::plugin;
  // The function is noexcept and called from C, so an exception that got past this block, such as
  // one from a failed allocation, would end the process.
  try {
    if (save == nullptr || save_len == 0) return 0;
    std::span<const std::uint8_t> thumbnail;
    // A null pointer or a zero length each mean that there is no thumbnail.
    if (thumb != nullptr && thumb_len != 0) thumbnail = {thumb, thumb_len};
    const auto doc = describe_save_document({save, save_len}, thumbnail);
    if (!doc) return 0;
    return detail::copy_c_text(detail::dump_compact(*doc), out, cap);
  } catch (...) {
    // The only failure the host is told of is 0; the last error stays untouched.
    return 0;
  }
}
