// The plug-in table and the text-layout copy as the library's own code and tests reach them; the
// shared library exports exactly these two under their C names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirn/plugin/engine_plugin.h"

namespace mirn::plugin {

// The static table; the same address on every call.
const TLEnginePlugin* plugin_table() noexcept;

// The text-layout copy of a handle's runtime; -1 for a null handle.
std::int32_t copy_text_layout(TLPluginHandle* h, std::uint64_t* out_revision, char* out,
                              std::size_t cap) noexcept;

}  // namespace mirn::plugin
