// The host-facing C records as C++ sees them: the public C header, with every size and offset
// the host relies on checked at compile time, so a change that moves a field cannot build.
#pragma once

#include <cstddef>

#include "mirn/plugin/engine_plugin.h"

namespace mirn::plugin {

// Slot i of the table lies at this offset.
constexpr std::size_t slot_offset(std::size_t slot) { return 32 + 8 * slot; }

}  // namespace mirn::plugin

// Pointers of 4 bytes would move nearly every field below, so this check comes first and puts a
// readable message ahead of the many offset errors that would follow.
static_assert(sizeof(void*) == 8, "the host records are laid out for 64-bit targets");

// The size is checked along with the offsets because a field appended at the end moves no other
// field and would show up only here. These checks pin where a field lies, not its type: swapping
// one 4-byte type for another still builds, so a type change has to be matched with the host by
// hand.
static_assert(sizeof(TLPluginConfig) == 96);
static_assert(offsetof(TLPluginConfig, game_root) == 8);
static_assert(offsetof(TLPluginConfig, save_root) == 16);
static_assert(offsetof(TLPluginConfig, cache_root) == 24);
static_assert(offsetof(TLPluginConfig, fonts_dir) == 32);
static_assert(offsetof(TLPluginConfig, assets_dir) == 40);
static_assert(offsetof(TLPluginConfig, reserved_48) == 48);
static_assert(offsetof(TLPluginConfig, reserved_56) == 56);
static_assert(offsetof(TLPluginConfig, settings_json) == 64);
static_assert(offsetof(TLPluginConfig, sample_rate) == 72);
// The reserved fields hold their place in the record. Without this one and the next, refresh_rate
// would slide from 84 to 76 and the host's value would be read from the wrong bytes.
static_assert(offsetof(TLPluginConfig, reserved_76) == 76);
static_assert(offsetof(TLPluginConfig, reserved_80) == 80);
static_assert(offsetof(TLPluginConfig, refresh_rate) == 84);
static_assert(offsetof(TLPluginConfig, font_scale) == 88);
// The last field starts at 92, which leaves it exactly 4 bytes before the record ends at 96.
static_assert(offsetof(TLPluginConfig, start_muted) == 92);

static_assert(sizeof(TLHostCallbacks) == 48);
static_assert(offsetof(TLHostCallbacks, user) == 0);
static_assert(offsetof(TLHostCallbacks, log) == 8);
static_assert(offsetof(TLHostCallbacks, event) == 16);
// The reserved area runs from 24 to the end at 48, which is room for three pointer-sized entries.
// Using part of it for a new callback must leave the total at 48.
static_assert(offsetof(TLHostCallbacks, reserved) == 24);

static_assert(sizeof(TLFrameDesc) == 48);
static_assert(offsetof(TLFrameDesc, pixels) == 0);
static_assert(offsetof(TLFrameDesc, width) == 8);
static_assert(offsetof(TLFrameDesc, height) == 12);
static_assert(offsetof(TLFrameDesc, stride) == 16);
static_assert(offsetof(TLFrameDesc, format) == 20);
// Four 4-byte steps from 8 bring this field to 24, a multiple of 8, so it needs no padding in
// front even if it is 8 bytes wide.
static_assert(offsetof(TLFrameDesc, generation) == 24);
static_assert(offsetof(TLFrameDesc, reserved) == 32);

// The record has two halves: fields 4 bytes apart up to offset 32, then fields 8 bytes apart up to
// 72.
static_assert(sizeof(TLStatus) == 72);
static_assert(offsetof(TLStatus, size) == 0);
static_assert(offsetof(TLStatus, running) == 4);
static_assert(offsetof(TLStatus, paused) == 8);
static_assert(offsetof(TLStatus, flags) == 12);
static_assert(offsetof(TLStatus, width) == 16);
static_assert(offsetof(TLStatus, height) == 20);
// This word and fast_mode fill bytes 24 to 31. Dropping just one of them could go unnoticed in the
// later offsets, since alignment padding may take its place, so each is checked by name.
static_assert(offsetof(TLStatus, reserved_24) == 24);
static_assert(offsetof(TLStatus, fast_mode) == 28);
static_assert(offsetof(TLStatus, step_count) == 32);
static_assert(offsetof(TLStatus, timed_steps) == 40);
static_assert(offsetof(TLStatus, timed_ns) == 48);
static_assert(offsetof(TLStatus, max_step_ns) == 56);
static_assert(offsetof(TLStatus, constant_one) == 64);

