/*
 * Checks two XML readers and the helpers that write XML. The lenient reader builds a tree and
 * forgives much: it ignores the names of end tags and whatever surrounds the root. The pull reader
 * hands out one event per call, insists on matching tags and reports faults with their byte
 * offset. Attributes of a pull event stay raw until read_xml_attributes is called on it, so faults
 * inside them appear there and not from next(). Both readers refuse nesting beyond the same limit.
 */
#include "mirn/script/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirn::script {
namespace {

// ---------------------------------------------------------------------------------------------
// ScriptError

TEST(ScriptError, MessageAndDebugForms) {
  const auto parse = ScriptError::xml_parse("Unexpected EOF inside tag");
  EXPECT_EQ(parse.message(), "XML parse error: Unexpected EOF inside tag");
  EXPECT_EQ(fmt::format("Script error: {}", parse),
            "Script error: XML parse error: Unexpected EOF inside tag");
  const auto invalid = ScriptError::invalid_save("Empty XML document");
  EXPECT_EQ(invalid.message(), "Invalid save file: Empty XML document");
  EXPECT_EQ(invalid.debug_string(), R"(InvalidSave("Empty XML document"))");
  EXPECT_EQ(ScriptError::xml_parse("a \"b\"\\\n\t\x01").debug_string(),
            R"(XmlParse("a \"b\"\\\n\t\u{1}"))");
}

// ---------------------------------------------------------------------------------------------
// Lenient reader: what each input gives, as root name and text or error message.

struct LenientCase {
  const char* input;
  const char* root;  // nullptr: an error is expected
  const char* text_or_error;
};

class LenientTable : public ::testing::TestWithParam<LenientCase> {};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const LenientCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.input));
}

TEST_P(LenientTable, ReadsAsExpected) {
  const LenientCase& c = GetParam();
  auto result = parse_xml_lenient(c.input);
  if (c.root == nullptr) {
    ASSERT_FALSE(result.has_value()) << c.input;
    EXPECT_EQ(result.error().message(), c.text_or_error) << c.input;
  } else {
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // success.
    ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error().message();
    EXPECT_EQ(result->name, c.root);
    EXPECT_EQ(result->text, c.text_or_error);
  }
}

// Text that stops inside a tag is a parse error, while text that stops with elements still open is
// reported as an empty document, since no root was completed. In "<save><a></save>" the end tag
// closes a, and save stays open. A '/' not followed by '>' begins an attribute name, hence '/b'. A
// missing '=' is reported before the missing end of the tag, as "<a b" shows.
INSTANTIATE_TEST_SUITE_P(
    Lenient, LenientTable,
    ::testing::Values(
        // What lies outside the root is never looked at, however broken.
        LenientCase{"junk <save>x</save><broken a=", "save", "x"},
        LenientCase{"<save/><a b", "save", ""}, LenientCase{"</x><save>a</save>", "save", "a"},
        // End tags close the innermost element whatever their name.
        LenientCase{"<save><a></save>", nullptr, "Invalid save file: Empty XML document"},
        LenientCase{"<save>x</other>", "save", "x"},
        // Blank pieces are dropped; others keep their blanks and line breaks.
        LenientCase{"<a>\n  <b/>\n</a>", "a", ""}, LenientCase{"<a> x \r\n</a>", "a", " x \r\n"},
        LenientCase{"<a>x<b>inner</b>y</a>", "a", "xy"},
        // Markup starting with <! or <? is skipped to the first '>'.
        LenientCase{"<a><![CDATA[ x ]]></a>", "a", ""},
        LenientCase{"<a><![CDATA[x>y]]></a>", "a", "y]]>"},
        LenientCase{"<?xml version=\"1.0\"?><!-- c --><a>t</a>", "a", "t"},
        LenientCase{"<a>1<!-- x -->2</a>", "a", "12"},
        // Only the five entities are decoded, in one pass.
        LenientCase{"<a>x&nbsp;y &amp;lt; &lt;&#65;&gt &quot;&apos;</a>", "a",
                    "x&nbsp;y &lt; <&#65;&gt \"'"},
        LenientCase{"<>x</>", "", "x"},
        // Failures.
        LenientCase{"", nullptr, "Invalid save file: Empty XML document"},
        LenientCase{"<!-- only a comment -->", nullptr, "Invalid save file: Empty XML document"},
        LenientCase{"<save><date>x</date>", nullptr, "Invalid save file: Empty XML document"},
        LenientCase{"<save>x<", nullptr, "XML parse error: Unexpected EOF inside tag"},
        LenientCase{"<", nullptr, "XML parse error: Unexpected EOF inside tag"},
        LenientCase{"<a x=\"1\"", nullptr, "XML parse error: Unexpected EOF inside tag"},
        LenientCase{"<a x=\"abc", nullptr, "XML parse error: Unexpected EOF inside tag"},
        LenientCase{"<a x=1", nullptr, "XML parse error: Unexpected EOF inside tag"},
        LenientCase{"<a b>", nullptr, "XML parse error: Expected '=' after attribute 'b'"},
        LenientCase{"<a b/>", nullptr, "XML parse error: Expected '=' after attribute 'b/'"},
        LenientCase{"<a/b>", nullptr, "XML parse error: Expected '=' after attribute '/b'"},
        LenientCase{"<a =1>", nullptr, "Invalid save file: Empty XML document"},
        LenientCase{"<a b", nullptr, "XML parse error: Expected '=' after attribute 'b'"},
        LenientCase{"<a x=  \n", nullptr,
                    "XML parse error: Unexpected EOF before attribute value"}));

