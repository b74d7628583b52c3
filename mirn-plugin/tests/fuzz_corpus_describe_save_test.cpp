// Replays fuzz/corpus/fuzz_plugin_describe_save through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_plugin_describe_save
#include "plugin_describe_save.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, DescribeSave) {
  mirn::fuzz_replay::replay_corpus("fuzz_plugin_describe_save", replay_plugin_describe_save);
}
