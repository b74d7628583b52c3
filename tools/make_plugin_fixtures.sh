#!/usr/bin/env bash
# Makes the plug-in fixtures in mirn-plugin/tests/fixtures/ with real tools (zip, ImageMagick,
# sox):
#   zip_novel/                 a novel in archive layout: info.txt and the four category
#                              archives; script.zip holds two scripts (one in a sub-folder), a
#                              text file and a folder entry.
#   zips/script_main.zip       script/main.scr alone.
#   zips/script_other.zip      script/other.scr alone.
#   zips/script_mixed_case.zip SCRIPT/Intro.SCR and SCRIPT/sub/Deep.scr, a non-script file under
#                              the prefix and a script outside it.
# Every file gets one fixed time stamp so the archives come out byte for byte the same.
# Run from the repository root.
set -euo pipefail
out=mirn-plugin/tests/fixtures
rm -rf "$out/zip_novel" "$out/zips"
mkdir -p "$out/zip_novel" "$out/zips"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert

stamp() { find "$1" -exec touch -h -t 202001010000.00 {} +; }
# zipdir <archive> <folder> <paths ...>: the paths, relative to the folder, without extra fields.
zipdir() {
  local archive=$1 dir=$2
  shift 2
  stamp "$dir"
  (cd "$dir" && TZ=UTC zip -q -X "$archive" "$@")
}

# zip_novel
n=$tmp/zip_novel
mkdir -p "$n/script/chapter" "$n/background" "$n/foreground" "$n/sound"
printf 'title=Zip Layout\nfontsize=13\n' >"$out/zip_novel/info.txt"
printf 'Hello from the archive.\njump chapter/two.scr\n' >"$n/script/main.scr"
printf 'The second chapter.\n' >"$n/script/chapter/two.scr"
printf 'Not a script.\n' >"$n/script/readme.txt"
$IM -size 8x6 xc:'#336699' -strip -define png:exclude-chunks=date,time "PNG:$n/background/sky.png"
$IM -size 4x4 xc:'#cc8844' -strip -define png:exclude-chunks=date,time "PNG:$n/foreground/box.png"
sox -R -n -r 8000 -b 8 -c 1 "$n/sound/tick.wav" synth 0.01 sine 440
zipdir "$out/zip_novel/script.zip" "$n" script/ script/main.scr script/chapter/two.scr \
  script/readme.txt
zipdir "$out/zip_novel/background.zip" "$n" background/sky.png
zipdir "$out/zip_novel/foreground.zip" "$n" foreground/box.png
zipdir "$out/zip_novel/sound.zip" "$n" sound/tick.wav
stamp "$out/zip_novel"

# zips
z=$tmp/zips
mkdir -p "$z/main/script" "$z/other/script" "$z/mixed/SCRIPT/sub" "$z/mixed/script" "$z/mixed/other"
printf 'main\n' >"$z/main/script/main.scr"
zipdir "$out/zips/script_main.zip" "$z/main" script/main.scr
printf 'other\n' >"$z/other/script/other.scr"
zipdir "$out/zips/script_other.zip" "$z/other" script/other.scr
printf 'intro\n' >"$z/mixed/SCRIPT/Intro.SCR"
printf 'deep\n' >"$z/mixed/SCRIPT/sub/Deep.scr"
printf 'notes\n' >"$z/mixed/script/notes.txt"
printf 'outside\n' >"$z/mixed/other/x.scr"
zipdir "$out/zips/script_mixed_case.zip" "$z/mixed" SCRIPT/Intro.SCR SCRIPT/sub/Deep.scr \
  script/notes.txt other/x.scr
echo "plug-in fixtures written to $out"
