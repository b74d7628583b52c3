// Slot save XML: the writer, the strict pass over the pull reader and the lenient fallback.

#include "mirn/script/save.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "mirn/base/utf8.hpp"
#include "mirn/script/tokens.hpp"
#include "strict_xml.hpp"

namespace mirn::script {

namespace {

// Converts a slot save between its XML text and a SaveData. Reading tries a strict event walk
// first: it gathers raw text by element path into a StrictSave and completes the fields once the
// walk has ended. If that fails, a lenient tree is read instead, and the strict error is returned
// when the tree is no help either. Both readers share the number, blank and variable helpers, so
// values follow the same rules in either. The writer is a single run of appends, and a separate
// reader takes just the date from the head of a save.
bool is_blank(std::string_view text) { return trim_ascii(text).empty(); }

// A negative number becomes 0 before the cast; a bare cast would wrap -1 to 4294967295.
std::uint32_t position_from_text(std::string_view text) {
  return static_cast<std::uint32_t>(std::max(parse_int_saturating(text), 0));
}

// Clamps before narrowing, so 40000 becomes 32767 where a bare cast would give -25536.
std::int16_t coordinate_from_text(std::string_view text) {
  return static_cast<std::int16_t>(std::clamp(parse_int_saturating(text), -32768, 32767));
}

// Text of nothing but whitespace becomes absent; other text comes back untrimmed.
std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

// The lengths must match too, so text in an element nested inside save/date has a three-name path
// and is not taken as the date.
template <std::size_t N>
bool path_is(const std::vector<std::string_view>& path,
             const std::array<std::string_view, N>& expected) {
  return std::ranges::equal(path, expected);
}

// The record as the strict pass builds it: texts are collected raw and completed at the end.
struct StrictSave {
  std::optional<std::string> file;
  std::string position;
  std::string date;
  VariableBank variables;
  std::optional<SaveState> state;

