/* The engine as a host sees it: libengine_mirn.so loaded with dlopen and driven through its
 * table only.
 * Usage: mirn-plugin-conformance-test <libengine_mirn.so> <work folder> <novel folder> <fonts> */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "mirn/plugin/engine_plugin.h"

static int g_failures = 0;
static const TLEnginePlugin* g_table = NULL;
static const char* g_work = NULL;
static const char* g_novel = NULL;
static const char* g_fonts = NULL;
static TLCopyTextLayoutFn copy_layout_fn = NULL;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                                            \
    }                                                                          \
  } while (0)

#define CHECK_STR(actual, expected)                                               \
  do {                                                                            \
    const char* a_ = (actual);                                                    \
    if (a_ == NULL || strcmp(a_, (expected)) != 0) {                              \
      fprintf(stderr, "%s:%d: got \"%s\", expected \"%s\"\n", __FILE__, __LINE__, \
              a_ == NULL ? "(null)" : a_, (expected));                            \
      ++g_failures;                                                               \
    }                                                                             \
  } while (0)

static void test_table_constants(TLEnginePluginEntryFn entry) {
  const TLEnginePlugin* t = entry();
  CHECK(t != NULL);
  CHECK(entry() == t);
  CHECK(t->abi_version == 2);
  CHECK_STR(t->engine_id, "mirn");
  CHECK_STR(t->engine_version, "mirn-android-2");
  CHECK(t->table_word_1 == 1);
  CHECK(t->table_word_2 == 1);
  CHECK(t->empty_10 == NULL);
  CHECK(t->empty_12 == NULL);
  CHECK(t->empty_19 == NULL);
  CHECK(t->empty_29 == NULL);
  CHECK(t->empty_30 == NULL);
  CHECK(t->probe_game && t->describe_save && t->create && t->start && t->tick && t->lifecycle);
  CHECK(t->persist && t->shutdown && t->destroy && t->get_framebuffer && t->set_viewport_size);
  CHECK(t->render_audio && t->input_event && t->text_input && t->release_input);
  CHECK(t->send_command && t->set_display_metrics && t->set_translation_options);
  CHECK(t->copy_translation_request && t->submit_translation && t->copy_current_line);
  CHECK(t->get_status && t->copy_state_json && t->copy_frame && t->get_last_error);
  CHECK(t->set_option);
}

/* Every slot given a null handle: -1 or nothing, except the frame slots (0), the last error
 * (the thread's text) and the audio (silence). */
static void test_null_handle(TLCopyTextLayoutFn copy_layout) {
  const TLEnginePlugin* t = g_table;
  char buffer[64];
  uint64_t serial = 7;
  TLFrameDesc frame;
  TLStatus status;
  TLInputEvent event;
  int16_t audio[8];
  uint32_t w = 0;
  uint32_t h = 0;
  int i;

  CHECK(t->start(NULL) == -1);
  CHECK(t->tick(NULL, 1.0 / 60.0) == -1);
  t->lifecycle(NULL, 2);
  CHECK(t->persist(NULL) == -1);
  t->shutdown(NULL);
  t->destroy(NULL);
  memset(&frame, 0x5a, sizeof frame);
  CHECK(t->get_framebuffer(NULL, &frame) == 0);
  CHECK(((unsigned char*)&frame)[0] == 0x5a);
  t->set_viewport_size(NULL, 800, 600);
  for (i = 0; i < 8; ++i) audio[i] = 1234;
  t->render_audio(NULL, audio, 0, 4);
  for (i = 0; i < 8; ++i) CHECK(audio[i] == 0);
  memset(&event, 0, sizeof event);
  t->input_event(NULL, &event);
  t->text_input(NULL, " ");
  t->release_input(NULL);
  CHECK(t->send_command(NULL, 1, 0) == -1);
  CHECK(t->set_display_metrics(NULL, 0, 0, 60, 1.0f) == -1);
  CHECK(t->set_translation_options(NULL, 1, 1, 1) == -1);
  CHECK(t->copy_translation_request(NULL, buffer, sizeof buffer) == -1);
  CHECK(t->submit_translation(NULL, "{}") == -1);
  CHECK(t->copy_current_line(NULL, &serial, buffer, sizeof buffer, buffer, sizeof buffer) == -1);
  memset(&status, 0x5a, sizeof status);
  status.size = 72;
  t->get_status(NULL, &status);
  CHECK(status.running == 0x5a5a5a5au);
  CHECK(t->copy_state_json(NULL, buffer, sizeof buffer) == -1);
  CHECK(t->copy_frame(NULL, buffer, sizeof buffer, &w, &h) == 0);
  CHECK(t->set_option(NULL, "layout", "1") == -1);
  CHECK(copy_layout(NULL, &serial, buffer, sizeof buffer) == -1);
}

/* What the host's callbacks received. */
typedef struct Host {
  int log_lines;
  char last_log[512];
  int events;
  char event_names[16][64];
  char event_json[16][128];
  int screenshots; /* every "screenshot_ready", also past the first 16 events */
  int exits;       /* every "request_exit" */
  char exit_json[128];
  TLPluginHandle* handle; /* when set, each event reads the state back through the table */
  int reads_refused;      /* reads that failed inside the event function */
} Host;

static void host_log(void* user, int32_t level, const char* tag, const char* message) {
  Host* host = (Host*)user;
  (void)level;
  CHECK_STR(tag, "mirn");
  ++host->log_lines;
  snprintf(host->last_log, sizeof host->last_log, "%s", message);
}

static void host_event(void* user, const char* name, const char* json) {
  Host* host = (Host*)user;
  /* Events come after the tick has returned, so the host may call the engine from here. */
  if (host->handle != NULL) {
    static char state[0x40001];
    if (g_table->copy_state_json(host->handle, state, sizeof state) != 1) ++host->reads_refused;
  }
  if (strcmp(name, "screenshot_ready") == 0) ++host->screenshots;
  if (strcmp(name, "request_exit") == 0) {
    ++host->exits;
    snprintf(host->exit_json, sizeof host->exit_json, "%s", json);
  }
  if (host->events < 16) {
    snprintf(host->event_names[host->events], 64, "%s", name);
    snprintf(host->event_json[host->events], 128, "%s", json);
  }
  ++host->events;
}

static void make_path(char* out, size_t cap, const char* leaf) {
  snprintf(out, cap, "%s/%s", g_work, leaf);
}

static TLPluginConfig base_config(char* save, char* cache) {
  TLPluginConfig c;
  memset(&c, 0, sizeof c);
  make_path(save, 512, "save");
  make_path(cache, 512, "cache");
  c.game_root = g_novel;
  c.save_root = save;
  c.cache_root = cache;
  c.fonts_dir = g_fonts;
  c.sample_rate = 48000;
  c.refresh_rate = 60;
  c.font_scale = 1.0f;
  return c;
}

static void test_create_rejections(void) {
  const TLEnginePlugin* t = g_table;
  char save[512];
  char cache[512];
  TLPluginConfig c = base_config(save, cache);
  CHECK(t->create(NULL, NULL) == NULL);
  CHECK_STR(t->get_last_error(NULL), "Missing TLMIRNConfig.");

  c.game_root = "games/x";
  CHECK(t->create(&c, NULL) == NULL);
  CHECK_STR(t->get_last_error(NULL), "The game_root path must be absolute.");
  c.game_root = g_novel;
  c.save_root = "";
  CHECK(t->create(&c, NULL) == NULL);
  CHECK_STR(t->get_last_error(NULL), "Missing save_root path.");
  c.save_root = g_novel;
  CHECK(t->create(&c, NULL) == NULL);
  CHECK_STR(t->get_last_error(NULL), "save_root must be outside game_root.");
  c.save_root = save;
  c.sample_rate = 192001;
  CHECK(t->create(&c, NULL) == NULL);
  CHECK_STR(t->get_last_error(NULL), "Unsupported sample_rate: 192001");
  /* Below 1 means 48000. */
  c.sample_rate = -5;
  {
    TLPluginHandle* h = t->create(&c, NULL);
    CHECK(h != NULL);
    t->destroy(h);
  }
}

static int frame_alpha_opaque(const TLFrameDesc* f) {
  const unsigned char* p = (const unsigned char*)f->pixels;
  int32_t i;
  for (i = 0; i < f->width * f->height; ++i) {
    if (p[i * 4 + 3] != 255) return 0;
  }
  return 1;
}

/* Status records are written exactly to the size the host declares. */
static void test_status_sizes(TLPluginHandle* h) {
  const uint32_t declared[] = {40, 48, 71, 72, 0, 200};
  const uint32_t written[] = {40, 48, 71, 72, 72, 72};
  size_t i;
  for (i = 0; i < sizeof declared / sizeof declared[0]; ++i) {
    unsigned char storage[96];
    size_t b;
    memset(storage, 0xee, sizeof storage);
    memcpy(storage, &declared[i], 4);
    g_table->get_status(h, (TLStatus*)(void*)storage);
    {
      uint32_t size;
      memcpy(&size, storage, 4);
      CHECK(size == written[i]);
    }
    for (b = written[i]; b < sizeof storage; ++b) CHECK(storage[b] == 0xee);
  }
  {
    TLStatus s;
    memset(&s, 0, sizeof s);
    s.size = 72;
    g_table->get_status(h, &s);
    CHECK(s.running == 1);
    CHECK(s.flags == 8);
    CHECK(s.width == 256 && s.height == 384);
    CHECK(s.constant_one == 1);
  }
}

