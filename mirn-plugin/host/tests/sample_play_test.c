/* The sample novel played by mirn-play through the real engine library. Fast-forwarded, the
 * frames at a few fixed steps equal the committed goldens (made by tools/make_play_goldens.sh)
 * pixel for pixel (but for the clock), and the WAV file holds exactly the simulated time of
 * sound. Read as mirn-play does by default, each line stays for its reading time, the choice is
 * taken, the story reaches its last line, and the chime it plays twice is heard each time.
 *
 * usage: mirn-play-sample-test MIRN_PLAY ENGINE_LIB SAMPLES_DIR GOLDENS_DIR FONTS_DIR WORK_DIR
 *
 * The run uses the host fonts folder; without one of its fonts the pictures would differ, so a
 * missing font skips the test (exit 77), or fails it when the CI environment variable is set. */
#include <math.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Kept in step with tools/make_play_goldens.sh. */
#define PLAY_STEPS "960"
#define PLAY_STEP_COUNT 960u
#define PLAY_EVERY "60"
#define PLAY_RATE 48000u
static const unsigned kGoldenSteps[] = {60, 300, 600, 900};
/* The status bar's clock shows the wall-clock time: its corner is left out of the comparison. */
#define CLOCK_X 164u
#define CLOCK_Y 368u
static const char* const kFonts[] = {"DejaVuSans.ttf", "NotoNaskhArabic-Regular.ttf",
                                     "NotoSansCJK-Regular.ttc"};

/* The reading run: long enough for the story's first round. */
#define READ_SECONDS "40"
/* The chime sound effect's upper partial, in Hz (tools/make_sample_novel.sh), and how much
 * louder the sound at that frequency must be while it plays than in the run's median window. */
#define CHIME_HZ 1320.0
#define CHIME_MIN_DB 10.0

static int failures;

static void fail(const char* fmt, const char* a, const char* b) {
  failures++;
  fprintf(stderr, "failed: ");
  fprintf(stderr, fmt, a, b);
  fputc('\n', stderr);
}

static char* join(const char* dir, const char* name) {
  size_t n = strlen(dir) + strlen(name) + 2;
  char* s = malloc(n);
  if (s == NULL) abort();
  snprintf(s, n, "%s/%s", dir, name);
  return s;
}

/* Reads a PNG as 8-bit RGBA; NULL when it cannot. */
static uint8_t* read_rgba(const char* path, uint32_t* w, uint32_t* h) {
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return NULL;
  img.format = PNG_FORMAT_RGBA;
  uint8_t* px = malloc(PNG_IMAGE_SIZE(img));
  if (px == NULL || !png_image_finish_read(&img, NULL, px, 0, NULL)) {
    png_image_free(&img);
    free(px);
    return NULL;
  }
  *w = img.width;
  *h = img.height;
  return px;
}

static void compare_frame(const char* frames_dir, const char* goldens_dir, unsigned step) {
  char name[32];
  snprintf(name, sizeof name, "step_%06u.png", step);
  char* got_path = join(frames_dir, name);
  char* want_path = join(goldens_dir, name);
  uint32_t gw = 0, gh = 0, ww = 0, wh = 0;
  uint8_t* got = read_rgba(got_path, &gw, &gh);
  uint8_t* want = read_rgba(want_path, &ww, &wh);
  if (want == NULL) {
    fail("cannot read the golden %s%s", want_path, "");
  } else if (got == NULL) {
    fail("mirn-play wrote no frame %s%s", got_path, "");
  } else if (gw != ww || gh != wh) {
    fail("%s has another size than %s", got_path, want_path);
  } else {
    size_t n = (size_t)gw * gh, differing = 0, first = 0;
    for (size_t i = 0; i < n; i++) {
      if (i % gw >= CLOCK_X && i / gw >= CLOCK_Y) continue;
      if (memcmp(got + i * 4, want + i * 4, 4) != 0 && differing++ == 0) first = i;
    }
    if (differing > 0) {
      failures++;
      fprintf(stderr, "failed: %s differs from %s in %zu pixels, first at (%zu, %zu)\n", got_path,
              want_path, differing, first % gw, first / gw);
    }
  }
  free(got);
  free(want);
  free(got_path);
  free(want_path);
}

static uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The WAV file: 16-bit stereo at the asked rate, floor(steps * rate / 60) frames, and no more
 * bytes than its header says. */
static void check_wav(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    fail("mirn-play wrote no %s%s", path, "");
    return;
  }
  uint8_t h[44];
  int ok = fread(h, 1, sizeof h, f) == sizeof h;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  if (!ok || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVEfmt ", 8) != 0 ||
      memcmp(h + 36, "data", 4) != 0) {
    fail("%s is not a plain PCM WAV file%s", path, "");
    return;
  }
  uint32_t channels = h[22] | (uint32_t)h[23] << 8, bits = h[34] | (uint32_t)h[35] << 8;
  uint32_t rate = get_u32(h + 24), data = get_u32(h + 40);
  uint64_t want_frames = (uint64_t)PLAY_STEP_COUNT * PLAY_RATE / 60;
  if (channels != 2 || bits != 16 || rate != PLAY_RATE) {
    fail("%s is not 16-bit stereo at the asked rate%s", path, "");
  } else if (data != want_frames * 4 || (uint64_t)size != 44 + (uint64_t)data) {
    failures++;
    fprintf(stderr, "failed: %s holds %u bytes of sound (file %ld bytes), want %llu frames\n", path,
            data, size, (unsigned long long)want_frames);
  }
}

static char* read_text(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* buf = n >= 0 ? malloc((size_t)n + 1) : NULL;
  if (buf != NULL && fread(buf, 1, (size_t)n, f) != (size_t)n) {
    free(buf);
    buf = NULL;
  }
  fclose(f);
  if (buf == NULL) return NULL;
  buf[n] = '\0';
  if (size != NULL) *size = n;
  return buf;
}

/* The step of the first log line "<step> <what>...", or -1. */
static long step_of(const char* log, const char* what) {
  const char* hit = strstr(log, what);
  if (hit == NULL) return -1;
  const char* line = hit;
  while (line > log && line[-1] != '\n') line--;
  return strtol(line, NULL, 10);
}

/* The power of one frequency in the mono mix of frames [first, first + count) of 16-bit stereo
 * samples (Goertzel's filter). */
