/* Tests of mirn-play: the event-script parser, the PNG and WAV writers (read back with libpng and
 * byte by byte), and the whole host loop against the stand-in engine library.
 *
 * usage: mirn-play-test MIRN_PLAY FAKE_ENGINE WORK_DIR [SAMPLES_DIR] */
#include <errno.h>
#include <png.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "events.h"
#include "media.h"

/* Both counters are changed by CHECK and read at the end of main, which prints checks - failures
   as the passed count and makes any failure the exit status 1. */
static int checks, failures;

/* Counts one check and, when the condition is false, prints it with its place and message and goes
   on. A failed CHECK does not leave the test, so code that would then use a NULL pointer or a
   wrong size must test it again itself. The condition is evaluated once; the message arguments are
   evaluated only on failure, and at least a format string must be given. */
#define CHECK(cond, ...)                                                 \
  do {                                                                   \
    checks++;                                                            \
    if (!(cond)) {                                                       \
      failures++;                                                        \
      fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                                      \
      fputc('\n', stderr);                                               \
    }                                                                    \
  } while (0)

/* Reads a whole file into a malloc'd buffer the caller frees. A zero byte is put after the data,
   so text can go straight to strstr, while binary files need the returned size, which leaves that
   byte out. The result is NULL when the file cannot be opened or memory runs out; size may be
   NULL. */
static char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t cap = 1 << 16, n = 0;
  char* buf = malloc(cap + 1);
  size_t got;
  /* The space asked for, cap - n, must stay above zero, since fread returns 0 for an empty request
     and the loop would take that for the end. That is why the buffer doubles as soon as it is
     full: of 70000 bytes the first 65536 fill it, cap becomes 131072, and the next read gets the
     other 4464. */
  while (buf != NULL && (got = fread(buf + n, 1, cap - n, f)) > 0) {
    n += got;
    if (n == cap) {
      cap *= 2;
      char* grown = realloc(buf, cap + 1);
      /* A failed realloc leaves the old block allocated, so it is freed here; the NULL then stored
         in buf ends the loop, and the function still closes the file before it returns NULL. */
      if (grown == NULL) free(buf);
      buf = grown;
    }
  }
  fclose(f);
  if (buf == NULL) return NULL;
  buf[n] = '\0';
  if (size != NULL) *size = n;
  return buf;
}

/* Joins dir and name in one of eight static buffers used in turn. The result needs no free and
   lasts until the eighth later call, which takes the same buffer again; this is what lets calls be
   nested and a few results be held at once. Code that keeps a result for longer must copy it. */
static char* path_of(const char* dir, const char* name) {
  static char buf[8][4096];
  static int next;
  char* p = buf[next++ % 8];
  /* Through a scratch buffer: `dir` may be an earlier result of this function. */
  char joined[4096];
  int n = snprintf(joined, sizeof joined, "%s/%s", dir, name);
  /* A cut-off path could name a different file, so an overlong one stops the whole test program.
     Past this line the string and its terminator fit the 4096-byte slot. */
  if (n < 0 || (size_t)n >= sizeof joined) abort();
  memcpy(p, joined, (size_t)n + 1);
  return p;
}

/* ---- event scripts ----------------------------------------------------------------------- */

typedef struct LineCase {
  const char* line;
  int result; /* 1 event, 0 nothing, -1 error */
  /* Fields a case leaves out are zero and are still compared for most verbs: "at 0 press a" sets
     neither step nor code and so expects step 0 and key code 0. */
  HostVerb verb;
  uint32_t step;
  int32_t code, value;
  HostScreen screen;
  float x, y, amount;
  const char* key;  /* option key or text */
  const char* text; /* option value, or a part of the error */
} LineCase;

/* Runs each table line through parse_event_line and compares the result, then the error text or
   the event's fields. Steps may be given in seconds at 60 steps a second, so "1.5s" is step 90 and
   "2s" is step 120. The error cases include limits: step 100000001 is refused, and so is the
   command value 3000000000, which does not fit an int32_t. */
