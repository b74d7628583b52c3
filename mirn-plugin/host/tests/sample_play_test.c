/* The sample novel played by mirn-play through the real engine library in auto mode: the frames
 * at a few fixed steps equal the committed goldens (made by tools/make_play_goldens.sh) pixel for
 * pixel (but for the clock), and the WAV file holds exactly the simulated time of sound.
 *
 * usage: mirn-play-sample-test MIRN_PLAY ENGINE_LIB SAMPLES_DIR GOLDENS_DIR FONTS_DIR WORK_DIR
 *
 * The run uses the host fonts folder; without one of its fonts the pictures would differ, so a
 * missing font skips the test (exit 77), or fails it when the CI environment variable is set. */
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
    execl(play, play, "--lib", lib, "--out", work, "--fonts", fonts, "--quiet", "--auto", "--steps",
          PLAY_STEPS, "--every", PLAY_EVERY, samples, (char*)NULL);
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
  return failures == 0 ? 0 : 1;
}
