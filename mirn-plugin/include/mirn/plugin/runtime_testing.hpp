// For tests only (never exported from the shared library): make an entry point of a runtime fail
// from inside, as an unexpected internal failure would, to show that the fault is contained; fix
// the local time that the engine reads, so that frames showing a date do not follow the clock.
#pragma once

#include <optional>
#include <string_view>

#include "mirn/plugin/runtime.hpp"
#include "mirn/session/input.hpp"

namespace mirn::plugin {

// The next call of the entry point named `entry` ("tlmirn_tick", "tlmirn_start", ...) on this
// runtime throws inside its fault guard, after the lock is taken. The read-only copies that
// catch their own failures ("tlmirn_copy_state_json", "tlmirn_get_diagnostics") take it too.
void inject_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry);
// The same with a failure that carries no text of its own (not a standard exception).
void inject_textless_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry);

// From now on every runtime of this process reads `fixed` as the local date and time (the date
// line of the gameplay screen and of the save menu, the date of a slot save); std::nullopt gives
// the clock back.
void fix_local_time_for_testing(std::optional<session::LocalDateTime> fixed);

}  // namespace mirn::plugin