static void test_event_lines(void) {
  static const LineCase cases[] = {
      {.line = ""},
      {.line = "   # a comment"},
      {.line = "#at 5 quit"},
      {.line = "at 0 press a", .result = 1, .verb = VERB_PRESS},
      {.line = "at 12 release START", .result = 1, .verb = VERB_RELEASE, .step = 12, .code = 7},
      {.line = "  at 3\tkey Right  ", .result = 1, .verb = VERB_KEY, .step = 3, .code = 11},
      {.line = "at 1.5s key select", .result = 1, .verb = VERB_KEY, .step = 90, .code = 6},
      {.line = "at 2s quit", .result = 1, .verb = VERB_QUIT, .step = 120},
      {.line = "at 7 tap 128 100",
       .result = 1,
       .verb = VERB_TAP,
       .step = 7,
       .screen = SCREEN_BOTTOM,
       .x = 128,
       .y = 100},
      {.line = "at 7 tap top 10.5 -2",
       .result = 1,
       .verb = VERB_TAP,
       .step = 7,
       .screen = SCREEN_TOP,
       .x = 10.5f,
       .y = -2},
      {.line = "at 7 tap frame 300 20",
       .result = 1,
       .verb = VERB_TAP,
       .step = 7,
       .screen = SCREEN_FRAME,
       .x = 300,
       .y = 20},
      {.line = "at 8 touch move 1 2",
       .result = 1,
       .verb = VERB_TOUCH,
       .step = 8,
       .code = 1,
       .screen = SCREEN_BOTTOM,
       .x = 1,
       .y = 2},
      {.line = "at 8 touch cancel top 1 2",
       .result = 1,
       .verb = VERB_TOUCH,
       .step = 8,
       .code = 3,
       .screen = SCREEN_TOP,
       .x = 1,
       .y = 2},
      {.line = "at 9 command 23 1",
       .result = 1,
       .verb = VERB_COMMAND,
       .step = 9,
       .code = 23,
       .value = 1},
      {.line = "at 9 command 3", .result = 1, .verb = VERB_COMMAND, .step = 9, .code = 3},
      {.line = "at 9 command 24 -2",
       .result = 1,
       .verb = VERB_COMMAND,
       .step = 9,
       .code = 24,
       .value = -2},
      {.line = "at 4 option music_volume 50",
       .result = 1,
       .verb = VERB_OPTION,
       .step = 4,
       .key = "music_volume",
       .text = "50"},
      {.line = "at 4 option viewport_size  800 x 600 ",
       .result = 1,
       .verb = VERB_OPTION,
       .step = 4,
       .key = "viewport_size",
       .text = "800 x 600"},
      {.line = "at 4 option custom_font_path",
       .result = 1,
       .verb = VERB_OPTION,
       .step = 4,
       .key = "custom_font_path",
       .text = ""},
      {.line = "at 5 lifecycle background",
       .result = 1,
       .verb = VERB_LIFECYCLE,
       .step = 5,
       .code = 2},
      {.line = "at 5 lifecycle 7", .result = 1, .verb = VERB_LIFECYCLE, .step = 5, .code = 7},
      {.line = "at 6 text hello world\\s\\n",
       .result = 1,
       .verb = VERB_TEXT,
       .step = 6,
       .key = "hello world \n"},
      {.line = "at 6 wheel -3", .result = 1, .verb = VERB_WHEEL, .step = 6, .amount = -3},
      {.line = "at 6 input 6 15 0 0 0 -0.75",
       .result = 1,
       .verb = VERB_INPUT,
       .step = 6,
       .code = 6,
       .amount = -0.75f},
      {.line = "at 6 input 1 0 1 nan 4",
       .result = 1,
       .verb = VERB_INPUT,
       .step = 6,
       .code = 1,
       .value = 1,
       .y = 4},
      {.line = "at 6 viewport 800 600",
       .result = 1,
       .verb = VERB_VIEWPORT,
       .step = 6,
       .code = 800,
       .value = 600},
      {.line = "at 6 auto on", .result = 1, .verb = VERB_AUTO, .step = 6, .value = 1},
      {.line = "at 6 auto off", .result = 1, .verb = VERB_AUTO, .step = 6},
      {.line = "at 6 read on", .result = 1, .verb = VERB_READ, .step = 6, .value = 1},
      {.line = "at 6 read off", .result = 1, .verb = VERB_READ, .step = 6},
      {.line = "at 6 release-all", .result = 1, .verb = VERB_RELEASE_ALL, .step = 6},
      /* errors */
      {.line = "press a", .result = -1, .text = "expected \"at"},
      {.line = "at x press a", .result = -1, .text = "expected a step"},
      {.line = "at -1 press a", .result = -1, .text = "expected a step"},
      {.line = "at 100000001 quit", .result = -1, .text = "expected a step"},
      {.line = "at 5", .result = -1, .text = "missing verb"},
      {.line = "at 5 jump", .result = -1, .text = "unknown verb \"jump\""},
      {.line = "at 5 press z", .result = -1, .text = "expected a key"},
      {.line = "at 5 tap 1", .result = -1, .text = "X Y"},
      {.line = "at 5 tap left 1 2", .result = -1, .text = "X Y"},
      {.line = "at 5 touch press 1 2", .result = -1, .text = "down, move, up or cancel"},
      {.line = "at 5 command x", .result = -1, .text = "command number"},
      {.line = "at 5 command 1 2 3", .result = -1, .text = "unexpected text"},
      {.line = "at 5 command 1 3000000000", .result = -1, .text = "integer command value"},
      {.line = "at 5 lifecycle sleep", .result = -1, .text = "lifecycle event"},
      {.line = "at 5 text bad\\q", .result = -1, .text = "escape"},
      {.line = "at 5 auto maybe", .result = -1, .text = "on or off"},
      {.line = "at 5 read", .result = -1, .text = "on or off"},
      {.line = "at 5 quit now", .result = -1, .text = "unexpected text"},
      {.line = "at 5 input -1 0 0", .result = -1, .text = "KIND CODE VALUE"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const LineCase* c = &cases[i];
    /* Left uninitialized on purpose to be read only after the parser has returned 1; the blank,
       comment and error cases leave the loop body before any field of it is used. */
    HostEvent ev;
    char err[256] = "";
    int r = parse_event_line(c->line, 1, &ev, err, sizeof err);
    CHECK(r == c->result, "line \"%s\": result %d, error \"%s\"", c->line, r, err);
    /* After a wrong result the expected fields do not belong to what the parser returned: a case
       meant to succeed may have no error text, and strstr would then be given NULL. The mismatch
       has already been counted. */
    if (r != c->result) continue;
    if (r < 0) {
      CHECK(strstr(err, c->text) != NULL, "line \"%s\": error \"%s\" lacks \"%s\"", c->line, err,
            c->text);
      continue;
    }
    if (r == 0) continue;
    CHECK(ev.verb == c->verb && ev.step == c->step, "line \"%s\": verb %d step %u", c->line,
          ev.verb, ev.step);
    /* For an input event, code holds KIND and value holds VALUE: "input 6 15 0 0 0 -0.75" expects
       code 6, value 0 and amount -0.75. The middle number, 15 here, is not compared, and x and y
       are compared only in the NaN case. */
    if (c->verb == VERB_INPUT) {
      CHECK(ev.code == c->code && ev.value == c->value, "line \"%s\"", c->line);
      CHECK(ev.amount == c->amount, "line \"%s\": amount %g", c->line, (double)ev.amount);
      if (strstr(c->line, "nan") != NULL) {
        /* NaN is the one value that differs from itself, so ev.x != ev.x is the test for it; a
           plain comparison with an expected NaN would fail even when the parser is right. */
        CHECK(ev.x != ev.x && ev.y == 4, "line \"%s\": NaN x passes through", c->line);
      }
    } else if (c->verb == VERB_OPTION) {
      /* An option without a value must give an empty string and not NULL, as strcmp reads both.
         Spaces inside a value stay and those around it go: " 800 x 600 " becomes "800 x 600". */
      CHECK(strcmp(ev.key, c->key) == 0 && strcmp(ev.text, c->text) == 0, "line \"%s\": [%s] [%s]",
            c->line, ev.key, ev.text);
    } else if (c->verb == VERB_TEXT) {
      /* The words of a text event are in key, not in text. The escapes \s and \n stand for a space
         and a line break, which lets a text end in white space that trimming would otherwise
         remove. */
      CHECK(strcmp(ev.key, c->key) == 0, "line \"%s\": [%s]", c->line, ev.key);
    } else {
      /* The floats are compared exactly, which works because the table uses values with an exact
         binary form, such as 10.5 and -2. A new case with a value like 0.1 needs its expected
         number written as a float constant. */
      CHECK(ev.code == c->code && ev.value == c->value && ev.screen == c->screen && ev.x == c->x &&
                ev.y == c->y && ev.amount == c->amount,
            "line \"%s\": code %d value %d screen %d x %g y %g amount %g", c->line, ev.code,
            ev.value, ev.screen, (double)ev.x, (double)ev.y, (double)ev.amount);
    }
    /* Frees the strings of the event only after the checks above have read them. Lines that gave
       no event have left the loop body earlier. */
    free_event(&ev);
  }
}

/* Checks that a script becomes a list sorted by step that keeps the file order within a step. The
   text mixes CRLF and LF line ends, has a comment and a blank line, and ends without a line break,
   and its four events must come through all the same. */
static void test_event_script(void) {
  EventList list = {0};
  char err[256] = "";
  const char* text =
      "# sorted by step, file order kept within a step\r\n"
      "at 10 key a\r\n"
      "\n"
      "at 2 command 23 1\n"
      "at 10 key b\n"
      "at 0 option layout stacked";
  CHECK(parse_event_script(text, &list, err, sizeof err) == 0, "%s", err);
  CHECK(list.count == 4, "count %zu", list.count);
  /* Guards the fixed indexes below, since a failed count check does not stop the function. */
  if (list.count == 4) {
    CHECK(list.items[0].step == 0 && list.items[0].verb == VERB_OPTION, "first");
    CHECK(strcmp(list.items[0].text, "stacked") == 0, "[%s]", list.items[0].text);
    CHECK(list.items[1].step == 2 && list.items[1].line == 4, "second: line %u",
          list.items[1].line);
    /* Both events have step 10, so only a sort that keeps equal steps in order puts key a (code 0)
       before key b (code 1). */
    CHECK(list.items[2].step == 10 && list.items[2].code == 0, "third is key a");
    CHECK(list.items[3].step == 10 && list.items[3].code == 1, "fourth is key b");
  }
  free_events(&list);

  /* The first line is valid and the second is not, so the failure comes after an event has been
     read. The list must then come back empty with a NULL items pointer, which leaves the caller
     nothing to free. */
  CHECK(parse_event_script("at 1 key a\nat 2 key q\n", &list, err, sizeof err) == -1, "bad key");
  CHECK(strncmp(err, "line 2: ", 8) == 0, "error names the line: %s", err);
  CHECK(list.count == 0 && list.items == NULL, "list emptied on error");

  CHECK(parse_event_script("", &list, err, sizeof err) == 0 && list.count == 0, "empty script");
  CHECK(load_event_script("/nonexistent/events.txt", &list, err, sizeof err) == -1, "no file");
  CHECK(strstr(err, "/nonexistent/events.txt") != NULL, "%s", err);
}

/* ---- PNG and WAV -------------------------------------------------------------------------- */

static void test_png(const char* dir) {
  /* A row is 7 * 4 = 28 bytes of pixels and 12 bytes of padding, 40 in all, so a writer that takes
     the width for the stride gets every row after the first wrong. */
  enum { W = 7, H = 5, STRIDE = W * 4 + 12 };
  uint8_t pixels[H * STRIDE];
  memset(pixels, 0xEE, sizeof pixels); /* the row padding must not reach the file */
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      uint8_t* p = pixels + y * STRIDE + x * 4;
      /* Each channel follows its own rule, so swapped channels, flipped rows or a shifted column
         change the result. Pixel (3, 2) is 90, 100, 1, 250. No product passes 255: the largest are
         6 * 30 = 180 and 4 * 50 = 200. */
      p[0] = (uint8_t)(x * 30);
      p[1] = (uint8_t)(y * 50);
      p[2] = (uint8_t)(x ^ y);
      p[3] = (uint8_t)(255 - x - y);
    }
  }
  char err[512] = "";
  const char* path = path_of(dir, "pattern.png");
  CHECK(write_png_rgba(path, pixels, W, H, STRIDE, err, sizeof err) == 0, "%s", err);

  png_image image;
  /* libpng's simplified API wants the structure zeroed and its version set before the first call. */
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  CHECK(png_image_begin_read_from_file(&image, path) != 0, "%s", image.message);
  CHECK(image.width == W && image.height == H, "size %ux%u", image.width, image.height);
  /* At this point format still describes the file. It has to be checked before the assignment
     below, which replaces it with the layout wanted for the output. */
  CHECK((image.format & PNG_FORMAT_FLAG_ALPHA) && (image.format & PNG_FORMAT_FLAG_COLOR),
        "RGBA file, format %u", image.format);
  image.format = PNG_FORMAT_RGBA;
  uint8_t back[W * H * 4];
  CHECK(png_image_finish_read(&image, NULL, back, W * 4, NULL) != 0, "%s", image.message);
  int same = 1;
  for (int y = 0; y < H; y++) {
    /* Rows are compared one at a time because the strides differ: 28 bytes in the buffer read
       back, 40 in the source, whose padding is left out of the comparison. */
    if (memcmp(back + y * W * 4, pixels + y * STRIDE, W * 4) != 0) same = 0;
  }
  CHECK(same, "pixels read back differ");

  CHECK(write_png_rgba(path_of(dir, "no-such-dir/x.png"), pixels, W, H, STRIDE, err, sizeof err) ==
            -1,
        "unwritable path fails");
  /* One byte less than the 28 a row needs must be refused. This comes after the read-back, so the
     checks above do not depend on what a refused write does to pattern.png. */
  CHECK(write_png_rgba(path, pixels, W, H, W * 4 - 1, err, sizeof err) == -1, "short stride");
}

