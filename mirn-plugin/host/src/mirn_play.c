/* mirn-play: plays a novel through the engine library, the way a host application does, with
 * simulated time instead of a window. It loads libengine_mirn.so with dlopen, creates and starts
 * an instance, ticks it 60 times per simulated second, sends timed input events or keeps the
 * engine's auto mode on, writes the presented frames as PNG files and the pulled audio as a WAV
 * file, and prints the engine's log lines and events. */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "events.h"
#include "media.h"
#include "mirn/plugin/engine_plugin.h"

#define TICK_HZ 60u
#define DEFAULT_STEPS (60u * TICK_HZ)
#define MAX_RATE 192000u
#define LIBRARY_NAME "libengine_mirn.so"

/* The reading driver's pace, in steps: a line is read at 15 characters a second once it shows
 * whole, for 1.5 to 10 seconds; a choice is looked at for 3 seconds, a library's list for 1. */
#define READ_STEPS_PER_CHAR 4u
#define READ_MIN_STEPS 90u
#define READ_MAX_STEPS 600u
#define CHOICE_STEPS 180u
#define SELECT_STEPS 60u
/* The current line as the reading driver copies it; a longer one is read for the longest time. */
#define LINE_CAP 8192u

enum {
  EXIT_CLEAN = 0,
  EXIT_FAULT = 1,      /* the engine faulted (a tick returned -1) */
  EXIT_NO_START = 2,   /* create or start failed */
  EXIT_NO_LIBRARY = 3, /* the library could not be loaded or is not an engine plug-in */
  EXIT_USAGE = 4,      /* bad arguments or event script */
  EXIT_OUTPUT = 5      /* an output file could not be written */
};

typedef struct Options {
  const char* game;
  const char* lib;
  const char* out;
  const char* save;
  const char* cache;
  const char* fonts;
  const char* assets;
  const char* settings;
  const char* script;
  int driver; /* a Driver, or -1 not given: reading unless a script is given */
  uint32_t steps;
  uint32_t every; /* 0: each frame that changed */
  int frames;
  int audio;
  uint32_t rate;
  int quiet;
} Options;

/* What plays the story besides the event script. */
typedef enum Driver {
  DRIVER_NONE, /* the event script alone */
  DRIVER_READ, /* a reader: each line for its reading time, then A; choices taken */
  DRIVER_FAST  /* the engine's auto mode kept on: the story races on, without sound effects */
} Driver;

typedef struct Host {
  const TLEnginePlugin* plugin;
  TLPluginHandle* handle;
  FILE* log;
  int quiet;
  uint32_t step;
  int exit_requested;
  int quit;
  int log_failed;
  int32_t frame_width, frame_height;
  Driver driver;
  /* fast-forward driver */
  int auto_stuck; /* steps in a row with the engine's auto mode off */
  /* reading driver */
  TLCopyTextLayoutFn copy_layout; /* the library's text-layout export, if it has one */
  char* state;                    /* the state JSON */
  size_t state_cap;
  uint64_t layout_revision;
  int have_revision;
  uint32_t still;       /* steps the waiting line has shown without a change */
  uint32_t read_steps;  /* its reading time */
  uint32_t read_chars;  /* its length in characters */
  uint64_t line_serial; /* the serial of the line being read */
  uint64_t read_serial; /* the serial of the line last read */
  uint32_t looking;     /* steps a choice or a library's list has been shown */
  char line[LINE_CAP];
} Host;

/* ---- output ---------------------------------------------------------------------------------- */

static void emit(Host* host, const char* fmt, ...) {
  va_list ap;
  if (!host->quiet) {
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
  }
  if (host->log != NULL) {
    va_start(ap, fmt);
    if (vfprintf(host->log, fmt, ap) < 0) host->log_failed = 1;
    va_end(ap);
  }
}

/* A message on one line: line breaks inside it are shown as \n. */
static void emit_text(Host* host, const char* s) {
  const char* p = s != NULL ? s : "";
  while (*p != '\0') {
    const char* nl = strpbrk(p, "\r\n");
    size_t n = nl ? (size_t)(nl - p) : strlen(p);
    emit(host, "%.*s", (int)n, p);
    if (nl == NULL) break;
    emit(host, *nl == '\n' ? "\\n" : "\\r");
    p = nl + 1;
  }
  emit(host, "\n");
}

static void on_log(void* user, int32_t level, const char* tag, const char* message) {
  Host* host = user;
  static const char* const words[] = {"info", "warning", "error"};
  const char* word = level >= 0 && level <= 2 ? words[level] : "level?";
  emit(host, "%6u log %s %s: ", host->step, word, tag != NULL ? tag : "");
  emit_text(host, message);
}

static void on_event(void* user, const char* name, const char* json) {
  Host* host = user;
  emit(host, "%6u event %s ", host->step, name != NULL ? name : "");
  emit_text(host, json);
  if (name != NULL && strcmp(name, "request_exit") == 0) host->exit_requested = 1;
}

static const char* last_error(Host* host) {
  const char* e =
      host->plugin->get_last_error != NULL ? host->plugin->get_last_error(host->handle) : NULL;
  return e != NULL && e[0] != '\0' ? e : "(no message)";
}

/* ---- paths ----------------------------------------------------------------------------------- */

static char* join(const char* a, const char* b) {
  size_t na = strlen(a), nb = strlen(b);
  char* s = malloc(na + nb + 2);
  if (s == NULL) {
    fprintf(stderr, "mirn-play: out of memory\n");
    exit(EXIT_OUTPUT);
  }
  memcpy(s, a, na);
  size_t n = na;
  if (n == 0 || s[n - 1] != '/') s[n++] = '/';
  memcpy(s + n, b, nb + 1);
  return s;
}

