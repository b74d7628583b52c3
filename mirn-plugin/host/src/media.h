/* What mirn-play writes: frames as PNG files and the pulled audio as one WAV file. */
#ifndef MIRN_PLAY_MEDIA_H
#define MIRN_PLAY_MEDIA_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Writes width x height pixels of bytes R, G, B, A, rows `stride` bytes apart, as an 8-bit RGBA
 * PNG file. Returns 0, or -1 with the reason in err. */
int write_png_rgba(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height,
                   size_t stride, char* err, size_t cap);

/* A 16-bit stereo PCM WAV file written as the samples come; the sizes in its header are filled
 * in by wav_close. */
typedef struct WavWriter {
  FILE* file;
  uint32_t rate;
  uint64_t frames; /* stereo frames written */
  int failed;      /* a write failed or the file reached the format's 4 GiB limit */
} WavWriter;

int wav_open(WavWriter* w, const char* path, uint32_t rate, char* err, size_t cap);
/* Appends `frames` frames of interleaved left, right samples. 0, or -1 once a write failed. */
int wav_append(WavWriter* w, const int16_t* samples, size_t frames);
/* Fills in the header and closes the file. 0, or -1 when anything failed. */
int wav_close(WavWriter* w);

#endif /* MIRN_PLAY_MEDIA_H */