/* Builds the number byte by byte, so the checks do not depend on the byte order of the machine.
   Each byte is widened before its shift, as shifting a byte of 128 or more by 24 would overflow an
   int. */
static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

/* Checks a 16-bit stereo PCM header of `frames` frames at `rate`; returns the data or NULL. */
static const uint8_t* check_wav_header(const uint8_t* w, size_t size, uint32_t rate,
                                       uint64_t frames, const char* what) {
  /* A stereo frame is two 16-bit samples, 4 bytes, after a 44-byte header: 1000 frames make a file
     of 4044 bytes. */
  CHECK(size == 44 + frames * 4, "%s: file size %zu for %llu frames", what, size,
        (unsigned long long)frames);
  /* Keeps the header reads below inside the buffer. A file of 44 bytes or more but of the wrong
     length still gets its header checked and a data pointer returned, so callers compare the size
     again before they read samples. */
  if (size < 44) return NULL;
  CHECK(memcmp(w, "RIFF", 4) == 0 && memcmp(w + 8, "WAVEfmt ", 8) == 0 &&
            memcmp(w + 36, "data", 4) == 0,
        "%s: chunk names", what);
  /* The RIFF size counts all that follows its own 8 bytes, and the data size only the samples:
     4036 and 4000 for 1000 frames. */
  CHECK(le32(w + 4) == size - 8 && le32(w + 40) == size - 44, "%s: chunk sizes %u %u", what,
        le32(w + 4), le32(w + 40));
  /* The format chunk is 16 bytes long, with format 1 for PCM and two channels. Bytes per second
     are the rate times 4, so 176400 at 44100 Hz, and a frame takes 4 bytes of 16-bit samples. */
  CHECK(le32(w + 16) == 16 && le16(w + 20) == 1 && le16(w + 22) == 2 && le32(w + 24) == rate &&
            le32(w + 28) == rate * 4 && le16(w + 32) == 4 && le16(w + 34) == 16,
        "%s: PCM 16-bit stereo at %u Hz", what, rate);
  return w + 44;
}