/* The engine wants absolute roots; relative ones are taken from the working folder. */
static char* absolute(const char* path) {
  if (path[0] == '/') return join(path, "") /* a copy ending in / */;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == NULL) {
    fprintf(stderr, "mirn-play: cannot read the working folder: %s\n", strerror(errno));
    exit(EXIT_OUTPUT);
  }
  return join(cwd, path);
}

/* Drops trailing "/" and "/." (not from "/" itself), so that "." names the folder plainly. */
static char* trim_slash(char* s) {
  size_t n = strlen(s);
  for (;;) {
    if (n > 1 && s[n - 1] == '/') {
      s[--n] = '\0';
    } else if (n > 2 && s[n - 1] == '.' && s[n - 2] == '/') {
      n -= 2;
      s[n] = '\0';
    } else {
      return s;
    }
  }
}

static int make_dirs(const char* path) {
  char* p = join(path, "");
  for (char* q = p + 1; *q != '\0'; q++) {
    if (*q != '/') continue;
    *q = '\0';
    if (mkdir(p, 0777) != 0 && errno != EEXIST) {
      free(p);
      return -1;
    }
    *q = '/';
  }
  free(p);
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

/* Removes the frames an earlier run left in the folder (only names this program writes). */
static void remove_old_frames(const char* dir) {
  DIR* d = opendir(dir);
  if (d == NULL) return;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    size_t n = strlen(e->d_name);
    if (n > 9 && strncmp(e->d_name, "step_", 5) == 0 && strcmp(e->d_name + n - 4, ".png") == 0) {
      char* p = join(dir, e->d_name);
      unlink(p);
      free(p);
    }
  }
  closedir(d);
}

/* The next component of a path at *p, "." and empty ones skipped; 0 at the end. */
static int next_component(const char** p, const char** start, size_t* len) {
  for (;;) {
    while (**p == '/') (*p)++;
    if (**p == '\0') return 0;
    *start = *p;
    while (**p != '\0' && **p != '/') (*p)++;
    *len = (size_t)(*p - *start);
    if (!(*len == 1 && (*start)[0] == '.')) return 1;
  }
}

/* Whether `inner` is `outer` or lies below it, component by component, the way the engine
 * compares its save root with the game root. */
static int lies_inside(const char* inner, const char* outer) {
  const char *a = inner, *b = outer;
  for (;;) {
    const char *as, *bs;
    size_t an, bn;
    if (!next_component(&b, &bs, &bn)) return 1;
    if (!next_component(&a, &as, &an) || an != bn || memcmp(as, bs, an) != 0) return 0;
  }
}

/* The name of a folder: the last component of its canonical path, so that "." and "dir/.." are
 * named after the folder they stand for; "novel" when it has none. */
static char* folder_name(const char* path) {
  char* real = realpath(path, NULL);
  const char* p = real != NULL ? real : path;
  const char *start, *name = NULL;
  size_t len, name_len = 0;
  while (next_component(&p, &start, &len)) {
    name = start;
    name_len = len;
  }
  if (name == NULL || (name_len == 2 && memcmp(name, "..", 2) == 0)) {
    name = "novel";
    name_len = 5;
  }
  char* out = malloc(name_len + 1);
  if (out == NULL) {
    fprintf(stderr, "mirn-play: out of memory\n");
    exit(EXIT_OUTPUT);
  }
  memcpy(out, name, name_len);
  out[name_len] = '\0';
  free(real);
  return out;
}

/* ---- the library ----------------------------------------------------------------------------- */

static void* open_library(const char* path, char* err, size_t cap) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    const char* why = dlerror();
    snprintf(err, cap, "%s", why != NULL ? why : path);
  }
  return lib;
}

/* Opens the library at `path`, which it takes: kept in `*found` when it opens, else the failure
 * is told and the path freed. */
static void* open_library_at(char* path, char** found) {
  char err[1024] = "";
  void* lib = open_library(path, err, sizeof err);
  if (lib == NULL) {
    fprintf(stderr, "mirn-play: cannot load %s: %s\n", path, err);
    free(path);
    return NULL;
  }
  *found = path;
  return lib;
}

/* The library named by --lib or MIRN_ENGINE_LIB, else libengine_mirn.so next to this program,
 * in the folder above it (the build folder's layout), or on the loader's search path. */
static void* find_library(const char* given, char** found) {
  char err[1024] = "";
  const char* env = getenv("MIRN_ENGINE_LIB");
  const char* named = given != NULL ? given : (env != NULL && env[0] != '\0' ? env : NULL);
  if (named != NULL) {
    char* path = strchr(named, '/') != NULL ? join(named, "") : join(".", named);
    trim_slash(path);
    return open_library_at(path, found);
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash != NULL) *slash = '\0';
    const char* const rel[] = {LIBRARY_NAME, "../" LIBRARY_NAME};
    for (int i = 0; i < 2; i++) {
      char* path = join(exe, rel[i]);
      if (access(path, F_OK) == 0) return open_library_at(path, found);
      free(path);
    }
  }
  void* lib = open_library(LIBRARY_NAME, err, sizeof err);
  if (lib == NULL) {
    fprintf(stderr,
            "mirn-play: cannot find the engine library %s (not next to mirn-play, not in the "
            "folder above it, not on the loader's path: %s); give it with --lib FILE\n",
            LIBRARY_NAME, err);
    return NULL;
  }
  *found = join(LIBRARY_NAME, "");
  trim_slash(*found);
  return lib;
}