// An unquoted value stops before "/>", so the value is "1" and the element closes itself. The same
// tag with a plain '>' fails in the table above, because nothing closes it.
TEST(Lenient, EmptyAttributeNameBeforeEquals) {
  auto root = parse_xml_lenient("<a =1/>");
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->attributes.size(), 1u);
  EXPECT_EQ(root->attributes[0].first, "");
  EXPECT_EQ(root->attributes[0].second, "1");
}

// The C++ literal removes one level of backslashes, so the reader still sees \" and \' inside the
// values. They do not end the value, \n becomes a line feed, and the unknown \q keeps its
// backslash.
TEST(Lenient, AttributeValueForms) {
  auto root = parse_xml_lenient(
      "<e a=1 b = '2' c=\"3\" d=\"say \\\"hi\\\"\" e='x\\ny\\q\\'' f=v/>"
      "<later>ignored</later>");
  ASSERT_TRUE(root.has_value()) << root.error().message();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "say \"hi\""}, {"e", "x\ny\\q'"}, {"f", "v"}};
  EXPECT_EQ(root->attributes, expected);
}

TEST(Lenient, AttributesKeepDuplicatesAndDecodeEntities) {
  auto root = parse_xml_lenient("<var name=\"a\" name=\"b\" value=\"&lt;&nbsp;&amp;\"/>");
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->attributes.size(), 3u);
  // Of two attributes with the same name the earlier wins, although both are stored in source
  // order.
  EXPECT_EQ(*root->first_attribute("name"), "a");
  EXPECT_EQ(root->attributes[1].second, "b");
  EXPECT_EQ(*root->first_attribute("value"), "<&nbsp;&");
  EXPECT_EQ(root->first_attribute("missing"), nullptr);
}

TEST(Lenient, BuildsTheTree) {
  auto root = parse_xml_lenient(
      "<save>\n  <script><file>f</file></script>\n  <x/><script>second</script>\n</save>");
  ASSERT_TRUE(root.has_value());
  // The blank text between the elements makes no child, so only elements are counted.
  ASSERT_EQ(root->children.size(), 3u);
  const XmlElement* script = root->first_child("script");
  ASSERT_NE(script, nullptr);
  // "f" belongs to the inner element; an element's text holds just the pieces directly inside it.
  EXPECT_EQ(script->text, "");
  ASSERT_NE(script->first_child("file"), nullptr);
  EXPECT_EQ(script->first_child("file")->text, "f");
  EXPECT_EQ(root->children[1].name, "x");
  EXPECT_EQ(root->first_child("Script"), nullptr);
}