static void test_wav(const char* dir) {
  const char* path = path_of(dir, "tone.wav");
  WavWriter w;
  char err[512] = "";
  CHECK(wav_open(&w, path, 44100, err, sizeof err) == 0, "%s", err);
  int16_t s[2000];
  /* Left samples rise and right ones fall, so swapped channels show. The extremes are 1998 * 16 =
     31968 and -1999 * 16 = -31984, both within int16_t. */
  for (int i = 0; i < 2000; i++) s[i] = (int16_t)(i % 2 ? -i * 16 : i * 16);
  /* wav_append counts frames while s counts samples: 735 frames use 1470 samples, so the next part
     starts at s + 1470, and its 265 frames bring the total to 1000. The empty append between them
     must succeed and add nothing. */
  CHECK(wav_append(&w, s, 735) == 0, "append");
  CHECK(wav_append(&w, s + 1470, 0) == 0, "empty append");
  CHECK(wav_append(&w, s + 1470, 265) == 0, "append");
  CHECK(wav_close(&w) == 0, "close");
  size_t size = 0;
  uint8_t* bytes = (uint8_t*)read_file(path, &size);
  CHECK(bytes != NULL, "read back");
  if (bytes == NULL) return;
  const uint8_t* data = check_wav_header(bytes, size, 44100, 1000, "tone.wav");
  /* The exact size is tested again because the loop reads all 4000 bytes of samples, and
     check_wav_header gives a pointer even when the length is wrong. */
  if (data != NULL && size == 44 + 4000) {
    int same = 1;
    for (int i = 0; i < 2000; i++) same &= (int16_t)le16(data + 2 * i) == s[i];
    CHECK(same, "samples read back differ");
  }
  free(bytes);
  CHECK(wav_open(&w, path_of(dir, "no-such-dir/x.wav"), 48000, err, sizeof err) == -1,
        "unwritable path fails");
  CHECK(wav_open(&w, path, 0, err, sizeof err) == -1, "rate 0 is refused");
}

/* ---- the host loop against the stand-in engine ------------------------------------------- */

static const char* g_play;
/* Both paths are borrowed from argv; main sets them before the first test that starts mirn-play. */
static const char* g_fake;

/* Runs mirn-play with the arguments (NULL-terminated) after "--lib FAKE --out OUT"; its stdout
 * and stderr go to OUT.stdout and OUT.stderr. Returns its exit status, or -1. */
static int run_play(const char* out, ...) {
  /* Five entries are fixed, and the loop below stops at 63 so that the last slot stays free for
     the NULL execv needs. The caller's list must itself end in NULL. */
  const char* argv[64];
  int n = 0;
  argv[n++] = g_play;
  argv[n++] = "--lib";
  argv[n++] = g_fake;
  argv[n++] = "--out";
  argv[n++] = out;
  va_list ap;
  va_start(ap, out);
  const char* a;
  while ((a = va_arg(ap, const char*)) != NULL && n < 63) argv[n++] = a;
  va_end(ap);
  argv[n] = NULL;
  char so[4096], se[4096];
  /* The two files lie beside OUT and not in it, so they can be read even when the run is refused
     before it makes OUT. A run into WORK/auto leaves WORK/auto.stdout and WORK/auto.stderr. */
  snprintf(so, sizeof so, "%s.stdout", out);
  snprintf(se, sizeof se, "%s.stderr", out);
  /* Without this, text still waiting in a stdio buffer would be copied into the child by fork and
     written a second time when freopen closes the child's stream. */
  fflush(NULL);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    /* The child leaves through _exit, so the exit handlers and buffers inherited from the test
       program are not run or written twice. No test expects 127, so a program that could not be
       started cannot pass for an expected result. */
    if (freopen(so, "w", stdout) == NULL || freopen(se, "w", stderr) == NULL) _exit(127);
    execv(g_play, (char* const*)argv);
    _exit(127);
  }
  int status = 0;
  /* A run ended by a signal has no exit status and gives -1, which no test expects, so a crash
     counts as a failure. */
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

/* The stand-in engine's trace of a run into OUT of the novel folder "game": it writes it into the
 * save root, which mirn-play makes OUT/save/game. */
static char* read_trace(const char* out) {
  /* Takes three of path_of's eight buffers. The caller frees the result, which is NULL when the
     run has left no trace. */
  return read_file(path_of(path_of(path_of(out, "save"), "game"), "trace.txt"), NULL);
}

/* True for a folder as well as a file; test_save_folders relies on that to see that no output
   folder was made. */
static int file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

/* Counts by trying each name from step_000000.png to step_001000.png, so other files are ignored
   and a missing folder gives 0. A test that plays past step 1000 would need a higher limit. */
static int count_frames(const char* frames_dir) {
  int n = 0;
  char path[4096];
  for (int step = 0; step <= 1000; step++) {
    snprintf(path, sizeof path, "%s/step_%06d.png", frames_dir, step);
    n += file_exists(path);
  }
  return n;
}

