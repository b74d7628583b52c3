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
  if (g_failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", g_failures);
    return 1;
  }
  printf("conformance checks passed\n");
  return 0;
}