static const TLEnginePlugin* plugin_table(void* lib, const char* path) {
  TLEnginePluginEntryFn entry = NULL;
  /* The POSIX way to turn dlsym's object pointer into a function pointer. */
  *(void**)(&entry) = dlsym(lib, "tl_android_engine_plugin_v1");
  if (entry == NULL) {
    fprintf(stderr, "mirn-play: %s exports no tl_android_engine_plugin_v1\n", path);
    return NULL;
  }
  const TLEnginePlugin* p = entry();
  if (p == NULL || p->abi_version != TL_ENGINE_PLUGIN_ABI_VERSION) {
    fprintf(stderr, "mirn-play: %s: plug-in table of abi version %llu, expected %u\n", path,
            p != NULL ? (unsigned long long)p->abi_version : 0ull, TL_ENGINE_PLUGIN_ABI_VERSION);
    return NULL;
  }
  /* The slots this host calls. */
  if (p->create == NULL || p->start == NULL || p->tick == NULL || p->lifecycle == NULL ||
      p->shutdown == NULL || p->destroy == NULL || p->get_framebuffer == NULL ||
      p->set_viewport_size == NULL || p->render_audio == NULL || p->input_event == NULL ||
      p->text_input == NULL || p->release_input == NULL || p->send_command == NULL ||
      p->get_status == NULL || p->get_last_error == NULL || p->set_option == NULL) {
    fprintf(stderr, "mirn-play: %s: the plug-in table lacks a slot this host needs\n", path);
    return NULL;
  }
  return p;
}

/* Whether the engine's probe reports the folder as a library (its novels/ holds novel folders). */
static int is_library(const TLEnginePlugin* p, const char* game) {
  if (p->probe_game == NULL) return 0;
  size_t cap = (size_t)64 << 10;
  for (int attempt = 0; attempt < 2; attempt++, cap = (size_t)1 << 20) {
    char* report = malloc(cap);
    if (report == NULL) return 0;
    int32_t r = p->probe_game(game, NULL, report, cap);
    int library = r == 1 && strstr(report, "\"multi_novel\":true") != NULL;
    free(report);
    if (r != -2) return library;
  }
  return 0;
}

/* The save root when none is given. In a library the engine gives each novel a folder of its own
 * inside the save root; a single novel saves into the save root itself, so it is given
 * OUT/save/<its folder name>: novels played one after the other into one output folder then keep
 * their global variables, slots and settings apart. */
static char* default_save_dir(const TLEnginePlugin* p, const char* out, const char* game) {
  char* save = join(out, "save");
  if (is_library(p, game)) return trim_slash(save);
  char* name = folder_name(game);
  char* dir = join(save, name);
  free(name);
  free(save);
  return trim_slash(dir);
}

/* ---- input ----------------------------------------------------------------------------------- */

static void send_input(Host* host, uint32_t kind, int32_t code, int32_t value, float x, float y,
                       float amount) {
  TLInputEvent ev = {kind, code, value, x, y, amount};
  host->plugin->input_event(host->handle, &ev);
}

/* A point of the event script in frame pixels, by the layout the frame size shows: 256x384
 * stacked (bottom screen below), 512x192 side by side (bottom screen right), 256x192 top only
 * (no bottom screen). */
static int frame_point(Host* host, const HostEvent* ev, float* x, float* y) {
  *x = ev->x;
  *y = ev->y;
  if (ev->screen != SCREEN_BOTTOM) return 1;
  int32_t w = host->frame_width, h = host->frame_height;
  if (w == 512 && h == 192) {
    *x += 256.0f;
  } else if (w == 256 && h == 192) {
    emit(host, "%6u note: line %u: no bottom screen in the top-only layout; event dropped\n",
         host->step, ev->line);
    return 0;
  } else {
    *y += 192.0f;
  }
  return 1;
}

