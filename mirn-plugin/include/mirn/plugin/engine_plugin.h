/* The MIRN engine's interface for host applications (plain C99).
 *
 * A host loads libengine_mirn.so, calls tl_android_engine_plugin_v1() for the static plug-in
 * table and reaches the engine only through the table's slots and the second export,
 * tl_android_copy_text_layout_v1(). Every record here has the layout of a 64-bit little-endian
 * target with natural alignment; sizes and offsets are part of the interface and never change
 * for abi_version 2.
 *
 * Results: actions return 0 or -1; copies into a caller's buffer return 1 when copied, 0 when
 * there is nothing, -2 when the buffer is missing or too small and -1 on error, except the
 * translation request and current line copies, which return 0 when copied and -1 when there is
 * nothing or on error. A slot given a null handle returns -1 or does nothing, except the frame
 * slots (0) and render_audio (silence). The text of the last failure is read through
 * get_last_error (with a null handle: the calling thread's, set by a failed create or probe).
 */
#ifndef MIRN_PLUGIN_ENGINE_PLUGIN_H
#define MIRN_PLUGIN_ENGINE_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value of TLEnginePlugin.abi_version. */
#define TL_ENGINE_PLUGIN_ABI_VERSION 2u

/* One engine instance, owned by the host from create to destroy. Opaque. */
typedef struct TLPluginHandle TLPluginHandle;

/* The host's configuration at create (96 bytes). Only the named fields are read, and only
 * during the create call; the engine copies what it keeps. */
typedef struct TLPluginConfig {
  uint64_t reserved_0;       /* 0: not read */
  const char* game_root;     /* 8: absolute folder of one novel, or of a library ("novels") */
  const char* save_root;     /* 16: absolute folder for settings and saves, outside game_root */
  const char* cache_root;    /* 24: folder for the log file; may be null */
  const char* fonts_dir;     /* 32: the host's fonts folder; may be null */
  const char* assets_dir;    /* 40: the host's assets folder; may be null */
  uint64_t reserved_48;      /* 48: not read */
  uint64_t reserved_56;      /* 56: not read */
  const char* settings_json; /* 64: UTF-8 JSON object of settings; may be null */
  int32_t sample_rate;       /* 72: audio rate in Hz; below 1 means 48000 */
  uint32_t reserved_76;      /* 76: not read */
  uint32_t reserved_80;      /* 80: not read */
  int32_t refresh_rate;      /* 84: display refresh rate in Hz */
  float font_scale;          /* 88: display font scale */
  int32_t start_muted;       /* 92: non-zero starts with audio output muted */
} TLPluginConfig;

/* The host's callbacks (48 bytes), copied at create. `user` is passed back as the first
 * argument of both functions; either function may be null. The log function runs inside the
 * engine's lock and must not call back into the engine; the strings are valid only during the
 * call. Levels: 0 information, 1 warning, 2 error; the tag is "mirn". */
typedef void (*TLHostLogFn)(void* user, int32_t level, const char* tag, const char* message);
/* Events: "screenshot_ready", "request_exit", "translation_request_ready", with a JSON text. */
typedef void (*TLHostEventFn)(void* user, const char* name, const char* json);

typedef struct TLHostCallbacks {
  void* user;          /* 0 */
  TLHostLogFn log;     /* 8 */
  TLHostEventFn event; /* 16 */
  void* reserved[3];   /* 24, 32, 40: not read */
} TLHostCallbacks;

/* The presented frame (48 bytes), filled by get_framebuffer. The pixels stay valid until the
 * next call that presents a frame. */
typedef struct TLFrameDesc {
  void* pixels;         /* 0: width * height pixels, bytes R, G, B, A */
  int32_t width;        /* 8 */
  int32_t height;       /* 12 */
  int32_t stride;       /* 16: bytes per row, width * 4 */
  int32_t format;       /* 20: 1, RGBA with 8 bits per channel */
  uint64_t generation;  /* 24: grows with every presented frame */
  uint64_t reserved[2]; /* 32, 40: 0 */
} TLFrameDesc;

/* The status record (72 bytes at most). Before get_status the host writes the size it provides
 * into `size`: 40 to 71 selects that many bytes, any other value the whole 72. */
