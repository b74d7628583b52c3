// What the script fuzz targets check, one function per target: true when an input keeps every
// property. The targets abort on false; the library's tests replay each file kept under
// fuzz/corpus/fuzz_script_*/ (seeds and named findings) through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/script/global_sav.hpp"
#include "mirn/script/parser.hpp"
#include "mirn/script/save.hpp"
#include "mirn/script/text_decoding.hpp"
#include "mirn/script/xml.hpp"

namespace mirn::script::fuzz_checks {

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool is_utf8(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  return valid_utf8_prefix_length(bytes) == bytes.size();
}

// The decoding stage and every decoder give well-formed UTF-8, and the valid prefix of the input
// comes through the lossy decode unchanged.
inline bool decoding_holds(std::span<const std::uint8_t> bytes) {
  if (!is_utf8(decode_script_text(bytes).text)) return false;
  const std::size_t valid = valid_utf8_prefix_length(bytes);
  if (valid > bytes.size()) return false;
  const std::string lossy = decode_utf8_lossy(bytes);
  if (!is_utf8(lossy) ||
      std::string_view(lossy).substr(0, valid) != as_text(bytes).substr(0, valid)) {
    return false;
  }
  for (const TextEncoding encoding :
       {TextEncoding::utf8, TextEncoding::utf16le, TextEncoding::utf16be, TextEncoding::shift_jis,
        TextEncoding::euc_kr, TextEncoding::windows_1251, TextEncoding::gb18030}) {
    if (!is_utf8(decode_text(bytes, encoding).text) ||
        !is_utf8(decode_text_with_bom(bytes, encoding).text)) {
      return false;
    }
  }
  return true;
}

// A program for every input, with consistent tables, the same as the one the whole decoded text
// gives.
inline bool parsing_holds(std::span<const std::uint8_t> bytes) {
  const ScriptProgram p = parse_script(bytes);
  for (const auto& [name, target] : p.labels) {
    if (target.index >= p.commands.size()) return false;
  }
  for (const auto& [i, f] : p.if_to_fi) {
    if (i >= f || f >= p.commands.size()) return false;
  }
  if (p.text_count > p.commands.size()) return false;
  const DecodedScript decoded = decode_script_text(bytes);
  ScriptProgram whole = parse_script_text(decoded.text);
  if (decoded.warning) whole.warnings.insert(whole.warnings.begin(), {*decoded.warning, 1});
  return p.commands == whole.commands && p.warnings == whole.warnings && p.labels == whole.labels &&
         p.if_to_fi == whole.if_to_fi && p.text_count == whole.text_count;
}

// Whatever the global.sav reader accepts writes and reads back to the same file; a refusal says
// why.
inline bool global_sav_holds(std::span<const std::uint8_t> bytes) {
  const auto bank = read_global_sav(as_text(bytes));
  if (!bank) return !bank.error().detail.empty();
  const std::string written = write_global_sav(*bank);
  const auto again = read_global_sav(written);
  return again && again->size() == bank->size() && write_global_sav(*again) == written;
}

// Whatever the slot save reader accepts writes and reads back to the same file (writing a read
// record is a fixed point); a refusal says why. The date read from the head of any text stays
// within its bound, and from a written save it is the date the whole save reads back with.
inline bool save_holds(std::span<const std::uint8_t> bytes) {
  const auto head_date = read_save_date_head(as_text(bytes), 16);
  if (head_date && head_date->size() > 16) return false;
  const auto save = read_save_xml(as_text(bytes));
  if (!save) return !save.error().detail.empty();
  const std::string written = write_save_xml(*save);
  const auto again = read_save_xml(written);
  return again && write_save_xml(*again) == written &&
         read_save_date_head(written, written.size()) == again->date;
}

// The lenient reader gives a tree or an error, and no tree deeper than the nesting bound.
inline bool lenient_xml_holds(std::span<const std::uint8_t> bytes) {
  const auto root = parse_xml_lenient(as_text(bytes));
  if (!root) return true;
  std::vector<std::pair<const XmlElement*, std::size_t>> pending = {{&*root, 1}};
  while (!pending.empty()) {
    const auto [element, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxXmlDepth) return false;
    for (const auto& child : element->children) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

}  // namespace mirn::script::fuzz_checks
