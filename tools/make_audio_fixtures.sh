#!/usr/bin/env bash
# Makes the audio decoder's test fixtures with real encoders (lame, oggenc, opusenc, flac,
# ffmpeg, sox) and their float32 reference decodes (ffmpeg with gapless trimming off; libopus
# for Opus, pre-skip dropped). Writes into mirn-audio/tests/fixtures/audio/ and lists every
# fixture with its reference in manifest.txt: "<file> <rate> <channels> <reference>".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../mirn-audio/tests/fixtures/audio}
patch="python3 $here/audio_fixture_patch.py"
mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

ff() { ffmpeg -nostdin -v error -y "$@"; }
# Two tones, 0.2 s.
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=0.2" -c:a pcm_s16le s44.wav
ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=22050:d=0.2" -c:a pcm_s16le s22.wav
ff -f lavfi -i "aevalsrc=0.6*sin(2*PI*523*t):s=22050:d=0.2" -c:a pcm_s16le m22.wav
ff -f lavfi -i "aevalsrc=0.6*sin(2*PI*523*t):s=16000:d=0.2" -c:a pcm_s16le m16.wav
ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*600*t)|0.3*sin(2*PI*700*t)|0.1*sin(2*PI*80*t):s=48000:d=0.1" \
  -c:a pcm_s16le s6.wav
ff -f lavfi -i "color=c=red:s=16x16" -frames:v 1 cover.png

