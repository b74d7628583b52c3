// The low-memory flag's test hook, kept out of the public header.
#pragma once

#include <optional>

namespace mirn::gfx::detail {

// Forces the flag to a value (before or after first use), or undoes the override.
void set_low_memory_override(std::optional<bool> value);

}  // namespace mirn::gfx::detail