static void test_play(void) {
  const TLEnginePlugin* t = g_table;
  char save[512];
  char cache[512];
  TLPluginConfig c = base_config(save, cache);
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h;
  TLFrameDesc frame;
  uint64_t generation;
  uint32_t w = 0;
  uint32_t hh = 0;
  char tiny[1];
  unsigned char* pixels;
  int i;
  int events;

  memset(&host, 0, sizeof host);
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.user = &host;
  callbacks.log = host_log;
  callbacks.event = host_event;
  c.settings_json = "{\"music_volume\":50,\"layout\":\"stacked\"}";
  h = t->create(&c, &callbacks);
  CHECK(h != NULL);
  if (h == NULL) return;

  /* Before start: only the held settings are accepted. */
  CHECK(t->send_command(h, 99, 0) == -1);
  CHECK_STR(t->get_last_error(h), "MIRN runtime is not running.");
  CHECK(t->send_command(h, 20, 500) == 0);
  CHECK(t->set_option(h, "font_size", "100") == -1);
  CHECK(t->set_option(h, "layout", "1") == 0);
  CHECK(t->set_option(h, "mute_audio", "yes") == 0);
  CHECK(t->set_option(h, "mute_audio", "no") == 0);
  CHECK(t->tick(h, 1.0 / 60.0) == -1);
  {
    uint64_t revision = 9;
    char layout[8] = "x";
    CHECK(copy_layout_fn(h, &revision, layout, sizeof layout) == 0);
    CHECK(revision == 0 && layout[0] == '\0');
  }

  CHECK(t->start(h) == 0);
  CHECK(strstr(host.last_log, "MIRN started") != NULL || host.log_lines > 0);
  CHECK(t->start(h) == -1);

  CHECK(t->tick(h, 1.0 / 60.0) == 1);
  memset(&frame, 0, sizeof frame);
  CHECK(t->get_framebuffer(h, &frame) == 1);
  CHECK(frame.width == 256 && frame.height == 384 && frame.stride == 1024 && frame.format == 1);
  CHECK(frame.reserved[0] == 0 && frame.reserved[1] == 0);
  CHECK(frame_alpha_opaque(&frame));
  generation = frame.generation;
  CHECK(generation > 0);
  /* A tick without a step presents nothing. */
  CHECK(t->tick(h, 0.0) == 1);
  CHECK(t->get_framebuffer(h, &frame) == 1);
  CHECK(frame.generation == generation);

  CHECK(t->copy_frame(h, tiny, sizeof tiny, &w, &hh) == -2);
  CHECK(w == 256 && hh == 384);
  pixels = (unsigned char*)malloc(256 * 384 * 4);
  CHECK(t->copy_frame(h, pixels, 256 * 384 * 4, &w, &hh) == 1);
  free(pixels);

  test_status_sizes(h);

  CHECK(t->send_command(h, 99, 0) == -1);
  CHECK_STR(t->get_last_error(h), "Unknown MIRN command 99.");
  CHECK(t->send_command(h, 23, -1) == -1);
  CHECK_STR(t->get_last_error(h), "Invalid save slot -1.");

  /* A screenshot is announced once, after the tick. */
  events = host.events;
  CHECK(t->send_command(h, 16, 0) == 0);
  CHECK(host.events == events);
  CHECK(t->tick(h, 1.0 / 60.0) == 1);
  CHECK(host.events == events + 1);
  if (host.events == events + 1) {
    CHECK_STR(host.event_names[events], "screenshot_ready");
    CHECK_STR(host.event_json[events], "{\"generation\":1}");
  }
  CHECK(t->tick(h, 1.0 / 60.0) == 1);
  CHECK(host.events == events + 1);

  /* The layout switches at once once started. */
  CHECK(t->set_option(h, "layout", "  Side-By-Side ") == 0);
  CHECK(t->get_framebuffer(h, &frame) == 1);
  CHECK(frame.width == 512 && frame.height == 192);
  t->set_viewport_size(h, 600, 800);
  CHECK(t->send_command(h, 17, -1) == 0);
  CHECK(t->get_framebuffer(h, &frame) == 1);
  CHECK(frame.width == 256 && frame.height == 384);
  t->set_viewport_size(h, 1280, 720);
  CHECK(t->get_framebuffer(h, &frame) == 1);
  CHECK(frame.width == 512 && frame.height == 192);

  /* Every input kind is accepted; none fails. */
  for (i = 0; i <= 11; ++i) {
    TLInputEvent e;
    memset(&e, 0, sizeof e);
    e.kind = (uint32_t)i;
    e.code = 0x2C;
    e.value = 1;
    e.x = NAN;
    e.y = 10.0f;
    e.amount = 1.0f;
    t->input_event(h, &e);
  }
  t->text_input(h, "a b");
  t->release_input(h);
  CHECK(t->tick(h, 1.0 / 60.0) >= 0);

  /* Paused by the lifecycle: ticks run no step until resumed. */
  t->lifecycle(h, 3);
  {
    TLStatus s;
    memset(&s, 0, sizeof s);
    s.size = 72;
    t->get_status(h, &s);
    CHECK(s.paused == 1);
    CHECK(s.max_step_ns == 0);
    CHECK(t->tick(h, 1.0) == 1);
    t->get_status(h, &s);
    t->lifecycle(h, 1);
  }
  {
    int16_t audio[256];
    t->lifecycle(h, 6);
    for (i = 0; i < 256; ++i) audio[i] = 77;
    t->render_audio(h, audio, 0, 128);
    for (i = 0; i < 256; ++i) CHECK(audio[i] == 0);
    t->lifecycle(h, 7);
  }

  CHECK(t->persist(h) == 0);
  t->shutdown(h);
  CHECK(t->tick(h, 1.0 / 60.0) == -1);
  CHECK(t->send_command(h, 1, 0) == -1);
  CHECK_STR(t->get_last_error(h), "MIRN runtime is not running.");
  t->destroy(h);
}

static int count_events(const Host* host, const char* name) {
  int i;
  int n = 0;
  for (i = 0; i < host->events && i < 16; ++i) n += strcmp(host->event_names[i], name) == 0;
  return n;
}

/* A translation round as a host makes it: options before the start, the request announced after
 * a tick, copied, answered (stale answers first) and the line redrawn. */
static void test_translation_round(void) {
  const TLEnginePlugin* t = g_table;
  char save[512];
  char cache[512];
  TLPluginConfig c = base_config(save, cache);
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h;
  TLFrameDesc frame;
  static char request[8192];
  static char again[8192];
  static char state[0x40001];
  char small[4];
  char answer[256];
  char speaker[256];
  char text[2048];
  const char* at;
  unsigned long long serial;
  uint64_t line_serial = 0;
  uint64_t generation;
  int i;

  make_path(save, sizeof save, "save-translation");
  memset(&host, 0, sizeof host);
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.user = &host;
  callbacks.log = host_log;
  callbacks.event = host_event;
  h = t->create(&c, &callbacks);
  CHECK(h != NULL);
  if (h == NULL) return;

  CHECK(t->set_translation_options(h, 1, 1, 3) == 0);
  CHECK(t->copy_translation_request(h, request, sizeof request) == -1);
  CHECK(request[0] == '\0');
  CHECK(t->start(h) == 0);
  CHECK(t->send_command(h, 19, 0) == 0); /* instant text */
  for (i = 0; i < 600 && count_events(&host, "translation_request_ready") == 0; ++i) {
    CHECK(t->tick(h, 1.0 / 60.0) == 1);
  }
  CHECK(count_events(&host, "translation_request_ready") == 1);
  CHECK(t->copy_translation_request(h, small, sizeof small) == -2);
  CHECK(t->copy_translation_request(h, request, sizeof request) == 0);
  CHECK(strstr(request, "\"kind\":\"unit\"") != NULL);
  CHECK(strstr(request, "\"generation\":3") != NULL);
  at = strstr(request, "\"serial\":");
  CHECK(at != NULL);
  if (at == NULL) {
    t->destroy(h);
    return;
  }
  serial = strtoull(at + 9, NULL, 10);
  CHECK(serial > 0);

  CHECK(t->copy_current_line(h, &line_serial, speaker, sizeof speaker, text, sizeof text) == 0);
  CHECK(line_serial > 0);
  CHECK(text[0] != '\0');
  CHECK(strstr(request, text) != NULL);

  /* The same request at the next tick is not announced again. */
  CHECK(t->tick(h, 1.0 / 60.0) == 1);
  CHECK(count_events(&host, "translation_request_ready") == 1);

  /* Answers to another serial or another cache generation change nothing. */
  snprintf(answer, sizeof answer, "{\"serial\":%llu,\"text\":\"Wrong\"}", serial + 1);
  CHECK(t->submit_translation(h, answer) == 0);
  snprintf(answer, sizeof answer, "{\"serial\":%llu,\"generation\":4,\"text\":\"Old\"}", serial);
  CHECK(t->submit_translation(h, answer) == 0);
  CHECK(t->copy_translation_request(h, again, sizeof again) == 0);
  CHECK_STR(again, request);

  memset(&frame, 0, sizeof frame);
  CHECK(t->get_framebuffer(h, &frame) == 1);
  generation = frame.generation;
  snprintf(answer, sizeof answer, "{\"serial\":%llu,\"generation\":3,\"text\":\"Bonsoir.\"}",
           serial);
  CHECK(t->submit_translation(h, answer) == 0);
  CHECK(t->get_framebuffer(h, &frame) == 1);
  CHECK(frame.generation == generation + 1);
  CHECK(frame_alpha_opaque(&frame));
  i = t->copy_translation_request(h, again, sizeof again);
  CHECK(i == -1 || (i == 0 && strcmp(again, request) != 0));

  CHECK(t->submit_translation(h, "") == -1);
  CHECK_STR(t->get_last_error(h), "Missing translation JSON payload.");

  CHECK(t->copy_state_json(h, state, sizeof state) == 1);
  CHECK(strstr(state, "\"line_serial\":") != NULL);
  CHECK(strstr(state, "\"engineSpecific\":{") != NULL);
  CHECK(t->copy_state_json(h, small, sizeof small) == -2);

  t->shutdown(h);
  t->destroy(h);
}

