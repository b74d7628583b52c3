/* A stand-in engine library for testing mirn-play's host loop end to end: it exports the
 * plug-in table with small slots that present a frame that changes every 10 steps, fill the
 * audio with a running frame counter, open a "choice" that turns auto mode off, and request exit
 * or fault at a step the settings JSON names. Every call the host makes is written as one line
 * into "trace.txt" in the save root, for the test to compare.
 *
 * Settings (plain "key":number pairs in the settings JSON):
 *   "exit_at": N    the tick that reaches step N halts and sends "request_exit"
 *   "fault_at": N   the tick that reaches step N returns -1
 *   "choice_at": N  at step N auto mode goes off and a choice opens until A is pressed
 *   "text_at": N    from step N three lines of 5, 30 (two bytes each) and 400 characters show
 *                   one after the other, each typing for "type_steps" steps (default 20) and
 *                   then waiting for A; A during the typing shows the whole line at once
 *   "fail_create": 1, "fail_start": 1
 * The probe slot tells a library (a folder holding "novels") from a single novel.
 */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "mirn/plugin/engine_plugin.h"

#define EXPORT __attribute__((visibility("default")))
#define W 256
#define H 384

struct TLPluginHandle {
  TLHostCallbacks cb;
  FILE* trace;
  long exit_at, fault_at, choice_at, text_at, type_steps;
  int fail_start;
  int started, halted, faulted;
  int auto_mode, choice_open;
  uint64_t step, generation, audio_frames;
  int layout_side; /* command 17 with 1 */
  /* the lines: the one shown (0 none), whether it waits for A, the step its typing ends, the
   * text-layout revision and an A waiting for the next tick */
  int line, line_waiting, a_pending;
  uint64_t typed_at, layout_revision;
  char line_text[1024];
  uint8_t pixels[W * H * 4]; /* 256x384 stacked or 512x192 side by side */
  char error[128];
};

static _Thread_local char thread_error[128];

static void trace(TLPluginHandle* h, const char* fmt, ...) {
  if (h->trace == NULL) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(h->trace, fmt, ap);
  va_end(ap);
  fputc('\n', h->trace);
  fflush(h->trace);
}

static long setting(const char* json, const char* key, long fallback) {
  if (json == NULL) return fallback;
  char quoted[64];
  snprintf(quoted, sizeof quoted, "\"%s\":", key);
  const char* p = strstr(json, quoted);
  return p != NULL ? strtol(p + strlen(quoted), NULL, 10) : fallback;
}

static int32_t frame_width(const TLPluginHandle* h) { return h->layout_side ? 2 * W : W; }
static int32_t frame_height(const TLPluginHandle* h) { return h->layout_side ? H / 2 : H; }

/* Pixel (x, y) of the frame of the current period: R = x, G = y, B = period, A = 255. */
static void draw(TLPluginHandle* h) {
  int32_t w = frame_width(h), fh = frame_height(h);
  uint8_t period = (uint8_t)(h->step / 10);
  for (int32_t y = 0; y < fh; y++) {
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = h->pixels + ((size_t)y * (size_t)w + (size_t)x) * 4;
      p[0] = (uint8_t)x;
      p[1] = (uint8_t)y;
      p[2] = period;
      p[3] = 255;
    }
  }
  h->generation++;
}

static void log_line(TLPluginHandle* h, int32_t level, const char* msg) {
  if (h->cb.log != NULL) h->cb.log(h->cb.user, level, "mirn", msg);
}

static void show_line(TLPluginHandle* h, int line) {
  static const int chars[] = {5, 30, 400};
  h->line = line;
  h->line_waiting = 1;
  h->typed_at = h->step + (uint64_t)h->type_steps;
  h->layout_revision++;
  const char* unit = line == 2 ? "\xc3\xa9" : "x";
  h->line_text[0] = '\0';
  for (int i = 0; i < chars[line - 1]; i++) strcat(h->line_text, unit);
  trace(h, "line %d at %llu", line, (unsigned long long)h->step);
}

/* One tick of the lines: an A pressed since the last tick, the first line, the typing. */
static void step_lines(TLPluginHandle* h) {
  if (h->a_pending && h->line_waiting) {
    if (h->step <= h->typed_at) {
      h->typed_at = h->step;
      h->layout_revision++;
      trace(h, "shown at %llu", (unsigned long long)h->step);
    } else {
      h->line_waiting = 0;
      if (h->line < 3) show_line(h, h->line + 1);
    }
  }
  h->a_pending = 0;
  if (h->text_at >= 0 && h->step == (uint64_t)h->text_at) show_line(h, 1);
  if (h->line_waiting && h->step <= h->typed_at &&
      h->step + (uint64_t)h->type_steps > h->typed_at) {
    h->layout_revision++;
  }
}

