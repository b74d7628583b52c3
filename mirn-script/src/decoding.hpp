// The decoding stage split for parse_script: the choice of encoding for a script file, and the
// decode of one piece of it at a time, so that a program is built without the whole text of a
// legacy-encoded file in memory at once.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "mirn/script/text_decoding.hpp"

namespace mirn::script::detail {

// What decode_script_text chose for a file.
struct ScriptSource {
  std::span<const std::uint8_t> body;  // the bytes to decode, byte-order marks removed
  TextEncoding encoding = TextEncoding::utf8;
  bool valid_utf8 = false;  // the body is valid UTF-8 and so is the text itself
  std::optional<std::string> warning;
};

ScriptSource choose_script_source(std::span<const std::uint8_t> bytes);

// Replaces `out` with the text of `piece`, which must end at a character boundary of the body
// (decoding starts afresh after it). The capacity of `out` is reused.
void decode_piece(std::span<const std::uint8_t> piece, TextEncoding encoding, std::string& out);

}  // namespace mirn::script::detail
