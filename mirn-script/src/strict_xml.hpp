// The strict pass that slot saves and global.sav share: one walk over the pull reader that holds
// the document to its root element and keeps the path of open elements for what the caller reads.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "mirn/script/error.hpp"
#include "mirn/script/xml.hpp"

namespace mirn::script::detail {

// The names of the open elements, the root first.
using XmlPath = std::vector<std::string_view>;

// Walks `text` whose root element must be `root`: a start tag of another name at the top fails
// with "Expected <{root}> root element, found <{name}>", and an input that ends without the root
// fails with "Missing <{root}> root element". Each start or empty tag inside the root goes to
// `on_tag(tag, path)` with the elements open above it, and every text, reference and other event
// to `on_other(event, path)`; both return ScriptResult<void>, and their first failure, or the
// reader's as an XmlParse error, ends the walk.
template <class OnTag, class OnOther>
ScriptResult<void> walk_strict_xml(std::string_view text, std::string_view root, OnTag&& on_tag,
                                   OnOther&& on_other) {
  XmlPullReader reader(text);
  XmlPath path;
  bool found_root = false;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(ScriptError::xml_parse(std::move(event.error())));
    switch (event->kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        const bool start = event->kind == XmlEventKind::Start;
        if (path.empty()) {
          if (event->name == root) {
            found_root = true;
          } else if (start) {
            return std::unexpected(ScriptError::invalid_save(
                fmt::format("Expected <{}> root element, found <{}>", root, event->name)));
          }
        } else if (auto taken = on_tag(*event, path); !taken) {
          return taken;
        }
        if (start) path.push_back(event->name);
        break;
      }
      case XmlEventKind::End:
        if (!path.empty()) path.pop_back();
        break;
      case XmlEventKind::Eof:
        if (!found_root) {
          return std::unexpected(
              ScriptError::invalid_save(fmt::format("Missing <{}> root element", root)));
        }
        return {};
      default:
        if (auto taken = on_other(*event, path); !taken) return taken;
        break;
    }
  }
}

}  // namespace mirn::script::detail