/* ---- Numbered commands, option keys and input, observed through the table only ----
 *
 * These tests play a novel of their own: a long run of lines that each wait for a key, so every
 * key, tap and command that advances the story moves the program counter by exactly one, and the
 * backlog holds enough lines to scroll. What a call did is read back through the state JSON, the
 * status record, the text-layout export, the frames and the events. */

#define STORY_LINES 600

static char g_story[512];
static char g_state[0x40001];
static char g_layout[0x40001];
static int* g_screenshots_of_probe = NULL; /* the key test's count of "screenshot_ready" */

static void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  CHECK(f != NULL);
  if (f == NULL) return;
  fputs(text, f);
  fclose(f);
}

static void write_story(void) {
  char path[600];
  FILE* f;
  int i;
  make_path(g_story, sizeof g_story, "lines");
  mkdir(g_story, 0777);
  snprintf(path, sizeof path, "%s/script", g_story);
  mkdir(path, 0777);
  snprintf(path, sizeof path, "%s/info.txt", g_story);
  write_file(path, "title=Lines\nfontsize=12\n");
  snprintf(path, sizeof path, "%s/script/main.scr", g_story);
  f = fopen(path, "w");
  CHECK(f != NULL);
  if (f == NULL) return;
  for (i = 1; i <= STORY_LINES; ++i) fprintf(f, "text Line %d.\n", i);
  fclose(f);
}

static const char* read_state(TLPluginHandle* h) {
  if (g_table->copy_state_json(h, g_state, sizeof g_state) != 1) {
    fprintf(stderr, "state copy failed\n");
    ++g_failures;
    g_state[0] = '\0';
  }
  return g_state;
}

/* The JSON text after "key": in the state, searched from the first "section": when one is named. */
static const char* state_value(TLPluginHandle* h, const char* section, const char* key) {
  char pattern[96];
  const char* at = read_state(h);
  if (section != NULL) {
    snprintf(pattern, sizeof pattern, "\"%s\":", section);
    at = strstr(at, pattern);
    if (at == NULL) return NULL;
  }
  snprintf(pattern, sizeof pattern, "\"%s\":", key);
  at = strstr(at, pattern);
  return at == NULL ? NULL : at + strlen(pattern);
}

#define MISSING (-999999LL)

/* A number or a boolean (1 or 0) of the state; MISSING when absent. */
static long long state_number(TLPluginHandle* h, const char* section, const char* key) {
  const char* v = state_value(h, section, key);
  if (v == NULL) return MISSING;
  if (strncmp(v, "true", 4) == 0) return 1;
  if (strncmp(v, "false", 5) == 0) return 0;
  return strtoll(v, NULL, 10);
}

static int state_is(TLPluginHandle* h, const char* key, const char* json_value) {
  const char* v = state_value(h, NULL, key);
  return v != NULL && strncmp(v, json_value, strlen(json_value)) == 0;
}

static long long program_counter(TLPluginHandle* h) {
  return state_number(h, NULL, "programCounter");
}

static TLStatus read_status(TLPluginHandle* h) {
  TLStatus s;
  memset(&s, 0, sizeof s);
  s.size = 72;
  g_table->get_status(h, &s);
  return s;
}

static void ticks(TLPluginHandle* h, int n) {
  int i;
  for (i = 0; i < n; ++i) CHECK(g_table->tick(h, 1.0 / 60.0) == 1);
}

/* The story line shown at the top of the text pane (from the text-layout export), and the
 * number of lines shown; -1 when the export shows no story line. */
static int top_line(TLPluginHandle* h, int* shown) {
  uint64_t revision = 0;
  const char* at;
  int n = 0;
  if (shown != NULL) *shown = 0;
  if (copy_layout_fn(h, &revision, g_layout, sizeof g_layout) <= 0) return -1;
  for (at = strstr(g_layout, "\"block_id\":\"dialogue-"); at != NULL;
       at = strstr(at + 1, "\"block_id\":\"dialogue-")) {
    ++n;
  }
  if (shown != NULL) *shown = n;
  at = strstr(g_layout, "\"utf8_text\":\"Line ");
  return at == NULL ? -1 : atoi(at + strlen("\"utf8_text\":\"Line "));
}

/* Back to the gameplay screen with no screen transition running (menus left with B). */
static void back_to_gameplay(TLPluginHandle* h) {
  int i;
  for (i = 0; i < 120; ++i) {
    if (state_is(h, "activeLabel", "\"gameplay\"") && state_is(h, "transitioning", "false")) return;
    if (i % 30 == 0 && !state_is(h, "activeLabel", "\"gameplay\"")) {
      CHECK(g_table->send_command(h, 2, 0) == 0);
    }
    ticks(h, 1);
  }
  fprintf(stderr, "the gameplay screen did not come back\n");
  ++g_failures;
}

/* One touch in frame pixels: down, an optional move, up. */
typedef struct Tap {
  int32_t layout; /* command 17's value while the tap is made */
  float down_x, down_y;
  int moves;
  float move_x, move_y;
  float up_x, up_y;
  int advances; /* the story moves on by one line */
} Tap;

static void touch(TLPluginHandle* h, int32_t action, float x, float y) {
  TLInputEvent e;
  memset(&e, 0, sizeof e);
  e.kind = 1;
  e.value = action;
  e.x = x;
  e.y = y;
  g_table->input_event(h, &e);
}

/* Makes the tap and reports whether the story moved on. */
static int tap_advanced(TLPluginHandle* h, const Tap* tap) {
  long long before;
  long long after;
  if (tap->layout != 0) CHECK(g_table->send_command(h, 17, tap->layout) == 0);
  before = program_counter(h);
  touch(h, 1, tap->down_x, tap->down_y);
  if (tap->moves) touch(h, 2, tap->move_x, tap->move_y);
  touch(h, 0, tap->up_x, tap->up_y);
  ticks(h, 2);
  after = program_counter(h);
  if (tap->layout != 0) CHECK(g_table->send_command(h, 17, 0) == 0);
  return after == before + 1 ? 1 : after == before ? 0 : -1;
}

static const Tap kPlainTap = {0, 128.0f, 300.0f, 0, 0.0f, 0.0f, 128.0f, 300.0f, 1};

/* Commands whose effect the tests below read back. */
enum Observe {
  OBS_NONE,
  OBS_FONT,              /* preferences.fontSize */
  OBS_SPEED,             /* preferences.textSpeed (255 reads -1) */
  OBS_MUSIC,             /* preferences.musicVolume and the session player's */
  OBS_SOUND,             /* preferences.soundVolume and the session player's */
  OBS_WAIT_ANIM,         /* preferences.waitInputAnim */
  OBS_BACKLIGHT,         /* session.backlightLevel */
  OBS_MUTED,             /* the session player's mute state */
  OBS_FPS,               /* engineSpecific.targetFps */
  OBS_FAST,              /* the status record's fast_mode */
  OBS_AUTO,              /* engineSpecific.skipMode */
  OBS_SIZE,              /* frame width * 1000 + height, presented at once */
  OBS_SCREEN,            /* the top screen's label (text) */
  OBS_SCREEN_AFTER_TICK, /* the same after the next steps */
  OBS_LINES,             /* the text pane moved by this many lines */
  OBS_PAGES,             /* the text pane moved by this many pages */
  OBS_SAVES,             /* the save generation grew by this much */
  OBS_ERROR,             /* the last error starts with the text */
  OBS_TAP,               /* a plain tap on the text advances (1) or not (0) */
  OBS_PRESENTS,          /* a new frame was presented at once */
  OBS_PC,                /* the program counter moved by this much */
  OBS_PC_AFTER_TICK      /* the same after the next steps */
};

