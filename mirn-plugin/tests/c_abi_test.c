/* The host header's records seen from C99: every size and offset a host relies on, checked when
 * this file compiles (a negative array size fails the build) and listed again when it runs, so a
 * broken layout names its field. */
#include <stddef.h>
#include <stdio.h>

#include "mirn/plugin/engine_plugin.h"

/* Pins the binary layout of six host-facing records to literal byte counts. Two X-macro lists hold
   the expected sizes and offsets, and each list is expanded twice: into typedefs that settle the
   comparison at compile time, and into rows of a table that main walks at run time. Both uses read
   the same lists, so a row added there is checked in both places. The numbers assume 8-byte
   pointers with 8-byte alignment, so a 32-bit build does not compile. */
#define SLOT(i) (32u + 8u * (i))

/* X(type, size) */
#define RECORD_SIZES(X)  \
  X(TLEnginePlugin, 280) \
  X(TLHostCallbacks, 48) \
  X(TLFrameDesc, 48)     \
  X(TLStatus, 72)        \
  X(TLPluginConfig, 96)  \
  X(TLInputEvent, 24)

/* X(type, field, offset) */
#define FIELD_OFFSETS(X)                                \
  X(TLEnginePlugin, abi_version, 0)                     \
  X(TLEnginePlugin, engine_id, 8)                       \
  X(TLEnginePlugin, engine_version, 16)                 \
  X(TLEnginePlugin, table_word_1, 24)                   \
  X(TLEnginePlugin, table_word_2, 28)                   \
  X(TLEnginePlugin, probe_game, SLOT(0))                \
  X(TLEnginePlugin, describe_save, SLOT(1))             \
  X(TLEnginePlugin, create, SLOT(2))                    \
  X(TLEnginePlugin, start, SLOT(3))                     \
  X(TLEnginePlugin, tick, SLOT(4))                      \
  X(TLEnginePlugin, lifecycle, SLOT(5))                 \
  X(TLEnginePlugin, persist, SLOT(6))                   \
  X(TLEnginePlugin, shutdown, SLOT(7))                  \
  X(TLEnginePlugin, destroy, SLOT(8))                   \
  X(TLEnginePlugin, get_framebuffer, SLOT(9))           \
  X(TLEnginePlugin, empty_10, SLOT(10))                 \
  X(TLEnginePlugin, set_viewport_size, SLOT(11))        \
  X(TLEnginePlugin, empty_12, SLOT(12))                 \
  X(TLEnginePlugin, render_audio, SLOT(13))             \
  X(TLEnginePlugin, input_event, SLOT(14))              \
  X(TLEnginePlugin, text_input, SLOT(15))               \
  X(TLEnginePlugin, release_input, SLOT(16))            \
  X(TLEnginePlugin, send_command, SLOT(17))             \
  X(TLEnginePlugin, set_display_metrics, SLOT(18))      \
  X(TLEnginePlugin, empty_19, SLOT(19))                 \
  X(TLEnginePlugin, set_translation_options, SLOT(20))  \
  X(TLEnginePlugin, copy_translation_request, SLOT(21)) \
  X(TLEnginePlugin, submit_translation, SLOT(22))       \
  X(TLEnginePlugin, copy_current_line, SLOT(23))        \
  X(TLEnginePlugin, get_status, SLOT(24))               \
  X(TLEnginePlugin, copy_state_json, SLOT(25))          \
  X(TLEnginePlugin, copy_frame, SLOT(26))               \
  X(TLEnginePlugin, get_last_error, SLOT(27))           \
  X(TLEnginePlugin, set_option, SLOT(28))               \
  X(TLEnginePlugin, empty_29, SLOT(29))                 \
  X(TLEnginePlugin, empty_30, SLOT(30))                 \
  X(TLHostCallbacks, user, 0)                           \
  X(TLHostCallbacks, log, 8)                            \
  X(TLHostCallbacks, event, 16)                         \
  X(TLHostCallbacks, reserved, 24)                      \
  X(TLFrameDesc, pixels, 0)                             \
  X(TLFrameDesc, width, 8)                              \
  X(TLFrameDesc, height, 12)                            \
  X(TLFrameDesc, stride, 16)                            \
  X(TLFrameDesc, format, 20)                            \
  X(TLFrameDesc, generation, 24)                        \
  X(TLFrameDesc, reserved, 32)                          \
  X(TLStatus, size, 0)                                  \
  X(TLStatus, running, 4)                               \
  X(TLStatus, paused, 8)                                \
  X(TLStatus, flags, 12)                                \
  X(TLStatus, width, 16)                                \
  X(TLStatus, height, 20)                               \
  X(TLStatus, reserved_24, 24)                          \
  X(TLStatus, fast_mode, 28)                            \
  X(TLStatus, step_count, 32)                           \
  X(TLStatus, timed_steps, 40)                          \
  X(TLStatus, timed_ns, 48)                             \
  X(TLStatus, max_step_ns, 56)                          \
  X(TLStatus, constant_one, 64)                         \
  X(TLPluginConfig, reserved_0, 0)                      \
  X(TLPluginConfig, game_root, 8)                       \
  X(TLPluginConfig, save_root, 16)                      \
  X(TLPluginConfig, cache_root, 24)                     \
  X(TLPluginConfig, fonts_dir, 32)                      \
  X(TLPluginConfig, assets_dir, 40)                     \
  X(TLPluginConfig, reserved_48, 48)                    \
  X(TLPluginConfig, reserved_56, 56)                    \
  X(TLPluginConfig, settings_json, 64)                  \
  X(TLPluginConfig, sample_rate, 72)                    \
  X(TLPluginConfig, reserved_76, 76)                    \
  X(TLPluginConfig, reserved_80, 80)                    \
  X(TLPluginConfig, refresh_rate, 84)                   \
  X(TLPluginConfig, font_scale, 88)                     \
  X(TLPluginConfig, start_muted, 92)                    \
  X(TLInputEvent, kind, 0)                              \
  X(TLInputEvent, code, 4)                              \
  X(TLInputEvent, value, 8)                             \
  X(TLInputEvent, x, 12)                                \
  X(TLInputEvent, y, 16)                                \
  X(TLInputEvent, amount, 20)

