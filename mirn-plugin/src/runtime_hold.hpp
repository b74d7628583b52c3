// What the create and option slots hand to the runtime besides its tlmirn_ functions: folders,
// the prepared overlay and the text-layout flag, each held by the runtime under its lock for the
// start to apply.
#pragma once

#include <filesystem>
#include <string>

#include "mirn/plugin/runtime.hpp"

namespace mirn::plugin {

// Adds a translation font folder unless an equal path is already held (a trailing separator,
// repeated separators and "." parts do not make another folder).
void add_translation_font_dir(TLMIRNRuntime* rt, const std::filesystem::path& dir);

// The text of the prepared translation overlay, replacing an earlier one.
void hold_prepared_overlay(TLMIRNRuntime* rt, std::string text);

// The runtime's text-layout tracking flag and the application's copy of it.
void set_text_layout_tracking(TLMIRNRuntime* rt, bool on);

}  // namespace mirn::plugin
