// The strict pull reader and its attribute and reference decoding.

#include <fmt/format.h>

#include <unordered_set>

#include "mirn/base/utf8.hpp"
#include "mirn/script/xml.hpp"

namespace mirn::script {

namespace {

// These are the four white space characters of XML, fewer than the lenient reader accepts.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_end_xml_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// Only s is folded to upper case, so the prefix must be given in upper case already; "<!doctype"
// then matches "<!DOCTYPE".
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Decodes the references of an attribute value; any reference other than the five named ones
// and valid character references is a fault.
std::expected<std::string, std::string> unescape_attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    // Stopping at a second '&' too keeps a bare one from swallowing the next reference: in "a & b
    // &lt;" the fault is the first '&', not an unknown entity " b &lt".
    const std::size_t semi = raw.find_first_of(";&", amp + 1);
    if (semi == std::string_view::npos || raw[semi] != ';') {
      return std::unexpected("'&' without ';' in attribute value");
    }
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name.starts_with('#')) {
      auto decoded = resolve_char_reference(name);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out += *decoded;
    } else if (const char c = predefined_entity(name); c != 0) {
      out += c;
    } else {
      return std::unexpected(fmt::format("unknown entity '&{};' in attribute value", name));
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace

// Names are matched with case, and 0 means the name is not one of the five.
char predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return 0;
}

// Takes the part between '&' and ';' with its '#', and returns the character as UTF-8: "#x20AC"
// gives the three bytes E2 82 AC.
std::expected<std::string, std::string> resolve_char_reference(std::string_view name) {
  const auto malformed = [&] {
    return std::unexpected(fmt::format("malformed character reference '&{};'", name));
  };
  if (!name.starts_with('#')) return malformed();
  std::string_view digits = name.substr(1);
  std::uint32_t radix = 10;
  // Only a small x selects hexadecimal; "#X41" fails because 'X' is not a decimal digit.
  if (digits.starts_with('x')) {
    radix = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return malformed();
  std::uint32_t code = 0;
  for (const char c : digits) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return malformed();
    }
    code = code * radix + d;
    // Testing after each digit keeps the code small enough that the next multiplication cannot
    // overflow 32 bits, however many digits follow.
    if (code > 0x10FFFF) return malformed();
  }
  // Zero and the surrogate range D800 to DFFF are not characters XML allows, so they are refused
  // before encoding.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return malformed();
  std::string out;
  base::append_utf8(out, static_cast<char32_t>(code));
  return out;
}

XmlPullReader::XmlPullReader(std::string_view text) : text_(text) {
  // Skipping the byte order mark by moving pos_ means the byte offsets in messages still count its
  // three bytes.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// The fault is stored, and next() repeats it on every later call. An empty fault_ means no fault,
// so the description must not be empty.
std::expected<XmlEvent, std::string> XmlPullReader::fail(std::string description) {
  fault_ = std::move(description);
  return std::unexpected(fault_);
}

// The byte at pos_ selects the kind of event, and each successful read moves pos_ past what it
// returned. At the end of the text the default event comes back on every call, provided no element
// is open. Text outside a root and a second root are not faults here.
std::expected<XmlEvent, std::string> XmlPullReader::next() {
  if (!fault_.empty()) return std::unexpected(fault_);
  const std::string_view s = text_;
  if (pos_ >= s.size()) {
    if (!open_.empty()) return fail(fmt::format("element <{}> is not closed", open_.back()));
    return XmlEvent{};
  }
  if (s[pos_] == '<') return read_markup();
  if (s[pos_] == '&') {
    // References in text are handed out by name without decoding: "a&lt;b" yields the text "a",
    // the reference "lt" and the text "b". A '<' or '&' before the ';' means the reference was not
    // finished.
    const std::size_t semi = s.find_first_of(";<&", pos_ + 1);
    if (semi == std::string_view::npos || s[semi] != ';') {
      return fail(fmt::format("'&' without ';' at byte {}", pos_));
    }
    XmlEvent ev{XmlEventKind::Reference, s.substr(pos_ + 1, semi - pos_ - 1), {}};
    pos_ = semi + 1;
    return ev;
  }
  // The current byte is neither '<' nor '&', so a text event holds at least one byte and the
  // reader makes progress.
  std::size_t end = s.find_first_of("<&", pos_);
  if (end == std::string_view::npos) end = s.size();
  XmlEvent ev{XmlEventKind::Text, {}, s.substr(pos_, end - pos_)};
  pos_ = end;
  return ev;
}

// The specific openings must be tested before the general "<!" fault, and whatever matches none of
// them goes to read_tag.
std::expected<XmlEvent, std::string> XmlPullReader::read_markup() {
  const std::string_view s = text_;
  const std::size_t at = pos_;
  const std::string_view rest = s.substr(at);
  const auto closed_by = [&](std::string_view open, std::string_view close, XmlEventKind kind,
                             std::string_view what) -> std::expected<XmlEvent, std::string> {
    // The search starts behind the opening mark, so the dashes of "<!-->" cannot serve as both
    // start and end of a comment.
    const std::size_t end = s.find(close, at + open.size());
    if (end == std::string_view::npos) {
      return fail(fmt::format("{} at byte {} is not closed", what, at));
    }
    pos_ = end + close.size();
    return XmlEvent{kind, {}, s.substr(at + open.size(), end - at - open.size())};
  };

  if (rest.starts_with("<!--")) return closed_by("<!--", "-->", XmlEventKind::Comment, "comment");
  if (rest.starts_with("<![CDATA[")) {
    return closed_by("<![CDATA[", "]]>", XmlEventKind::CData, "CDATA section");
  }
  if (starts_with_ignoring_case(rest, "<!DOCTYPE")) {
    // The internal subset in brackets may hold '>'; quoted texts may hold anything.
    int brackets = 0;
    char quote = 0;
    // Scanning begins behind the nine bytes of the keyword. In <!DOCTYPE a [<!ENTITY b ">">]> the
    // first '>' is quoted and the second is in brackets, so the third ends the markup.
    for (std::size_t p = at + 9; p < s.size(); ++p) {
      const char c = s[p];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        // The count stays at zero on a stray ']'. A negative count would keep the closing '>' from
        // being recognised.
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        pos_ = p + 1;
        return XmlEvent{XmlEventKind::DocType, {}, s.substr(at + 9, p - at - 9)};
      }
    }
    return fail(fmt::format("document type at byte {} is not closed", at));
  }
  if (rest.starts_with("<!")) return fail(fmt::format("malformed markup '<!' at byte {}", at));
  if (rest.starts_with("<?")) {
    auto ev = closed_by("<?", "?>", XmlEventKind::ProcessingInstruction, "processing instruction");
    // The name must end after "xml", so "<?xml-stylesheet ...?>" remains a processing instruction.
    if (ev && ev->content.starts_with("xml") &&
        (ev->content.size() == 3 || is_xml_space(ev->content[3]))) {
      ev->kind = XmlEventKind::Declaration;
    }
    return ev;
  }
  if (rest.starts_with("</")) {
    const std::size_t gt = s.find('>', at + 2);
    if (gt == std::string_view::npos) {
      return fail(fmt::format("end tag at byte {} is not closed", at));
    }
    // White space is allowed after the name but not before it: "</a >" closes a, while "</ a>" is
    // compared as " a" and does not match.
    const std::string_view name = trim_end_xml_space(s.substr(at + 2, gt - at - 2));
    if (open_.empty()) {
      return fail(fmt::format("end tag </{}> at byte {} has no start tag", name, at));
    }
    if (open_.back() != name) {
      return fail(
          fmt::format("end tag </{}> at byte {} does not match <{}>", name, at, open_.back()));
    }
    open_.pop_back();
    pos_ = gt + 1;
    return XmlEvent{XmlEventKind::End, name, {}};
  }
  return read_tag();
}

