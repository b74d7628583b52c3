// Replays fuzz/corpus/fuzz_gfx_image through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_gfx_image
#include "gfx_image.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Image) { mirn::fuzz_replay::replay_corpus("fuzz_gfx_image", replay_gfx_image); }
