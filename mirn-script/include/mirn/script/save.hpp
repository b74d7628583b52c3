// Slot saves: the record a story resumes from and its XML text. Writing is byte-exact and never
// fails; reading tries a strict pass over the pull reader first and falls back on the lenient
// tree, so damaged or hand-edited saves still load. Files and names belong to the callers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/script/error.hpp"
#include "mirn/script/vars.hpp"
#include "mirn/script/xml.hpp"

namespace mirn::script {

struct SpriteState {
  std::string path;
  std::int16_t x = 0;
  std::int16_t y = 0;

  friend bool operator==(const SpriteState&, const SpriteState&) = default;
};

// The scene at the moment of saving.
struct SaveState {
  std::optional<std::string> music;
  std::optional<std::string> background;
  std::vector<SpriteState> sprites;  // in drawing order

  friend bool operator==(const SaveState&, const SaveState&) = default;
};

// One slot save.
struct SaveData {
  std::string file = "script/main.scr";  // the script the story resumes in
  std::uint32_t position = 0;            // text commands passed in that script
  std::string date;                      // free text shown by the save/load screen
  VariableBank variables;                // the local variables
  std::optional<SaveState> state;

  friend bool operator==(const SaveData&, const SaveData&) = default;
};

// The whole content of a slot save file.
std::string write_save_xml(const SaveData& save);

// Reads a slot save text (already decoded to UTF-8). Errors are XmlParse or InvalidSave; when
// both passes fail, the strict pass's error is returned.
[[nodiscard]] ScriptResult<SaveData> read_save_xml(std::string_view text);

// The date of a slot save from the first bytes of its text (decoded to UTF-8), for a listing
// that reads no more of a large file: the text of the first <date> in <save>, references
// resolved as the strict pass resolves them, and empty when blank. Reading ends where that date
// ends or once it holds `max_bytes` bytes, to which it is then cut (never inside a character),
// so nothing after it is looked at. Nothing when the text is malformed or ends before that.
std::optional<std::string> read_save_date_head(std::string_view head, std::size_t max_bytes);

// Shared with global.sav:

// One <var name=".." type=".." value=".."/> line per Int or Str variable, in name order, each
// after `indent` and ended by a line feed.
void write_var_elements(std::string& out, const VariableBank& bank, std::string_view indent);

// The variable a strict-pass "var" start tag describes, nothing when it describes none, or the
// reader's fault for its attributes as an XmlParse error.
[[nodiscard]] ScriptResult<std::optional<std::pair<std::string, VarValue>>> read_var_attributes(
    const XmlEvent& tag);

// A variable from the three attribute values when the name and a type of exactly "int" or "str"
// are given (a missing value reads as the empty text).
std::optional<std::pair<std::string, VarValue>> var_entry_from_attributes(
    std::optional<std::string_view> name, std::optional<std::string_view> type,
    std::optional<std::string_view> value);

// The bank the "var" elements of a lenient tree describe; later ones replace earlier ones.
VariableBank vars_from_xml_element(std::span<const XmlElement> elements);

}  // namespace mirn::script