static void test_auto_run(const char* work, const char* game) {
  char out[3000], frames[3100];
  snprintf(out, sizeof out, "%s/auto", work);
  snprintf(frames, sizeof frames, "%s/frames", out);
  /* The limit of 200 steps is there to be missed: the engine's exit request at step 95 must end
     the run first. */
  int r = run_play(out, "--fast-forward", "--settings", "{\"exit_at\":95,\"choice_at\":30}",
                   "--steps", "200", game, NULL);
  CHECK(r == 0, "auto run exit %d", r);
  /* A new frame every 10 steps up to the exit at step 95. */
  CHECK(count_frames(frames) == 10, "%d frames", count_frames(frames));
  CHECK(file_exists(path_of(frames, "step_000000.png")) &&
            file_exists(path_of(frames, "step_000090.png")) &&
            !file_exists(path_of(frames, "step_000095.png")),
        "frames of the steps that changed");

  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  static uint8_t pixels[256 * 384 * 4];
  if (png_image_begin_read_from_file(&image, path_of(frames, "step_000040.png"))) {
    CHECK(image.width == 256 && image.height == 384, "frame size %ux%u", image.width, image.height);
    image.format = PNG_FORMAT_RGBA;
    /* The buffer has room for exactly 256 by 384 pixels, so the size is tested again before libpng
       fills it. The row stride 0 asks libpng for rows without padding. */
    if (image.width == 256 && image.height == 384 &&
        png_image_finish_read(&image, NULL, pixels, 0, NULL)) {
      /* Column 5 of row 7 in the frame of step 40: red is x = 5, green is y = 7 and blue is the
         drawing period, 40 / 10 = 4. */
      const uint8_t* p = pixels + (7 * 256 + 5) * 4;
      CHECK(p[0] == 5 && p[1] == 7 && p[2] == 4 && p[3] == 255, "pixel %u %u %u %u", p[0], p[1],
            p[2], p[3]);
    }
    /* Needed when the size test has skipped png_image_finish_read, which otherwise releases
       libpng's data itself. */
    png_image_free(&image);
  } else {
    CHECK(0, "step_000040.png: %s", image.message);
  }

  /* The audio covers exactly the 95 steps played: 95 * 48000 / 60 frames. */
  size_t size = 0;
  uint8_t* wav = (uint8_t*)read_file(path_of(out, "audio.wav"), &size);
  CHECK(wav != NULL, "audio.wav");
  if (wav != NULL) {
    const uint8_t* data = check_wav_header(wav, size, 48000, 95 * 800, "audio.wav");
    if (data != NULL && size == 44 + 95 * 800 * 4) {
      int ok = 1;
      for (uint32_t i = 0; i < 95 * 800; i++) {
        ok &= (int16_t)le16(data + 4 * i) == (int16_t)(i & 0x7fff);
        ok &= (int16_t)le16(data + 4 * i + 2) == (int16_t)-(int16_t)(i & 0x7fff);
      }
      CHECK(ok, "every pulled frame is in the file, in order");
    }
    free(wav);
  }

  char* trace = read_trace(out);
  CHECK(trace != NULL, "trace");
  if (trace != NULL) {
    /* The choice at step 30 turned auto mode off; the driver's third try pressed A. */
    CHECK(strstr(trace, "choice opens at 30\ncommand 1 0 at 32\n") != NULL, "trace:\n%s", trace);
    /* Comparing the result of strstr with trace itself asks that the trace begin with these lines,
       not merely contain them. */
    CHECK(strstr(trace, "create rate=48000 refresh=60 scale=1\nstart\n") == trace, "%s", trace);
    CHECK(strstr(trace, "tick dt") == NULL, "every tick is 1/60 s");
    CHECK(strstr(trace, "shutdown\ndestroy audio=76000\n") != NULL, "%s", trace);
    free(trace);
  }
  char* log = read_file(path_of(out, "log.txt"), NULL);
  CHECK(log != NULL, "log.txt");
  if (log != NULL) {
    /* The engine's message holds a real line break; the log must show it as a backslash and an n,
       so that one message stays one line. The step number before it is padded to six columns. */
    CHECK(strstr(log, "     0 log info mirn: [core] fake started\\nsecond line\n") != NULL,
          "log line on one line:\n%s", log);
    CHECK(strstr(log, "    95 event request_exit {\"reason\":\"clean_exit\"}\n") != NULL, "%s",
          log);
    CHECK(strstr(log, "ended by the engine's exit request") != NULL, "%s", log);
    free(log);
  }
  char* so = read_file(path_of(work, "auto.stdout"), NULL);
  /* The summary gives the steps in seconds too: 95 / 60 = 1.58. */
  CHECK(so != NULL && strstr(so,
                             "mirn-play: 95 steps (1.58 s), ended by the engine's exit "
                             "request; 10 frames in ") != NULL,
        "summary: %s", so != NULL ? so : "");
  free(so);
}

/* The default run reads: each line stays until its typing has ended and then for a reading time
 * of 4 steps a character, within 90 and 600 steps, before A goes on; a choice is taken after 180
 * steps. The stand-in engine shows lines of 5, 30 (two bytes each) and 400 characters from step
 * 10 on, each typing for 20 steps, and opens a choice at step 1000. */
static void test_read_run(const char* work, const char* game) {
  char out[4096];
  snprintf(out, sizeof out, "%s/read", work);
  int r = run_play(out, "--settings",
                   "{\"text_at\":10,\"type_steps\":20,\"choice_at\":1000,\"exit_at\":1300}",
                   "--no-frames", "--no-audio", game, NULL);
  CHECK(r == 0, "read run exit %d", r);
  char* trace = read_trace(out);
  /* Line 1 types until step 30 and is read for the shortest time, 90 steps; line 2 appears at
   * 121, types until 141 and is read for 30 * 4 steps; line 3 appears at 262, types until 282
   * and is read for the longest time, 600 steps. */
  const char* want =
      "line 1 at 10\ncommand 1 0 at 120\n"
      "line 2 at 121\ncommand 1 0 at 261\n"
      "line 3 at 262\ncommand 1 0 at 882\n"
      "choice opens at 1000\ncommand 1 0 at 1179\n";
  CHECK(trace != NULL && strstr(trace, want) != NULL, "trace:\n%s", trace ? trace : "");
  free(trace);
  char* log = read_file(path_of(out, "log.txt"), NULL);
  /* The log gives the reading time in seconds, without the typing: 90 steps are 1.50 s and 120
     steps are 2.00 s. */
  CHECK(log != NULL && strstr(log, "   120 read a (5 characters, 1.50 s): xxxxx\n") != NULL &&
            strstr(log, "   261 read a (30 characters, 2.00 s): \xc3\xa9\xc3\xa9") != NULL &&
            strstr(log, "  1179 read a: the highlighted option of the choice\n") != NULL,
        "log:\n%s", log ? log : "");
  free(log);

  /* A typing line is not cut short: A before the end of the typing only shows the whole line,
   * and the reading time starts from there. */
  snprintf(out, sizeof out, "%s/read-events", work);
  char events[4096];
  snprintf(events, sizeof events, "%s/read.events", work);
  FILE* f = fopen(events, "w");
  if (f != NULL) {
    fputs("at 0 read on\nat 15 key a\nat 200 read off\n", f);
    fclose(f);
  }
  r = run_play(out, "--script", events, "--settings", "{\"text_at\":10,\"type_steps\":20}",
               "--steps", "400", "--no-frames", "--no-audio", game, NULL);
  CHECK(r == 0, "read events exit %d", r);
  trace = read_trace(out);
  CHECK(trace != NULL &&
            strstr(trace,
                   "line 1 at 10\ninput 5 0 1 0 0 0\ninput 5 0 0 0 0 0\nshown at 16\n"
                   "command 1 0 at 106\nline 2 at 107\n") != NULL &&
            strstr(trace, "line 2 at 107\nshutdown") != NULL,
        "trace:\n%s", trace ? trace : "");
  free(trace);
}