static void send_event(Host* host, const HostEvent* ev) {
  const TLEnginePlugin* p = host->plugin;
  TLPluginHandle* h = host->handle;
  float x, y;
  /* Touch actions of an input record: 1 down, 2 move, 0 up, 3 cancel. */
  static const int32_t touch_value[] = {1, 2, 0, 3};
  switch (ev->verb) {
    case VERB_PRESS:
    case VERB_RELEASE:
    case VERB_KEY:
      emit(host, "%6u send %s %s\n", host->step,
           ev->verb == VERB_PRESS     ? "press"
           : ev->verb == VERB_RELEASE ? "release"
                                      : "key",
           key_name_of(ev->code));
      if (ev->verb != VERB_RELEASE) send_input(host, 5, ev->code, 1, 0, 0, 0);
      if (ev->verb != VERB_PRESS) send_input(host, 5, ev->code, 0, 0, 0, 0);
      break;
    case VERB_TAP:
      if (!frame_point(host, ev, &x, &y)) break;
      emit(host, "%6u send tap %g %g\n", host->step, x, y);
      send_input(host, 1, 0, 1, x, y, 0);
      send_input(host, 1, 0, 0, x, y, 0);
      break;
    case VERB_TOUCH:
      if (!frame_point(host, ev, &x, &y)) break;
      emit(host, "%6u send touch %d %g %g\n", host->step, touch_value[ev->code], x, y);
      send_input(host, 1, 0, touch_value[ev->code], x, y, 0);
      break;
    case VERB_COMMAND: {
      int32_t r = p->send_command(h, ev->code, ev->value);
      emit(host, "%6u send command %d %d -> %d", host->step, ev->code, ev->value, r);
      if (r != 0) {
        emit(host, ": ");
        emit_text(host, last_error(host));
      } else {
        emit(host, "\n");
      }
      break;
    }
    case VERB_OPTION: {
      int32_t r = p->set_option(h, ev->key, ev->text);
      emit(host, "%6u send option %s=%s -> %d\n", host->step, ev->key, ev->text, r);
      break;
    }
    case VERB_LIFECYCLE:
      emit(host, "%6u send lifecycle %d\n", host->step, ev->code);
      p->lifecycle(h, (uint32_t)ev->code);
      break;
    case VERB_TEXT:
      emit(host, "%6u send text ", host->step);
      emit_text(host, ev->key);
      p->text_input(h, ev->key);
      break;
    case VERB_WHEEL:
      emit(host, "%6u send wheel %g\n", host->step, ev->amount);
      send_input(host, 3, 0, 0, 0, 0, ev->amount);
      break;
    case VERB_INPUT:
      emit(host, "%6u send input %d %d %d %g %g %g\n", host->step, ev->code, ev->input_code,
           ev->value, ev->x, ev->y, ev->amount);
      send_input(host, (uint32_t)ev->code, ev->input_code, ev->value, ev->x, ev->y, ev->amount);
      break;
    case VERB_VIEWPORT:
      emit(host, "%6u send viewport %d %d\n", host->step, ev->code, ev->value);
      p->set_viewport_size(h, ev->code, ev->value);
      break;
    case VERB_AUTO:
    case VERB_READ:
      emit(host, "%6u %s %s\n", host->step, ev->verb == VERB_AUTO ? "auto" : "read",
           ev->value ? "on" : "off");
      host->driver = !ev->value ? DRIVER_NONE : ev->verb == VERB_AUTO ? DRIVER_FAST : DRIVER_READ;
      host->auto_stuck = 0;
      host->have_revision = 0;
      host->still = 0;
      host->looking = 0;
      break;
    case VERB_RELEASE_ALL:
      emit(host, "%6u send release-all\n", host->step);
      p->release_input(h);
      break;
    case VERB_QUIT:
      emit(host, "%6u quit\n", host->step);
      host->quit = 1;
      break;
  }
}

/* Keeps the engine's auto mode on. The engine turns it off when a choice opens or another screen
 * comes on top, and refuses to turn it on again while that lasts. So while it is off the driver
 * sends command 3 each step, and on the third step in a row, and every 30th after that, it
 * presses A instead, which takes the highlighted option of a choice (or opens the highlighted
 * novel of a library). */
static void drive_fast(Host* host) {
  TLStatus st;
  memset(&st, 0, sizeof st);
  st.size = sizeof st;
  host->plugin->get_status(host->handle, &st);
  if (st.fast_mode != 0 || st.running == 0) {
    host->auto_stuck = 0;
    return;
  }
  if (host->auto_stuck < 1000000) host->auto_stuck++;
  if (host->auto_stuck >= 3 && (host->auto_stuck - 3) % 30 == 0) {
    host->plugin->send_command(host->handle, 1, 0);
  } else {
    /* Command 3 toggles auto mode; fast mode off means it is off now. */
    host->plugin->send_command(host->handle, 3, 0);
  }
}

/* The state JSON into host->state; 0 when the engine gives none. */
static int read_state(Host* host) {
  if (host->plugin->copy_state_json == NULL) return 0;
  for (;;) {
    if (host->state == NULL) {
      host->state_cap = host->state_cap != 0 ? host->state_cap : (size_t)64 << 10;
      host->state = malloc(host->state_cap);
      if (host->state == NULL) return 0;
    }
    int32_t r = host->plugin->copy_state_json(host->handle, host->state, host->state_cap);
    if (r == 1) return 1;
    if (r != -2 || host->state_cap >= ((size_t)16 << 20)) return 0;
    free(host->state);
    host->state = NULL;
    host->state_cap *= 4;
  }
}

/* The state JSON's members are written compactly, and a quote inside a string is escaped, so a
 * "key":value pair found in the text is one of the document's own. */
static int state_has(const Host* host, const char* pair) {
  return strstr(host->state, pair) != NULL;
}

static uint32_t utf8_length(const char* s) {
  uint32_t n = 0;
  for (; *s != '\0'; s++) n += ((unsigned char)*s & 0xC0) != 0x80;
  return n;
}

/* The reading time of the line now waiting: its speaker and text from the engine's copy of the
 * current line, nothing when that line was read already (a wait without new text). A line may be
 * measured more than once: before its first character shows, its layout has not changed yet. */
static void measure_line(Host* host) {
  char speaker[1024] = "";
  uint64_t serial = 0;
  host->line_serial = host->read_serial;
  host->line[0] = '\0';
  host->read_chars = 0;
  int32_t r = host->plugin->copy_current_line != NULL
                  ? host->plugin->copy_current_line(host->handle, &serial, speaker, sizeof speaker,
                                                    host->line, sizeof host->line)
                  : -1;
  uint64_t steps = READ_MIN_STEPS;
  if (r == -2) {
    steps = READ_MAX_STEPS;
    host->read_chars = LINE_CAP;
    snprintf(host->line, sizeof host->line, "(a long line)");
  } else if (r == 0 && serial != host->read_serial) {
    host->line_serial = serial;
    if (speaker[0] != '\0') {
      size_t n = strlen(speaker), m = strlen(host->line);
      if (n + 2 + m < sizeof host->line) {
        memmove(host->line + n + 2, host->line, m + 1);
        memcpy(host->line, speaker, n);
        memcpy(host->line + n, ": ", 2);
      }
    }
    host->read_chars = utf8_length(host->line);
    steps = (uint64_t)host->read_chars * READ_STEPS_PER_CHAR;
  } else {
    host->line[0] = '\0';
  }
  if (steps < READ_MIN_STEPS) steps = READ_MIN_STEPS;
  if (steps > READ_MAX_STEPS) steps = READ_MAX_STEPS;
  host->read_steps = (uint32_t)steps;
}

