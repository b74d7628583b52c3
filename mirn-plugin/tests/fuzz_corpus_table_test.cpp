// Replays fuzz/corpus/fuzz_plugin_table through the fuzz target's entry point, after its own
// set-up (the work folder each input empties and fills).
#include <cstdlib>

#include "corpus_replay.hpp"
#include "mirn/test_support/require.hpp"

// The target reads its input through libFuzzer's header, which comes with clang; the build copies
// it in for other compilers when it can find it.
#if __has_include(<fuzzer/FuzzedDataProvider.h>)
#define LLVMFuzzerInitialize init_plugin_table
#define LLVMFuzzerTestOneInput replay_plugin_table
#include "plugin_table.cpp"
#undef LLVMFuzzerInitialize
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Table) {
  init_plugin_table(nullptr, nullptr);
  mirn::fuzz_replay::replay_corpus("fuzz_plugin_table", replay_plugin_table);
}
#else
TEST(FuzzCorpus, Table) {
  // The test command installs clang, which brings the header.
  MIRN_REQUIRE(false, "fuzzer/FuzzedDataProvider.h (to build the target)");
}
#endif
