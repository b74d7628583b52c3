// The session's variable banks as the layers above the session read them (the engine state
// summary): the script's bank and value types under the session's name, so that those layers
// reach them through the session.
#pragma once

#include "mirn/script/vars.hpp"

namespace mirn::session {

using script::VariableBank;
using script::VarKind;
using script::VarValue;

}  // namespace mirn::session
