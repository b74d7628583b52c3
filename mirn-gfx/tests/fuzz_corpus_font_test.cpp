// Replays fuzz/corpus/fuzz_gfx_font through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_gfx_font
#include "gfx_font.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Font) { mirn::fuzz_replay::replay_corpus("fuzz_gfx_font", replay_gfx_font); }
