/*
 * Appends escaped text, text elements and attributes to a string the caller owns, keeping what it
 * already holds. Names are written as given, so they must already be valid XML names.
 */
#include "mirn/script/xml.hpp"

namespace mirn::script {

void append_xml_escaped(std::string& out, std::string_view text) {
  // Marks the first byte not yet copied, so plain runs are appended whole: "a&b" adds "a", then
  // "&amp;", then the tail "b".
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        continue;
    }
    out.append(text.substr(start, i - start));
    out += entity;
    start = i + 1;
  }
  out.append(text.substr(start));
}

void append_xml_text_element(std::string& out, std::string_view name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  append_xml_escaped(out, text);
  out += "</";
  out += name;
  out += '>';
}

void append_xml_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_xml_escaped(out, value);
  out += '"';
}

}  // namespace mirn::script
