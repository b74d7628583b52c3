// The lenient tree reader. It walks the text once with an explicit stack of open elements, so
// neither reading nor freeing a tree recurses.

#include <fmt/format.h>

#include "mirn/script/tokens.hpp"
#include "mirn/script/xml.hpp"

namespace mirn::script {

namespace {

// The range from tab to carriage return also takes in vertical tab and form feed, which the strict
// reader does not treat as white space.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::unexpected<ScriptError> eof_inside_tag() {
  return std::unexpected(ScriptError::xml_parse("Unexpected EOF inside tag"));
}

std::unexpected<ScriptError> too_deep() {
  return std::unexpected(
      ScriptError::xml_parse(fmt::format("Nesting deeper than {} levels", kMaxXmlDepth)));
}

// Closes every element still open where reading stopped and returns the root.
XmlElement close_open(std::vector<XmlElement>& open) {
  // Working from the innermost element outwards means each one has all its children before it
  // moves into its parent. The stack must hold at least the root, because front() is read
  // afterwards.
  while (open.size() > 1) {
    XmlElement done = std::move(open.back());
    open.pop_back();
    open.back().children.push_back(std::move(done));
  }
  return std::move(open.front());
}

}  // namespace

XmlElement::~XmlElement() {
  if (children.empty()) return;
  // Flatten instead of recursing: each node is moved out and its children queued before it is
  // freed, so every destructor that runs here sees no children.
  std::vector<XmlElement> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    XmlElement node = std::move(pending.back());
    pending.pop_back();
    for (XmlElement& child : node.children) pending.push_back(std::move(child));
    node.children.clear();
  }
}

// Looks at direct children in document order and returns null if none matches. The pointer refers
// into children, so changing that vector can invalidate it.
const XmlElement* XmlElement::first_child(std::string_view child_name) const {
  for (const XmlElement& child : children) {
    if (child.name == child_name) return &child;
  }
  return nullptr;
}

// The reader keeps repeated attributes, and the first one wins here: value="1" value="2" gives
// "1".
const std::string* XmlElement::first_attribute(std::string_view attribute_name) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute_name) return &value;
  }
  return nullptr;
}

// One pass over the text, so decoded output is not decoded again: "&amp;lt;" becomes "&lt;" and
// not "<".
std::string unescape_xml_entities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // By default just the '&' is consumed and copied. An unknown or numeric reference such as
    // "&nbsp;" therefore passes through unchanged.
    i = amp + 1;
    char decoded = '&';
    for (const auto& [entity, ch] : kEntities) {
      if (text.substr(amp).starts_with(entity)) {
        decoded = ch;
        i = amp + entity.size();
        break;
      }
    }
    out += decoded;
  }
  return out;
}

// A backslash at the very end of the text is kept, and so is one before a letter that has no
// meaning here: \q stays \q.
std::string unescape_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[i + 1];
    switch (next) {
      case '\\':
      case '"':
      case '\'':
        out += next;
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'f':
        out += '\f';
        break;
      default:
        out += '\\';
        out += next;
        break;
    }
    ++i;
  }
  return out;
}

