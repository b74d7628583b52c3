/*
 * Keeps failure texts for C callers, per thread and per LastError object, and turns the exception
 * being handled into such a text. NUL bytes become spaces in the C form, since a C reader would
 * stop at the first.
 */
#include "mirn/plugin/last_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace mirn::plugin {

namespace {

thread_local std::string g_thread_last_error;

}  // namespace

std::string c_text(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

void set_thread_last_error(std::string_view text) noexcept {
  try {
    g_thread_last_error = c_text(text);
  } catch (...) {
    // Out of memory: an empty text is better than a stale one that names another failure.
    g_thread_last_error.clear();
  }
}

const char* thread_last_error() noexcept { return g_thread_last_error.c_str(); }

// Call only inside a catch handler: rethrowing with no current exception ends the process.
std::string current_fault_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(kUnknownFault);
  }
}

void set_thread_fault_error() noexcept {
  try {
    set_thread_last_error(fmt::format(fmt::runtime(kFaultFormat), current_fault_message()));
  } catch (...) {
    set_thread_last_error(kUnknownFault);
  }
}

void LastError::set(std::string_view text) {
  // Both copies are built before either member changes, so a failed allocation leaves the old pair
  // intact.
  std::string t(text);
  std::string c = c_text(text);
  text_ = std::move(t);
  c_text_ = std::move(c);
}

}  // namespace mirn::plugin