// Finds the '>' that ends the tag, skipping quoted ones, then splits the body into name and
// attribute text. The attributes are not checked here; their faults show up when
// read_xml_attributes is called on the event.
std::expected<XmlEvent, std::string> XmlPullReader::read_tag() {
  const std::string_view s = text_;
  const std::size_t at = pos_;
  char quote = 0;
  std::size_t gt = std::string_view::npos;
  for (std::size_t p = at + 1; p < s.size(); ++p) {
    const char c = s[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      gt = p;
      break;
    }
  }
  if (gt == std::string_view::npos) return fail(fmt::format("tag at byte {} is not closed", at));

  std::string_view body = s.substr(at + 1, gt - at - 1);
  const bool empty = body.ends_with('/');
  if (empty) body.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < body.size() && !is_xml_space(body[name_end])) ++name_end;
  if (name_end == 0) return fail(fmt::format("tag at byte {} has no name", at));
  if (open_.size() >= kMaxXmlDepth) {
    return fail(fmt::format("nesting deeper than {} levels at byte {}", kMaxXmlDepth, at));
  }
  const std::string_view name = body.substr(0, name_end);
  // An empty element is reported by one Empty event and gets no End event, so it must not be left
  // on the stack.
  if (!empty) open_.push_back(name);
  pos_ = gt + 1;
  return XmlEvent{empty ? XmlEventKind::Empty : XmlEventKind::Start, name, body.substr(name_end)};
}

// Errors go back to the caller alone and are not stored in the reader, which can still continue
// with the next event.
std::expected<std::vector<XmlAttribute>, std::string> read_xml_attributes(const XmlEvent& tag) {
  const std::string_view s = tag.content;
  std::vector<XmlAttribute> out;
  std::unordered_set<std::string_view> seen;
  std::size_t p = 0;
  for (;;) {
    const std::size_t before = p;
    while (p < s.size() && is_xml_space(s[p])) ++p;
    if (p >= s.size()) break;
    // Attributes must be separated: a="1"b="2" fails at b. The first is exempt, since a tag's
    // content begins right after its name.
    if (p == before && !out.empty()) {
      return std::unexpected(
          fmt::format("no white space before attribute after '{}'", out.back().name));
    }
    const std::size_t name_start = p;
    while (p < s.size() && !is_xml_space(s[p]) && s[p] != '=') ++p;
    const std::string_view name = s.substr(name_start, p - name_start);
    if (name.empty()) return std::unexpected("attribute without a name");
    while (p < s.size() && is_xml_space(s[p])) ++p;
    if (p >= s.size() || s[p] != '=') {
      return std::unexpected(fmt::format("attribute '{}' has no value", name));
    }
    ++p;
    while (p < s.size() && is_xml_space(s[p])) ++p;
    if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) {
      return std::unexpected(fmt::format("value of attribute '{}' is not quoted", name));
    }
    const char quote = s[p];
    const std::size_t close = s.find(quote, p + 1);
    if (close == std::string_view::npos) {
      return std::unexpected(fmt::format("value of attribute '{}' is not closed", name));
    }
    // Decoding comes before the duplicate check, so a repeated attribute with a bad reference is
    // reported for the reference.
    auto value = unescape_attribute_value(s.substr(p + 1, close - p - 1));
    if (!value) return std::unexpected(std::move(value.error()));
    if (!seen.insert(name).second) {
      return std::unexpected(fmt::format("duplicate attribute '{}'", name));
    }
    out.push_back({name, std::move(*value)});
    p = close + 1;
  }
  return out;
}

}  // namespace mirn::script
