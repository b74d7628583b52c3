#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "mirn/base/utf8.hpp"
#include "mirn/session/translation.hpp"
#include "mirn/vfs/regular_file.hpp"
#include "translation_internal.hpp"

namespace mirn::session {

namespace {

using Json = nlohmann::json;

// The sections an overlay file may hold, in the order they are applied.
enum Section : int { kDialogue = 0, kStrings = 1, kEntries = 2, kNone = -1 };

Section section_of(std::string_view name) {
  if (name == "dialogue") return kDialogue;
  if (name == "strings") return kStrings;
  if (name == "entries") return kEntries;
  return kNone;
}

// One member of a section: its name and, for a string value, the translation.
struct Member {
  std::string name;
  std::optional<std::string> value;
  std::size_t order = 0;  // position in the file
};

// Collects the members of the three sections straight from the reader's events, so that a large
// file never becomes a document tree. Duplicate names resolve as a JSON document would: the last
// one wins, for sections of the root and for members of a section.
class OverlayCollector : public nlohmann::json_sax<Json> {
 public:
  std::vector<Member> sections[3];
  bool root_is_object = false;
  std::string fault;

  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t) override { return other_value(); }
  bool number_unsigned(number_unsigned_t) override { return other_value(); }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool binary(binary_t&) override { return other_value(); }

  bool string(string_t& value) override {
    if (depth_ == 2 && active_ != kNone) add({std::move(member_), std::move(value)});
    return true;
  }

  bool start_object(std::size_t) override {
    other_value();
    if (depth_ == 0) root_is_object = true;
    if (depth_ == 1 && root_is_object) active_ = pending_;
    return open();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    other_value();
    return open();
  }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ == 1 && root_is_object) {
      // A repeated section replaces the earlier one whatever its new value is.
      pending_ = section_of(name);
      if (pending_ != kNone) sections[pending_].clear();
    } else if (depth_ == 2 && active_ != kNone) {
      member_ = std::move(name);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    fault = detail::describe_json_fault(ex.what());
    return false;
  }

 private:
  // A value that is no translation still replaces an earlier member of the same name.
  bool other_value() {
    if (depth_ == 2 && active_ != kNone) add({std::move(member_), {}});
    return true;
  }
  void add(Member m) {
    m.order = sections[active_].size();
    sections[active_].push_back(std::move(m));
  }
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) active_ = kNone;
    return true;
  }

  std::size_t depth_ = 0;    // containers open
  Section pending_ = kNone;  // the section named by the root's last key
  Section active_ = kNone;   // the section whose members are read now
  std::string member_;
};

// Sorts a section's members by name in byte order, the last of equal names kept.
void order_members(std::vector<Member>& members) {
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.name != b.name ? a.name < b.name : a.order < b.order;
  });
  std::vector<Member> kept;
  kept.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
    kept.push_back(std::move(members[i]));
  }
  members = std::move(kept);
}

std::string read_failure(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("failed to read overlay {}: {}", path.string(), reason);
}

}  // namespace

std::expected<std::uint64_t, std::string> load_translation_overlay(TranslationState& state,
                                                                   std::string_view text) {
  OverlayCollector collector;
  if (!Json::sax_parse(text.begin(), text.end(), &collector)) {
    return std::unexpected(fmt::format("invalid overlay JSON: {}", collector.fault.empty()
                                                                       ? "not a JSON value"
                                                                       : collector.fault));
  }

  state.dialogue_table.clear();
  state.strings_table.clear();
  if (!collector.root_is_object) return 0;

  std::uint64_t count = 0;
  for (const Section section : {kDialogue, kStrings, kEntries}) {
    std::vector<Member>& members = collector.sections[section];
    order_members(members);
    for (Member& m : members) {
      if (!m.value) continue;
      ++count;
      std::string normal = normalize_translation_key(m.name);
      const bool also_normal = !normal.empty() && normal != m.name;
      if (section == kEntries) {
        for (TranslationMap* map : {&state.dialogue_table, &state.strings_table}) {
          map->try_emplace(m.name, *m.value);
          if (also_normal) map->try_emplace(normal, *m.value);
        }
        continue;
      }
      TranslationMap& map = section == kDialogue ? state.dialogue_table : state.strings_table;
      if (also_normal) map.insert_or_assign(std::move(normal), *m.value);
      map.insert_or_assign(std::move(m.name), std::move(*m.value));
    }
  }

  if (count > 0) {
    state.overlay_shown = true;
    if (state.mode == TranslationMode::Original) state.mode = TranslationMode::Translated;
  }
  return count;
}

std::expected<std::string, std::string> read_translation_overlay_file(
    const std::filesystem::path& path) {
  auto bytes =
      vfs::read_regular_file(path, static_cast<std::size_t>(kMaxOverlayFileBytes), "overlay file");
  if (!bytes) return std::unexpected(read_failure(path, bytes.error().io_description()));
  std::string text(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(text)) return std::unexpected(read_failure(path, "not valid UTF-8"));
  return text;
}

}  // namespace mirn::session