rm -f "$out"/*
manifest=$out/manifest.txt
: >"$manifest"

# reference FILE [decoder]: float32 reference decode of FILE beside it, listed in the manifest.
reference() {
  local f=$1 codec=${2:-}
  local args=(-threads 1 -flags2 +skip_manual)
  [ -n "$codec" ] && args+=(-c:a "$codec")
  ff "${args[@]}" -i "$out/$f" -map 0:a:0 -f f32le "$tmp/ref.f32"
  local rate ch
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of default=nw=1:nk=1 "$out/$f")
  ch=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of default=nw=1:nk=1 "$out/$f")
  if [ "$codec" = libopus ]; then
    $patch drop "$tmp/ref.f32" "$out/$f.f32" "$($patch preskip "$out/$f")" "$ch"
    rate=48000
  else
    cp "$tmp/ref.f32" "$out/$f.f32"
  fi
  echo "$f $rate $ch $f.f32" >>"$manifest"
}

# MP3 (lame): ID3v2, ID3v1 only, and with a cover picture (a video stream to skip).
lame --quiet -b 96 --add-id3v2 --tt "Fixture" --ta "MIRN" s44.wav "$out/lame_id3v2.mp3"
reference lame_id3v2.mp3
lame --quiet -b 64 --id3v1-only --tt "Fixture" m22.wav "$out/lame_id3v1.mp3"
reference lame_id3v1.mp3
lame --quiet -b 64 --ti cover.png --tt "Cover" m22.wav "$out/lame_cover.mp3"
reference lame_cover.mp3

# MP2 (ffmpeg).
ff -i s44.wav -c:a mp2 -b:a 128k "$out/ffmpeg.mp2"
reference ffmpeg.mp2

# Ogg Vorbis (oggenc).
oggenc -Q -q 2 -o "$out/oggenc.ogg" s44.wav
reference oggenc.ogg

# Chained Ogg Vorbis (oggenc, links concatenated): two links that agree decode as one stream;
# a 22050 Hz mono link followed by a 44100 Hz stereo one, and a third link back in the first
# format, keep the first link's format. Their references are ffmpeg's decodes, which convert the
# later links the same way; only the stream whose links agree is in the manifest.
oggenc -Q -q 0 -o link_m22.ogg m22.wav
oggenc -Q -q 0 -o link_s44.ogg s44.wav
oggenc -Q -q 0 -o link_s44b.ogg s44.wav
cat link_s44.ogg link_s44b.ogg >"$out/chained_same.ogg"
reference chained_same.ogg
cat link_m22.ogg link_s44.ogg >"$out/chained_rate.ogg"
cat link_m22.ogg link_s44.ogg link_m22.ogg >"$out/chained_three.ogg"
for f in chained_rate chained_three; do
  ff -threads 1 -flags2 +skip_manual -i "$out/$f.ogg" -map 0:a:0 -f f32le "$out/$f.ogg.f32"
done

# Ogg Opus (opusenc): stereo, mono named .ogg, six channels (refused), and a patched gain.
opusenc --quiet --bitrate 48 s44.wav "$out/opusenc.opus"
reference opusenc.opus libopus
opusenc --quiet --bitrate 24 m16.wav "$out/opusenc_mono.ogg"
reference opusenc_mono.ogg libopus
opusenc --quiet --bitrate 96 s6.wav "$out/opusenc_6ch.opus"
$patch opus-gain "$out/opusenc.opus" "$out/opus_gain.opus" -1536
reference opus_gain.opus libopus

# Chained Ogg Opus (opusenc, links concatenated): a mono link, then a stereo one. Each link is
# decoded with its own header; the reference is each link's libopus decode with its own pre-skip
# dropped, the stereo link mixed down to mono by ffmpeg as the first link's format asks, one after
# the other.
opusenc --quiet --bitrate 24 m16.wav link_mono.opus
opusenc --quiet --bitrate 48 s44.wav link_stereo.opus
cat link_mono.opus link_stereo.opus >"$out/chained_opus.opus"
ff -threads 1 -flags2 +skip_manual -c:a libopus -i link_mono.opus -f f32le link_mono.f32
ff -threads 1 -flags2 +skip_manual -c:a libopus -i link_stereo.opus -ac 1 -f f32le link_stereo.f32
$patch drop link_mono.f32 link_mono_cut.f32 "$($patch preskip link_mono.opus)" 1
$patch drop link_stereo.f32 link_stereo_cut.f32 "$($patch preskip link_stereo.opus)" 1
cat link_mono_cut.f32 link_stereo_cut.f32 >"$out/chained_opus.opus.f32"

# Opus in MP4 (ffmpeg with libopus): read through FFmpeg's demuxer instead of our Ogg reader.
ff -i s44.wav -c:a libopus -b:a 48k -f mp4 "$out/ffmpeg_opus.mp4"
reference ffmpeg_opus.mp4 libopus

# FLAC (flac).
flac -s -f -o "$out/flac.flac" s44.wav
reference flac.flac

# AAC (ffmpeg): ADTS in main profile with a leading ID3v2 and a trailing APE tag, the MPEG-2
# ID bit set; the same frames with CRC words; and MP4/M4A.
ff -i s44.wav -c:a aac -profile:a aac_main -b:a 64k -f adts -write_id3v2 1 -write_apetag 1 \
  -metadata title=Fixture adts4.aac
$patch adts-mpeg2 adts4.aac "$out/adts_main.aac"
reference adts_main.aac
$patch adts-crc "$out/adts_main.aac" "$out/adts_crc.aac"
reference adts_crc.aac
ff -i s22.wav -c:a aac -b:a 48k "$out/ffmpeg_aac.m4a"
reference ffmpeg_aac.m4a

# WAV (ffmpeg) in every sample coding the decoder supports.
ff -i s22.wav -c:a pcm_s16le "$out/pcm_s16.wav"
reference pcm_s16.wav
for c in pcm_u8 pcm_s24le pcm_f32le pcm_alaw pcm_mulaw adpcm_ima_wav adpcm_ms; do
  ff -i m22.wav -c:a $c "$out/$c.wav"
  reference $c.wav
done

# Headerless IMA-ADPCM (sox), in the engine's raw layout; its reference is ffmpeg's decoder of
# the same nibbles in a KVAG wrapper (the same IMA rule, one block, predictor and index 0),
# with the header's first sample (the predictor, 0) in front.
sox m22.wav -t ima sox.ima
$patch raw-ima sox.ima "$out/sox_ima.raw"
$patch kvag sox.ima sox.kvag 22050
ff -i sox.kvag -f f32le kvag.f32
{ printf '\0\0\0\0'; cat kvag.f32; } >"$out/sox_ima.raw.f32"
echo "sox_ima.raw 22050 1 sox_ima.raw.f32" >>"$manifest"

# Refused on purpose: a codec left out of the build (Yamaha ADPCM in WAV), a container left
# out (AIFF), and an MP4 with no audio track at all.
ff -i m22.wav -t 0.05 -c:a adpcm_yamaha "$out/adpcm_yamaha.wav"
ff -i m22.wav -t 0.05 -c:a pcm_s16be "$out/pcm.aiff"
ff -f lavfi -i "color=c=blue:s=16x16:d=0.04" -c:v mpeg4 -f mp4 "$out/video_only.mp4"

# Three minutes of stereo silence at 192 kHz: a few KB of FLAC, 264 MiB of floats.
ff -f lavfi -i "anullsrc=r=192000:cl=stereo" -t 180 -f s16le - |
  flac -s --lax --blocksize=65535 --force-raw-format --endian=little --sign=signed \
    --channels=2 --bps=16 --sample-rate=192000 -o "$out/silence_long.flac" -
ls -l "$out"
