// Replays fuzz/corpus/fuzz_plugin_probe through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_plugin_probe
#include "plugin_probe.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Probe) {
  mirn::fuzz_replay::replay_corpus("fuzz_plugin_probe", replay_plugin_probe);
}
