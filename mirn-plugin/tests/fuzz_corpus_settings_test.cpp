// Replays fuzz/corpus/fuzz_plugin_settings through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_plugin_settings
#include "plugin_settings.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Settings) {
  mirn::fuzz_replay::replay_corpus("fuzz_plugin_settings", replay_plugin_settings);
}