// Returns as soon as the root closes, so whatever follows the root is not read. The end argument
// decides whether input that breaks off inside the root gives an error or the tree read so far.
ScriptResult<XmlElement> parse_xml_lenient(std::string_view s, LenientEnd end) {
  const std::size_t n = s.size();
  std::vector<XmlElement> open;
  // Every way reading can stop inside the root goes through here.
  const auto stop = [&](std::unexpected<ScriptError> error) -> ScriptResult<XmlElement> {
    // With KeepRead the error is dropped once a root is open. A tag that was still being read is
    // not on the stack and is lost: "<a><b x" returns a without b. Before any root is open, the
    // error stands in both modes.
    if (end == LenientEnd::KeepRead && !open.empty()) return close_open(open);
    return error;
  };
  const auto empty_document = [&] {
    return stop(std::unexpected(ScriptError::invalid_save("Empty XML document")));
  };
  if (s.empty()) return empty_document();

  std::size_t i = 0;
  while (i < n) {
    if (s[i] != '<') {
      std::size_t end = s.find('<', i);
      if (end == std::string_view::npos) end = n;
      const std::string_view piece = s.substr(i, end - i);
      // Text outside the root and runs of pure blanks are dropped, but other pieces keep their
      // surrounding blanks. Pieces around a child are joined: "<a>x<b/>y</a>" gives a the text
      // "xy".
      if (!open.empty() && !trim_ascii(piece).empty())
        open.back().text += unescape_xml_entities(piece);
      i = end;
      continue;
    }

    // Comments, CDATA, declarations and processing instructions: skipped to the first '>'.
    if (i + 1 < n && (s[i + 1] == '!' || s[i + 1] == '?')) {
      const std::size_t gt = s.find('>', i + 1);
      i = gt == std::string_view::npos ? n : gt + 1;
      continue;
    }

    // End tag: its name is not read; it closes whatever is innermost.
    if (i + 1 < n && s[i + 1] == '/') {
      const std::size_t gt = s.find('>', i + 2);
      // An end tag cut off before its '>' still closes the innermost element.
      i = gt == std::string_view::npos ? n : gt + 1;
      if (open.empty()) continue;
      XmlElement done = std::move(open.back());
      open.pop_back();
      if (open.empty()) return done;
      open.back().children.push_back(std::move(done));
      continue;
    }

    // Start tag or empty element.
    std::size_t p = i + 1;
    while (p < n && !is_blank(s[p]) && s[p] != '/' && s[p] != '>') ++p;
    // The element stays out of the stack until its tag is complete, so an error in the middle of
    // its attributes leaves the open elements intact.
    XmlElement element;
    element.name = s.substr(i + 1, p - (i + 1));
    for (;;) {
      while (p < n && is_blank(s[p])) ++p;
      if (p >= n) return stop(eof_inside_tag());
      if (s[p] == '/' && p + 1 < n && s[p + 1] == '>') {
        // The new element would sit one level below the open ones, so kMaxXmlDepth levels are
        // accepted and the next is refused, even for an element that closes itself.
        if (open.size() >= kMaxXmlDepth) return stop(too_deep());
        if (open.empty()) return element;
        open.back().children.push_back(std::move(element));
        i = p + 2;
        break;
      }
      if (s[p] == '>') {
        if (open.size() >= kMaxXmlDepth) return stop(too_deep());
        open.push_back(std::move(element));
        i = p + 1;
        break;
      }

      // An attribute: name, optional blanks, '=', optional blanks, value.
      const std::size_t name_start = p;
      while (p < n && !is_blank(s[p]) && s[p] != '=' && s[p] != '>') ++p;
      const std::string_view name = s.substr(name_start, p - name_start);
      while (p < n && is_blank(s[p])) ++p;
      if (p >= n || s[p] != '=') {
        return stop(std::unexpected(
            ScriptError::xml_parse(fmt::format("Expected '=' after attribute '{}'", name))));
      }
      ++p;
      while (p < n && is_blank(s[p])) ++p;
      if (p >= n) {
        return stop(
            std::unexpected(ScriptError::xml_parse("Unexpected EOF before attribute value")));
      }
      std::string_view raw;
      if (s[p] == '"' || s[p] == '\'') {
        const char quote = s[p];
        // The scan below steps over a backslash and the byte after it together, so an escaped
        // quote does not end the value. A '>' inside quotes is plain text.
        const std::size_t start = ++p;
        while (p < n && s[p] != quote) p += s[p] == '\\' ? 2 : 1;
        // A backslash as the last byte moves p to n + 1, which substr and the later checks must
        // not see.
        if (p > n) p = n;
        raw = s.substr(start, p - start);
        if (p < n) ++p;  // the closing quote
      } else {
        const std::size_t start = p;
        // A slash ends an unquoted value just when '>' follows it: x=a/b/> gives "a/b".
        while (p < n && !is_blank(s[p]) && s[p] != '>' &&
               !(s[p] == '/' && p + 1 < n && s[p + 1] == '>')) {
          ++p;
        }
        raw = s.substr(start, p - start);
      }
      // Backslashes go first, so a quote produced by an entity is not taken as escaped: \&quot;
      // becomes \" here, while the other order would give a bare quote.
      element.attributes.emplace_back(std::string(name),
                                      unescape_xml_entities(unescape_backslashes(raw)));
      if (p >= n) return stop(eof_inside_tag());
    }
  }
  // Reached when the text ends between tags, with no root found or with the root still open. In
  // the second case KeepRead turns this into the tree.
  return empty_document();
}

}  // namespace mirn::script
