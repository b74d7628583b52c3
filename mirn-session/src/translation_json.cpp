/*
 * Wraps the JSON reader and writer so that faults come back as text or as a discarded value.
 * json_fault runs the event reader with a handler that accepts what it is given and keeps only the
 * error text, so no document is built; parse_json builds one. describe_json_fault shortens the
 * reader's message for both the handler and other callers.
 */
#include <cstdint>

#include "translation_internal.hpp"

namespace mirn::session::detail {

namespace {

using Json = nlohmann::json;

// Reads events only to catch the reader's description of a fault.
struct FaultCatcher : nlohmann::json_sax<Json> {
  std::string fault;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    fault = describe_json_fault(ex.what());
    return false;
  }
};

}  // namespace

std::string describe_json_fault(std::string_view what) {
  // The reader's texts start with its own tag, "[json.exception.parse_error.101] ".
  if (what.starts_with('[')) {
    // In "[json.exception.parse_error.101] parse error ..." end is the closing bracket, and end +
    // 2 also skips the space. Without "] " the text stays whole.
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string json_fault(std::string_view text) {
  FaultCatcher catcher;
  // sax_parse is strict by default, so text left after the first value also counts as a fault.
  if (Json::sax_parse(text.begin(), text.end(), &catcher)) return {};
  return catcher.fault.empty() ? std::string("not a JSON value") : catcher.fault;
}

Json parse_json(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

std::string dump_json(const Json& value) {
  // The library's default handler, strict, would throw on invalid UTF-8.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace mirn::session::detail