static void test_script_run(const char* work, const char* game) {
  char events[4096], out[4096];
  snprintf(events, sizeof events, "%s/events.txt", work);
  snprintf(out, sizeof out, "%s/script", work);
  FILE* f = fopen(events, "w");
  CHECK(f != NULL, "events.txt");
  if (f == NULL) return;
  /* Points on the bottom screen are moved into the frame. Stacked, it starts 192 rows down, so
     "tap 128 100" arrives as 128, 292 and "tap top 10 20" is unchanged. After command 17 with 1
     the screens stand side by side and it starts at column 256, so "tap 10 20" arrives as 266, 20.
     The key at step 30 lies behind the quit and must not be sent. */
  fputs(
      "at 0 option music_volume 50\n"
      "at 1 press a\n"
      "at 2 release a\n"
      "at 3 key start\n"
      "at 4 tap 128 100\n"
      "at 4 tap top 10 20\n"
      "at 5 touch down 30 40\n"
      "at 5 touch move 31 41\n"
      "at 5 touch up 31 41\n"
      "at 6 command 23 1\n"
      "at 6 command 99 0\n"
      "at 7 lifecycle background\n"
      "at 7 lifecycle resume\n"
      "at 8 text ok\\s\\n\n"
      "at 8 wheel -3\n"
      "at 8 input 4 44 1 0 0 0\n"
      "at 9 viewport 800 600\n"
      "at 9 command 17 1\n"
      "at 10 tap 10 20\n"
      "at 10 release-all\n"
      "at 20 quit\n"
      "at 30 key a\n",
      f);
  /* The script must be closed, and so written out in full, before mirn-play opens it. */
  fclose(f);
  int r = run_play(out, "--script", events, "--no-audio", game, NULL);
  CHECK(r == 0, "script run exit %d", r);
  char* trace = read_trace(out);
  const char* expected =
      "create rate=48000 refresh=60 scale=1\n"
      "start\n"
      "option [music_volume] [50]\n"
      "input 5 0 1 0 0 0\n"
      "input 5 0 0 0 0 0\n"
      "input 5 7 1 0 0 0\n"
      "input 5 7 0 0 0 0\n"
      "input 1 0 1 128 292 0\n"
      "input 1 0 0 128 292 0\n"
      "input 1 0 1 10 20 0\n"
      "input 1 0 0 10 20 0\n"
      "input 1 0 1 30 232 0\n"
      "input 1 0 2 31 233 0\n"
      "input 1 0 0 31 233 0\n"
      "command 23 1 at 6\n"
      "command 99 0 at 6\n"
      "lifecycle 2\n"
      "lifecycle 1\n"
      "text [ok \n]\n"
      "input 3 0 0 0 0 -3\n"
      "input 4 44 1 0 0 0\n"
      "viewport 800 600\n"
      "command 17 1 at 9\n"
      "input 1 0 1 266 20 0\n"
      "input 1 0 0 266 20 0\n"
      "release_input\n"
      "shutdown\n"
      "destroy audio=0\n";
  /* The whole trace is compared, so the order within a step counts and nothing extra may be sent.
     A key or a tap shows as a press and a release in the same step, and "destroy audio=0" shows
     that --no-audio asks the engine for no sound at all. */
  CHECK(trace != NULL && strcmp(trace, expected) == 0, "trace:\n%s", trace ? trace : "");
  free(trace);
  char* log = read_file(path_of(out, "log.txt"), NULL);
  /* A refused command is logged with the engine's last error and does not end the run, which goes
     on to the quit at step 20 with exit status 0. */
  CHECK(log != NULL && strstr(log, "     6 send command 99 0 -> -1: Unknown MIRN command 99.\n"),
        "failed command shows the last error:\n%s", log ? log : "");
  CHECK(log != NULL && strstr(log, "ended by the quit event") != NULL, "quit");
  free(log);
  CHECK(!file_exists(path_of(out, "audio.wav")), "--no-audio writes no WAV");
}

static void test_failures(const char* work, const char* game) {
  struct {
    /* Also the name of the output folder, and so of the .stderr file read back below. */
    const char* name;
    const char* settings;
    /* The exit status tells how far the run came: 1 for a fault while playing, 2 when create or
       start fails. Further down, 3 is a library that cannot be loaded and 4 a bad script. */
    int status;
    const char* message;
  } cases[] = {
      {"fault", "{\"fault_at\":5}", 1,
       "mirn-play: the engine faulted at step 5: MIRN runtime fault: fake"},
      {"nocreate", "{\"fail_create\":1}", 2, "mirn-play: create failed: Fake create refused."},
      {"nostart", "{\"fail_start\":1}", 2, "mirn-play: start failed: Fake start refused."},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    char out[4096];
    snprintf(out, sizeof out, "%s/%s", work, cases[i].name);
    int r = run_play(out, "--settings", cases[i].settings, game, NULL);
    CHECK(r == cases[i].status, "%s: exit %d", cases[i].name, r);
    char name[64];
    snprintf(name, sizeof name, "%s.stderr", cases[i].name);
    char* err = read_file(path_of(work, name), NULL);
    CHECK(err != NULL && strstr(err, cases[i].message) != NULL, "%s: stderr %s", cases[i].name,
          err ? err : "");
    free(err);
  }
  /* The frames of a fault run end with the last frame presented before it. */
  CHECK(count_frames(path_of(path_of(work, "fault"), "frames")) == 1, "fault run frames");

  char bad[4096], out[4096];
  snprintf(bad, sizeof bad, "%s/bad.txt", work);
  FILE* f = fopen(bad, "w");
  if (f != NULL) {
    fputs("at 1 key a\nat 2 key q\n", f);
    fclose(f);
  }
  snprintf(out, sizeof out, "%s/badscript", work);
  CHECK(run_play(out, "--script", bad, game, NULL) == 4, "bad event script");
  char* err = read_file(path_of(work, "badscript.stderr"), NULL);
  CHECK(err != NULL && strstr(err, "bad.txt: line 2: expected a key") != NULL, "%s",
        err ? err : "");
  free(err);

  snprintf(out, sizeof out, "%s/nolib", work);
  pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == NULL || freopen("/dev/null", "w", stderr) == NULL)
      _exit(127);
    execl(g_play, g_play, "--lib", "/nonexistent/libengine_mirn.so", "--out", out, game,
          (char*)NULL);
    _exit(127);
  }
  int status = 0;
  /* The test of pid comes first because waitpid with -1, the result of a failed fork, would wait
     for any child. */
  CHECK(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 3,
        "missing library: status %d", status);
}

