// Replays fuzz/corpus/fuzz_session_pane through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_session_pane
#include "session_pane.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Pane) {
  mirn::fuzz_replay::replay_corpus("fuzz_session_pane", replay_session_pane);
}
