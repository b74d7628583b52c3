// Turning the bytes of a script file into UTF-8 text: the WHATWG decoders of the encodings
// scripts arrive in, and the detection that picks one when a file does not say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mirn::script {

// The encodings scripts are read in (WHATWG names "UTF-8", "UTF-16LE", "UTF-16BE",
// "Shift_JIS", "EUC-KR", "windows-1251", "gb18030").
enum class TextEncoding : std::uint8_t {
  utf8,
  utf16le,
  utf16be,
  shift_jis,
  euc_kr,
  windows_1251,
  gb18030,
};

struct DecodedText {
  std::string text;         // UTF-8
  bool had_errors = false;  // some malformed sequence became U+FFFD
};

// Decodes `bytes` with the WHATWG decoder of `encoding`; a byte-order mark is not looked at.
DecodedText decode_text(std::span<const std::uint8_t> bytes, TextEncoding encoding);

// Like decode_text, but bytes beginning with EF BB BF, FF FE or FE FF lose that mark and are
// decoded as UTF-8, UTF-16LE or UTF-16BE respectively, whatever `encoding` says.
DecodedText decode_text_with_bom(std::span<const std::uint8_t> bytes, TextEncoding encoding);

// Length in bytes of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix_length(std::span<const std::uint8_t> bytes);

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD (Unicode's recommended practice,
// the same as WHATWG's UTF-8 decoder).
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

struct DecodedScript {
  std::string text;                            // UTF-8
  std::optional<std::string> warning;          // set only when no encoding fitted
  TextEncoding encoding = TextEncoding::utf8;  // the decoder that produced `text`
};

// Decodes a script file: byte-order marks first, then UTF-8 if the bytes are valid, then the
// first legacy encoding whose statistics over the first 32768 bytes fit (Shift_JIS, EUC-KR,
// windows-1251, gb18030, Shift_JIS again), else lossy UTF-8 with a warning. A character that
// the 32768-byte limit cuts in two, when the file goes on, is left out of the statistics rather
// than counted as malformed. Never fails.
DecodedScript decode_script_text(std::span<const std::uint8_t> bytes);

}  // namespace mirn::script
