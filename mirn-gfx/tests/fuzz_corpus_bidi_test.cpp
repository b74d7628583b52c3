// Replays fuzz/corpus/fuzz_gfx_bidi through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_gfx_bidi
#include "gfx_bidi.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Bidi) { mirn::fuzz_replay::replay_corpus("fuzz_gfx_bidi", replay_gfx_bidi); }