// Six fields 4 bytes apart fill the 24 bytes exactly, with no padding between them or at the end.
static_assert(sizeof(TLInputEvent) == 24);
static_assert(offsetof(TLInputEvent, kind) == 0);
static_assert(offsetof(TLInputEvent, code) == 4);
static_assert(offsetof(TLInputEvent, value) == 8);
static_assert(offsetof(TLInputEvent, x) == 12);
static_assert(offsetof(TLInputEvent, y) == 16);
static_assert(offsetof(TLInputEvent, amount) == 20);

// A 32-byte header and 31 slots of 8 bytes give 32 + 8 * 31 = 280. Adding a slot changes this
// total even when it goes at the end.
static_assert(sizeof(TLEnginePlugin) == 280);
static_assert(offsetof(TLEnginePlugin, abi_version) == 0);
static_assert(offsetof(TLEnginePlugin, engine_id) == 8);
static_assert(offsetof(TLEnginePlugin, engine_version) == 16);
static_assert(offsetof(TLEnginePlugin, table_word_1) == 24);
static_assert(offsetof(TLEnginePlugin, table_word_2) == 28);
// Slot 0 starts at 32, right after table_word_2 at 28. From here on the slot number is the
// contract: reordering two entries fails both of their checks, though a changed function signature
// does not, as every pointer has the same size.
static_assert(offsetof(TLEnginePlugin, probe_game) == mirn::plugin::slot_offset(0));
static_assert(offsetof(TLEnginePlugin, describe_save) == mirn::plugin::slot_offset(1));
static_assert(offsetof(TLEnginePlugin, create) == mirn::plugin::slot_offset(2));
static_assert(offsetof(TLEnginePlugin, start) == mirn::plugin::slot_offset(3));
static_assert(offsetof(TLEnginePlugin, tick) == mirn::plugin::slot_offset(4));
static_assert(offsetof(TLEnginePlugin, lifecycle) == mirn::plugin::slot_offset(5));
static_assert(offsetof(TLEnginePlugin, persist) == mirn::plugin::slot_offset(6));
static_assert(offsetof(TLEnginePlugin, shutdown) == mirn::plugin::slot_offset(7));
static_assert(offsetof(TLEnginePlugin, destroy) == mirn::plugin::slot_offset(8));
static_assert(offsetof(TLEnginePlugin, get_framebuffer) == mirn::plugin::slot_offset(9));
// Empty slots still take their 8 bytes. Slot 10 lies at 32 + 80 = 112, and removing it would pull
// set_viewport_size from 120 to 112 and shift every later entry with it.
static_assert(offsetof(TLEnginePlugin, empty_10) == mirn::plugin::slot_offset(10));
static_assert(offsetof(TLEnginePlugin, set_viewport_size) == mirn::plugin::slot_offset(11));
static_assert(offsetof(TLEnginePlugin, empty_12) == mirn::plugin::slot_offset(12));
static_assert(offsetof(TLEnginePlugin, render_audio) == mirn::plugin::slot_offset(13));
static_assert(offsetof(TLEnginePlugin, input_event) == mirn::plugin::slot_offset(14));
static_assert(offsetof(TLEnginePlugin, text_input) == mirn::plugin::slot_offset(15));
static_assert(offsetof(TLEnginePlugin, release_input) == mirn::plugin::slot_offset(16));
static_assert(offsetof(TLEnginePlugin, send_command) == mirn::plugin::slot_offset(17));
static_assert(offsetof(TLEnginePlugin, set_display_metrics) == mirn::plugin::slot_offset(18));
static_assert(offsetof(TLEnginePlugin, empty_19) == mirn::plugin::slot_offset(19));
static_assert(offsetof(TLEnginePlugin, set_translation_options) == mirn::plugin::slot_offset(20));
static_assert(offsetof(TLEnginePlugin, copy_translation_request) == mirn::plugin::slot_offset(21));
static_assert(offsetof(TLEnginePlugin, submit_translation) == mirn::plugin::slot_offset(22));
static_assert(offsetof(TLEnginePlugin, copy_current_line) == mirn::plugin::slot_offset(23));
static_assert(offsetof(TLEnginePlugin, get_status) == mirn::plugin::slot_offset(24));
static_assert(offsetof(TLEnginePlugin, copy_state_json) == mirn::plugin::slot_offset(25));
static_assert(offsetof(TLEnginePlugin, copy_frame) == mirn::plugin::slot_offset(26));
static_assert(offsetof(TLEnginePlugin, get_last_error) == mirn::plugin::slot_offset(27));
static_assert(offsetof(TLEnginePlugin, set_option) == mirn::plugin::slot_offset(28));
static_assert(offsetof(TLEnginePlugin, empty_29) == mirn::plugin::slot_offset(29));
// The last slot starts at 32 + 240 = 272 and ends at 280, which agrees with the size checked
// above.
static_assert(offsetof(TLEnginePlugin, empty_30) == mirn::plugin::slot_offset(30));
