/*
 * Saves RGBA frames as PNG through libpng's simplified API and streams 16-bit stereo audio into a
 * WAV file. wav_open writes a header with a data size of zero, wav_append adds samples and counts
 * frames, and wav_close goes back to write the header with the final size. A failed write sets a
 * flag that makes later appends refuse and wav_close return -1.
 */
#include "media.h"

#include <errno.h>
#include <png.h>
#include <string.h>

int write_png_rgba(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height,
                   size_t stride, char* err, size_t cap) {
  /* Dividing the limit avoids an overflow in width * 4. The stride bound keeps the later cast to
     png_int_32 in range; a frame 256 wide needs a stride of at least 1024. */
  if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || stride < (size_t)width * 4 ||
      stride > 0x7fffffff) {
    snprintf(err, cap, "%s: unusable frame size %ux%u (stride %zu)", path, width, height, stride);
    return -1;
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  /* For 8-bit samples the row stride counts bytes. */
  if (!png_image_write_to_file(&image, path, 0, pixels, (png_int_32)stride, NULL)) {
    snprintf(err, cap, "%s: %s", path, image.message);
    png_image_free(&image);
    return -1;
  }
  return 0;
}

/* Shifts give the little-endian order WAV requires whatever the byte order of the machine. */
static void put_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static void put_u16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

/* The 44-byte header of a PCM WAV file holding data_bytes of 16-bit stereo samples. */
static void wav_header(uint8_t h[44], uint32_t rate, uint32_t data_bytes) {
  memcpy(h, "RIFF", 4);
  /* The RIFF size leaves out its own 8-byte start: 44 - 8 = 36, plus the samples. */
  put_u32(h + 4, 36 + data_bytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);       /* fmt chunk size */
  put_u16(h + 20, 1);        /* PCM */
  put_u16(h + 22, 2);        /* channels */
  put_u32(h + 24, rate);     /* frames per second */
  put_u32(h + 28, rate * 4); /* bytes per second */
  put_u16(h + 32, 4);        /* bytes per frame */
  put_u16(h + 34, 16);       /* bits per sample */
  memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
}

/* The largest data chunk whose RIFF size still fits in 32 bits, in whole frames. */
#define WAV_MAX_FRAMES ((0xffffffffu - 36u) / 4u)

int wav_open(WavWriter* w, const char* path, uint32_t rate, char* err, size_t cap) {
  memset(w, 0, sizeof *w);
  /* Up to this rate, rate * 4 in the header still fits in 32 bits. */
  if (rate == 0 || rate > 0x3fffffffu) {
    snprintf(err, cap, "%s: unusable sample rate %u", path, rate);
    return -1;
  }
  w->file = fopen(path, "wb");
  if (w->file == NULL) {
    snprintf(err, cap, "%s: %s", path, strerror(errno));
    return -1;
  }
  w->rate = rate;
  uint8_t h[44];
  wav_header(h, rate, 0);
  /* Not reported here; the next wav_append or wav_close returns -1. */
  if (fwrite(h, 1, sizeof h, w->file) != sizeof h) w->failed = 1;
  return 0;
}

int wav_append(WavWriter* w, const int16_t* samples, size_t frames) {
  if (w->file == NULL || w->failed) return -1;
  /* w->frames never exceeds the maximum, so this subtraction cannot wrap, while adding the two
     counts could. */
  if (frames > WAV_MAX_FRAMES - w->frames) {
    w->failed = 1;
    return -1;
  }
  /* Holds 1024 frames; longer input goes out in several writes. */
  uint8_t buf[4096];
  size_t total = frames * 2;
  for (size_t i = 0; i < total;) {
    size_t n = 0;
    for (; i < total && n + 2 <= sizeof buf; i++, n += 2) {
      put_u16(buf + n, (uint16_t)samples[i]);
    }
    if (fwrite(buf, 1, n, w->file) != n) {
      w->failed = 1;
      return -1;
    }
  }
  w->frames += frames;
  return 0;
}

int wav_close(WavWriter* w) {
  if (w->file == NULL) return -1;
  int ok = !w->failed;
  uint8_t h[44];
  wav_header(h, w->rate, (uint32_t)(w->frames * 4));
  /* Tried even after a failed append, so the header matches the frames counted so far. */
  if (fseek(w->file, 0, SEEK_SET) != 0 || fwrite(h, 1, sizeof h, w->file) != sizeof h) ok = 0;
  /* fclose flushes buffered data, so a full disk may show up only here. */
  if (fclose(w->file) != 0) ok = 0;
  w->file = NULL;
  return ok ? 0 : -1;
}