static TLPluginHandle* fake_create(const TLPluginConfig* config, const TLHostCallbacks* cb) {
  if (config == NULL) return NULL;
  if (setting(config->settings_json, "fail_create", 0)) {
    snprintf(thread_error, sizeof thread_error, "Fake create refused.");
    return NULL;
  }
  TLPluginHandle* h = calloc(1, sizeof *h);
  if (h == NULL) return NULL;
  if (cb != NULL) h->cb = *cb;
  /* The engine makes its save root, with its parents, at create. */
  char path[4096];
  snprintf(path, sizeof path, "%s", config->save_root);
  for (char* q = path + 1; *q != '\0'; q++) {
    if (*q != '/') continue;
    *q = '\0';
    mkdir(path, 0777);
    *q = '/';
  }
  mkdir(path, 0777);
  snprintf(path, sizeof path, "%s/trace.txt", config->save_root);
  h->trace = fopen(path, "w");
  h->exit_at = setting(config->settings_json, "exit_at", -1);
  h->fault_at = setting(config->settings_json, "fault_at", -1);
  h->choice_at = setting(config->settings_json, "choice_at", -1);
  h->text_at = setting(config->settings_json, "text_at", -1);
  h->type_steps = setting(config->settings_json, "type_steps", 20);
  h->fail_start = (int)setting(config->settings_json, "fail_start", 0);
  trace(h, "create rate=%d refresh=%d scale=%g", config->sample_rate, config->refresh_rate,
        (double)config->font_scale);
  return h;
}

static int32_t fake_start(TLPluginHandle* h) {
  trace(h, "start");
  if (h->fail_start) {
    snprintf(h->error, sizeof h->error, "Fake start refused.");
    return -1;
  }
  h->started = 1;
  draw(h);
  log_line(h, 0, "[core] fake started\nsecond line");
  return 0;
}

static int32_t fake_tick(TLPluginHandle* h, double dt) {
  if (h->faulted) return -1;
  if (h->halted) return 0;
  if (!(fabs(dt - 1.0 / 60.0) < 1e-9)) trace(h, "tick dt=%g", dt);
  h->step++;
  if (h->fault_at >= 0 && h->step >= (uint64_t)h->fault_at) {
    h->faulted = 1;
    snprintf(h->error, sizeof h->error, "MIRN runtime fault: fake");
    return -1;
  }
  if (h->choice_at >= 0 && h->step == (uint64_t)h->choice_at) {
    h->choice_open = 1;
    h->auto_mode = 0;
    trace(h, "choice opens at %llu", (unsigned long long)h->step);
  }
  step_lines(h);
  if (h->step % 10 == 0) draw(h);
  if (h->exit_at >= 0 && h->step >= (uint64_t)h->exit_at) {
    h->halted = 1;
    if (h->cb.event != NULL) h->cb.event(h->cb.user, "request_exit", "{\"reason\":\"clean_exit\"}");
    return 0;
  }
  return 1;
}

static void fake_lifecycle(TLPluginHandle* h, uint32_t event) { trace(h, "lifecycle %u", event); }
static void fake_shutdown(TLPluginHandle* h) { trace(h, "shutdown"); }

static void fake_destroy(TLPluginHandle* h) {
  trace(h, "destroy audio=%llu", (unsigned long long)h->audio_frames);
  if (h->trace != NULL) fclose(h->trace);
  free(h);
}

static int32_t fake_get_framebuffer(TLPluginHandle* h, TLFrameDesc* out) {
  if (h == NULL || out == NULL || !h->started) return 0;
  memset(out, 0, sizeof *out);
  out->pixels = h->pixels;
  out->width = frame_width(h);
  out->height = frame_height(h);
  out->stride = out->width * 4;
  out->format = 1;
  out->generation = h->generation;
  return 1;
}

static void fake_set_viewport_size(TLPluginHandle* h, int32_t w, int32_t hh) {
  trace(h, "viewport %d %d", w, hh);
}

/* Left: the running frame number; right: its negation. */
static void fake_render_audio(TLPluginHandle* h, int16_t* out, int32_t ignored, int32_t frames) {
  (void)ignored;
  for (int32_t i = 0; i < frames; i++) {
    int16_t v = (int16_t)(h->audio_frames & 0x7fff);
    out[2 * i] = v;
    out[2 * i + 1] = (int16_t)-v;
    h->audio_frames++;
  }
}

static void fake_input_event(TLPluginHandle* h, const TLInputEvent* e) {
  trace(h, "input %u %d %d %g %g %g", e->kind, e->code, e->value, (double)e->x, (double)e->y,
        (double)e->amount);
  if (e->kind == 5 && e->code == 0 && e->value == 1) h->a_pending = 1;
}

static void fake_text_input(TLPluginHandle* h, const char* utf8) {
  trace(h, "text [%s]", utf8 != NULL ? utf8 : "(null)");
}