static void press_a(Host* host) {
  host->plugin->send_command(host->handle, 1, 0);
  host->read_serial = host->line_serial;
  host->still = 0;
  host->looking = 0;
}

/* Reads the story the way a person would, in simulated time only. The engine shows whether the
 * gameplay screen waits for a key, a choice, a delay or a fade (the state JSON), which line is
 * shown (the current-line copy), and while a line types out its text layout changes every step.
 * A waiting line is read once it has stopped changing, for a time by its length; then A goes
 * on. A choice's highlighted option is taken and a library's highlighted novel opened after a
 * look at them. Other screens (the menus) are left to the event script. */
static void drive_read(Host* host) {
  TLStatus st;
  memset(&st, 0, sizeof st);
  st.size = sizeof st;
  host->plugin->get_status(host->handle, &st);
  /* While paused the engine runs no step: nothing is read meanwhile. */
  if (st.paused != 0) return;
  if (st.running == 0 || !read_state(host)) {
    host->have_revision = 0;
    host->looking = 0;
    return;
  }
  int select = state_has(host, "\"activeLabel\":\"novel_select\"");
  int choice = state_has(host, "\"activeLabel\":\"gameplay\"") &&
               state_has(host, "\"waitState\":\"choice\"");
  if (select || choice) {
    host->have_revision = 0;
    if (++host->looking < (select ? SELECT_STEPS : CHOICE_STEPS)) return;
    emit(host, "%6u read a: the highlighted %s\n", host->step,
         select ? "novel" : "option of the choice");
    press_a(host);
    return;
  }
  host->looking = 0;
  if (!state_has(host, "\"activeLabel\":\"gameplay\"") ||
      !state_has(host, "\"waitState\":\"input\"")) {
    host->have_revision = 0;
    return;
  }
  uint64_t revision = 0;
  if (host->copy_layout != NULL) (void)host->copy_layout(host->handle, &revision, NULL, 0);
  if (!host->have_revision || revision != host->layout_revision) {
    host->layout_revision = revision;
    host->have_revision = 1;
    host->still = 0;
    return;
  }
  if (++host->still == 1) measure_line(host);
  if (host->still < host->read_steps) return;
  if (host->line[0] != '\0') {
    emit(host, "%6u read a (%u characters, %.2f s): ", host->step, host->read_chars,
         (double)host->read_steps / TICK_HZ);
    emit_text(host, host->line);
  } else {
    emit(host, "%6u read a (nothing new, %.2f s)\n", host->step,
         (double)host->read_steps / TICK_HZ);
  }
  press_a(host);
}

/* ---- the run --------------------------------------------------------------------------------- */

static void usage(FILE* f) {
  fprintf(f,
          "usage: mirn-play [options] GAME_DIR\n"
          "Plays a novel folder, or a library folder (its novels/ holds novel folders), through\n"
          "the engine library, 60 steps per simulated second, and writes frames, audio and the\n"
          "log into an output folder.\n"
          "  --lib FILE       engine library (default: $MIRN_ENGINE_LIB, else " LIBRARY_NAME
          "\n"
          "                   next to mirn-play, in the folder above it, or on the loader's path)\n"
          "  --out DIR        output folder (default: out)\n"
          "  --save DIR       save root (default: OUT/save)\n"
          "  --cache DIR      cache root (default: OUT/cache)\n"
          "  --fonts DIR      host fonts folder (default: fonts/ next to mirn-play, if present)\n"
          "  --assets DIR     host assets folder (its skins/default is the skin)\n"
          "  --settings JSON  settings JSON handed to the engine at create\n"
          "  --script FILE    timed input events, lines \"at <step> <verb> <args>\"\n"
          "  --read           read the story as a person would (the default without --script):\n"
          "                   each line, once shown whole, stays 4 steps a character (1.5 to 10\n"
          "                   seconds), then A goes on; a choice's highlighted option is taken\n"
          "                   after 3 seconds, a library's highlighted novel opened after 1\n"
          "  --fast-forward   race through the story in the engine's auto mode instead, which\n"
          "                   skips waits and sound effects (also --auto)\n"
          "  --no-auto        neither: only the event script plays (the default with --script)\n"
          "  --steps N        stop after N steps (default %u)\n"
          "  --seconds S      stop after S simulated seconds\n"
          "  --every N        write the frame of every Nth step (default 0: each changed frame)\n"
          "  --no-frames      write no frames\n"
          "  --no-audio       pull no audio and write no WAV file\n"
          "  --rate HZ        audio sample rate, 1..%u (default 48000)\n"
          "  --quiet          log only into OUT/log.txt\n"
          "Event script: one event a line, \"at STEP VERB ARGS\"; STEP counts steps, or seconds\n"
          "as 1.5s; a line starting with # is a comment. Verbs:\n"
          "  key|press|release KEY (a b x y l r start select up down left right)\n"
          "  tap [top|bottom|frame] X Y      touch down|move|up|cancel [top|bottom|frame] X Y\n"
          "  command N [VALUE]   option KEY [VALUE]   lifecycle N|NAME   text WORDS\n"
          "  wheel AMOUNT   input KIND CODE VALUE [X Y [AMOUNT]]   viewport W H\n"
          "  read on|off   auto on|off (fast-forward)   release-all   quit\n"
          "Exit status: 0 clean run, 1 engine fault, 2 create or start failed, 3 library not\n"
          "loadable, 4 bad arguments or event script, 5 an output file could not be written.\n",
          DEFAULT_STEPS, MAX_RATE);
}