/* Bad arguments stop the run before the library is loaded, with exit status 4 and a message. */
static void test_bad_arguments(const char* work, const char* game) {
  static const struct {
    /* Unused places are NULL and end the argument list early, since run_play stops at the first
       NULL; a case may thus have one or two arguments. */
    const char* args[3];
    const char* message;
  } cases[] = {
      {{"--bogus", NULL}, "unknown option --bogus"},
      {{"--seconds", "", NULL}, "--seconds wants a number"},
      {{"--seconds", "-1", NULL}, "--seconds wants a number"},
      {{"--seconds", "nan", NULL}, "--seconds wants a number"},
      {{"--steps", "1x", NULL}, "--steps wants a count"},
      {{"--every", "-2", NULL}, "--every wants a step count"},
      {{"--rate", "0", NULL}, "--rate wants 1.."},
      {{"--script", NULL}, "--script needs a value"},
      {{"extra", NULL}, "one game folder only"},
      /* An empty path would be the working folder: refused, naming the option. */
      {{"--save", "", NULL}, "--save wants a path"},
      {{"--out", "", NULL}, "--out wants a path"},
      {{"--cache", "", NULL}, "--cache wants a path"},
      {{"--script", "", NULL}, "--script wants a path"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    char out[4096];
    snprintf(out, sizeof out, "%s/badargs", work);
    const char* const* a = cases[i].args;
    /* The case's arguments come after the game folder, so that "--script" lacks its value. */
    int r = run_play(out, game, a[0], a[1], a[2], NULL);
    CHECK(r == 4, "case %zu: exit %d", i, r);
    char* err = read_file(path_of(work, "badargs.stderr"), NULL);
    /* Every case exits with 4, so only the message shows that a run was refused for the reason
       meant. All cases share one output name, and each run overwrites badargs.stderr, so it is
       read before the next one starts. */
    CHECK(err != NULL && strstr(err, cases[i].message) != NULL, "case %zu: stderr %s", i,
          err ? err : "");
    free(err);
  }
  char out[4096];
  snprintf(out, sizeof out, "%s/badargs", work);
  CHECK(run_play(out, "", NULL) == 4, "an empty novel folder");
  char* err = read_file(path_of(work, "badargs.stderr"), NULL);
  CHECK(err != NULL && strstr(err, "the novel folder is an empty path") != NULL, "stderr %s",
        err ? err : "");
  free(err);
}

/* Each single novel keeps its saves in OUT/save/<its folder name>, so that novels played one
 * after the other into one output folder do not share global.sav, slots or config.ini; a library
 * keeps OUT/save, in which the engine makes a folder per novel. The stand-in engine writes its
 * trace into the save root it is given. */
static void test_save_folders(const char* work) {
  char out[4096], first[4096], second[4096], library[4096], novels[4200], dotted[4200];
  snprintf(out, sizeof out, "%s/saves", work);
  snprintf(first, sizeof first, "%s/first", work);
  snprintf(second, sizeof second, "%s/second", work);
  snprintf(library, sizeof library, "%s/library", work);
  snprintf(novels, sizeof novels, "%s/novels", library);
  snprintf(dotted, sizeof dotted, "%s/.", second);
  /* These folders must not exist yet, as mkdir fails otherwise; main has emptied the work folder.
     The library folder has to come before the "novels" folder inside it. */
  CHECK(mkdir(first, 0777) == 0 && mkdir(second, 0777) == 0 && mkdir(library, 0777) == 0 &&
            mkdir(novels, 0777) == 0,
        "novel folders");
  /* Held in a path_of buffer while seven more calls are made, up to its last use in the library
     check. More calls in between could overwrite it. */
  const char* save = path_of(out, "save");
  CHECK(run_play(out, "--steps", "3", "--no-frames", "--no-audio", first, NULL) == 0, "first");
  CHECK(run_play(out, "--steps", "3", "--no-frames", "--no-audio", dotted, NULL) == 0, "second");
  CHECK(file_exists(path_of(path_of(save, "first"), "trace.txt")), "first novel's save folder");
  CHECK(file_exists(path_of(path_of(save, "second"), "trace.txt")),
        "second novel's save folder, named by the folder and not by \".\"");
  /* Has to come before the library run, which writes this very file. */
  CHECK(!file_exists(path_of(save, "trace.txt")), "no novel saves into OUT/save itself");
  char* log = read_file(path_of(out, "log.txt"), NULL);
  CHECK(log != NULL && strstr(log, ", save ") != NULL && strstr(log, "/saves/save/second,") != NULL,
        "the log names the save folder:\n%s", log ? log : "");
  free(log);

  CHECK(run_play(out, "--steps", "3", "--no-frames", "--no-audio", library, NULL) == 0, "library");
  CHECK(file_exists(path_of(save, "trace.txt")), "a library saves into OUT/save");

  char given[4200];
  snprintf(given, sizeof given, "%s/given", work);
  CHECK(
      run_play(out, "--save", given, "--steps", "3", "--no-frames", "--no-audio", first, NULL) == 0,
      "--save");
  CHECK(file_exists(path_of(given, "trace.txt")), "--save names the save root itself");

  /* Run inside a novel folder, the default output folder would hold the saves: refused before
   * anything is written there, with the option that helps. */
  char inside[4200];
  /* With this output folder the saves would go to first/out/save/first, inside the novel's own
     folder. */
  snprintf(inside, sizeof inside, "%s/out", first);
  CHECK(run_play(inside, first, NULL) == 4, "save folder inside the novel");
  char* err = read_file(path_of(first, "out.stderr"), NULL);
  CHECK(
      err != NULL && strstr(err, "inside the novel folder") != NULL && strstr(err, "--out") != NULL,
      "stderr %s", err ? err : "");
  free(err);
  /* run_play's own first/out.stdout and first/out.stderr do lie in the novel folder; the check is
     about the output folder itself. */
  CHECK(!file_exists(inside), "nothing written inside the novel folder");
}

/* --help is where a user learns the event script's verbs and what a library folder is. */
static void test_help(const char* work) {
  char out[4096];
  snprintf(out, sizeof out, "%s/help", work);
  CHECK(run_play(out, "--help", NULL) == 0, "--help exits 0");
  char* text = read_file(path_of(work, "help.stdout"), NULL);
  static const char* const words[] = {"novels/",
                                      "key|press|release KEY",
                                      "tap [top|bottom|frame] X Y",
                                      "touch down|move|up|cancel",
                                      "command N [VALUE]",
                                      "option KEY [VALUE]",
                                      "lifecycle N|NAME",
                                      "text WORDS",
                                      "wheel AMOUNT",
                                      "input KIND CODE VALUE",
                                      "viewport W H",
                                      "auto on|off",
                                      "read on|off",
                                      "--read",
                                      "--fast-forward",
                                      "release-all",
                                      "quit",
                                      "Exit status"};
  /* The words are searched for literally, bars and brackets included, so a change to the wording
     of the help must be made here too. */
  for (size_t i = 0; i < sizeof words / sizeof words[0]; i++) {
    CHECK(text != NULL && strstr(text, words[i]) != NULL, "--help lacks \"%s\"", words[i]);
  }
  free(text);
}

static void test_every(const char* work, const char* game) {
  char out[3000], frames[3100];
  snprintf(out, sizeof out, "%s/every", work);
  snprintf(frames, sizeof frames, "%s/frames", out);
  int r = run_play(out, "--every", "25", "--steps", "60", "--rate", "44100", game, NULL);
  CHECK(r == 0, "exit %d", r);
  CHECK(count_frames(frames) == 3 && file_exists(path_of(frames, "step_000025.png")), "%d frames",
        count_frames(frames));
  size_t size = 0;
  uint8_t* wav = (uint8_t*)read_file(path_of(out, "audio.wav"), &size);
  /* 60 steps at 44100 Hz: exactly one second, though a step is 735 frames. */
  if (wav != NULL) check_wav_header(wav, size, 44100, 44100, "44100 Hz");
  free(wav);
  /* A second run into the same folder leaves no frame of the first behind. */
  r = run_play(out, "--every", "50", "--steps", "60", "--no-audio", game, NULL);
  /* This run makes the frames of steps 0 and 50; a step_000025.png left from the first run would
     make the count 3. */
  CHECK(r == 0 && count_frames(frames) == 2, "second run: exit %d, %d frames", r,
        count_frames(frames));
}

/* The sample novel's timed events, sent the way scripts/play runs mirn-play: they parse, hold
 * one save, and mirn-play sends it at its step. */
static void test_sample_events(const char* work, const char* samples) {
  char events[4096], out[4096];
  snprintf(events, sizeof events, "%s/play.events", samples);
  snprintf(out, sizeof out, "%s/sample", work);
  EventList list = {0};
  char err[256] = "";
  CHECK(load_event_script(events, &list, err, sizeof err) == 0, "%s", err);
  int saves = 0;
  uint32_t save_step = 0;
  for (size_t i = 0; i < list.count; i++) {
    if (list.items[i].verb == VERB_COMMAND && list.items[i].code == 23) {
      saves++;
      save_step = list.items[i].step;
    }
  }
  /* The list can go here, as the run below needs just the step of the save. */
  free_events(&list);
  CHECK(saves == 1, "%d saves in %s", saves, events);
  /* Without exactly one save there is no definite step to play to or to look for in the log. */
  if (saves != 1) return;

  char steps[32], want[64];
  /* Five steps past the save are enough to reach it and keep the run short, however late in the
     script it stands. */
  snprintf(steps, sizeof steps, "%u", save_step + 5);
  int r = run_play(out, "--quiet", "--auto", "--script", events, "--steps", steps, "--no-frames",
                   samples, NULL);
  CHECK(r == 0, "sample run exit %d", r);
  char* log = read_file(path_of(out, "log.txt"), NULL);
  CHECK(log != NULL, "log.txt");
  if (log != NULL) {
    /* Pads the step to six columns as the log does: step 300 gives "   300 send command 23 1 -> ".
       The text stops before the result, so any result is accepted. */
    snprintf(want, sizeof want, "%6u send command 23 1 -> ", save_step);
    CHECK(strstr(log, want) != NULL, "no [%s] in:\n%s", want, log);
    free(log);
  }
}

int main(int argc, char** argv) {
  test_event_lines();
  test_event_script();
  if (argc == 4 || argc == 5) {
    const char* work = argv[3];
    char cmd[4200];
    /* Deletes WORK_DIR with all it holds and makes it anew with an empty "game" folder, so the
       argument must name a folder kept for this test. Having no "novels" in it, "game" counts as a
       single novel. */
    snprintf(cmd, sizeof cmd, "rm -rf '%s' && mkdir -p '%s/game'", work, work);
    if (system(cmd) != 0) {
      fprintf(stderr, "cannot prepare %s\n", work);
      return 1;
    }
    test_png(work);
    test_wav(work);
    g_play = argv[1];
    g_fake = argv[2];
    char game[4096];
    snprintf(game, sizeof game, "%s/game", work);
    test_auto_run(work, game);
    test_read_run(work, game);
    test_script_run(work, game);
    test_failures(work, game);
    test_every(work, game);
    test_help(work);
    test_bad_arguments(work, game);
    test_save_folders(work);
    if (argc == 5) test_sample_events(work, argv[4]);
  } else {
    fprintf(stderr, "usage: %s MIRN_PLAY FAKE_ENGINE WORK_DIR [SAMPLES_DIR]\n", argv[0]);
    /* Makes a call with the wrong number of arguments exit with 1 even when the parser tests have
       passed. */
    failures++;
  }
  printf("mirn-play-test: %d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