/* What the observations compare with, read just before the call. */
typedef struct Before {
  long long saves;
  long long pc;
  int top;
  int rows;
  uint64_t generation;
} Before;

static uint64_t frame_generation(TLPluginHandle* h);

static Before read_before(TLPluginHandle* h, int rows) {
  Before b;
  b.saves = state_number(h, NULL, "saves");
  b.pc = program_counter(h);
  b.top = top_line(h, NULL);
  b.rows = rows;
  b.generation = frame_generation(h);
  return b;
}

static void check_observed(TLPluginHandle* h, int line, int observe, long long expected,
                           const char* text, const Before* before) {
  long long got = MISSING;
  long long got2 = MISSING;
  switch (observe) {
    case OBS_NONE:
      return;
    case OBS_FONT:
      got = state_number(h, "preferences", "fontSize");
      break;
    case OBS_SPEED:
      got = state_number(h, "preferences", "textSpeed");
      break;
    case OBS_MUSIC:
      got = state_number(h, "preferences", "musicVolume");
      got2 = state_number(h, "audio", "musicVolume");
      break;
    case OBS_SOUND:
      got = state_number(h, "preferences", "soundVolume");
      got2 = state_number(h, "audio", "soundVolume");
      break;
    case OBS_WAIT_ANIM:
      got = state_number(h, "preferences", "waitInputAnim");
      break;
    case OBS_BACKLIGHT:
      got = state_number(h, "session", "backlightLevel");
      break;
    case OBS_MUTED:
      got = state_number(h, "audio", "muted");
      break;
    case OBS_FPS:
      got = state_number(h, NULL, "targetFps");
      break;
    case OBS_FAST:
      got = read_status(h).fast_mode;
      break;
    case OBS_AUTO:
      got = state_number(h, NULL, "skipMode");
      break;
    case OBS_SIZE: {
      TLStatus s = read_status(h);
      got = (long long)s.width * 1000 + s.height;
      break;
    }
    case OBS_SCREEN_AFTER_TICK:
      ticks(h, 30);
      /* fall through */
    case OBS_SCREEN: {
      char quoted[64];
      snprintf(quoted, sizeof quoted, "\"%s\"", text);
      if (!state_is(h, "activeLabel", quoted)) {
        fprintf(stderr, "%s:%d: the top screen is not %s\n", __FILE__, line, quoted);
        ++g_failures;
      }
      return;
    }
    case OBS_LINES:
    case OBS_PAGES:
      got = top_line(h, NULL) - before->top;
      if (observe == OBS_PAGES) expected *= before->rows;
      break;
    case OBS_SAVES:
      got = state_number(h, NULL, "saves") - before->saves;
      break;
    case OBS_ERROR: {
      const char* error = g_table->get_last_error(h);
      if (error == NULL || strncmp(error, text, strlen(text)) != 0) {
        fprintf(stderr, "%s:%d: last error \"%s\", expected it to start with \"%s\"\n", __FILE__,
                line, error == NULL ? "(null)" : error, text);
        ++g_failures;
      }
      return;
    }
    case OBS_TAP:
      got = tap_advanced(h, &kPlainTap);
      break;
    case OBS_PC_AFTER_TICK:
      ticks(h, 2);
      /* fall through */
    case OBS_PC:
      got = program_counter(h) - before->pc;
      break;
    case OBS_PRESENTS: {
      TLFrameDesc frame;
      memset(&frame, 0, sizeof frame);
      CHECK(g_table->get_framebuffer(h, &frame) == 1);
      got = frame.generation > before->generation ? 1 : 0;
      break;
    }
    default:
      break;
  }
  if (got != expected || (got2 != MISSING && got2 != expected)) {
    fprintf(stderr, "%s:%d: observed %lld (and %lld), expected %lld\n", __FILE__, line, got,
            got2 == MISSING ? got : got2, expected);
    ++g_failures;
  }
}

static uint64_t frame_generation(TLPluginHandle* h) {
  TLFrameDesc frame;
  memset(&frame, 0, sizeof frame);
  return g_table->get_framebuffer(h, &frame) == 1 ? frame.generation : 0;
}

/* A handle on the story with callbacks; the refresh rate 0 sends no step rate at start. */
static TLPluginHandle* create_on_story(Host* host, TLHostCallbacks* callbacks,
                                       const char* save_leaf, const char* settings) {
  char save[512];
  char cache[512];
  TLPluginConfig c = base_config(save, cache);
  memset(host, 0, sizeof *host);
  memset(callbacks, 0, sizeof *callbacks);
  callbacks->user = host;
  callbacks->log = host_log;
  callbacks->event = host_event;
  make_path(save, sizeof save, save_leaf);
  c.game_root = g_story;
  c.refresh_rate = 0;
  c.settings_json = settings;
  host->handle = g_table->create(&c, callbacks);
  return host->handle;
}

/* Started, text shown at once, and `lines` lines read so that the backlog can scroll. */
static void start_and_read(TLPluginHandle* h, int lines) {
  int i;
  CHECK(g_table->start(h) == 0);
  CHECK(g_table->send_command(h, 19, 0) == 0);
  ticks(h, 2);
  for (i = 0; i < lines; ++i) {
    CHECK(g_table->send_command(h, 1, 0) == 0);
    ticks(h, 1);
  }
  CHECK(program_counter(h) == lines + 1);
  CHECK(top_line(h, NULL) >= 1);
}

/* Before start only commands 14, 20, 21, 26 and 27 (and the handle's own 999) are taken; what they
 * set reaches the session at start. */
static void test_commands_before_start(void) {
  static const struct {
    int32_t command;
    int32_t value;
  } held[] = {{20, 500}, {21, -3}, {14, -1}, {14, -1}, {14, -1}, {26, 1000}, {27, 0}};
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h = create_on_story(&host, &callbacks, "save-held", NULL);
  int32_t command;
  size_t i;
  CHECK(h != NULL);
  if (h == NULL) return;
  for (command = -1; command <= 28; ++command) {
    int accepted =
        command == 14 || command == 20 || command == 21 || command == 26 || command == 27;
    int32_t r = g_table->send_command(h, command, 0);
    if (r != (accepted ? 0 : -1)) {
      fprintf(stderr, "%s:%d: command %d before start gave %d\n", __FILE__, __LINE__, (int)command,
              (int)r);
      ++g_failures;
    }
    if (!accepted) CHECK_STR(g_table->get_last_error(h), "MIRN runtime is not running.");
  }
  CHECK(g_table->send_command(h, 99, 1) == -1);
  CHECK_STR(g_table->get_last_error(h), "MIRN runtime is not running.");
  CHECK(g_table->send_command(h, 999, 0) == 0);
  for (i = 0; i < sizeof held / sizeof held[0]; ++i) {
    CHECK(g_table->send_command(h, held[i].command, held[i].value) == 0);
  }
  start_and_read(h, 0);
  CHECK(state_number(h, "preferences", "musicVolume") == 127);
  CHECK(state_number(h, "audio", "musicVolume") == 127);
  CHECK(state_number(h, "preferences", "soundVolume") == 0);
  CHECK(state_number(h, "audio", "muted") == 1); /* toggled three times from off */
  CHECK(state_number(h, NULL, "targetFps") == 240);
  CHECK(tap_advanced(h, &kPlainTap) == 0); /* taps were switched off before start */
  CHECK(g_table->send_command(h, 27, 1) == 0);
  CHECK(tap_advanced(h, &kPlainTap) == 1);

  /* After shutdown the runtime has no application again: only the held commands are taken. */
  g_table->shutdown(h);
  CHECK(g_table->send_command(h, 20, 30) == 0);
  CHECK(g_table->send_command(h, 1, 0) == -1);
  CHECK_STR(g_table->get_last_error(h), "MIRN runtime is not running.");
  g_table->destroy(h);
}

typedef struct CommandCase {
  int line;
  int32_t command;
  int32_t value;
  int32_t result;
  int observe;
  long long expected;
  const char* text;
} CommandCase;

#define C(...) {__LINE__, __VA_ARGS__}

