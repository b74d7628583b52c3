// For tests only (never exported from the shared library): make an entry point of a runtime fail
// from inside, as an unexpected internal failure would, to show that the fault is contained.
#pragma once

#include <string_view>

#include "mirn/plugin/runtime.hpp"

namespace mirn::plugin {

// The next call of the entry point named `entry` ("tlmirn_tick", "tlmirn_start", ...) on this
// runtime throws inside its fault guard, after the lock is taken.
void inject_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry);

}  // namespace mirn::plugin
