/*
 * Turns an event script into a list of HostEvent records ordered by step. load_event_script reads
 * the file into memory, parse_event_script cuts that text into lines, parse_event_line walks a
 * Cursor along one line word by word, and push_event files the result in the list. A reason for
 * failure travels back up the same path and gains the line number, then the file path. An event
 * owns its strings; once pushed they belong to the list, and free_events releases them.
 */
#include "events.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A cursor over one line. */
typedef struct Cursor {
  /* Borrowed from the caller's line. Copying the struct saves a position, which is how parse_point
     steps back a word. */
  const char* p;
} Cursor;

/* NUL is not a blank, so loops that skip blanks stop at the end of the line. */
static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

static void skip_blanks(Cursor* c) {
  while (is_blank(*c->p)) c->p++;
}

/* The next word into buf (NUL-terminated); 0 when the line has no more words or the word does
 * not fit. */
static int next_word(Cursor* c, char* buf, size_t cap) {
  skip_blanks(c);
  size_t n = 0;
  while (*c->p != '\0' && !is_blank(*c->p)) {
    /* One byte stays reserved for the NUL: a buffer of 64 takes a word of 63 characters. On a
       longer word the cursor is left inside it and buf has no terminator, so callers must not read
       buf after a 0. */
    if (n + 1 >= cap) return 0;
    buf[n++] = *c->p++;
  }
  buf[n] = '\0';
  return n > 0;
}

/* The rest of the line without its surrounding blanks, as a new string. */
static char* rest_of_line(Cursor* c) {
  skip_blanks(c);
  size_t n = strlen(c->p);
  while (n > 0 && is_blank(c->p[n - 1])) n--;
  /* An empty rest still yields a new empty string, so NULL can only mean that memory ran out. */
  char* s = malloc(n + 1);
  if (s == NULL) return NULL;
  memcpy(s, c->p, n);
  s[n] = '\0';
  c->p += strlen(c->p);
  return s;
}

static int at_end(Cursor* c) {
  skip_blanks(c);
  return *c->p == '\0';
}

static void fail(char* err, size_t cap, const char* fmt, ...) {
  /* With no room even for a NUL, err is left untouched; otherwise vsnprintf cuts a long message to
     fit and terminates it. */
  if (cap == 0) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, cap, fmt, ap);
  va_end(ap);
}

static int parse_i32(const char* s, int32_t* out) {
  /* Without this test an empty string would pass as 0, because strtoll would leave end on the NUL. */
  if (*s == '\0') return 0;
  /* strtoll sets errno on overflow but does not clear it on success, so an older error would
     reject a good number. */
  errno = 0;
  char* end = NULL;
  long long v = strtoll(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
  *out = (int32_t)v;
  return 1;
}

static int parse_float(const char* s, float* out) {
  if (*s == '\0') return 0;
  errno = 0;
  char* end = NULL;
  float v = strtof(s, &end);
  if (*end != '\0' || (errno == ERANGE && isfinite(v))) return 0;
  *out = v;
  return 1;
}

/* "120" is a step; "2s" or "1.5s" is a time at 60 steps per second. */
static int parse_step(const char* s, uint32_t* out) {
  size_t n = strlen(s);
  /* A lone "s" is not a time; it falls through to the step branch, where the digit test refuses
     it. */
  if (n > 1 && s[n - 1] == 's') {
    char num[64];
    if (n - 1 >= sizeof num) return 0;
    memcpy(num, s, n - 1);
    num[n - 1] = '\0';
    /* Asking for a leading digit keeps out signs and the words "inf" and "nan", which strtod would
       accept. */
    if (num[0] < '0' || num[0] > '9') return 0;
    char* end = NULL;
    double seconds = strtod(num, &end);
    /* The limit is tested before the cast, since converting a double beyond the range of uint32_t
       is undefined. The cast then rounds to the nearest step: "1.5s" gives 90, and "0.01s" gives
       0.6, so step 1. */
    if (*end != '\0' || !(seconds >= 0.0) || seconds * 60.0 > (double)HOST_MAX_STEP) return 0;
    *out = (uint32_t)(seconds * 60.0 + 0.5);
    return 1;
  }
  /* strtoull accepts a minus sign and negates in unsigned arithmetic, so "-18446744073709551615"
     would come back as 1 without this test. */
  if (s[0] < '0' || s[0] > '9') return 0;
  errno = 0;
  char* end = NULL;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || v > HOST_MAX_STEP) return 0;
  *out = (uint32_t)v;
  return 1;
}

