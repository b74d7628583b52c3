// For tests only (never exported from the shared library): make an entry point of a runtime fail
// from inside, as an unexpected internal failure would, to show that the fault is contained.
#pragma once

#include <string_view>

#include "mirn/plugin/runtime.hpp"

namespace mirn::plugin {

// The next call of the entry point named `entry` ("tlmirn_tick", "tlmirn_start", ...) on this
// runtime throws inside its fault guard, after the lock is taken. The read-only copies that
// catch their own failures ("tlmirn_copy_state_json", "tlmirn_get_diagnostics") take it too.
void inject_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry);
// The same with a failure that carries no text of its own (not a standard exception).
void inject_textless_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry);

}  // namespace mirn::plugin
