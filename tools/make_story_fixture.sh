#!/usr/bin/env bash
# Makes the story fixtures in mirn-session/tests/fixtures/ with real tools (ImageMagick, sox,
# lame, iconv, zip):
#   story/   a small novel played from its start to a choice: backgrounds and sprites (with
#            fully and half transparent parts), music and a sound effect, main.scr in UTF-8 and
#            chapter2.scr in Shift_JIS inside script.zip.
#   golden/  the top screen at the choice and after answering it, composed by ImageMagick from
#            the same images.
#   images/  a small JPEG for the image name fallbacks, and a sound archive.
# Run from the repository root.
set -euo pipefail
out=mirn-session/tests/fixtures
rm -rf "$out/story" "$out/golden" "$out/images"
mkdir -p "$out/story/background" "$out/story/foreground" "$out/story/sound" "$out/story/script" \
  "$out/golden" "$out/images"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert
story=$out/story

png() {  # png <output> <PNG8|PNG24|PNG32> <ImageMagick arguments ...>: small, stable files
  local dst=$1 kind=$2
  shift 2
  $IM "$@" -strip -define png:exclude-chunks=date,time "$kind:$dst"
}

printf 'title=Rain Station\nfontsize=12\n' >"$story/info.txt"

# Backgrounds: flat shapes in few colours, so the files stay small and every pixel is exact.
png "$story/background/room.png" PNG8 -size 256x192 xc:'#402818' \
  -fill '#806040' -draw 'rectangle 0,150 255,191' \
  -fill '#90b0e0' -draw 'rectangle 150,30 230,110' \
  -fill '#203040' -draw 'line 190,30 190,110' +dither -colors 8
png "$story/background/street.png" PNG8 -size 256x192 xc:'#304060' \
  -fill '#505860' -draw 'rectangle 0,140 255,191' \
  -fill '#f0e090' -draw 'circle 40,40 40,52' \
  -fill '#182028' -draw 'rectangle 170,20 240,140' +dither -colors 8

# Sprites: opaque bodies on transparent ground, each with a half transparent part that only
# blending shows. Edges are not smoothed: the engine skips nearly transparent pixels and copies
# nearly opaque ones, so only the alphas in between are compared with ImageMagick's blend.
png "$story/foreground/aiko.png" PNG32 -size 64x112 xc:none +antialias \
  -fill '#e0a080' -draw 'circle 32,24 32,44' \
  -fill '#c03040' -draw 'rectangle 12,48 52,111' \
  -fill '#ffffff80' -draw 'rectangle 0,70 63,84'
png "$story/foreground/kenji.png" PNG32 -size 56x120 xc:none +antialias \
  -fill '#d09070' -draw 'circle 28,22 28,40' \
  -fill '#2040a0' -draw 'rectangle 8,44 48,119' \
  -fill '#00000060' -draw 'rectangle 4,100 52,119'

# Sounds: a short tone each, found by their names without extension.
sox -R -n -r 22050 -c 1 "$story/sound/theme.ogg" synth 0.25 sine 440 vol 0.3
sox -R -n -r 22050 -c 1 -b 16 "$story/sound/chime.wav" synth 0.1 sine 880 vol 0.3
sox -R -n -r 22050 -c 1 -b 16 "$tmp/rain.wav" synth 0.25 pinknoise vol 0.2
lame --quiet -b 32 "$tmp/rain.wav" "$story/sound/rain.mp3"

cat >"$story/script/main.scr" <<'SCR'
# Rain Station: the first scene, then the second chapter from the script archive.
music theme
bgload room
setimg aiko 40 32
text 【Aiko】Good evening. The last train is late again.
sound chime
text @She looks at the clock above the ticket gate.
text ~
gsetvar visits + 1
jump chapter2
SCR

mkdir -p "$tmp/zip/script"
iconv -f UTF-8 -t SHIFT_JIS >"$tmp/zip/script/chapter2.scr" <<'SCR'
# 第二章：駅の前で
bgload street 30
setimg aiko 24 40
setimg kenji 150 40
text 【健二】雨がやみそうにないね。傘を持ってくるべきだったよ。
text 【あいこ】駅まで走ろうか、それともここで待とうか。
choice 走る|待つ
if selected == 1
text 【健二】よし、走ろう！
sound chime 2
fi
if selected == 2
setimg ~
setimg kenji 100 40
text 【健二】じゃあ、ここで待とう。
music rain
fi
text 【あいこ】……
endscript
SCR
touch -d '2024-01-01 00:00:00' "$tmp/zip/script" "$tmp/zip/script/chapter2.scr"
(cd "$tmp/zip" && zip -q -X -r "$OLDPWD/$story/script.zip" script)

# The top screen at the choice, and after choosing to wait.
png "$out/golden/story_choice.png" PNG24 "$story/background/street.png" \
  "$story/foreground/aiko.png" -geometry +24+40 -composite \
  "$story/foreground/kenji.png" -geometry +150+40 -composite -alpha off
png "$out/golden/story_answered.png" PNG24 "$story/background/street.png" \
  "$story/foreground/kenji.png" -geometry +100+40 -composite -alpha off

# A JPEG found only through the extension fallback of a name without extension.
$IM -size 16x12 xc:'#3070c0' -strip -quality 100 "$out/images/photo.jpg"

# A sound archive: music found inside sound.zip.
mkdir -p "$tmp/sz/sound"
cp "$story/sound/theme.ogg" "$tmp/sz/sound/theme.ogg"
touch -d '2024-01-01 00:00:00' "$tmp/sz/sound" "$tmp/sz/sound/theme.ogg"
(cd "$tmp/sz" && zip -q -X -r "$OLDPWD/$out/images/sound.zip" sound)
