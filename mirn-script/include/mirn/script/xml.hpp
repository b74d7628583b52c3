// XML for the two save formats: a strict pull reader, a lenient tree reader that damaged or
// hand-edited saves fall back on, and the escaping the writers use. Both readers are our own so
// that nothing is trimmed or normalised: texts and attribute values holding line breaks and tabs
// read back exactly as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/script/error.hpp"

namespace mirn::script {

// Documents nested deeper than this are refused by both readers, so no input can exhaust the
// stack or memory through nesting.
inline constexpr std::size_t kMaxXmlDepth = 256;

// ---------------------------------------------------------------------------------------------
// Lenient reader

// One element of the lenient reader's tree. Each node owns its texts and children. Copying is
// not offered and destruction is iterative, so a tree of any depth is freed without recursion.
struct XmlElement {
  std::string name;  // as written; may be empty
  // In document order, duplicates included; values decoded.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // the element's own non-blank text pieces, decoded and joined
  std::vector<XmlElement> children;

  XmlElement() = default;
  XmlElement(XmlElement&&) noexcept = default;
  XmlElement& operator=(XmlElement&&) noexcept = default;
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;
  ~XmlElement();

  // The first direct child with exactly this name, or null.
  const XmlElement* first_child(std::string_view child_name) const;
  // The value of the first attribute with exactly this name, or null.
  const std::string* first_attribute(std::string_view attribute_name) const;
};

// What the lenient reader does when the text ends, or a tag cannot be read, inside the root.
enum class LenientEnd : std::uint8_t {
  Fail,      // the errors below
  KeepRead,  // the elements still open close there and the root is returned; the tag being
             // read is dropped
};

// Reads the first complete top-level element as a tree. Accepts much that XML forbids: end
// tags are not matched, attribute values may be unquoted and carry backslash escapes, unknown
// entities stay as written, and nothing after the root's end is looked at.
// Errors: InvalidSave "Empty XML document"; XmlParse "Unexpected EOF inside tag",
// "Expected '=' after attribute '{}'", "Unexpected EOF before attribute value", and
// "Nesting deeper than 256 levels". With LenientEnd::KeepRead only a text in which no root
// starts fails.
[[nodiscard]] ScriptResult<XmlElement> parse_xml_lenient(std::string_view text,
                                                         LenientEnd end = LenientEnd::Fail);

// Decodes &amp; &lt; &gt; &quot; &apos; (case-sensitive, one pass); any other '&' stays.
std::string unescape_xml_entities(std::string_view text);

// Decodes \\ \" \' \n \r \t \f in one pass; any other backslash stays with its byte.
std::string unescape_backslashes(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Strict pull reader

enum class XmlEventKind : std::uint8_t {
  Start,        // <name ...>
  Empty,        // <name .../>
  End,          // </name>
  Text,         // text up to the next '<' or '&', never trimmed or normalised
  Reference,    // &name; or &#...; as an event of its own
  CData,        // <![CDATA[...]]>
  Comment,      // <!--...-->
  Declaration,  // <?xml ...?>
  ProcessingInstruction,
  DocType,
  Eof,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  // Start, Empty, End: the element name. Reference: the text between '&' and ';'.
  std::string_view name;
  // Text: the text. Start, Empty: the tag after its name (read it with read_xml_attributes).
  // CData, Comment, Declaration, ProcessingInstruction, DocType: the inner content.
  std::string_view content;
};

struct XmlAttribute {
  std::string_view name;
  std::string value;  // decoded
};

// A well-formedness-checking pull reader over a text it does not own. It reports faults for
// markup left unclosed, end tags that do not match (blanks at the end of an end-tag name are
// ignored), an element left open at the end, a '&' without its ';', and nesting deeper than
// kMaxXmlDepth. Texts are not trimmed and line ends are not normalised; references are reported
// raw and resolved by the caller. A UTF-8 byte-order mark at the start is skipped. After a fault
// every further call reports the same fault.
class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view text);

  [[nodiscard]] std::expected<XmlEvent, std::string> next();

 private:
  std::expected<XmlEvent, std::string> fail(std::string description);
  std::expected<XmlEvent, std::string> read_markup();
  std::expected<XmlEvent, std::string> read_tag();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::string fault_;
};

// The attributes of a Start or Empty event in order. Faults: a name without '=', a value
// without quotes, a duplicate name, attributes not separated by white space, and a reference
// in a value that is not one of the five named entities or a valid character reference.
[[nodiscard]] std::expected<std::vector<XmlAttribute>, std::string> read_xml_attributes(
    const XmlEvent& tag);

// The UTF-8 text of a character reference name such as "#65" or "#x41"; a fault description for
// a malformed one (no digits, a sign, uppercase X, overflow, 0, a surrogate or beyond U+10FFFF).
[[nodiscard]] std::expected<std::string, std::string> resolve_char_reference(std::string_view name);

// The character of "lt", "gt", "amp", "apos" or "quot" (byte for byte), or 0 for any other name.
char predefined_entity(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Writing

// Appends `text` with & < > " ' replaced by their five entities; every other byte unchanged.
void append_xml_escaped(std::string& out, std::string_view text);

// Appends <name>escaped text</name>; an empty text still gets both tags.
void append_xml_text_element(std::string& out, std::string_view name, std::string_view text);

// Appends one blank, the name, = and the escaped value in double quotes.
void append_xml_attribute(std::string& out, std::string_view name, std::string_view value);

}  // namespace mirn::script
