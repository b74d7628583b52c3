// The host runtime: one engine instance behind plain C functions. The plug-in table's slots call
// these; none of them is exported from the shared library. Every function takes the runtime
// returned by tlmirn_create, treats a null runtime as a failure or a no-op, and never lets an
// exception out. Every function but tlmirn_render_audio runs under the runtime's lock; a call made
// from the runtime's own log sink (same thread, lock already held) fails at once with the last
// error "MIRN runtime called from its own log callback.".
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirn/plugin/runtime_records.hpp"

extern "C" {

// One engine instance. Opaque.
struct TLMIRNRuntime;

// The log sink given at creation: host level 0 information, 1 warning, 2 error. The text is valid
// only during the call. It runs inside the runtime's lock.
typedef void (*TLMIRNLogSink)(void* user, std::uint32_t level, const char* text);

// --- Creation, start, shutdown ---

// Validates the configuration, creates the save and cache folders and builds the runtime. Null on
// failure, with the reason as the calling thread's last error (tlmirn_last_error(nullptr)).
TLMIRNRuntime* tlmirn_create(const TLMIRNConfig* config, TLMIRNLogSink log_sink, void* log_user);
// Shuts down if needed and frees the runtime. Null does nothing.
void tlmirn_destroy(TLMIRNRuntime* runtime);
// 0 started, -1 failed (last error set, counted as an error). A runtime starts at most once.
std::int32_t tlmirn_start(TLMIRNRuntime* runtime);
// 0 when config.ini and global.sav were written (or there was nothing to write), -1 on failure.
std::int32_t tlmirn_persist(TLMIRNRuntime* runtime);
// Persists (unless faulted or never started), releases the application and the audio. Runs once.
void tlmirn_shutdown(TLMIRNRuntime* runtime);

// --- Tick and frames ---

// 1 running, 0 halted, -1 faulted or not running.
std::int32_t tlmirn_tick(TLMIRNRuntime* runtime, double dt_seconds);
// The presented RGBA frame, valid until the next call that presents; null when there is none.
// Each out-pointer may be null.
const std::uint8_t* tlmirn_get_framebuffer(TLMIRNRuntime* runtime, std::uint32_t* width,
                                           std::uint32_t* height, std::uint32_t* stride);
// 1 copied, -2 missing or too small buffer (width and height still written), 0 nothing to copy.
std::int32_t tlmirn_copy_frame(TLMIRNRuntime* runtime, void* out, std::size_t capacity,
                               std::uint32_t* width, std::uint32_t* height);
// 0, or -1 for a null runtime or record.
std::int32_t tlmirn_get_info(TLMIRNRuntime* runtime, TLMIRNInfo* info);

// --- Audio and pause ---

// Interleaved stereo 16-bit at the configured rate. Writes exactly `frames` frames (silence when
// it cannot mix at once) and returns `frames`; 0 for a null runtime or buffer or frames <= 0.
// Never waits for the runtime's lock.
std::int32_t tlmirn_render_audio(TLMIRNRuntime* runtime, std::int16_t* out, std::int32_t frames);
void tlmirn_set_paused(TLMIRNRuntime* runtime, bool paused);

// --- Commands and input ---

// 0 done, -1 failed (last error set).
std::int32_t tlmirn_command(TLMIRNRuntime* runtime, std::uint32_t command, std::int32_t value);
void tlmirn_set_key(TLMIRNRuntime* runtime, std::uint32_t keys, bool pressed);
// action 0 down, 1 move, 2 up, 3 cancel; frame pixels.
void tlmirn_touch(TLMIRNRuntime* runtime, std::uint32_t action, std::int32_t x, std::int32_t y);
// phase 0 move, 1 press, 2 release, 3 cancel; frame pixels.
void tlmirn_pointer(TLMIRNRuntime* runtime, std::uint32_t phase, std::int32_t x, std::int32_t y,
                    std::uint32_t buttons);
void tlmirn_clear_input(TLMIRNRuntime* runtime);

// --- Fonts ---

// 0 registered or already present, -1 refused (last error set).
std::int32_t tlmirn_add_fallback_font(TLMIRNRuntime* runtime, const char* path);
// 0 set or cleared (null or blank clears), -1 refused (last error set).
std::int32_t tlmirn_set_custom_font(TLMIRNRuntime* runtime, const char* path);

// --- Translation, text layout and state ---

std::int32_t tlmirn_set_translation_options(TLMIRNRuntime* runtime, std::int32_t enabled,
                                            std::int32_t overlay_active, std::uint64_t generation);
std::int32_t tlmirn_submit_translation(TLMIRNRuntime* runtime, const char* json);
std::int32_t tlmirn_copy_translation_request(TLMIRNRuntime* runtime, char* out, std::size_t cap);
std::int32_t tlmirn_copy_current_line(TLMIRNRuntime* runtime, std::uint64_t* out_serial,
                                      char* out_speaker, std::size_t speaker_cap, char* out_text,
                                      std::size_t text_cap);
std::int32_t tlmirn_copy_text_layout(TLMIRNRuntime* runtime, std::uint64_t* out_revision, char* out,
                                     std::size_t cap);
std::int32_t tlmirn_copy_state_json(TLMIRNRuntime* runtime, char* out, std::size_t cap);

// --- Errors and diagnostics ---

// The runtime's last error as a C string; with a null runtime the calling thread's. Valid until
// that last error changes or the runtime is destroyed.
const char* tlmirn_last_error(TLMIRNRuntime* runtime);
// 0, or -1 when either pointer is null or the read failed.
std::int32_t tlmirn_get_diagnostics(TLMIRNRuntime* runtime, TLMIRNDiagnostics* out);

}  // extern "C"