static void fake_release_input(TLPluginHandle* h) { trace(h, "release_input"); }

static int32_t fake_send_command(TLPluginHandle* h, int32_t command, int32_t value) {
  /* The auto driver's commands are counted, not traced, so that the trace stays short. */
  if (command == 3) {
    if (h->choice_open) {
      h->auto_mode = 0;
    } else {
      h->auto_mode = !h->auto_mode;
    }
    return 0;
  }
  trace(h, "command %d %d at %llu", command, value, (unsigned long long)h->step);
  if (command == 1) {
    h->auto_mode = 0;
    h->choice_open = 0;
    h->a_pending = 1;
  }
  if (command == 17) {
    h->layout_side = value == 1;
    draw(h);
  }
  if (command == 99) {
    snprintf(h->error, sizeof h->error, "Unknown MIRN command 99.");
    return -1;
  }
  return 0;
}

static void fake_get_status(TLPluginHandle* h, TLStatus* st) {
  uint32_t size = st->size >= 40 && st->size <= 71 ? st->size : 72;
  TLStatus s;
  memset(&s, 0, sizeof s);
  s.size = size;
  s.running = h->started && !h->halted && !h->faulted;
  s.flags = h->started ? 8 : 0;
  s.width = (uint32_t)frame_width(h);
  s.height = (uint32_t)frame_height(h);
  s.fast_mode = (uint32_t)h->auto_mode;
  s.step_count = h->step;
  s.constant_one = 1;
  memcpy(st, &s, size);
}

static const char* fake_get_last_error(TLPluginHandle* h) {
  return h != NULL ? h->error : thread_error;
}

static int32_t fake_set_option(TLPluginHandle* h, const char* key, const char* value) {
  trace(h, "option [%s] [%s]", key, value);
  return 0;
}

/* The probe slot: a folder holding "novels" is a library, any other a single novel. */
static int32_t fake_probe_game(const char* game_root, const void* ignored, char* out, size_t cap) {
  (void)ignored;
  if (game_root == NULL) return -1;
  char path[4096];
  snprintf(path, sizeof path, "%s/novels", game_root);
  struct stat st;
  int library = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  if (out == NULL) return -2;
  int n = snprintf(out, cap, "{\"multi_novel\":%s,\"valid\":true}", library ? "true" : "false");
  return n >= 0 && (size_t)n < cap ? 1 : -2;
}

static int32_t fake_copy_state_json(TLPluginHandle* h, char* out, size_t cap) {
  const char* wait = h->choice_open ? "\"choice\"" : h->line_waiting ? "\"input\"" : "null";
  if (out == NULL) return -2;
  int n =
      snprintf(out, cap, "{\"execution\":{\"activeLabel\":\"gameplay\",\"waitState\":%s}}", wait);
  return n >= 0 && (size_t)n < cap ? 1 : -2;
}

static int32_t fake_copy_current_line(TLPluginHandle* h, uint64_t* serial, char* speaker,
                                      size_t speaker_cap, char* text, size_t text_cap) {
  if (h->line == 0) return -1;
  if (serial != NULL) *serial = (uint64_t)h->line;
  if (text == NULL || text_cap <= strlen(h->line_text) || (speaker != NULL && speaker_cap == 0)) {
    return -2;
  }
  if (speaker != NULL) speaker[0] = '\0';
  strcpy(text, h->line_text);
  return 0;
}

static const TLEnginePlugin table = {
    .abi_version = TL_ENGINE_PLUGIN_ABI_VERSION,
    .engine_id = "fake",
    .engine_version = "fake-1",
    .table_word_1 = 1,
    .table_word_2 = 1,
    .probe_game = fake_probe_game,
    .create = fake_create,
    .start = fake_start,
    .tick = fake_tick,
    .lifecycle = fake_lifecycle,
    .shutdown = fake_shutdown,
    .destroy = fake_destroy,
    .get_framebuffer = fake_get_framebuffer,
    .set_viewport_size = fake_set_viewport_size,
    .render_audio = fake_render_audio,
    .input_event = fake_input_event,
    .text_input = fake_text_input,
    .release_input = fake_release_input,
    .send_command = fake_send_command,
    .copy_current_line = fake_copy_current_line,
    .get_status = fake_get_status,
    .copy_state_json = fake_copy_state_json,
    .get_last_error = fake_get_last_error,
    .set_option = fake_set_option,
};

EXPORT const TLEnginePlugin* tl_android_engine_plugin_v1(void) { return &table; }

/* Only the revision matters to the host: it changes with every step of typing. */
EXPORT int32_t tl_android_copy_text_layout_v1(TLPluginHandle* h, uint64_t* out_revision, char* out,
                                              size_t cap) {
  (void)out;
  (void)cap;
  if (out_revision != NULL) *out_revision = h->layout_revision;
  return 0;
}