static int ascii_equal_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    char ca = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? (char)(*b - 'A' + 'a') : *b;
    if (ca != cb) return 0;
  }
  /* The loop also ends when just one string runs out; comparing the two last characters tells "up"
     from "upper". */
  return *a == *b;
}

/* By the engine's own gamepad button numbers 0 to 11. */
static const char* const key_names[] = {"a",      "b",     "x",  "y",    "l",    "r",
                                        "select", "start", "up", "down", "left", "right"};

int key_code_of(const char* name) {
  /* The index in key_names is the code itself, so "start" gives 7. The bound here and in
     key_name_of must follow the length of the table. */
  for (int i = 0; i < 12; i++) {
    if (ascii_equal_nocase(name, key_names[i])) return i;
  }
  return -1;
}

const char* key_name_of(int code) { return code >= 0 && code < 12 ? key_names[code] : "?"; }

static int lifecycle_of(const char* s, int32_t* out) {
  static const struct {
    const char* name;
    int32_t event;
  } names[] = {{"resume", 1},         {"background", 2},    {"pause", 3},       {"foreground", 4},
               {"release-caches", 5}, {"audio-suspend", 6}, {"audio-resume", 7}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
    if (ascii_equal_nocase(s, names[i].name)) {
      *out = names[i].event;
      return 1;
    }
  }
  /* A word that is no known name is tried as a plain number. */
  return parse_i32(s, out);
}

/* Soft-keyboard text: \n, \r, \t, \s (a space) and \\ stand for what they name. */
static int unescape(char* s) {
  /* Works in place: an escape shrinks from two characters to one, so the writer w never passes the
     reader r. */
  char* w = s;
  for (const char* r = s; *r != '\0'; r++) {
    if (*r != '\\') {
      *w++ = *r;
      continue;
    }
    r++;
    switch (*r) {
      case 'n':
        *w++ = '\n';
        break;
      case 'r':
        *w++ = '\r';
        break;
      case 't':
        *w++ = '\t';
        break;
      case 's':
        *w++ = ' ';
        break;
      case '\\':
        *w++ = '\\';
        break;
      /* Also reached when a backslash ends the string. Returning here keeps the loop from stepping
         past the NUL; s is then only partly rewritten. */
      default:
        return 0;
    }
  }
  *w = '\0';
  return 1;
}

/* Optional screen word, then X and Y. */
static int parse_point(Cursor* c, HostEvent* ev, char* err, size_t cap) {
  char w[64];
  ev->screen = SCREEN_BOTTOM;
  /* The screen word is optional, so the first word may already be X. In "tap 10 20" the word "10"
     names no screen, the cursor goes back, and 10 is read again as a number. */
  Cursor save = *c;
  if (next_word(c, w, sizeof w)) {
    if (strcmp(w, "top") == 0) {
      ev->screen = SCREEN_TOP;
    } else if (strcmp(w, "bottom") == 0) {
      ev->screen = SCREEN_BOTTOM;
    } else if (strcmp(w, "frame") == 0) {
      ev->screen = SCREEN_FRAME;
    } else {
      *c = save;
    }
  }
  char xs[64], ys[64];
  if (!next_word(c, xs, sizeof xs) || !next_word(c, ys, sizeof ys) || !parse_float(xs, &ev->x) ||
      !parse_float(ys, &ev->y)) {
    fail(err, cap, "expected [top|bottom|frame] X Y");
    return 0;
  }
  return 1;
}