static int parse_count(const char* s, uint32_t max, uint32_t* out) {
  if (s == NULL || s[0] < '0' || s[0] > '9') return 0;
  errno = 0;
  char* end = NULL;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return 0;
  *out = (uint32_t)v;
  return 1;
}

static int is_one_of(const char* a, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (strcmp(a, names[i]) == 0) return 1;
  }
  return 0;
}

/* An option whose value is kept as given, in the Options field at `field`; `path`: the value is a
   path, and an empty one would silently mean the working folder. */
typedef struct TextOption {
  const char* name;
  size_t field;
  int path;
} TextOption;

static const TextOption text_options[] = {
    {"--lib", offsetof(Options, lib), 1},           {"--out", offsetof(Options, out), 1},
    {"--save", offsetof(Options, save), 1},         {"--cache", offsetof(Options, cache), 1},
    {"--fonts", offsetof(Options, fonts), 1},       {"--assets", offsetof(Options, assets), 1},
    {"--settings", offsetof(Options, settings), 0}, {"--script", offsetof(Options, script), 1},
};

static const TextOption* text_option(const char* a) {
  for (size_t i = 0; i < sizeof text_options / sizeof text_options[0]; i++) {
    if (strcmp(a, text_options[i].name) == 0) return &text_options[i];
  }
  return NULL;
}

/* The options followed by a value, so that one given last is told apart from an unknown one. */
static int takes_value(const char* a) {
  static const char* const numbers[] = {"--steps", "--seconds", "--every", "--rate"};
  return text_option(a) != NULL || is_one_of(a, numbers, sizeof numbers / sizeof numbers[0]);
}

static int parse_options(int argc, char** argv, Options* o) {
  memset(o, 0, sizeof *o);
  o->out = "out";
  o->driver = -1;
  o->steps = DEFAULT_STEPS;
  o->frames = 1;
  o->audio = 1;
  o->rate = 48000;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    const TextOption* text = text_option(a);
    int takes = 1;
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      usage(stdout);
      exit(EXIT_CLEAN);
    } else if (strcmp(a, "--read") == 0) {
      o->driver = DRIVER_READ;
      takes = 0;
    } else if (strcmp(a, "--fast-forward") == 0 || strcmp(a, "--auto") == 0) {
      o->driver = DRIVER_FAST;
      takes = 0;
    } else if (strcmp(a, "--no-auto") == 0) {
      o->driver = DRIVER_NONE;
      takes = 0;
    } else if (strcmp(a, "--no-frames") == 0) {
      o->frames = 0;
      takes = 0;
    } else if (strcmp(a, "--no-audio") == 0) {
      o->audio = 0;
      takes = 0;
    } else if (strcmp(a, "--quiet") == 0) {
      o->quiet = 1;
      takes = 0;
    } else if (v == NULL && takes_value(a)) {
      fprintf(stderr, "mirn-play: %s needs a value\n", a);
      return 0;
    } else if (v != NULL && v[0] == '\0' && text != NULL && text->path) {
      fprintf(stderr, "mirn-play: %s wants a path, not an empty text\n", a);
      return 0;
    } else if (text != NULL) {
      *(const char**)((char*)o + text->field) = v;
    } else if (strcmp(a, "--steps") == 0) {
      if (!parse_count(v, HOST_MAX_STEP, &o->steps)) {
        fprintf(stderr, "mirn-play: --steps wants a count up to %u\n", HOST_MAX_STEP);
        return 0;
      }
    } else if (strcmp(a, "--seconds") == 0) {
      char* end = NULL;
      double s = strtod(v, &end);
      if (end == v || *end != '\0' || !(s >= 0.0) || s * TICK_HZ > (double)HOST_MAX_STEP) {
        fprintf(stderr, "mirn-play: --seconds wants a number of seconds\n");
        return 0;
      }
      o->steps = (uint32_t)(s * TICK_HZ + 0.5);
    } else if (strcmp(a, "--every") == 0) {
      if (!parse_count(v, HOST_MAX_STEP, &o->every)) {
        fprintf(stderr, "mirn-play: --every wants a step count\n");
        return 0;
      }
    } else if (strcmp(a, "--rate") == 0) {
      if (!parse_count(v, MAX_RATE, &o->rate) || o->rate == 0) {
        fprintf(stderr, "mirn-play: --rate wants 1..%u\n", MAX_RATE);
        return 0;
      }
    } else if (a[0] == '-' && a[1] != '\0') {
      fprintf(stderr, "mirn-play: unknown option %s (see --help)\n", a);
      return 0;
    } else if (a[0] == '\0') {
      fprintf(stderr, "mirn-play: the novel folder is an empty path\n");
      return 0;
    } else if (o->game == NULL) {
      o->game = a;
      takes = 0;
    } else {
      fprintf(stderr, "mirn-play: one game folder only (%s, then %s)\n", o->game, a);
      return 0;
    }
    i += takes;
  }
  if (o->game == NULL) {
    usage(stderr);
    return 0;
  }
  return 1;
}