/* In order: each row starts from the state the rows above left. */
static const CommandCase kCommandsAfterStart[] = {
    C(0, 0, -1, OBS_ERROR, 0, "Unknown MIRN command 0."),
    C(28, 0, -1, OBS_ERROR, 0, "Unknown MIRN command 28."),
    C(-1, 0, -1, OBS_ERROR, 0, "Unknown MIRN command -1."),
    C(99, 0, -1, OBS_ERROR, 0, "Unknown MIRN command 99."),
    /* Auto mode: 3 toggles it on the gameplay screen; 1 and 2 switch it off (and press A, B). */
    C(3, 0, 0, OBS_AUTO, 1, NULL),
    C(1, 0, 0, OBS_AUTO, 0, NULL),
    C(3, 0, 0, OBS_FAST, 1, NULL),
    C(2, 0, 0, OBS_AUTO, 0, NULL),
    C(3, 0, 0, OBS_AUTO, 1, NULL),
    C(3, 0, 0, OBS_AUTO, 0, NULL),
    C(4, 1, 0, OBS_FAST, 1, NULL),
    C(4, 0, 0, OBS_FAST, 0, NULL),
    /* Menus. */
    C(5, 0, 0, OBS_SCREEN, 0, "settings_menu"),
    C(5, 0, 0, OBS_SCREEN_AFTER_TICK, 0, "gameplay"),
    C(6, 0, 0, OBS_SCREEN, 0, "save_load_menu"),
    C(2, 0, 0, OBS_SCREEN_AFTER_TICK, 0, "gameplay"),
    C(7, 0, 0, OBS_SCREEN, 0, "save_load_menu"),
    C(5, 0, 0, OBS_SCREEN_AFTER_TICK, 0, "gameplay"),
    /* Scrolling the backlog by lines and pages, never past the newest page. */
    C(11, 0, 0, OBS_LINES, 0, NULL),
    C(9, 0, 0, OBS_LINES, 0, NULL),
    C(8, 0, 0, OBS_LINES, -1, NULL),
    C(8, 0, 0, OBS_LINES, -1, NULL),
    C(9, 0, 0, OBS_LINES, 1, NULL),
    C(10, 0, 0, OBS_PAGES, -1, NULL),
    C(10, 0, 0, OBS_PAGES, -1, NULL),
    C(11, 0, 0, OBS_PAGES, 1, NULL),
    C(11, 0, 0, OBS_PAGES, 1, NULL),
    C(11, 0, 0, OBS_LINES, 1, NULL),
    C(11, 0, 0, OBS_LINES, 0, NULL),
    /* Holding L, replaying the sound, releasing caches: accepted. */
    C(12, 1, 0, OBS_TAP, 0, NULL),
    C(12, 0, 0, OBS_TAP, 1, NULL),
    C(13, 0, 0, OBS_NONE, 0, NULL),
    C(25, 0, 0, OBS_NONE, 0, NULL),
    /* Mute: a value sets it, a negative value toggles it. */
    C(14, 1, 0, OBS_MUTED, 1, NULL),
    C(14, -1, 0, OBS_MUTED, 0, NULL),
    C(14, -1, 0, OBS_MUTED, 1, NULL),
    C(14, 0, 0, OBS_MUTED, 0, NULL),
    C(999, 1, 0, OBS_MUTED, 1, NULL),
    C(999, 0, 0, OBS_MUTED, 0, NULL),
    /* Backlight: 0..3 set, anything else steps round. */
    C(15, 2, 0, OBS_BACKLIGHT, 2, NULL),
    C(15, 7, 0, OBS_BACKLIGHT, 3, NULL),
    C(15, 7, 0, OBS_BACKLIGHT, 0, NULL),
    C(15, -1, 0, OBS_BACKLIGHT, 1, NULL),
    C(15, 3, 0, OBS_BACKLIGHT, 3, NULL),
    /* Layout, presented at once. */
    C(17, 1, 0, OBS_SIZE, 512192, NULL),
    C(17, 2, 0, OBS_SIZE, 256192, NULL),
    C(17, 5, 0, OBS_SIZE, 256384, NULL),
    C(17, 0, 0, OBS_SIZE, 256384, NULL),
    /* Font size: 0 and below the novel's, else 6..24. */
    C(18, 100, 0, OBS_FONT, 24, NULL),
    C(18, 3, 0, OBS_FONT, 6, NULL),
    C(18, 13, 0, OBS_FONT, 13, NULL),
    C(18, 0, 0, OBS_FONT, 12, NULL),
    C(18, -4, 0, OBS_FONT, 12, NULL),
    /* Text speed: -1 and 0 instant, above 0 at most 3. */
    C(19, 5, 0, OBS_SPEED, 3, NULL),
    C(19, 1, 0, OBS_SPEED, 1, NULL),
    C(19, -1, 0, OBS_SPEED, -1, NULL),
    C(19, 2, 0, OBS_SPEED, 2, NULL),
    C(19, 0, 0, OBS_SPEED, -1, NULL),
    /* Volumes, limited to 0..127. */
    C(20, 500, 0, OBS_MUSIC, 127, NULL),
    C(20, -3, 0, OBS_MUSIC, 0, NULL),
    C(20, 64, 0, OBS_MUSIC, 64, NULL),
    C(21, 500, 0, OBS_SOUND, 127, NULL),
    C(21, -3, 0, OBS_SOUND, 0, NULL),
    C(21, 100, 0, OBS_SOUND, 100, NULL),
    /* Wait-input animation. */
    C(22, 0, 0, OBS_WAIT_ANIM, 0, NULL),
    C(22, 1, 0, OBS_WAIT_ANIM, 1, NULL),
    C(22, 0, 0, OBS_WAIT_ANIM, 0, NULL),
    C(22, 7, 0, OBS_WAIT_ANIM, 1, NULL),
    /* Saves and loads. */
    C(23, 1, 0, OBS_SAVES, 1, NULL),
    C(23, -1, -1, OBS_ERROR, 0, "Invalid save slot -1."),
    C(24, -1, -1, OBS_ERROR, 0, "Invalid load slot -1."),
    C(24, 5, -1, OBS_ERROR, 0, "Failed to load slot 5: "),
    C(23, 70000, -1, OBS_ERROR, 0,
      "Failed to save slot 70000: Invalid save slot 70000 (must be 0..18)"),
    C(24, 70000, -1, OBS_ERROR, 0,
      "Failed to load slot 70000: Invalid save slot 70000 (must be 0..18)"),
    C(1, 0, 0, OBS_PC_AFTER_TICK, 1, NULL),
    /* A load replays the lines before the saved one, the last of them waiting; the next key
     * shows the saved line again. */
    C(24, 1, 0, OBS_PC, -2, NULL),
    C(25, 0, 0, OBS_PC_AFTER_TICK, 0, NULL),
    C(1, 0, 0, OBS_PC_AFTER_TICK, 1, NULL),
    /* Step rate: 0 and below 60, at most 240. */
    C(26, 0, 0, OBS_FPS, 60, NULL),
    C(26, 1000, 0, OBS_FPS, 240, NULL),
    C(26, 30, 0, OBS_FPS, 30, NULL),
    C(26, -7, 0, OBS_FPS, 60, NULL),
    /* Bottom-screen taps. */
    C(27, 0, 0, OBS_TAP, 0, NULL),
    C(27, 5, 0, OBS_TAP, 1, NULL),
};

static void run_command_cases(TLPluginHandle* h, const CommandCase* cases, size_t count) {
  size_t i;
  int rows = 0;
  (void)top_line(h, &rows);
  CHECK(rows > 2);
  for (i = 0; i < count; ++i) {
    const CommandCase* c = &cases[i];
    Before before = read_before(h, rows);
    int32_t r = g_table->send_command(h, c->command, c->value);
    if (r != c->result) {
      fprintf(stderr, "%s:%d: command %d %d gave %d (%s)\n", __FILE__, c->line, (int)c->command,
              (int)c->value, (int)r, g_table->get_last_error(h));
      ++g_failures;
    }
    check_observed(h, c->line, c->observe, c->expected, c->text, &before);
  }
}

/* Every option key and spelling, before and after start. */
typedef struct OptionCase {
  int line;
  const char* key;
  const char* value; /* "@font" stands for a font file in the fonts folder */
  int32_t before;    /* result before start */
  int32_t after;     /* result after start */
  int observe;
  long long expected;
  const char* text;
} OptionCase;

/* In order, after start each row starts from what the rows above left; before start only the
 * results are read. The viewport is 720x1280 when the rows begin. */
