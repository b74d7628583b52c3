// Replays fuzz/corpus/fuzz_session_translation through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_session_translation
#include "session_translation.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Translation) {
  mirn::fuzz_replay::replay_corpus("fuzz_session_translation", replay_session_translation);
}