typedef struct TLStatus {
  uint32_t size;         /* 0: in: bytes provided; out: bytes written */
  uint32_t running;      /* 4: started, and neither halted, faulted nor shut down */
  uint32_t paused;       /* 8 */
  uint32_t flags;        /* 12: 8 once the start slot has succeeded */
  uint32_t width;        /* 16: frame width */
  uint32_t height;       /* 20: frame height */
  uint32_t reserved_24;  /* 24: 0 */
  uint32_t fast_mode;    /* 28: auto mode, held fast-forward or quick read */
  uint64_t step_count;   /* 32: engine steps run */
  uint64_t timed_steps;  /* 40: steps covered by the frame-timing samples */
  uint64_t timed_ns;     /* 48: nanoseconds covered by them */
  uint64_t max_step_ns;  /* 56: slowest step of the last second; 0 while paused */
  uint64_t constant_one; /* 64: 1 */
} TLStatus;

/* One input event (24 bytes). `kind` 0..10 selects the meaning of the other fields. */
typedef struct TLInputEvent {
  uint32_t kind; /* 0 */
  int32_t code;  /* 4: key, button, axis or command number */
  int32_t value; /* 8: pressed flag, touch action or command value */
  float x;       /* 12: frame pixels, or a relative motion */
  float y;       /* 16: frame pixels, or a relative motion */
  float amount;  /* 20: wheel or axis amount */
} TLInputEvent;

/* The slots of the plug-in table, in table order. */
typedef int32_t (*TLProbeGameFn)(const char* game_root, const void* ignored, char* out, size_t cap);
typedef int32_t (*TLDescribeSaveFn)(const uint8_t* save, size_t len, const char* options_json,
                                    char* out, size_t cap);
typedef TLPluginHandle* (*TLCreateFn)(const TLPluginConfig* config,
                                      const TLHostCallbacks* callbacks);
typedef int32_t (*TLStartFn)(TLPluginHandle* h);
typedef int32_t (*TLTickFn)(TLPluginHandle* h, double dt_seconds);
typedef void (*TLLifecycleFn)(TLPluginHandle* h, uint32_t event);
typedef int32_t (*TLPersistFn)(TLPluginHandle* h);
typedef void (*TLShutdownFn)(TLPluginHandle* h);
typedef void (*TLDestroyFn)(TLPluginHandle* h);
typedef int32_t (*TLGetFramebufferFn)(TLPluginHandle* h, TLFrameDesc* out);
typedef void (*TLSetViewportSizeFn)(TLPluginHandle* h, int32_t width, int32_t height);
typedef void (*TLRenderAudioFn)(TLPluginHandle* h, int16_t* out, int32_t ignored, int32_t frames);
typedef void (*TLInputEventFn)(TLPluginHandle* h, const TLInputEvent* event);
typedef void (*TLTextInputFn)(TLPluginHandle* h, const char* utf8);
typedef void (*TLReleaseInputFn)(TLPluginHandle* h);
typedef int32_t (*TLSendCommandFn)(TLPluginHandle* h, int32_t command, int32_t value);
typedef int32_t (*TLSetDisplayMetricsFn)(TLPluginHandle* h, int32_t ignored_a, int32_t ignored_b,
                                         int32_t refresh_hz, float font_scale);
typedef int32_t (*TLSetTranslationOptionsFn)(TLPluginHandle* h, int32_t enabled,
                                             int32_t overlay_active, uint64_t generation);
typedef int32_t (*TLCopyTranslationRequestFn)(TLPluginHandle* h, char* out, size_t cap);
typedef int32_t (*TLSubmitTranslationFn)(TLPluginHandle* h, const char* json);
typedef int32_t (*TLCopyCurrentLineFn)(TLPluginHandle* h, uint64_t* serial, char* speaker,
                                       size_t speaker_cap, char* text, size_t text_cap);
typedef void (*TLGetStatusFn)(TLPluginHandle* h, TLStatus* inout);
typedef int32_t (*TLCopyStateJsonFn)(TLPluginHandle* h, char* out, size_t cap);
typedef int32_t (*TLCopyFrameFn)(TLPluginHandle* h, void* out, size_t cap, uint32_t* width,
                                 uint32_t* height);
typedef const char* (*TLGetLastErrorFn)(TLPluginHandle* h);
typedef int32_t (*TLSetOptionFn)(TLPluginHandle* h, const char* key, const char* value);
/* Slots 10, 12, 19, 29 and 30 are always null. */
typedef void (*TLEmptySlotFn)(void);