int parse_event_line(const char* line, unsigned line_no, HostEvent* out, char* err, size_t cap) {
  Cursor c = {line};
  char w[256];
  /* Absent optional values therefore read as 0, and key and text start as NULL, so free_event may
     be called on out from the error paths below. */
  memset(out, 0, sizeof *out);
  out->line = line_no;
  if (!next_word(&c, w, sizeof w) || w[0] == '#') return 0;
  if (strcmp(w, "at") != 0) {
    fail(err, cap, "expected \"at <step> <verb> ...\"");
    return -1;
  }
  if (!next_word(&c, w, sizeof w) || !parse_step(w, &out->step)) {
    fail(err, cap, "expected a step (a number, or seconds such as 1.5s) after \"at\"");
    return -1;
  }
  if (!next_word(&c, w, sizeof w)) {
    fail(err, cap, "missing verb");
    return -1;
  }
  char a[256], b[256];
  if (strcmp(w, "press") == 0 || strcmp(w, "release") == 0 || strcmp(w, "key") == 0) {
    /* The strcmp tests above leave three possible words, so the first letter is enough to tell
       them apart. */
    out->verb = w[0] == 'p' ? VERB_PRESS : w[0] == 'r' ? VERB_RELEASE : VERB_KEY;
    if (!next_word(&c, a, sizeof a) || (out->code = key_code_of(a)) < 0) {
      fail(err, cap, "expected a key: a b x y l r start select up down left right");
      return -1;
    }
  } else if (strcmp(w, "tap") == 0) {
    out->verb = VERB_TAP;
    if (!parse_point(&c, out, err, cap)) return -1;
  } else if (strcmp(w, "touch") == 0) {
    out->verb = VERB_TOUCH;
    /* The order matters: send_event in mirn_play.c uses this index to look up the engine's touch
       value, so "up" is 2 here and is sent as 0. */
    static const char* const actions[] = {"down", "move", "up", "cancel"};
    /* 0 already means "down", so -1 marks that no action matched. */
    out->code = -1;
    if (next_word(&c, a, sizeof a)) {
      for (int i = 0; i < 4; i++) {
        if (strcmp(a, actions[i]) == 0) out->code = i;
      }
    }
    if (out->code < 0) {
      fail(err, cap, "expected down, move, up or cancel after \"touch\"");
      return -1;
    }
    if (!parse_point(&c, out, err, cap)) return -1;
  } else if (strcmp(w, "command") == 0) {
    out->verb = VERB_COMMAND;
    if (!next_word(&c, a, sizeof a) || !parse_i32(a, &out->code)) {
      fail(err, cap, "expected a command number");
      return -1;
    }
    /* No second word leaves value at 0. A word too long for b also skips the parse, but its unread
       tail is then caught by at_end. */
    if (next_word(&c, b, sizeof b) && !parse_i32(b, &out->value)) {
      fail(err, cap, "expected an integer command value");
      return -1;
    }
  } else if (strcmp(w, "option") == 0) {
    out->verb = VERB_OPTION;
    if (!next_word(&c, a, sizeof a)) {
      fail(err, cap, "expected an option key");
      return -1;
    }
    out->key = strdup(a);
    /* The value may hold blanks and may be missing: "option KEY" alone stores an empty string, not
       NULL. */
    out->text = rest_of_line(&c);
    if (out->key == NULL || out->text == NULL) {
      /* One of the two allocations may have succeeded; free_event releases that one and accepts
         NULL for the other. */
      free_event(out);
      fail(err, cap, "out of memory");
      return -1;
    }
    return 1;
  } else if (strcmp(w, "lifecycle") == 0) {
    out->verb = VERB_LIFECYCLE;
    if (!next_word(&c, a, sizeof a) || !lifecycle_of(a, &out->code)) {
      fail(err, cap,
           "expected a lifecycle event: 1..7 or resume, background, pause, foreground, "
           "release-caches, audio-suspend, audio-resume");
      return -1;
    }
  } else if (strcmp(w, "text") == 0) {
    out->verb = VERB_TEXT;
    out->key = rest_of_line(&c);
    if (out->key == NULL) {
      fail(err, cap, "out of memory");
      return -1;
    }
    /* Unescaping comes after the trimming, so a \s at either end of the text survives as a real
       space. */
    if (!unescape(out->key)) {
      free_event(out);
      fail(err, cap, "unknown escape in text (use \\n \\r \\t \\s \\\\)");
      return -1;
    }
    return 1;
  } else if (strcmp(w, "wheel") == 0) {
    out->verb = VERB_WHEEL;
    if (!next_word(&c, a, sizeof a) || !parse_float(a, &out->amount)) {
      fail(err, cap, "expected a wheel amount");
      return -1;
    }
  } else if (strcmp(w, "input") == 0) {
    out->verb = VERB_INPUT;
    char k[64], cd[64], v[64];
    /* KIND must not be negative because the host passes it to the engine as an unsigned number. */
    if (!next_word(&c, k, sizeof k) || !next_word(&c, cd, sizeof cd) ||
        !next_word(&c, v, sizeof v) || !parse_i32(k, &out->code) || out->code < 0 ||
        !parse_i32(cd, &out->input_code) || !parse_i32(v, &out->value)) {
      fail(err, cap, "expected KIND CODE VALUE [X Y [AMOUNT]]");
      return -1;
    }
    /* Filled from left to right until the words run out: "input 1 0 1 10 20" sets x to 10 and y to
       20 and leaves amount at 0. */
    float* tail[3] = {&out->x, &out->y, &out->amount};
    for (int i = 0; i < 3 && next_word(&c, a, sizeof a); i++) {
      if (!parse_float(a, tail[i])) {
        fail(err, cap, "expected KIND CODE VALUE [X Y [AMOUNT]]");
        return -1;
      }
    }
  } else if (strcmp(w, "viewport") == 0) {
    out->verb = VERB_VIEWPORT;
    if (!next_word(&c, a, sizeof a) || !next_word(&c, b, sizeof b) || !parse_i32(a, &out->code) ||
        !parse_i32(b, &out->value)) {
      fail(err, cap, "expected a width and a height");
      return -1;
    }
  } else if (strcmp(w, "auto") == 0 || strcmp(w, "read") == 0) {
    out->verb = w[0] == 'a' ? VERB_AUTO : VERB_READ;
    if (!next_word(&c, a, sizeof a) || (strcmp(a, "on") != 0 && strcmp(a, "off") != 0)) {
      fail(err, cap, "expected on or off after \"%s\"", w);
      return -1;
    }
    out->value = strcmp(a, "on") == 0;
  } else if (strcmp(w, "release-all") == 0) {
    out->verb = VERB_RELEASE_ALL;
  } else if (strcmp(w, "quit") == 0) {
    out->verb = VERB_QUIT;
  } else {
    fail(err, cap, "unknown verb \"%s\"", w);
    return -1;
  }
  /* at_end has moved the cursor past the blanks, so the message quotes the line from the first
     unexpected character. */
  if (!at_end(&c)) {
    fail(err, cap, "unexpected text after the event: \"%s\"", c.p);
    free_event(out);
    return -1;
  }
  return 1;
}

