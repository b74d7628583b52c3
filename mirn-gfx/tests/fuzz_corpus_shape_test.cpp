// Replays fuzz/corpus/fuzz_gfx_shape through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_gfx_shape
#include "gfx_shape.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Shape) { mirn::fuzz_replay::replay_corpus("fuzz_gfx_shape", replay_gfx_shape); }
