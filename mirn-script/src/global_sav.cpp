// global.sav: the writer, the strict pass over the pull reader and the lenient fallback.

#include "mirn/script/global_sav.hpp"

#include <fmt/format.h>

#include "mirn/script/save.hpp"

namespace mirn::script {

namespace {

ScriptResult<VariableBank> read_global_strict(std::string_view text) {
  XmlPullReader reader(text);
  std::vector<std::string_view> path;
  bool root = false;
  VariableBank bank;

  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(ScriptError::xml_parse(std::move(event.error())));
    switch (event->kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const std::string_view name = event->name;
        const bool start = event->kind == XmlEventKind::Start;
        if (path.empty()) {
          if (name == "global") {
            root = true;
          } else if (start) {
            return std::unexpected(ScriptError::invalid_save(
                fmt::format("Expected <global> root element, found <{}>", name)));
          }
        } else if (path.size() == 1 && path.front() == "global" && name == "var") {
          auto entry = read_var_attributes(*event);
          if (!entry) return std::unexpected(std::move(entry.error()));
          if (*entry)
            bank.insert_or_assign(std::move((*entry)->first), std::move((*entry)->second));
        }
        if (start) path.push_back(name);
        break;
      }
      case XmlEventKind::End:
        if (!path.empty()) path.pop_back();
        break;
      case XmlEventKind::Eof:
        if (!root) {
          return std::unexpected(ScriptError::invalid_save("Missing <global> root element"));
        }
        return bank;
      default:
        break;  // texts, references and the rest carry nothing here
    }
  }
}

}  // namespace

std::string write_global_sav(const VariableBank& bank) {
  std::string out = "<global>\n";
  write_var_elements(out, bank, "  ");
  out += "</global>\n";
  return out;
}

ScriptResult<VariableBank> read_global_sav(std::string_view text) {
  auto strict = read_global_strict(text);
  if (strict) return strict;
  auto tree = parse_xml_lenient(text);
  if (!tree || tree->name != "global") return strict;
  return vars_from_xml_element(tree->children);
}

VariableBank salvage_global_sav(std::string_view text) {
  auto tree = parse_xml_lenient(text, LenientEnd::KeepRead);
  if (!tree || tree->name != "global") return {};
  return vars_from_xml_element(tree->children);
}

}  // namespace mirn::script