/* Copies the struct, string pointers included. On 1 the list owns the strings; on 0 the list is
   unchanged and the caller still owns them. */
static int push_event(EventList* list, const HostEvent* ev) {
  if (list->count == list->cap) {
    size_t cap = list->cap ? list->cap * 2 : 16;
    HostEvent* items = realloc(list->items, cap * sizeof *items);
    if (items == NULL) return 0;
    list->items = items;
    list->cap = cap;
  }
  /* Insertion keeps equal steps in file order; scripts are small and mostly sorted. */
  size_t i = list->count;
  /* The comparison is strict: adding a second event of step 10 to steps 10, 20 moves only the 20
     and lands behind the first 10. */
  while (i > 0 && list->items[i - 1].step > ev->step) {
    list->items[i] = list->items[i - 1];
    i--;
  }
  list->items[i] = *ev;
  list->count++;
  return 1;
}

int parse_event_script(const char* text, EventList* list, char* err, size_t cap) {
  unsigned line_no = 0;
  const char* p = text;
  char* line = NULL;
  size_t line_cap = 0;
  while (*p != '\0') {
    const char* end = strchr(p, '\n');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    line_no++;
    /* One buffer serves the whole script and grows only when a line is longer than those before
       it. */
    if (n + 1 > line_cap) {
      char* grown = realloc(line, n + 1);
      if (grown == NULL) {
        fail(err, cap, "line %u: out of memory", line_no);
        goto failed;
      }
      line = grown;
      line_cap = n + 1;
    }
    memcpy(line, p, n);
    line[n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[n - 1] = '\0';
    HostEvent ev;
    char why[256] = "";
    int r = parse_event_line(line, line_no, &ev, why, sizeof why);
    if (r < 0) {
      fail(err, cap, "line %u: %s", line_no, why);
      goto failed;
    }
    /* Blank and comment lines return 0: they add no event but have been counted, so line numbers
       match the file. */
    if (r > 0 && !push_event(list, &ev)) {
      free_event(&ev);
      fail(err, cap, "line %u: out of memory", line_no);
      goto failed;
    }
    /* p now stands on the LF or, on a last line without one, on the final NUL, which must not be
       stepped over. */
    p += n;
    if (*p == '\n') p++;
  }
  free(line);
  return 0;
/* Both memory and parse failures end here. Events pushed so far are dropped as well, so a caller
   never gets half a script. */
failed:
  free(line);
  free_events(list);
  return -1;
}

int load_event_script(const char* path, EventList* list, char* err, size_t cap) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    fail(err, cap, "cannot open %s: %s", path, strerror(errno));
    return -1;
  }
  /* Event scripts are hand-written: a few MiB is far more than any needs. */
  const size_t limit = (size_t)16 << 20;
  /* The extra byte has two uses: it holds the final NUL, and when the read fills it the file is
     over the limit. */
  char* text = malloc(limit + 1);
  if (text == NULL) {
    fclose(f);
    fail(err, cap, "out of memory");
    return -1;
  }
  size_t n = fread(text, 1, limit + 1, f);
  /* Must be asked before fclose, after which f may no longer be used. */
  int read_error = ferror(f);
  fclose(f);
  if (read_error || n > limit) {
    free(text);
    fail(err, cap, read_error ? "cannot read %s" : "%s is larger than 16 MiB", path);
    return -1;
  }
  text[n] = '\0';
  /* The parser works on C strings, so a NUL inside the file would silently cut off the events
     after it. */
  if (strlen(text) != n) {
    free(text);
    fail(err, cap, "%s holds a NUL byte", path);
    return -1;
  }
  char why[512] = "";
  int r = parse_event_script(text, list, why, sizeof why);
  free(text);
  if (r < 0) fail(err, cap, "%s: %s", path, why);
  return r;
}

void free_event(HostEvent* ev) {
  free(ev->key);
  free(ev->text);
  /* Clearing the pointers makes a second call on the same event harmless. */
  ev->key = NULL;
  ev->text = NULL;
}

void free_events(EventList* list) {
  for (size_t i = 0; i < list->count; i++) free_event(&list->items[i]);
  free(list->items);
  /* Leaves a valid empty list that can be filled or freed again. */
  list->items = NULL;
  list->count = 0;
  list->cap = 0;
}