static const OptionCase kOptions[] = {
    C("layout", "1", 0, 0, OBS_SIZE, 512192, NULL),
    C("mirn.layout", "top", 0, 0, OBS_SIZE, 256192, NULL),
    C("mirn_layout", "Stacked", 0, 0, OBS_SIZE, 256384, NULL),
    C("screen_layout", "  Side-By-Side ", 0, 0, OBS_SIZE, 512192, NULL),
    C("screen_layout", "0", 0, 0, OBS_SIZE, 256384, NULL),
    C("layout", "sideways", -1, -1, OBS_SIZE, 256384, NULL),
    C("Layout", "1", -1, -1, OBS_SIZE, 256384, NULL),
    C("layout", "auto", 0, 0, OBS_SIZE, 256384, NULL),
    C("surface_size", "800 x 600", 0, 0, OBS_SIZE, 512192, NULL),
    C("viewport_size", "600,800", 0, 0, OBS_SIZE, 256384, NULL),
    C("viewport_size", "800X600", 0, 0, OBS_SIZE, 512192, NULL),
    C("viewport_size", "800x", -1, -1, OBS_SIZE, 512192, NULL),
    C("surface_size", "0x600", -1, -1, OBS_SIZE, 512192, NULL),
    C("orientation", "portrait", 0, 0, OBS_SIZE, 256384, NULL),
    C("surface_orientation", " Landscape", 0, 0, OBS_SIZE, 512192, NULL),
    C("orientation", "vertical", 0, 0, OBS_SIZE, 256384, NULL),
    C("surface_orientation", "horizontal", 0, 0, OBS_SIZE, 512192, NULL),
    C("orientation", "sideways", -1, -1, OBS_SIZE, 512192, NULL),
    C("auto_layout", "off", 0, 0, OBS_SIZE, 512192, NULL),
    C("orientation", "portrait", 0, 0, OBS_SIZE, 512192, NULL), /* recorded only */
    C("mirn.auto_layout", "yes", 0, 0, OBS_SIZE, 256384, NULL),
    C("viewport_size", "1280x720", 0, 0, OBS_SIZE, 512192, NULL),
    C("auto_layout", "0", 0, 0, OBS_SIZE, 512192, NULL),
    C("layout", "stacked", 0, 0, OBS_SIZE, 256384, NULL),
    C("font_size", "100", -1, 0, OBS_FONT, 24, NULL),
    C("mirn.font_size", " 8 ", -1, 0, OBS_FONT, 8, NULL),
    C("font_size", "x", -1, -1, OBS_FONT, 8, NULL),
    C("font_size", "auto", -1, 0, OBS_FONT, 12, NULL),
    C("text_speed", "Fast", -1, 0, OBS_SPEED, 3, NULL),
    C("mirn.text_speed", "slow", -1, 0, OBS_SPEED, 1, NULL),
    C("mirn_text_speed", "7", -1, 0, OBS_SPEED, 3, NULL),
    C("text_speed", "2.5", -1, -1, OBS_SPEED, 3, NULL),
    C("text_speed", "Instant", -1, 0, OBS_SPEED, -1, NULL),
    C("wait_input_anim", "off", -1, 0, OBS_WAIT_ANIM, 0, NULL),
    C("mirn.wait_input_anim", "pulsing", -1, 0, OBS_WAIT_ANIM, 1, NULL),
    C("wait_input_anim", "maybe", -1, -1, OBS_WAIT_ANIM, 1, NULL),
    C("music_volume", "50", 0, 0, OBS_MUSIC, 64, NULL),
    C("musicVolume", "1", 0, 0, OBS_MUSIC, 1, NULL),
    C("mirn.music_volume", "1.0", 0, 0, OBS_MUSIC, 127, NULL),
    C("music_volume", "0.5", 0, 0, OBS_MUSIC, 64, NULL),
    C("music_volume", "", -1, -1, OBS_MUSIC, 64, NULL),
    C("music_volume", "250", 0, 0, OBS_MUSIC, 127, NULL),
    C("sound_volume", "25", 0, 0, OBS_SOUND, 32, NULL),
    C("soundVolume", "-4", 0, 0, OBS_SOUND, 0, NULL),
    C("mirn.sound_volume", "100", 0, 0, OBS_SOUND, 127, NULL),
    C("sound_volume", "-", -1, -1, OBS_SOUND, 127, NULL),
    C("mute_audio", "yes", 0, 0, OBS_MUTED, 1, NULL),
    C("mute_audio", "2", 0, 0, OBS_MUTED, 0, NULL),
    C("mute_audio", " TRUE ", 0, 0, OBS_MUTED, 1, NULL),
    C("mute_audio", "off", 0, 0, OBS_MUTED, 0, NULL),
    C("bottom_tap_advances", "off", 0, 0, OBS_TAP, 0, NULL),
    C("mirn.bottom_tap_advances", "on", 0, 0, OBS_TAP, 1, NULL),
    C("custom_font_path", "@font", 0, 0, OBS_PRESENTS, 1, NULL),
    C("customFontPath", "relative/font.ttf", -1, -1, OBS_ERROR, 0,
      "Custom font path must be absolute."),
    C("custom_font_path", "/nowhere/font.ttf", -1, -1, OBS_ERROR, 0,
      "Custom font file does not exist: /nowhere/font.ttf"),
    C("customFontPath", "  ", 0, 0, OBS_PRESENTS, 1, NULL),
    C("text_layout_tracking", "1", 0, 0, OBS_NONE, 0, NULL),
    C("text_layout_tracking", "0", 0, 0, OBS_NONE, 0, NULL),
    C("custom_font_policy", "anything", 0, 0, OBS_SOUND, 127, NULL),
    C("customFontPolicy", "", 0, 0, OBS_MUSIC, 127, NULL),
    C("master_volume", "0", 0, 0, OBS_MUSIC, 127, NULL),
    C("abcde", "1", -1, -1, OBS_NONE, 0, NULL),
    C("a_key_longer_than_24_byte", "1", -1, -1, OBS_NONE, 0, NULL),
    C("MUSIC_VOLUME", "1", -1, -1, OBS_MUSIC, 127, NULL),
};

static int32_t set_option_case(TLPluginHandle* h, const OptionCase* c) {
  char font[600];
  const char* value = c->value;
  if (strcmp(value, "@font") == 0) {
    snprintf(font, sizeof font, "%s/DejaVuSans.ttf", g_fonts);
    value = font;
  }
  return g_table->set_option(h, c->key, value);
}

static void test_options(void) {
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h = create_on_story(&host, &callbacks, "save-options", NULL);
  size_t i;
  CHECK(h != NULL);
  if (h == NULL) return;
  g_table->set_viewport_size(h, 720, 1280);
  for (i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
    int32_t r = set_option_case(h, &kOptions[i]);
    if (r != kOptions[i].before) {
      fprintf(stderr, "%s:%d: before start %s=\"%s\" gave %d\n", __FILE__, kOptions[i].line,
              kOptions[i].key, kOptions[i].value, (int)r);
      ++g_failures;
    }
  }
  CHECK(g_table->set_option(h, NULL, "1") == -1);
  CHECK(g_table->set_option(h, "mute_audio", NULL) == 0);
  /* What was set before start reaches the session at start. */
  start_and_read(h, 40);
  CHECK(state_number(h, "preferences", "musicVolume") == 127);
  CHECK(state_number(h, "preferences", "soundVolume") == 127);
  CHECK(state_number(h, "audio", "muted") == 0);
  CHECK(read_status(h).width == 256);

  g_table->set_viewport_size(h, 720, 1280);
  for (i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
    const OptionCase* c = &kOptions[i];
    Before before = read_before(h, 1);
    int32_t r = set_option_case(h, c);
    if (r != c->after) {
      fprintf(stderr, "%s:%d: %s=\"%s\" gave %d\n", __FILE__, c->line, c->key, c->value, (int)r);
      ++g_failures;
    }
    check_observed(h, c->line, c->observe, c->expected, c->text, &before);
  }
  g_table->shutdown(h);
  g_table->destroy(h);
}

static void test_commands_after_start(void) {
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h = create_on_story(&host, &callbacks, "save-commands", NULL);
  CHECK(h != NULL);
  if (h == NULL) return;
  start_and_read(h, 60);
  run_command_cases(h, kCommandsAfterStart,
                    sizeof kCommandsAfterStart / sizeof kCommandsAfterStart[0]);
  /* Commands given as input events (kind 7) act the same; their results are dropped. */
  {
    TLInputEvent e;
    memset(&e, 0, sizeof e);
    e.kind = 7;
    e.code = 20;
    e.value = 500;
    g_table->input_event(h, &e);
    CHECK(state_number(h, "preferences", "musicVolume") == 127);
    e.code = 99;
    g_table->input_event(h, &e);
  }
  g_table->shutdown(h);
  g_table->destroy(h);
}

/* ---- Keys: the keyboard, gamepad and mouse-button tables ---- */

enum Key { K_NONE, K_A, K_B, K_SELECT, K_START, K_RIGHT, K_LEFT, K_UP, K_DOWN, K_R, K_L, K_X, K_Y };

/* What a key shows on the gameplay screen while a line waits (see probe_key). */
enum Sign {
  SIGN_AUTO_OFF = 1,     /* pressing it ends auto mode */
  SIGN_ADVANCE = 2,      /* pressed alone, the story moves on */
  SIGN_BACKLIGHT = 4,    /* the backlight steps */
  SIGN_SETTINGS = 8,     /* the settings menu opens */
  SIGN_SCREENSHOT = 16,  /* held while B is pressed, a screenshot is taken */
  SIGN_HOLD_PASSES = 32, /* held while B is pressed, the story still moves on */
  SIGN_LEAVES_MENU = 64  /* pressed in the settings menu, it leaves the menu */
};

static const struct {
  int sign;
  int lines; /* the backlog moves by lines ... */
  int pages; /* ... and pages */
} kKeySigns[] = {
    /* K_NONE */ {SIGN_HOLD_PASSES, 0, 0},
    /* K_A */ {SIGN_AUTO_OFF | SIGN_ADVANCE | SIGN_HOLD_PASSES, 0, 0},
    /* K_B */ {SIGN_AUTO_OFF | SIGN_ADVANCE | SIGN_HOLD_PASSES | SIGN_LEAVES_MENU, 0, 0},
    /* K_SELECT */ {SIGN_BACKLIGHT | SIGN_HOLD_PASSES, 0, 0},
    /* K_START */ {SIGN_SETTINGS | SIGN_LEAVES_MENU, 0, 0},
    /* K_RIGHT */ {SIGN_HOLD_PASSES, 0, 1},
    /* K_LEFT */ {SIGN_HOLD_PASSES, 0, -1},
    /* K_UP */ {SIGN_HOLD_PASSES, -1, 0},
    /* K_DOWN */ {SIGN_HOLD_PASSES, 1, 0},
    /* K_R */ {SIGN_SCREENSHOT, 0, 0},
    /* K_L */ {0, 0, 0},
    /* K_X */ {SIGN_SETTINGS | SIGN_LEAVES_MENU, 0, 0},
    /* K_Y */ {SIGN_ADVANCE | SIGN_HOLD_PASSES, 0, 0},
};