static double tone_power(const uint8_t* pcm, size_t first, size_t count, double hz) {
  const double k = 2.0 * cos(2.0 * 3.14159265358979323846 * hz / PLAY_RATE);
  double s1 = 0, s2 = 0;
  for (size_t i = first; i < first + count; i++) {
    const uint8_t* p = pcm + i * 4;
    double x = ((double)(int16_t)(p[0] | p[1] << 8) + (double)(int16_t)(p[2] | p[3] << 8)) / 2;
    double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / ((double)count * (double)count);
}

static int compare_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* The default run reads the story: checks its log and listens for the chime, which the sample
 * plays just after the wait without new text and again just after the choice. */
static void check_reading(const char* work) {
  char* log_path = join(work, "log.txt");
  char* log = read_text(log_path, NULL);
  free(log_path);
  if (log == NULL) {
    fail("the reading run wrote no log in %s%s", work, "");
    return;
  }
  long welcome = step_of(log, " read a (47 characters, 3.13 s): Welcome to the sample novel");
  long wait = step_of(log, " read a (nothing new, 1.50 s)");
  long choice = step_of(log, " read a: the highlighted option of the choice");
  long last = step_of(log, " read a (36 characters, 2.40 s): Route 1 done. Thank you for playing!");
  /* The first line types out in its first second and is read for 188 steps. */
  if (welcome < 188 || welcome > 300 || wait <= welcome || choice <= wait || last <= choice) {
    failures++;
    fprintf(stderr, "failed: the story was not read in order at a reader's pace:\n%s", log);
  }
  free(log);
  if (wait < 0 || choice < 0) return;

  char* wav_path = join(work, "audio.wav");
  long size = 0;
  uint8_t* wav = (uint8_t*)read_text(wav_path, &size);
  free(wav_path);
  if (wav == NULL || size < 44) {
    fail("the reading run wrote no audio in %s%s", work, "");
    free(wav);
    return;
  }
  const size_t frames = ((size_t)size - 44) / 4, window = PLAY_RATE / 5;
  const size_t windows = frames / window;
  double* powers = malloc(windows * sizeof *powers);
  for (size_t i = 0; i < windows; i++)
    powers[i] = tone_power(wav + 44, i * window, window, CHIME_HZ);
  qsort(powers, windows, sizeof *powers, compare_double);
  const double median = powers[windows / 2];
  free(powers);
  const long chimes[] = {wait, choice};
  for (int i = 0; i < 2; i++) {
    /* The sound starts within a few steps of the press. */
    size_t first = (size_t)(chimes[i] + 4) * PLAY_RATE / 60;
    double db = first + window <= frames
                    ? 10.0 * log10(tone_power(wav + 44, first, window, CHIME_HZ) / median)
                    : 0.0;
    if (!(db >= CHIME_MIN_DB)) {
      failures++;
      fprintf(stderr, "failed: no chime after step %ld: %.1f dB over the median at %.0f Hz\n",
              chimes[i], db, CHIME_HZ);
    }
  }
  free(wav);
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr,
            "usage: mirn-play-sample-test MIRN_PLAY ENGINE_LIB SAMPLES_DIR GOLDENS_DIR FONTS_DIR "
            "WORK_DIR\n");
    return 2;
  }
  const char *play = argv[1], *lib = argv[2], *samples = argv[3], *goldens = argv[4];
  const char *fonts = argv[5], *work = argv[6];

  for (size_t i = 0; i < sizeof kFonts / sizeof kFonts[0]; i++) {
    char* font = join(fonts, kFonts[i]);
    struct stat st;
    int present = stat(font, &st) == 0 && S_ISREG(st.st_mode);
    if (!present) {
      int ci = getenv("CI") != NULL;
      fprintf(stderr, "%s: the host font %s is missing (scripts/setup-deps installs it)\n",
              ci ? "failed" : "skipped", font);
      free(font);
      return ci ? 1 : 77;
    }
    free(font);
  }

  /* A fresh output folder: frames of an earlier run must not stand in for missing ones. */
  pid_t pid = fork();
  if (pid == 0) {
    execlp("rm", "rm", "-rf", work, (char*)NULL);
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);

  pid = fork();
  if (pid == 0) {
    execl(play, play, "--lib", lib, "--out", work, "--fonts", fonts, "--quiet", "--fast-forward",
          "--steps", PLAY_STEPS, "--every", PLAY_EVERY, samples, (char*)NULL);
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    fprintf(stderr, "failed: mirn-play did not play the sample cleanly (status %d); see %s\n", st,
            work);
    return 1;
  }

  char* frames = join(work, "frames");
  for (size_t i = 0; i < sizeof kGoldenSteps / sizeof kGoldenSteps[0]; i++) {
    compare_frame(frames, goldens, kGoldenSteps[i]);
  }
  free(frames);
  char* wav = join(work, "audio.wav");
  check_wav(wav);
  free(wav);

  char* read_work = join(work, "read");
  pid = fork();
  if (pid == 0) {
    execl(play, play, "--lib", lib, "--out", read_work, "--fonts", fonts, "--quiet", "--no-frames",
          "--seconds", READ_SECONDS, samples, (char*)NULL);
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    fprintf(stderr, "failed: mirn-play did not read the sample cleanly (status %d); see %s\n", st,
            read_work);
    failures++;
  } else {
    check_reading(read_work);
  }
  free(read_work);
  return failures == 0 ? 0 : 1;
}
