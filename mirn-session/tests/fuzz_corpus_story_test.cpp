// Replays fuzz/corpus/fuzz_session_story through the fuzz target's entry point.
#include "corpus_replay.hpp"

#define LLVMFuzzerTestOneInput replay_session_story
#include "session_story.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzCorpus, Story) {
  mirn::fuzz_replay::replay_corpus("fuzz_session_story", replay_session_story);
}
