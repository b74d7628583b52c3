// Replays fuzz/corpus/fuzz_gfx_font_glyphs through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_gfx_font_glyphs
#include "gfx_font_glyphs.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, FontGlyphs) {
  mirn::fuzz_replay::replay_corpus("fuzz_gfx_font_glyphs", replay_gfx_font_glyphs);
}