/* Threads. The engine serialises every slot that reaches an engine instance on that instance's
 * one lock, so a host may call them from any thread, one call at a time or several at once; a
 * call waits while another (a tick, say) runs. Those slots must therefore never be called from the
 * host's audio thread, nor from the log callback (there they fail at once and do nothing; the
 * calling thread's last error says why).
 *   - render_audio is the one slot meant for the audio thread: it takes only the audio mixer's own
 *     lock, and only if it is free at once; it never waits for the engine and writes silence
 *     instead. It may run beside any other slot except destroy.
 *   - probe_game and describe_save need no handle and take no lock: any thread, any time.
 *   - create takes no lock; destroy must be the handle's last call, after every other slot on
 *     every thread (render_audio included) has returned.
 *   - The pixels that get_framebuffer hands out change when another thread's call presents a
 *     frame (tick, start, some commands); a host that ticks on another thread reads them with
 *     copy_frame instead. The text that get_last_error returns stays valid until the next failing
 *     call on that handle.
 */

/* The static plug-in table (280 bytes), read-only. */
typedef struct TLEnginePlugin {
  uint64_t abi_version;                                /* 0: TL_ENGINE_PLUGIN_ABI_VERSION */
  const char* engine_id;                               /* 8: "mirn" */
  const char* engine_version;                          /* 16: "mirn-android-2" */
  uint32_t table_word_1;                               /* 24: 1 */
  uint32_t table_word_2;                               /* 28: 1 */
  TLProbeGameFn probe_game;                            /* 32: slot 0, needs no handle */
  TLDescribeSaveFn describe_save;                      /* 40: slot 1, needs no handle */
  TLCreateFn create;                                   /* 48: slot 2 */
  TLStartFn start;                                     /* 56: slot 3 */
  TLTickFn tick;                                       /* 64: slot 4 */
  TLLifecycleFn lifecycle;                             /* 72: slot 5 */
  TLPersistFn persist;                                 /* 80: slot 6 */
  TLShutdownFn shutdown;                               /* 88: slot 7 */
  TLDestroyFn destroy;                                 /* 96: slot 8 */
  TLGetFramebufferFn get_framebuffer;                  /* 104: slot 9 */
  TLEmptySlotFn empty_10;                              /* 112: slot 10 */
  TLSetViewportSizeFn set_viewport_size;               /* 120: slot 11 */
  TLEmptySlotFn empty_12;                              /* 128: slot 12 */
  TLRenderAudioFn render_audio;                        /* 136: slot 13 */
  TLInputEventFn input_event;                          /* 144: slot 14 */
  TLTextInputFn text_input;                            /* 152: slot 15 */
  TLReleaseInputFn release_input;                      /* 160: slot 16 */
  TLSendCommandFn send_command;                        /* 168: slot 17 */
  TLSetDisplayMetricsFn set_display_metrics;           /* 176: slot 18 */
  TLEmptySlotFn empty_19;                              /* 184: slot 19 */
  TLSetTranslationOptionsFn set_translation_options;   /* 192: slot 20 */
  TLCopyTranslationRequestFn copy_translation_request; /* 200: slot 21 */
  TLSubmitTranslationFn submit_translation;            /* 208: slot 22 */
  TLCopyCurrentLineFn copy_current_line;               /* 216: slot 23 */
  TLGetStatusFn get_status;                            /* 224: slot 24 */
  TLCopyStateJsonFn copy_state_json;                   /* 232: slot 25 */
  TLCopyFrameFn copy_frame;                            /* 240: slot 26 */
  TLGetLastErrorFn get_last_error;                     /* 248: slot 27 */
  TLSetOptionFn set_option;                            /* 256: slot 28 */
  TLEmptySlotFn empty_29;                              /* 264: slot 29 */
  TLEmptySlotFn empty_30;                              /* 272: slot 30 */
} TLEnginePlugin;

/* The two exports of libengine_mirn.so, with their types for dlsym. */
typedef const TLEnginePlugin* (*TLEnginePluginEntryFn)(void);
typedef int32_t (*TLCopyTextLayoutFn)(TLPluginHandle* h, uint64_t* out_revision, char* out,
                                      size_t cap);

/* The plug-in table; the same address on every call. */
const TLEnginePlugin* tl_android_engine_plugin_v1(void);

/* Copies the text-layout JSON of the gameplay screen: its byte length (or the needed length when
 * out is null), 0 when there is no layout, -2 when cap is too small, -1 on error. */
int32_t tl_android_copy_text_layout_v1(TLPluginHandle* h, uint64_t* out_revision, char* out,
                                       size_t cap);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MIRN_PLUGIN_ENGINE_PLUGIN_H */
