// global.sav: the writer, the strict pass over the pull reader and the lenient fallback.

#include "mirn/script/global_sav.hpp"

#include "mirn/script/save.hpp"
#include "strict_xml.hpp"

namespace mirn::script {

namespace {

ScriptResult<VariableBank> read_global_strict(std::string_view text) {
  VariableBank bank;
  auto walked = detail::walk_strict_xml(
      text, "global",
      [&bank](const XmlEvent& tag, const detail::XmlPath& path) -> ScriptResult<void> {
        // Only a var directly inside the root counts: one nested deeper has a longer path and is
        // passed over without an error.
        if (path.size() == 1 && path.front() == "global" && tag.name == "var") {
          auto entry = read_var_attributes(tag);
          if (!entry) return std::unexpected(std::move(entry.error()));
          // An empty entry that is no error skips the tag; when a name repeats, the later value
          // replaces the earlier one.
          if (*entry)
            bank.insert_or_assign(std::move((*entry)->first), std::move((*entry)->second));
        }
        return {};
      },
      // Texts, references and the rest carry nothing here.
      [](const XmlEvent&, const detail::XmlPath&) -> ScriptResult<void> { return {}; });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return bank;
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
  // If the lenient reader fails too or finds another root, the caller gets the strict pass's
  // error, not the lenient one.
  if (!tree || tree->name != "global") return strict;
  return vars_from_xml_element(tree->children);
}

// KeepRead lets a save cut off midway still give the variables read before the break. Without a
// global root the bank is empty, which a caller cannot tell from a save holding no variables.
VariableBank salvage_global_sav(std::string_view text) {
  auto tree = parse_xml_lenient(text, LenientEnd::KeepRead);
  if (!tree || tree->name != "global") return {};
  return vars_from_xml_element(tree->children);
}

}  // namespace mirn::script