/* The fonts folder next to the program, which the build fills with links to Debian's fonts. */
static char* default_fonts_dir(void) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return NULL;
  exe[n] = '\0';
  char* slash = strrchr(exe, '/');
  if (slash == NULL) return NULL;
  *slash = '\0';
  char* dir = join(exe, "fonts");
  struct stat st;
  if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  free(dir);
  return NULL;
}

typedef struct Paths {
  char* out;
  char* frames;
  char* wav;
  char* log;
  char* game;
  char* save;
  char* cache;
  char* fonts;
  char* assets;
  char* lib;
} Paths;

static void free_paths(Paths* p) {
  char** all[] = {&p->out,  &p->frames, &p->wav,   &p->log,    &p->game,
                  &p->save, &p->cache,  &p->fonts, &p->assets, &p->lib};
  for (size_t i = 0; i < sizeof all / sizeof all[0]; i++) {
    free(*all[i]);
    *all[i] = NULL;
  }
}

/* Samples of one step at the highest rate. */
static int16_t step_samples[(MAX_RATE / TICK_HZ + 1) * 2];

/* Steps the started engine until the limit, an exit request, a quit event, a fault or an output
 * error; writes frames and audio on the way. Returns the exit status. */
static int run_steps(Host* host, const Options* o, const Paths* paths, const EventList* events) {
  int status = EXIT_CLEAN;
  const char* ended = "the step limit";
  char err[1024];
  WavWriter wav;
  memset(&wav, 0, sizeof wav);
  if (o->audio && wav_open(&wav, paths->wav, o->rate, err, sizeof err) != 0) {
    fprintf(stderr, "mirn-play: %s\n", err);
    status = EXIT_OUTPUT;
  }
  uint64_t frames_written = 0;
  uint64_t last_generation = 0;
  int have_generation = 0;
  size_t next_event = 0;

  for (;;) {
    /* The frame presented by the last step (the start's first frame at step 0). */
    TLFrameDesc fd;
    memset(&fd, 0, sizeof fd);
    if (host->plugin->get_framebuffer(host->handle, &fd) == 1) {
      host->frame_width = fd.width;
      host->frame_height = fd.height;
      int changed = !have_generation || fd.generation != last_generation;
      int wanted = o->every > 0 ? host->step % o->every == 0 : changed;
      if (o->frames && wanted && status == EXIT_CLEAN) {
        char name[32];
        snprintf(name, sizeof name, "step_%06u.png", host->step);
        char* path = join(paths->frames, name);
        if (write_png_rgba(path, fd.pixels, (uint32_t)fd.width, (uint32_t)fd.height,
                           (size_t)fd.stride, err, sizeof err) != 0) {
          fprintf(stderr, "mirn-play: %s\n", err);
          status = EXIT_OUTPUT;
        } else {
          frames_written++;
        }
        free(path);
      }
      last_generation = fd.generation;
      have_generation = 1;
    }
    if (status != EXIT_CLEAN) {
      ended = "an output error";
      break;
    }
    if (host->exit_requested) {
      ended = "the engine's exit request";
      break;
    }
    if (host->step >= o->steps) break;

    while (!host->quit && next_event < events->count &&
           events->items[next_event].step <= host->step) {
      send_event(host, &events->items[next_event++]);
    }
    if (host->quit) {
      ended = "the quit event";
      break;
    }
    if (host->driver == DRIVER_READ) {
      drive_read(host);
    } else if (host->driver == DRIVER_FAST) {
      drive_fast(host);
    }

    /* What the engine logs during the tick belongs to the step it plays. */
    host->step++;
    int32_t r = host->plugin->tick(host->handle, 1.0 / TICK_HZ);
    if (o->audio) {
      /* Exactly the simulated time: after n steps, floor(n * rate / 60) frames in all. */
      uint64_t before = (uint64_t)(host->step - 1) * o->rate / TICK_HZ;
      uint64_t after = (uint64_t)host->step * o->rate / TICK_HZ;
      int32_t n = (int32_t)(after - before);
      host->plugin->render_audio(host->handle, step_samples, 0, n);
      if (wav_append(&wav, step_samples, (size_t)n) != 0 && status == EXIT_CLEAN) {
        fprintf(stderr, "mirn-play: cannot write %s\n", paths->wav);
        status = EXIT_OUTPUT;
      }
    }
    if (r < 0) {
      const char* e = last_error(host);
      fprintf(stderr, "mirn-play: the engine faulted at step %u: %s\n", host->step, e);
      emit(host, "%6u fault: ", host->step);
      emit_text(host, e);
      status = EXIT_FAULT;
      ended = "an engine fault";
      break;
    }
    if (r == 0) host->exit_requested = 1;
  }

  host->plugin->shutdown(host->handle);
  host->plugin->destroy(host->handle);
  host->handle = NULL;
  if (o->audio && wav.file != NULL && wav_close(&wav) != 0 && status == EXIT_CLEAN) {
    fprintf(stderr, "mirn-play: cannot write %s\n", paths->wav);
    status = EXIT_OUTPUT;
  }

  char summary[4096];
  int len = snprintf(summary, sizeof summary, "mirn-play: %u steps (%.2f s), ended by %s; ",
                     host->step, (double)host->step / TICK_HZ, ended);
  if (o->frames && len > 0 && (size_t)len < sizeof summary) {
    len += snprintf(summary + len, sizeof summary - (size_t)len, "%llu frames in %s, ",
                    (unsigned long long)frames_written, paths->frames);
  }
  if (o->audio && len > 0 && (size_t)len < sizeof summary) {
    len += snprintf(summary + len, sizeof summary - (size_t)len, "%.2f s of audio in %s, ",
                    (double)wav.frames / o->rate, paths->wav);
  }
  if (len > 0 && (size_t)len < sizeof summary) {
    snprintf(summary + len, sizeof summary - (size_t)len, "log in %s", paths->log);
  }
  if (host->log != NULL) fprintf(host->log, "%s\n", summary);
  printf("%s\n", summary);
  return status;
}