typedef struct KeyCase {
  int line;
  uint32_t kind; /* 4 keyboard usage, 5 gamepad code, 2 mouse button */
  int32_t code;
  int key;
} KeyCase;

static const KeyCase kKeys[] = {
    C(4, 0x1D, K_A),     C(4, 0x28, K_A),     C(4, 0x2C, K_A),      C(4, 0x1B, K_B),
    C(4, 0x29, K_B),     C(4, 0x2A, K_B),     C(4, 0x35, K_SELECT), C(4, 0x3A, K_SELECT),
    C(4, 0x10, K_START), C(4, 0x2B, K_START), C(4, 0x4F, K_RIGHT),  C(4, 0x4E, K_RIGHT),
    C(4, 0x50, K_LEFT),  C(4, 0x4B, K_LEFT),  C(4, 0x52, K_UP),     C(4, 0x51, K_DOWN),
    C(4, 0x08, K_R),     C(4, 0xE5, K_R),     C(4, 0x14, K_L),      C(4, 0xE1, K_L),
    C(4, 0x16, K_X),     C(4, 0x06, K_Y),     C(4, 0xE0, K_Y),      C(4, 0xE4, K_Y),
    C(4, 0x04, K_NONE),  C(4, 0x05, K_NONE),  C(4, 0x07, K_NONE),   C(4, 0x1E, K_NONE),
    C(4, 0xE6, K_NONE),  C(4, 0x11D, K_NONE), C(4, -1, K_NONE),     C(5, 0, K_A),
    C(5, 96, K_A),       C(5, 1, K_B),        C(5, 97, K_B),        C(5, 2, K_X),
    C(5, 99, K_X),       C(5, 3, K_Y),        C(5, 100, K_Y),       C(5, 4, K_L),
    C(5, 102, K_L),      C(5, 5, K_R),        C(5, 103, K_R),       C(5, 6, K_SELECT),
    C(5, 109, K_SELECT), C(5, 7, K_START),    C(5, 108, K_START),   C(5, 8, K_UP),
    C(5, 19, K_UP),      C(5, 9, K_DOWN),     C(5, 20, K_DOWN),     C(5, 10, K_LEFT),
    C(5, 21, K_LEFT),    C(5, 11, K_RIGHT),   C(5, 22, K_RIGHT),    C(5, 12, K_NONE),
    C(5, 98, K_NONE),    C(5, 101, K_NONE),   C(5, 107, K_NONE),    C(5, 110, K_NONE),
    C(5, -1, K_NONE),    C(2, 2, K_X),        C(2, 3, K_B),
};

static void key_event(TLPluginHandle* h, const KeyCase* k, int32_t pressed) {
  TLInputEvent e;
  memset(&e, 0, sizeof e);
  e.kind = k->kind;
  e.code = k->code;
  e.value = pressed;
  e.x = NAN;
  e.y = NAN;
  g_table->input_event(h, &e);
}

/* Presses the key on the gameplay screen while a line waits and the backlog is scrolled back two
 * pages, then holds it while B is pressed, then presses it in the settings menu; what happened is
 * the key's sign. */
static int probe_key(TLPluginHandle* h, const KeyCase* k, int* moved) {
  int sign = 0;
  long long pc;
  long long backlight;
  int top;
  int shots;
  int i;
  CHECK(g_table->send_command(h, 10, 0) == 0);
  CHECK(g_table->send_command(h, 10, 0) == 0);
  pc = program_counter(h);
  backlight = state_number(h, "session", "backlightLevel");
  top = top_line(h, NULL);

  /* Pressed and released between two steps. */
  CHECK(g_table->send_command(h, 3, 0) == 0);
  CHECK(state_number(h, NULL, "skipMode") == 1);
  key_event(h, k, 1);
  if (state_number(h, NULL, "skipMode") == 0) {
    sign |= SIGN_AUTO_OFF;
  } else {
    CHECK(g_table->send_command(h, 3, 0) == 0);
  }
  key_event(h, k, 0);
  ticks(h, 1);
  if (program_counter(h) != pc) sign |= SIGN_ADVANCE;
  if (state_number(h, "session", "backlightLevel") != backlight) sign |= SIGN_BACKLIGHT;
  if (state_is(h, "activeLabel", "\"settings_menu\"")) sign |= SIGN_SETTINGS;
  *moved = (sign & (SIGN_ADVANCE | SIGN_SETTINGS)) != 0 ? 0 : top_line(h, NULL) - top;
  back_to_gameplay(h);
  CHECK(g_table->send_command(h, 11, 0) == 0);
  CHECK(g_table->send_command(h, 11, 0) == 0);
  CHECK(g_table->send_command(h, 11, 0) == 0);

  /* Held while B is pressed. */
  pc = program_counter(h);
  shots = g_screenshots_of_probe != NULL ? *g_screenshots_of_probe : 0;
  key_event(h, k, 1);
  CHECK(g_table->send_command(h, 2, 0) == 0);
  ticks(h, 1);
  key_event(h, k, 0);
  ticks(h, 1);
  if (g_screenshots_of_probe != NULL && *g_screenshots_of_probe > shots) sign |= SIGN_SCREENSHOT;
  if (program_counter(h) != pc) sign |= SIGN_HOLD_PASSES;
  back_to_gameplay(h);

  /* Pressed in the settings menu. Leaving it applies the menu's font size, which the directions
   * may have changed: the novel's size is set again. */
  CHECK(g_table->send_command(h, 5, 0) == 0);
  for (i = 0; i < 60 && !state_is(h, "transitioning", "false"); ++i) ticks(h, 1);
  key_event(h, k, 1);
  key_event(h, k, 0);
  ticks(h, 1);
  if (!state_is(h, "activeLabel", "\"settings_menu\"")) sign |= SIGN_LEAVES_MENU;
  back_to_gameplay(h);
  CHECK(g_table->send_command(h, 18, 12) == 0);
  return sign;
}

static void test_keys(void) {
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h = create_on_story(&host, &callbacks, "save-keys", NULL);
  size_t i;
  int rows = 0;
  CHECK(h != NULL);
  if (h == NULL) return;
  start_and_read(h, 60);
  (void)top_line(h, &rows);
  CHECK(rows > 2);
  g_screenshots_of_probe = &host.screenshots;
  for (i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i) {
    const KeyCase* k = &kKeys[i];
    int moved = 0;
    int sign = probe_key(h, k, &moved);
    int expected_moved = kKeySigns[k->key].lines + kKeySigns[k->key].pages * rows;
    if (sign != kKeySigns[k->key].sign || moved != expected_moved) {
      fprintf(stderr, "%s:%d: input kind %u code %d: sign %d, backlog moved %d; expected %d, %d\n",
              __FILE__, k->line, (unsigned)k->kind, (int)k->code, sign, moved,
              kKeySigns[k->key].sign, expected_moved);
      ++g_failures;
    }
  }
  g_screenshots_of_probe = NULL;
  CHECK(host.screenshots > 0);
  CHECK(host.reads_refused == 0);
  g_table->shutdown(h);
  g_table->destroy(h);
}

/* ---- Axes, wheel, taps and text ---- */

typedef struct InputCase {
  int line;
  uint32_t kind;
  int32_t code;
  float amount;
  int lines; /* the backlog moves by lines ... */
  int pages; /* ... and pages */
} InputCase;

/* In order, from the backlog scrolled back two pages: a direction is pressed when the combined
 * stick and hat cross 0.5 and released when neither does. */
static const InputCase kAxesAndWheel[] = {
    C(6, 0, -0.6f, 0, -1),                        /* X left: Left */
    C(6, 15, -1.0f, 0, 0),                        /* hat X left too: Left stays held */
    C(6, 0, -0.4f, 0, 0),                         /* X back: the hat still holds Left */
    C(6, 15, 0.0f, 0, 0),                         /* both back: Left released */
    C(6, 0, -0.5f, 0, -1),                        /* Left again, at the threshold */
    C(6, 0, 0.0f, 0, 0),   C(6, 0, 0.6f, 0, 1),   /* Right */
    C(6, 0, 0.0f, 0, 0),   C(6, 1, -0.7f, -1, 0), /* Y up: Up */
    C(6, 1, 0.0f, 0, 0),   C(6, 16, 0.5f, 1, 0),  /* hat Y down: Down */
    C(6, 16, 0.0f, 0, 0),  C(6, 1, -0.49f, 0, 0), /* short of the threshold */
    C(6, 1, 0.0f, 0, 0),   C(6, 2, -1.0f, 0, 0),  /* another axis */
    C(6, 2, 0.0f, 0, 0),   C(3, 0, 1.0f, -1, 0),  /* wheel up: one line back */
    C(3, 0, -3.0f, 1, 0),                         /* wheel down: one line on */
    C(3, 0, 0.25f, -1, 0), C(3, 0, 0.0f, 0, 0),   C(3, 0, NAN, 0, 0),
};

