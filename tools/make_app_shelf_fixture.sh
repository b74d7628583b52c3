#!/usr/bin/env bash
# Makes mirn-app/tests/fixtures/shelf/: a library of two playable novels for the application's
# tests, with real tools (ImageMagick, sox, zip):
#   novels/tea/     script/main.scr (music, a background, two lines, a choice), background/,
#                   and its sounds in an archive named in capitals, SOUND.ZIP.
#   novels/plain/   a one-line novel without archives.
# Run from the repository root.
set -euo pipefail
out=mirn-app/tests/fixtures/shelf
rm -rf "$out"
mkdir -p "$out/novels/tea/script" "$out/novels/tea/background" "$out/novels/plain/script"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert
tea=$out/novels/tea

printf 'title=Tea\nfontsize=16\n' >"$tea/info.txt"
$IM -size 256x192 xc:'#305070' -fill '#c0a060' -draw 'rectangle 0,140 255,191' +dither \
  -colors 4 -strip -define png:exclude-chunks=date,time "PNG8:$tea/background/room.png"
cat >"$tea/script/main.scr" <<'SCR'
music theme
bgload room
text Good morning.
text The kettle is on.
choice Green|Black
text Done.
SCR
mkdir -p "$tmp/sz/sound"
sox -R -n -r 22050 -c 1 -b 16 "$tmp/sz/sound/theme.wav" synth 0.1 sine 440 vol 0.3
touch -d '2024-01-01 00:00:00' "$tmp/sz/sound" "$tmp/sz/sound/theme.wav"
(cd "$tmp/sz" && zip -q -X -r "$OLDPWD/$tea/SOUND.ZIP" sound)

printf 'title=Plain\n' >"$out/novels/plain/info.txt"
printf 'text Only line.\n' >"$out/novels/plain/script/main.scr"
