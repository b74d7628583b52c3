// Every input kept under fuzz/corpus/fuzz_audio_decode (the seeds, and each fuzz finding under a
// name that says what it found) replayed through the fuzz target's own entry point, so a finding
// stays fixed. Memory faults show under the sanitizer build of the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio_decode.cpp"

namespace {

TEST(FuzzCorpus, EveryKeptInputDecodesOrFailsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(MIRN_FUZZ_CORPUS) / "fuzz_audio_decode";
  std::size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++replayed;
  }
  EXPECT_GE(replayed, 9u);
}

}  // namespace