/* Creates and starts the instance, and plays. */
static int play(const TLEnginePlugin* plugin, TLCopyTextLayoutFn copy_layout, const Options* o,
                const Paths* paths, const EventList* events) {
  Host host;
  memset(&host, 0, sizeof host);
  host.plugin = plugin;
  host.quiet = o->quiet;
  host.copy_layout = copy_layout;
  host.driver = o->driver >= 0 ? (Driver)o->driver : o->script == NULL ? DRIVER_READ : DRIVER_NONE;
  host.log = fopen(paths->log, "w");
  if (host.log == NULL) {
    fprintf(stderr, "mirn-play: cannot write %s: %s\n", paths->log, strerror(errno));
    return EXIT_OUTPUT;
  }
  emit(&host, "mirn-play: engine %s %s from %s\n", plugin->engine_id, plugin->engine_version,
       paths->lib);
  emit(&host, "mirn-play: game %s, save %s, cache %s, fonts %s\n", paths->game, paths->save,
       paths->cache, paths->fonts != NULL ? paths->fonts : "(none)");

  TLPluginConfig config;
  memset(&config, 0, sizeof config);
  config.game_root = paths->game;
  config.save_root = paths->save;
  config.cache_root = paths->cache;
  config.fonts_dir = paths->fonts;
  config.assets_dir = paths->assets;
  config.settings_json = o->settings;
  config.sample_rate = (int32_t)o->rate;
  config.refresh_rate = (int32_t)TICK_HZ;
  config.font_scale = 1.0f;
  TLHostCallbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.user = &host;
  callbacks.log = on_log;
  callbacks.event = on_event;

  int status = EXIT_NO_START;
  host.handle = plugin->create(&config, &callbacks);
  if (host.handle == NULL) {
    const char* e = plugin->get_last_error(NULL);
    fprintf(stderr, "mirn-play: create failed: %s\n", e != NULL && e[0] ? e : "(no message)");
    fprintf(host.log, "mirn-play: create failed: %s\n", e != NULL ? e : "");
  } else if (plugin->start(host.handle) != 0) {
    const char* e = last_error(&host);
    fprintf(stderr, "mirn-play: start failed: %s\n", e);
    fprintf(host.log, "mirn-play: start failed: %s\n", e);
    plugin->destroy(host.handle);
  } else {
    status = run_steps(&host, o, paths, events);
  }
  free(host.state);
  if (fclose(host.log) != 0 || host.log_failed) {
    fprintf(stderr, "mirn-play: cannot write %s\n", paths->log);
    if (status == EXIT_CLEAN) status = EXIT_OUTPUT;
  }
  return status;
}

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, &o)) return EXIT_USAGE;
  EventList events = {0};
  if (o.script != NULL) {
    char err[1024];
    if (load_event_script(o.script, &events, err, sizeof err) != 0) {
      fprintf(stderr, "mirn-play: %s\n", err);
      return EXIT_USAGE;
    }
  }
  Paths paths;
  memset(&paths, 0, sizeof paths);
  paths.out = trim_slash(absolute(o.out));
  paths.frames = join(paths.out, "frames");
  paths.wav = join(paths.out, "audio.wav");
  paths.log = join(paths.out, "log.txt");
  paths.game = trim_slash(absolute(o.game));
  paths.cache = trim_slash(o.cache != NULL ? absolute(o.cache) : join(paths.out, "cache"));
  paths.fonts = o.fonts != NULL ? trim_slash(absolute(o.fonts)) : default_fonts_dir();
  paths.assets = o.assets != NULL ? trim_slash(absolute(o.assets)) : NULL;

  int status;
  /* The library stays loaded: leak reports need its symbols, and nothing is gained by unloading
   * it just before the process ends. */
  void* lib = find_library(o.lib, &paths.lib);
  const TLEnginePlugin* plugin = lib != NULL ? plugin_table(lib, paths.lib) : NULL;
  if (plugin == NULL) {
    status = EXIT_NO_LIBRARY;
  } else {
    paths.save = o.save != NULL ? trim_slash(absolute(o.save))
                                : default_save_dir(plugin, paths.out, paths.game);
    if (lies_inside(paths.save, paths.game)) {
      /* The engine refuses such a save root; say so before anything is written there. */
      fprintf(stderr,
              "mirn-play: the save folder %s would lie inside the novel folder %s, which the "
              "engine refuses; give an output folder outside the novel with --out DIR (or a save "
              "folder with --save DIR)\n",
              paths.save, paths.game);
      status = EXIT_USAGE;
    } else if (make_dirs(paths.out) != 0 || (o.frames && make_dirs(paths.frames) != 0)) {
      fprintf(stderr, "mirn-play: cannot make the output folder %s: %s\n", paths.out,
              strerror(errno));
      status = EXIT_OUTPUT;
    } else {
      if (o.frames) remove_old_frames(paths.frames);
      /* The second export, which the reading driver watches while a line types out. */
      TLCopyTextLayoutFn copy_layout = NULL;
      *(void**)(&copy_layout) = dlsym(lib, "tl_android_copy_text_layout_v1");
      status = play(plugin, copy_layout, &o, &paths, &events);
    }
  }
  free_events(&events);
  free_paths(&paths);
  return status;
}
