// Every input kept for the script fuzz targets (their seeds and each finding, under a name that
// says what it found) still keeps the properties the targets check.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "script_checks.hpp"

namespace mirn::script {
namespace {

// The target names both the corpus folder and, shortened, the test; holds returns false when an
// input breaks a property.
struct CorpusCase {
  const char* target;
  bool (*holds)(std::span<const std::uint8_t>);
};

// GoogleTest finds this by argument lookup and prints the target's name instead of the raw bytes
// of the struct.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.target; }

class FuzzCorpus : public testing::TestWithParam<CorpusCase> {};

TEST_P(FuzzCorpus, EveryKeptInputHolds) {
  const std::filesystem::path folder = std::filesystem::path(MIRN_FUZZ_CORPUS) / GetParam().target;
  // This must stop the test, because the directory iterator throws on a folder that does not
  // exist.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // A failed input does not end the loop, so one run names every file that fails.
    EXPECT_TRUE(GetParam().holds(bytes)) << entry.path();
    ++inputs;
  }
  // Without this an empty folder would pass with nothing checked.
  EXPECT_GT(inputs, 0) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzCorpus,
    testing::Values(CorpusCase{"fuzz_script_decode", fuzz_checks::decoding_holds},
                    CorpusCase{"fuzz_script_parse", fuzz_checks::parsing_holds},
                    CorpusCase{"fuzz_script_global_sav", fuzz_checks::global_sav_holds},
                    CorpusCase{"fuzz_script_save_xml", fuzz_checks::save_holds},
                    CorpusCase{"fuzz_script_xml_lenient", fuzz_checks::lenient_xml_holds}),
    [](const auto& info) {
      // Test names may hold just letters and digits here, so "fuzz_script_global_sav" loses its
      // prefix and underscores and becomes "globalsav".
      std::string name = std::string(info.param.target).substr(std::string("fuzz_script_").size());
      std::erase(name, '_');
      return name;
    });

}  // namespace
}  // namespace mirn::script