TEST(Lenient, KeepReadClosesWhatIsOpenWhereReadingStops) {
  // The open elements close at the cut, and the tag being read when the text ends is dropped.
  for (const char* text : {"<g><a/><b><c/><d x=\"1", "<g><a/><b><c/><d x", "<g><a/><b><c/>"}) {
    SCOPED_TRACE(text);
    // The default mode refuses these texts, so the tree below is owed to KeepRead alone.
    EXPECT_FALSE(parse_xml_lenient(text).has_value());
    auto root = parse_xml_lenient(text, LenientEnd::KeepRead);
    ASSERT_TRUE(root.has_value()) << root.error().message();
    EXPECT_EQ(root->name, "g");
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[1].name, "b");
    // d is no child of b, even in the first text, where its attribute value had already begun.
    ASSERT_EQ(root->children[1].children.size(), 1u);
    EXPECT_EQ(root->children[1].children[0].name, "c");
  }
  // Without a root there is nothing to keep.
  auto none = parse_xml_lenient("<g ", LenientEnd::KeepRead);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), ScriptError::xml_parse("Unexpected EOF inside tag"));
}

TEST(Lenient, BackslashDecoding) {
  EXPECT_EQ(unescape_backslashes(R"(a\\b\"c\'d\ne\rf\tg\fh)"), "a\\b\"c'd\ne\rf\tg\fh");
  // An unknown escape keeps its backslash, and so does a single backslash at the very end.
  EXPECT_EQ(unescape_backslashes(R"(\q\)"), R"(\q\)");
  // The first two characters are taken as one escape, so the n behind them is plain text and no
  // line feed results.
  EXPECT_EQ(unescape_backslashes(R"(\\n)"), R"(\n)");
}

std::string nested(std::size_t depth, bool closed) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<e>";
  if (closed) {
    for (std::size_t i = 0; i < depth; ++i) s += "</e>";
  }
  return s;
}

TEST(Lenient, NestingIsBounded) {
  auto ok = parse_xml_lenient(nested(kMaxXmlDepth, true));
  ASSERT_TRUE(ok.has_value());
  // The root counts as level one, so the walk starts at 1 and adds one per child.
  std::size_t depth = 1;
  for (const XmlElement* e = &*ok; !e->children.empty(); e = &e->children[0]) ++depth;
  EXPECT_EQ(depth, kMaxXmlDepth);

  // Three ways to pass the limit: by one level in a well-formed text, by far with nothing closed,
  // and by an empty element at level 257. The expected error shows that depth is checked as tags
  // open, before the missing end tags could be noticed.
  for (const std::string& input : {nested(kMaxXmlDepth + 1, true), nested(100000, false),
                                   nested(kMaxXmlDepth, false) + "<e/>"}) {
    auto deep = parse_xml_lenient(input);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), ScriptError::xml_parse("Nesting deeper than 256 levels"));
  }
}