/* The type name is pasted into the typedef name, so a compiler error points at the record. The
   semicolon is part of the macro because the list puts nothing between its rows. */
#define CHECK_SIZE(type, size) typedef char size_of_##type[sizeof(type) == (size) ? 1 : -1];
/* The field is pasted into an identifier as well, so a row must name a plain member, not an
   element such as reserved[1]. */
#define CHECK_OFFSET(type, field, offset) \
  typedef char offset_of_##type##_##field[offsetof(type, field) == (offset) ? 1 : -1];
/* These expand to typedefs only and take no storage. While they stand, a wrong size or offset
   stops the build before main can report it. */
RECORD_SIZES(CHECK_SIZE)
FIELD_OFFSETS(CHECK_OFFSET)

struct Layout {
  const char* name;
  /* What this compiler laid out, from sizeof or offsetof. */
  size_t actual;
  /* The literal from the lists above. */
  size_t expected;
};

/* Adjacent string literals join, so the TLStatus row is named "sizeof TLStatus". */
#define SIZE_ENTRY(type, size) {"sizeof " #type, sizeof(type), (size)},
/* Builds names such as "TLStatus.width". */
#define OFFSET_ENTRY(type, field, offset) {#type "." #field, offsetof(type, field), (offset)},
/* Each row ends in its own comma, so the two lists can follow one another directly. Sizes come
   first, then offsets. */
static const struct Layout kLayout[] = {RECORD_SIZES(SIZE_ENTRY) FIELD_OFFSETS(OFFSET_ENTRY)};

int main(void) {
  /* Taken from the array, so it follows the lists without being edited. */
  const size_t count = sizeof kLayout / sizeof kLayout[0];
  size_t i;
  int failures = 0;
  /* Runs on after a mismatch, so one run reports every differing row. */
  for (i = 0; i < count; ++i) {
    if (kLayout[i].actual != kLayout[i].expected) {
      printf("%s: %lu, expected %lu\n", kLayout[i].name, (unsigned long)kLayout[i].actual,
             (unsigned long)kLayout[i].expected);
      ++failures;
    }
  }
  /* The version is not a table row: a mismatch raises failures but not count. */
  if (TL_ENGINE_PLUGIN_ABI_VERSION != 2u) {
    printf("TL_ENGINE_PLUGIN_ABI_VERSION: %u, expected 2\n",
           (unsigned)TL_ENGINE_PLUGIN_ABI_VERSION);
    ++failures;
  }
  printf("%lu layout checks, %d failed\n", (unsigned long)count, failures);
  /* Returns 1 rather than the number of failures, since an exit status keeps only its low 8 bits
     on POSIX and 256 would read as success. */
  return failures == 0 ? 0 : 1;
}
