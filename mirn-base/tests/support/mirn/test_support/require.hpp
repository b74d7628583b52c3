// What a test does when a font, a tool or another outside file it needs is not installed: on a
// developer's machine it is skipped; under the test command (the CI environment variable set,
// scripts/test sets it) everything was installed, so a missing piece is a broken setup and the
// test fails. Shared by the test programs of every library.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace mirn::test_support {

inline bool missing_is_failure() { return std::getenv("CI") != nullptr; }

// Whether the shell finds `tool` on the search path.
inline bool tool_available(const std::string& tool) {
  const std::string cmd = "command -v '" + tool + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The first of `paths` that does not exist, or empty when all do.
inline std::string first_missing(std::initializer_list<std::string> paths) {
  for (const std::string& p : paths) {
    if (!std::filesystem::exists(p)) return p;
  }
  return {};
}

}  // namespace mirn::test_support

// Ends the test unless `present`: a failure under CI, a skip elsewhere. For test bodies and
// other functions returning void.
#define MIRN_REQUIRE(present, what)                                                          \
  do {                                                                                       \
    if (!(present)) {                                                                        \
      if (::mirn::test_support::missing_is_failure()) GTEST_FAIL() << what << " is missing"; \
      GTEST_SKIP() << what << " is missing";                                                 \
    }                                                                                        \
  } while (0)

#define MIRN_REQUIRE_TOOL(tool) MIRN_REQUIRE(::mirn::test_support::tool_available(tool), tool)

// Every file named (fonts, mostly) must exist.
#define MIRN_REQUIRE_FILES(...)                                                                \
  do {                                                                                         \
    const std::string mirn_missing_file_ = ::mirn::test_support::first_missing({__VA_ARGS__}); \
    MIRN_REQUIRE(mirn_missing_file_.empty(), mirn_missing_file_);                              \
  } while (0)