  // Later calls return the same state, so repeated state elements in the strict pass merge into
  // one.
  SaveState& ensure_state() {
    if (!state) state.emplace();
    return *state;
  }
};

// Appends instead of assigning because one element's text can arrive in pieces: "a&amp;b" comes as
// a text, a reference and a text. For the same reason two date elements run together. Text on
// other paths, such as the indentation between elements, is dropped.
void route_save_text(StrictSave& save, const std::vector<std::string_view>& path,
                     std::string_view text) {
  using A2 = std::array<std::string_view, 2>;
  using A3 = std::array<std::string_view, 3>;
  if (path_is(path, A2{"save", "date"})) {
    save.date += text;
  } else if (path_is(path, A3{"save", "script", "file"})) {
    if (!save.file) save.file.emplace();
    *save.file += text;
  } else if (path_is(path, A3{"save", "script", "position"})) {
    save.position += text;
  } else if (path_is(path, A3{"save", "state", "music"})) {
    auto& music = save.ensure_state().music;
    if (!music) music.emplace();
    *music += text;
  } else if (path_is(path, A3{"save", "state", "background"})) {
    auto& background = save.ensure_state().background;
    if (!background) background.emplace();
    *background += text;
  }
}

// The sprite a strict-pass "sprite" tag describes, or nothing when it has no path.
ScriptResult<std::optional<SpriteState>> read_sprite_attributes(const XmlEvent& tag) {
  auto attributes = read_xml_attributes(tag);
  if (!attributes) return std::unexpected(ScriptError::xml_parse(std::move(attributes.error())));
  std::optional<std::string> path;
  SpriteState sprite;
  for (XmlAttribute& a : *attributes) {
    if (a.name == "path") {
      path = std::move(a.value);
    } else if (a.name == "x") {
      sprite.x = coordinate_from_text(a.value);
    } else if (a.name == "y") {
      sprite.y = coordinate_from_text(a.value);
    }
  }
  // This is a success with no sprite, so the caller skips the tag and reads on; malformed
  // attributes, by contrast, end the strict pass.
  if (!path) return std::nullopt;
  sprite.path = std::move(*path);
  return sprite;
}

ScriptResult<SaveData> read_save_strict(std::string_view text) {
  StrictSave save;
  const auto on_tag = [&save](const XmlEvent& tag,
                              const detail::XmlPath& path) -> ScriptResult<void> {
    // The path holds the elements above the tag, not the tag itself, so depth 1 means a direct
    // child of the root. The walker has already checked the root's name, which is why "state"
    // needs no path test.
    const std::size_t depth = path.size();
    if (depth == 1 && tag.name == "state") {
      // Creating the state at its tag keeps an empty state element distinct from no state at all.
      save.ensure_state();
    } else if (depth == 2 && tag.name == "var" &&
               path_is(path, std::array<std::string_view, 2>{"save", "variables"})) {
      auto entry = read_var_attributes(tag);
      if (!entry) return std::unexpected(std::move(entry.error()));
      // An empty entry lacks a name or a known type and is skipped. A repeated name keeps the last
      // value.
      if (*entry)
        save.variables.insert_or_assign(std::move((*entry)->first), std::move((*entry)->second));
    } else if (depth == 3 && tag.name == "sprite" &&
               path_is(path, std::array<std::string_view, 3>{"save", "state", "sprites"})) {
      auto sprite = read_sprite_attributes(tag);
      if (!sprite) return std::unexpected(std::move(sprite.error()));
      if (*sprite) save.ensure_state().sprites.push_back(std::move(**sprite));
    }
    return {};
  };
  // Texts and references fill the fields; CDATA, comments, declarations, processing
  // instructions and document types carry nothing.
  const auto on_other = [&save](const XmlEvent& event,
                                const detail::XmlPath& path) -> ScriptResult<void> {
    if (event.kind == XmlEventKind::Text) {
      route_save_text(save, path, event.content);
    } else if (event.kind == XmlEventKind::Reference) {
      const std::string_view name = event.name;
      if (name.starts_with('#')) {
        auto decoded = resolve_char_reference(name);
        if (!decoded) return std::unexpected(ScriptError::xml_parse(std::move(decoded.error())));
        route_save_text(save, path, *decoded);
      } else if (const char c = predefined_entity(name); c != 0) {
        // The view points at the local character, which is enough because the text is copied
        // before the call returns.
        route_save_text(save, path, std::string_view(&c, 1));
      } else {
        // Checked before the path is looked at, so an unknown entity fails the strict pass even
        // inside an element whose text would be dropped.
        return std::unexpected(
            ScriptError::xml_parse(fmt::format("Unknown XML entity: &{};", name)));
      }
    }
    return {};
  };
  auto walked = detail::walk_strict_xml(text, "save", on_tag, on_other);
  if (!walked) return std::unexpected(std::move(walked.error()));

  SaveData out;
  // Blankness and numbers are judged only now that the pieces are joined: a position written
  // "1&#50;" arrives as "1" and "2" and must be read as 12.
  if (save.file && !is_blank(*save.file)) out.file = std::move(*save.file);
  out.position = position_from_text(save.position);
  if (!is_blank(save.date)) out.date = std::move(save.date);
  out.variables = std::move(save.variables);
  if (save.state) {
    save.state->music = non_blank(std::move(save.state->music));
    save.state->background = non_blank(std::move(save.state->background));
    out.state = std::move(save.state);
  }
  return out;
}

// The caller must have checked the root's name. Only the first child of each name counts here,
// where the strict pass merges repeated ones.
SaveData save_from_tree(const XmlElement& root) {
  SaveData out;
  if (const XmlElement* variables = root.first_child("variables")) {
    out.variables = vars_from_xml_element(variables->children);
  }
  if (const XmlElement* script = root.first_child("script")) {
    if (const XmlElement* file = script->first_child("file"); file && !is_blank(file->text)) {
      out.file = file->text;
    }
    if (const XmlElement* position = script->first_child("position")) {
      out.position = position_from_text(position->text);
    }
  }
  if (const XmlElement* date = root.first_child("date"); date && !is_blank(date->text)) {
    out.date = date->text;
  }
  if (const XmlElement* state = root.first_child("state")) {
    SaveState& s = out.state.emplace();
    if (const XmlElement* music = state->first_child("music"); music && !is_blank(music->text)) {
      s.music = music->text;
    }
    if (const XmlElement* background = state->first_child("background");
        background && !is_blank(background->text)) {
      s.background = background->text;
    }
    if (const XmlElement* sprites = state->first_child("sprites")) {
      for (const XmlElement& sprite : sprites->children) {
        if (sprite.name != "sprite") continue;
        const std::string* path = sprite.first_attribute("path");
        if (path == nullptr) continue;
        const std::string* x = sprite.first_attribute("x");
        const std::string* y = sprite.first_attribute("y");
        // A missing coordinate is 0, while a missing path above drops the whole sprite.
        s.sprites.push_back({*path, x ? coordinate_from_text(*x) : std::int16_t{0},
                             y ? coordinate_from_text(*y) : std::int16_t{0}});
      }
    }
  }
  return out;
}

}  // namespace

void write_var_elements(std::string& out, const VariableBank& bank, std::string_view indent) {
  for (const auto& [name, value] : bank) {
    // Other kinds have no type word that var_entry_from_attributes would accept, so they are left
    // out.
    if (value.kind != VarKind::Int && value.kind != VarKind::Str) continue;
    out += indent;
    out += "<var";
    append_xml_attribute(out, "name", name);
    if (value.kind == VarKind::Int) {
      append_xml_attribute(out, "type", "int");
      append_xml_attribute(out, "value", fmt::format("{}", value.int_value));
    } else {
      append_xml_attribute(out, "type", "str");
      append_xml_attribute(out, "value", value.text);
    }
    out += "/>\n";
  }
}

// Both readers build their variables here. Name and type are required and the type must be "int"
// or "str"; a missing value does not drop the entry.
std::optional<std::pair<std::string, VarValue>> var_entry_from_attributes(
    std::optional<std::string_view> name, std::optional<std::string_view> type,
    std::optional<std::string_view> value) {
  if (!name || !type) return std::nullopt;
  VarKind kind = VarKind::Unset;
  if (*type == "int") {
    kind = VarKind::Int;
  } else if (*type == "str") {
    kind = VarKind::Str;
  } else {
    return std::nullopt;
  }
  return std::pair{std::string(*name), value_from_typed_text(kind, value.value_or(""))};
}

ScriptResult<std::optional<std::pair<std::string, VarValue>>> read_var_attributes(
    const XmlEvent& tag) {
  auto attributes = read_xml_attributes(tag);
  if (!attributes) return std::unexpected(ScriptError::xml_parse(std::move(attributes.error())));
  // These are views into the attribute list, which must stay alive until the entry has been built.
  std::optional<std::string_view> name;
  std::optional<std::string_view> type;
  std::optional<std::string_view> value;
  for (const XmlAttribute& a : *attributes) {
    if (a.name == "name") {
      name = a.value;
    } else if (a.name == "type") {
      type = a.value;
    } else if (a.name == "value") {
      value = a.value;
    }
  }
  return var_entry_from_attributes(name, type, value);
}

VariableBank vars_from_xml_element(std::span<const XmlElement> elements) {
  VariableBank bank;
  // Keeps a missing attribute apart from an empty one, and avoids dereferencing a null pointer.
  const auto view = [](const std::string* s) -> std::optional<std::string_view> {
    if (s == nullptr) return std::nullopt;
    return std::string_view(*s);
  };
  for (const XmlElement& element : elements) {
    if (element.name != "var") continue;
    auto entry = var_entry_from_attributes(view(element.first_attribute("name")),
                                           view(element.first_attribute("type")),
                                           view(element.first_attribute("value")));
    if (entry) bank.insert_or_assign(std::move(entry->first), std::move(entry->second));
  }
  return bank;
}

std::string write_save_xml(const SaveData& save) {
  // Line breaks and indentation may go between elements, where the readers take no text, but not
  // inside file or date, whose text is kept untrimmed.
  std::string out = "<save>\n  <script>";
  append_xml_text_element(out, "file", save.file);
  append_xml_text_element(out, "position", fmt::format("{}", save.position));
  out += "</script>\n  ";
  append_xml_text_element(out, "date", save.date);
  out += "\n  <variables>\n";
  write_var_elements(out, save.variables, "    ");
  out += "  </variables>\n";
  // The element's presence is what makes the readers create a state, so it is written even when
  // the state has no sprites.
  if (save.state) {
    const SaveState& state = *save.state;
    out += "  <state>\n    ";
    append_xml_text_element(out, "music", state.music.value_or(""));
    out += "\n    ";
    append_xml_text_element(out, "background", state.background.value_or(""));
    out += "\n    <sprites>\n";
    for (const SpriteState& sprite : state.sprites) {
      out += "      <sprite";
      append_xml_attribute(out, "path", sprite.path);
      append_xml_attribute(out, "x", fmt::format("{}", sprite.x));
      append_xml_attribute(out, "y", fmt::format("{}", sprite.y));
      out += "/>\n";
    }
    out += "    </sprites>\n  </state>\n";
  }
  out += "</save>\n";
  return out;
}

// The head may be a save cut off anywhere after its date, since reading stops when the date closes
// or reaches max_bytes. A blank date gives an empty string; nothing is returned when the root is
// not "save", the XML is malformed, or the input ends first.
std::optional<std::string> read_save_date_head(std::string_view head, std::size_t max_bytes) {
  XmlPullReader reader(head);
  std::vector<std::string_view> path;
  std::string date;
  const auto in_date = [&path] {
    return path_is(path, std::array<std::string_view, 2>{"save", "date"});
  };
  // The limit is tested between events, so one long text can overshoot it; the cut after the loop
  // trims the excess.
  while (date.size() < max_bytes) {
    auto event = reader.next();
    if (!event) return std::nullopt;
    switch (event->kind) {
      case XmlEventKind::Start:
        if (path.empty() && event->name != "save") return std::nullopt;
        path.push_back(event->name);
        break;
      case XmlEventKind::End:
        // Must be tested before the pop, while the path still ends in "date".
        if (in_date()) return is_blank(date) ? std::string() : std::move(date);
        if (!path.empty()) path.pop_back();
        break;
      case XmlEventKind::Text:
        if (in_date()) date += event->content;
        break;
      case XmlEventKind::Reference:
        // References outside the date are not resolved, so an unknown entity there does no harm,
        // unlike in the strict pass.
        if (!in_date()) break;
        if (event->name.starts_with('#')) {
          auto decoded = resolve_char_reference(event->name);
          if (!decoded) return std::nullopt;
          date += *decoded;
        } else if (const char c = predefined_entity(event->name); c != 0) {
          date += c;
        } else {
          return std::nullopt;
        }
        break;
      case XmlEventKind::Eof:
        return std::nullopt;
      default:
        break;  // empty elements, CDATA, comments, declarations, processing instructions
    }
  }
  // Cutting straight at max_bytes could split a multi-byte character.
  date.resize(base::utf8_cut(date, max_bytes));
  return date;
}

ScriptResult<SaveData> read_save_xml(std::string_view text) {
  auto strict = read_save_strict(text);
  if (strict) return strict;
  auto tree = parse_xml_lenient(text);
  // The strict error is returned and the lenient one dropped. The name test is needed because
  // save_from_tree does not make it; on success the result is built from the tree alone, with
  // nothing kept from the failed pass.
  if (!tree || tree->name != "save") return strict;
  return save_from_tree(*tree);
}

}  // namespace mirn::script