TEST(Lenient, DeepTreeIsFreedWithoutRecursion) {
  // Built by hand, because the readers do not produce trees this deep.
  XmlElement root;
  XmlElement* tip = &root;
  for (int i = 0; i < 200000; ++i) {
    // tip points into its parent's vector. That vector gets no second element, so it never
    // reallocates and the pointer stays valid.
    tip->children.emplace_back();
    tip = &tip->children.back();
    tip->name.push_back('e');  // not `= "e"`: g++ 12 -O3 warns falsely (restrict) on that copy
  }
  // Destroying `root` at the end of the test must not overflow the stack; so must moving over it.
  XmlElement other;
  other.children.emplace_back();
  other = std::move(root);
  EXPECT_EQ(other.children.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Strict pull reader

std::string describe(const XmlEvent& e) {
  // For Start and Empty, content is the raw attribute text with its leading blank. End and
  // Reference are described by name alone.
  switch (e.kind) {
    case XmlEventKind::Start:
      return "start " + std::string(e.name) + "[" + std::string(e.content) + "]";
    case XmlEventKind::Empty:
      return "empty " + std::string(e.name) + "[" + std::string(e.content) + "]";
    case XmlEventKind::End:
      return "end " + std::string(e.name);
    case XmlEventKind::Text:
      return "text " + std::string(e.content);
    case XmlEventKind::Reference:
      return "ref " + std::string(e.name);
    case XmlEventKind::CData:
      return "cdata " + std::string(e.content);
    case XmlEventKind::Comment:
      return "comment " + std::string(e.content);
    case XmlEventKind::Declaration:
      return "decl " + std::string(e.content);
    case XmlEventKind::ProcessingInstruction:
      return "pi " + std::string(e.content);
    case XmlEventKind::DocType:
      return "doctype " + std::string(e.content);
    case XmlEventKind::Eof:
      return "eof";
  }
  return "?";
}

// All events up to the end, or the events before a fault followed by "fault: ...".
std::vector<std::string> pull_all(std::string_view text) {
  XmlPullReader reader(text);
  std::vector<std::string> out;
  // The cap turns a reader that never finishes into a failure instead of a hang. It leaves room
  // for the largest valid input here: 256 nested elements take 512 events and the final Eof.
  for (int guard = 0; guard < 1000; ++guard) {
    auto e = reader.next();
    if (!e) {
      out.push_back("fault: " + e.error());
      EXPECT_EQ(reader.next().error(), e.error());  // faults are sticky
      return out;
    }
    out.push_back(describe(*e));
    if (e->kind == XmlEventKind::Eof) return out;
  }
  ADD_FAILURE() << "reader did not finish";
  return out;
}

TEST(PullReader, ReportsEveryEventUntrimmed) {
  // References come out unresolved and split the text around them. A '>' inside a quoted value or
  // inside the brackets of a document type does not end the markup. Blanks before the '>' of an
  // end tag are not part of its name. Text outside the root is reported like any other.
  const std::vector<std::string> expected = {"decl xml version=\"1.0\"",
                                             "doctype  save [<!ENTITY x \"y\">]",
                                             "text \n",
                                             "start save[]",
                                             "text  a\r\n\t",
                                             "ref amp",
                                             "ref #x41",
                                             "text b ",
                                             "comment c>",
                                             "cdata <d>",
                                             "pi pi data",
                                             "empty var[ name=\"n\"]",
                                             "start x[ a='>']",
                                             "end x",
                                             "end save",
                                             "text  tail",
                                             "eof"};
  // The leading three bytes are the UTF-8 byte order mark, for which no event is expected.
  EXPECT_EQ(pull_all("\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE save [<!ENTITY x \"y\">]>\n"
                     "<save> a\r\n\t&amp;&#x41;b <!--c>--><![CDATA[<d>]]><?pi data?>"
                     "<var name=\"n\"/><x a='>'></x  ></save> tail"),
            expected);
}

TEST(PullReader, Faults) {
  struct Case {
    const char* input;
    const char* fault;
  };
  // Offsets count from zero and point at the '<' or '&' that starts the faulty piece: in "<save>a
  // & b</save>" the start tag takes 6 bytes, "a" and a blank 2 more, so the fault is at byte 8.
  // End tag names must match exactly, and the leading blank in "</ save>" counts.
  const Case cases[] = {
      {"<save>", "element <save> is not closed"},
      {"<save><a></save>", "end tag </save> at byte 9 does not match <a>"},
      {"</save>", "end tag </save> at byte 0 has no start tag"},
      {"<save></ save></save>", "end tag </ save> at byte 6 does not match <save>"},
      {"<save><!-- x", "comment at byte 6 is not closed"},
      {"<save><![CDATA[x", "CDATA section at byte 6 is not closed"},
      {"<?xml", "processing instruction at byte 0 is not closed"},
      {"<!DOCTYPE x [ > ", "document type at byte 0 is not closed"},
      {"<!ELEMENT x>", "malformed markup '<!' at byte 0"},
      {"<save>a & b</save>", "'&' without ';' at byte 8"},
      {"<save>&amp</save>", "'&' without ';' at byte 6"},
      {"<save><", "tag at byte 6 is not closed"},
      {"<save x='>", "tag at byte 0 is not closed"},
      {"<save></save", "end tag at byte 6 is not closed"},
      {"< save/>", "tag at byte 0 has no name"},
  };
  for (const Case& c : cases) {
    const auto events = pull_all(c.input);
    EXPECT_EQ(events.back(), std::string("fault: ") + c.fault) << c.input;
  }
}

TEST(PullReader, NestingIsBounded) {
  EXPECT_EQ(pull_all(nested(kMaxXmlDepth, true)).back(), "eof");
  const std::string deep = nested(100000, true);
  XmlPullReader reader(deep);
  std::string fault;
  // The fault is due at the 257th call; the cap only ends the loop if it never comes.
  for (int i = 0; i < 1000 && fault.empty(); ++i) {
    auto e = reader.next();
    if (!e) fault = e.error();
  }
  // Each "<e>" is 3 bytes long, so the 257th start tag begins at 256 * 3 = 768.
  EXPECT_EQ(fault, "nesting deeper than 256 levels at byte 768");
}

TEST(PullReader, AttributesAreChecked) {
  struct Case {
    const char* tag;
    const char* result;  // "name=value;..." or the fault
  };
  // Character references and the five predefined entities are resolved in values, whereas an
  // unknown entity is a fault and not kept as the lenient reader does. Tabs and line breaks in a
  // value stay as they are. Each attribute in the result ends with ';'.
  const Case cases[] = {
      {"<v/>", ""},
      {"<v a=\"1\" b = '2'\n\tc=\"x&lt;&#65;&#x42;&quot;&apos;&gt;&amp;\"/>",
       "a=1;b=2;c=x<AB\"'>&;"},
      {"<v a=\"\r\n\t \"/>", "a=\r\n\t ;"},
      {"<v a=\"'\" b='\"'>", "a=';b=\";"},
      {"<v a=\"1\" a=\"2\"/>", "duplicate attribute 'a'"},
      {"<v a=1/>", "value of attribute 'a' is not quoted"},
      {"<v a/>", "attribute 'a' has no value"},
      {"<v a b=\"1\"/>", "attribute 'a' has no value"},
      {"<v =\"1\"/>", "attribute without a name"},
      {"<v a=\"1\"b=\"2\"/>", "no white space before attribute after 'a'"},
      {"<v a=\"&nbsp;\"/>", "unknown entity '&nbsp;' in attribute value"},
      {"<v a=\"&amp\"/>", "'&' without ';' in attribute value"},
      {"<v a=\"&#0;\"/>", "malformed character reference '&#0;'"},
  };
  for (const Case& c : cases) {
    XmlPullReader reader(c.tag);
    auto e = reader.next();
    // Even the tags with bad attributes must pass next(), or the checks below would not be
    // reached.
    ASSERT_TRUE(e.has_value()) << c.tag;
    auto attributes = read_xml_attributes(*e);
    std::string got;
    if (attributes) {
      for (const auto& a : *attributes) got += std::string(a.name) + "=" + a.value + ";";
    } else {
      got = attributes.error();
    }
    EXPECT_EQ(got, c.result) << c.tag;
  }
}

TEST(PullReader, CharacterReferences) {
  EXPECT_EQ(resolve_char_reference("#65").value(), "A");
  EXPECT_EQ(resolve_char_reference("#x41").value(), "A");
  EXPECT_EQ(resolve_char_reference("#xe9").value(), "\xC3\xA9");
  EXPECT_EQ(resolve_char_reference("#x20AC").value(), "\xE2\x82\xAC");
  // Decimal 128512 is U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(resolve_char_reference("#128512").value(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(resolve_char_reference("#x10FFFF").value(), "\xF4\x8F\xBF\xBF");
  // Refused are references without digits, with a capital X, a sign or a stray letter, as well as
  // zero, the surrogate U+D800 and values above U+10FFFF. The 20-digit number must not wrap round
  // into a valid code point. "amp" has no '#'.
  for (const char* bad : {"#", "#x", "#X41", "#+5", "#-5", "#12a", "#xg", "#0", "#xD800",
                          "#x110000", "#99999999999999999999", "amp"}) {
    EXPECT_FALSE(resolve_char_reference(bad).has_value()) << bad;
  }
  EXPECT_EQ(predefined_entity("lt"), '<');
  EXPECT_EQ(predefined_entity("quot"), '"');
  // 0 means that the name is not one of the predefined entities; names are case-sensitive.
  EXPECT_EQ(predefined_entity("Amp"), 0);
  EXPECT_EQ(predefined_entity("nbsp"), 0);
}

// ---------------------------------------------------------------------------------------------
// Writing helpers

TEST(XmlWrite, EscapesExactlyFiveCharacters) {
  std::string out;
  append_xml_escaped(out, "a&b<c>d\"e'f\r\n\t\xC3\xA9;");
  EXPECT_EQ(out, "a&amp;b&lt;c&gt;d&quot;e&apos;f\r\n\t\xC3\xA9;");
  // The helpers append to what the string already holds, so it has to be emptied between the two
  // checks.
  out.clear();
  // An empty text still gets a start and an end tag, not the short form "<date/>". The attribute
  // helper writes its own leading blank.
  append_xml_text_element(out, "date", "");
  append_xml_attribute(out, "name", "x\"y");
  EXPECT_EQ(out, "<date></date> name=\"x&quot;y\"");
}

}  // namespace
}  // namespace mirn::script