static void test_axes_and_wheel(TLPluginHandle* h, int rows) {
  size_t i;
  CHECK(g_table->send_command(h, 10, 0) == 0);
  CHECK(g_table->send_command(h, 10, 0) == 0);
  for (i = 0; i < sizeof kAxesAndWheel / sizeof kAxesAndWheel[0]; ++i) {
    const InputCase* c = &kAxesAndWheel[i];
    TLInputEvent e;
    int top = top_line(h, NULL);
    int moved;
    memset(&e, 0, sizeof e);
    e.kind = c->kind;
    e.code = c->code;
    e.amount = c->amount;
    g_table->input_event(h, &e);
    ticks(h, 1);
    moved = top_line(h, NULL) - top;
    if (moved != c->lines + c->pages * rows) {
      fprintf(stderr, "%s:%d: the backlog moved %d, expected %d\n", __FILE__, c->line, moved,
              c->lines + c->pages * rows);
      ++g_failures;
    }
  }
  for (i = 0; i < 3; ++i) CHECK(g_table->send_command(h, 11, 0) == 0);
}

/* Taps in frame pixels; the bottom screen starts at (0, 192) stacked and (256, 0) side by side. */
static const Tap kTaps[] = {
    {0, 128.0f, 300.0f, 0, 0.0f, 0.0f, 128.0f, 300.0f, 1},
    {0, 128.0f, 300.0f, 1, 134.0f, 306.0f, 134.0f, 306.0f, 1}, /* moved 6 pixels */
    {0, 128.0f, 300.0f, 1, 122.0f, 294.0f, 122.0f, 294.0f, 1},
    {0, 128.0f, 300.0f, 1, 135.0f, 300.0f, 135.0f, 300.0f, 0}, /* moved 7 pixels */
    {0, 128.0f, 300.0f, 1, 128.0f, 293.0f, 128.0f, 293.0f, 0},
    {0, 128.0f, 300.0f, 0, 0.0f, 0.0f, 121.0f, 300.0f, 0},     /* lifted 7 pixels away */
    {0, 128.0f, 300.0f, 1, 128.0f, 100.0f, 128.0f, 300.0f, 0}, /* left the bottom screen */
    {0, 128.4f, 299.6f, 0, 0.0f, 0.0f, 134.4f, 305.6f, 1},     /* rounded to whole pixels */
    {0, 200.0f, 370.0f, 0, 0.0f, 0.0f, 200.0f, 370.0f, 0},     /* the toolbar row */
    {0, 100.0f, 50.0f, 0, 0.0f, 0.0f, 100.0f, 50.0f, 1},       /* the top screen */
    {0, NAN, 300.0f, 0, 0.0f, 0.0f, NAN, 300.0f, 0},           /* no finite point: dropped */
    {1, 100.0f, 50.0f, 0, 0.0f, 0.0f, 100.0f, 50.0f, 1},       /* side by side: top screen */
    {1, 300.0f, 50.0f, 0, 0.0f, 0.0f, 300.0f, 50.0f, 1},       /* side by side: bottom */
    {1, 300.0f, 180.0f, 0, 0.0f, 0.0f, 300.0f, 180.0f, 0},     /* side by side: toolbar row */
    {2, 100.0f, 50.0f, 0, 0.0f, 0.0f, 100.0f, 50.0f, 1},       /* top only */
};

static void test_taps(TLPluginHandle* h) {
  size_t i;
  for (i = 0; i < sizeof kTaps / sizeof kTaps[0]; ++i) {
    int advanced = tap_advanced(h, &kTaps[i]);
    if (advanced != kTaps[i].advances) {
      fprintf(stderr, "%s: tap %u (%.1f, %.1f): advanced %d, expected %d\n", __FILE__, (unsigned)i,
              (double)kTaps[i].down_x, (double)kTaps[i].down_y, advanced, kTaps[i].advances);
      ++g_failures;
    }
  }
}

/* A settings JSON without top-screen taps. */
static void test_top_tap_off(void) {
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h =
      create_on_story(&host, &callbacks, "save-top-tap", "{\"top_tap_advances\":\"off\"}");
  CHECK(h != NULL);
  if (h == NULL) return;
  start_and_read(h, 0);
  CHECK(tap_advanced(h, &kTaps[9]) == 0);
  CHECK(tap_advanced(h, &kPlainTap) == 1);
  g_table->destroy(h);
}

static void test_text_input(TLPluginHandle* h) {
  static char long_text[4100];
  static const struct {
    const char* text;
    int advances;
  } cases[] = {{"abc", 0}, {"a b", 1}, {"x\r\ny", 1}, {"\r", 1}, {"\n\n", 1}, {"", 0}, {NULL, 0}};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    long long pc = program_counter(h);
    g_table->text_input(h, cases[i].text);
    ticks(h, 2);
    if (program_counter(h) - pc != cases[i].advances) {
      fprintf(stderr, "%s: text input %u moved the story %lld lines\n", __FILE__, (unsigned)i,
              program_counter(h) - pc);
      ++g_failures;
    }
  }
  /* Longer than 4096 bytes: ignored. */
  memset(long_text, 'a', sizeof long_text - 1);
  long_text[sizeof long_text - 1] = '\0';
  long_text[10] = ' ';
  {
    long long pc = program_counter(h);
    g_table->text_input(h, long_text);
    ticks(h, 2);
    CHECK(program_counter(h) == pc);
    long_text[4096] = '\0';
    g_table->text_input(h, long_text);
    ticks(h, 2);
    CHECK(program_counter(h) == pc + 1);
  }
}

/* Leaving the novel through the settings menu's Exit Game and the dialog's OK ends the run: the
 * tick that halts returns 0 and announces "request_exit" once. */
static void test_request_exit(TLPluginHandle* h, Host* host) {
  int i;
  int r = 1;
  CHECK(g_table->send_command(h, 5, 0) == 0);
  ticks(h, 30);
  touch(h, 1, 190.0f, 367.0f); /* Exit Game: 144,160 96x32 on the bottom screen */
  ticks(h, 1);
  touch(h, 0, 190.0f, 367.0f);
  ticks(h, 30);
  CHECK(host->exits == 0);
  touch(h, 1, 80.0f, 320.0f); /* OK: 48,112 64x32 */
  for (i = 0; i < 60 && r == 1; ++i) {
    r = g_table->tick(h, 1.0 / 60.0);
    if (i == 0) touch(h, 0, 80.0f, 320.0f);
  }
  CHECK(r == 0);
  CHECK(host->exits == 1);
  CHECK_STR(host->exit_json, "{\"reason\":\"clean_exit\"}");
  CHECK(g_table->tick(h, 1.0 / 60.0) == 0);
  CHECK(g_table->tick(h, 1.0 / 60.0) == 0);
  CHECK(host->exits == 1);
  CHECK(host->reads_refused == 0);
  CHECK(read_status(h).running == 0);
  CHECK(state_number(h, NULL, "quit") == 1);
}

static void test_input(void) {
  Host host;
  TLHostCallbacks callbacks;
  TLPluginHandle* h = create_on_story(&host, &callbacks, "save-input", NULL);
  int rows = 0;
  CHECK(h != NULL);
  if (h == NULL) return;
  start_and_read(h, 90);
  (void)top_line(h, &rows);
  CHECK(rows > 2);
  test_axes_and_wheel(h, rows);
  test_taps(h);
  test_text_input(h);
  test_request_exit(h, &host);
  CHECK(g_table->persist(h) == 0);
  g_table->shutdown(h);
  g_table->destroy(h);
  test_top_tap_off();
}

int main(int argc, char** argv) {
  void* lib;
  TLEnginePluginEntryFn entry;
  TLCopyTextLayoutFn copy_layout;
  if (argc != 5) {
    fprintf(stderr, "usage: %s <libengine_mirn.so> <work folder> <novel> <fonts>\n", argv[0]);
    return 2;
  }
  g_work = argv[2];
  g_novel = argv[3];
  g_fonts = argv[4];
  mkdir(g_work, 0777);
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  *(void**)(&entry) = dlsym(lib, "tl_android_engine_plugin_v1");
  *(void**)(&copy_layout) = dlsym(lib, "tl_android_copy_text_layout_v1");
  if (entry == NULL || copy_layout == NULL) {
    fprintf(stderr, "dlsym: the two exports are missing\n");
    return 1;
  }
  g_table = entry();
  test_table_constants(entry);
  test_null_handle(copy_layout);
  copy_layout_fn = copy_layout;
  test_create_rejections();
  test_play();
  test_translation_round();
  write_story();
  test_commands_before_start();
  test_commands_after_start();
  test_options();
  test_keys();
  test_input();
  if (g_failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", g_failures);
    return 1;
  }
  printf("conformance checks passed\n");
  return 0;
}
