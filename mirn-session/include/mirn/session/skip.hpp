// Skipping to the next decision point: commands run silently and as a replay, scene and music
// changes are collected instead of composed and played, and both take effect once at the end.
#pragma once

#include <cstdint>

#include "mirn/session/session.hpp"

namespace mirn::session {

// Most commands one skip runs before it gives up (a script looping through gotos).
inline constexpr std::uint32_t kSkipCommandLimit = 100000;

// Runs commands until the first choice, jump, endscript or end of file (each executed), or
// kSkipCommandLimit commands. Sound is muted for the skip and the player's mute state restored;
// the last background and the sprites collected after it are shown at once, then the last music
// met is started (or stopped) once; the newest line is revealed whole and the story does not
// wait. global.sav is written at most once, at the end, when a gsetvar changed the global bank.
// Returns the number of commands run (at least 1).
std::uint32_t skip_to_choice(Session& session);

}  // namespace mirn::session
