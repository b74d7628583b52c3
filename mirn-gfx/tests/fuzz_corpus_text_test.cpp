// Replays fuzz/corpus/fuzz_gfx_text through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_gfx_text
#include "gfx_text.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Text) { mirn::fuzz_replay::replay_corpus("fuzz_gfx_text", replay_gfx_text); }
