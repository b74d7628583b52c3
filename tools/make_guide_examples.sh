#!/usr/bin/env bash
# Makes docs/examples/, the example novels of the author's guide (docs/authoring.md), with real
# tools: ImageMagick draws the pictures, sox synthesises the sounds, which oggenc and lame
# encode, iconv writes the scripts in other encodings, and zip packs the category archives.
# The guide test (mirn-plugin/tests/guide_examples_test.cpp) plays every example through the
# engine and compares the guide's code blocks with these files.
#
#   first/       the smallest novel: a background, a sprite, music, a sound and a few lines
#   tour/        every script command, one script per topic, and a skin.ini
#   packed/      the four category archives and the four alternate folder names
#   hires/       img.ini declaring 512x384 pictures
#   encodings/   scripts in UTF-8, UTF-8 with a byte-order mark, UTF-16 and Shift_JIS, and in
#                pitfalls/ two that detection misreads (EUC-JP, kanji-only Shift_JIS)
#   library/     a library: two novels with their list icons and thumbnails
#   mistakes/    a novel with four mistakes, for the log the guide shows
#
# Run from the repository root; it replaces docs/examples/ whole.
set -euo pipefail
out=docs/examples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert
for tool in sox oggenc lame zip iconv; do
  command -v "$tool" >/dev/null || { echo "make_guide_examples: $tool is missing (scripts/setup-deps)" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"

# ---- pictures and sounds: no text in them, no time stamps, so that runs agree -----------------
# png OUTPUT ARGS...
png() {
  local target=$1
  shift
  mkdir -p "$(dirname "$target")"
  "$IM" "$@" -depth 8 -strip -define png:exclude-chunks=date,time "PNG32:$target"
}
room() { png "$1" -size 256x192 gradient:'#6a4a3a'-'#2a1a14' -fill '#8a6a4a' -draw 'rectangle 0,150 255,191'; }
sky() { png "$1" -size 256x192 gradient:'#3b6fb6'-'#f2c98a'; }
night() { png "$1" -size 256x192 gradient:'#05051a'-'#1a2050'; }
figure() {
  png "$1" -size 72x120 xc:none -fill '#f4d2b0' -draw 'circle 36,26 36,6' \
    -fill "$2" -draw 'roundrectangle 12,48 60,119 10,10'
}
disc() { png "$1" -size "$3x$3" xc:none -fill "$2" -draw "circle $(($3 / 2)),$(($3 / 2)) $(($3 / 2)),1"; }
# A tune of four plucked notes (Ogg Vorbis), a bell (WAV) and rain (MP3), all small.
tune() {
  local parts=()
  for n in C4 E4 G4 C5; do
    sox -R -n -r 22050 -c 1 -b 16 "$tmp/n$n.wav" synth 0.3 pluck "$n" fade 0 0.3 0.1 vol 0.5
    parts+=("$tmp/n$n.wav")
  done
  sox -R "${parts[@]}" "$tmp/tune.wav"
  mkdir -p "$(dirname "$1")"
  oggenc -Q -q 0 -s 1 -o "$1" "$tmp/tune.wav"
}
bell() {
  mkdir -p "$(dirname "$1")"
  sox -R -n -r 22050 -c 1 -b 16 "$1" synth 0.3 sine 988 sine 1480 remix - fade 0 0.3 0.25 vol 0.5
}
rain() {
  sox -R -n -r 22050 -c 1 -b 16 "$tmp/rain.wav" synth 1 pinknoise fade 0.1 1 0.1 vol 0.3
  mkdir -p "$(dirname "$1")"
  lame --quiet -m m -b 32 --resample 22.05 "$tmp/rain.wav" "$1"
}

# ---- first: the smallest novel -----------------------------------------------------------------
d=$out/first
mkdir -p "$d/script"
printf 'title=My First Novel\nfontsize=12\n' >"$d/info.txt"
room "$d/background/room.png"
figure "$d/foreground/guide.png" '#3a7ab0'
tune "$d/sound/theme.ogg"
bell "$d/sound/bell.wav"
cat >"$d/script/main.scr" <<'EOF'
# My first novel. A line starting with # is a comment.
bgload room.png
music theme
setimg guide.png 92 40
text Welcome to my first novel.
[Guide] "Press A to read on."
sound bell
text That was the bell.
text The end. The story starts again after this line.
EOF

# ---- tour: every command -----------------------------------------------------------------------
d=$out/tour
mkdir -p "$d/script" "$d/skin"
printf 'title=The Tour\nfontsize=12\n' >"$d/info.txt"
room "$d/background/hall.png"
"$IM" -size 256x192 gradient:'#2d5a27'-'#a8d08d' -strip -quality 80 "$d/background/garden.jpg"
disc "$d/foreground/cat.png" '#e0a040' 48
png "$d/foreground/lamp.png" -size 24x64 xc:none -fill '#f0e060' -draw 'rectangle 4,0 19,20' \
  -fill '#505050' -draw 'rectangle 10,20 13,63'
tune "$d/sound/theme.ogg"
bell "$d/sound/bell.wav"
rain "$d/sound/rain.mp3"
cat >"$d/skin/skin.ini" <<'EOF'
# Colours are red,green,blue, each from 0 to 31.
version=1.0
backgroundcolor=2,4,8
textcolor=31,31,28
activetextcolor=31,24,8
EOF
cat >"$d/script/main.scr" <<'EOF'
# The tour: text first, then one script for each kind of command.
bgload hall.png
text A plain line waits for A.
text @A line starting with @ does not wait,
text so this line follows it at once.
[Mina] "A name in brackets, then the line in quotes."
"A line in quotes alone has no speaker."
note [Mina] 'note writes a spoken line too.'
[Mina] "Spoken lines lose <b>markup</b> such as <i>this</i>."
text !
text ~
text The story waited above without a new line, then added an empty one.
cleartext
text cleartext scrolled the old lines out of view.
delay 1s
text delay 1s waited one second.
cleartext !
text cleartext ! emptied the text pane.
jump pictures.scr
label end
text The tour is over. At the end of main.scr the story starts again.
endscript
EOF
cat >"$d/script/pictures.scr" <<'EOF'
# Backgrounds and sprites.
bgload garden.jpg 30
text A new background, faded in over 30 frames.
setimg cat.png 20 100
setimg lamp 180 40
text Two sprites; the name lamp has no extension, so lamp.png is found.
setimg ~
text The sprites are gone.
bgload #203040
text A colour can stand for a background.
bg "hall.png" 0.5s
img @ cat.png 100 80
text bg and img take names in quotes and fades in seconds.
jump sounds.scr
EOF
cat >"$d/script/sounds.scr" <<'EOF'
# Music and sound effects.
music theme
text The music plays in a loop.
sound bell 2
text The bell rings twice.
sound rain -1
text The rain goes on until it is stopped.
sound ~
music ~
text Sound and music have stopped.
jump variables.scr
EOF
cat >"$d/script/variables.scr" <<'EOF'
# Local variables are kept in slot saves; global ones in global.sav.
setvar name = "Ann"
setvar apples = 3
setvar apples + 2
gsetvar visits + 1
text {$name} has $apples apples on visit {$visits}.
setvar greeting = "Hello, "
setvar greeting . $name
text $greeting
random dice 1 6
text The dice shows {$dice}.
setvar price = 5
text It costs $$$price today.
jump flow.scr
EOF
cat >"$d/script/flow.scr" <<'EOF'
# Choices, conditions, labels and jumps.
choice Tea|Coffee|Nothing, thanks
if selected == 1
text You chose tea.
fi
if selected == 3
goto done
fi
if apples >= 5
text There are five apples or more.
fi
label done
jump main.scr end
EOF

# ---- packed: archives and alternate folder names -------------------------------------------
d=$out/packed
mkdir -p "$d" "$tmp/packed/script" "$d/scripts"
printf 'title=Packed\nfontsize=12\n' >"$d/info.txt"
sky "$tmp/packed/background/sky.png"
disc "$tmp/packed/foreground/moon.png" '#f0f0d0' 40
tune "$tmp/packed/sound/tune.ogg"
night "$d/cg/night.png"
disc "$d/cgalt/star.png" '#fff080' 16
bell "$d/se/chime.wav"
cat >"$tmp/packed/script/main.scr" <<'EOF'
# This script comes from script.zip, which holds it as script/main.scr.
bgload sky.png
setimg star.png 120 40
sound chime
text The sky comes from background.zip, the star from cgalt/, the chime from se/.
bgload night.png
setimg moon.png 40 30
text The night comes from cg/, the moon from foreground.zip.
jump more.scr
EOF
cat >"$d/scripts/more.scr" <<'EOF'
# This script lies in scripts/, the other name of script/.
music tune
text The tune comes from sound.zip.
EOF
# Each archive holds its files under the folder of its own name.
find "$tmp/packed" -exec touch -h -t 202001010000.00 {} +
for category in script background foreground sound; do
  (cd "$tmp/packed" && zip -q -X -r "$OLDPWD/$d/$category.zip" "$category")
done

# ---- hires: img.ini --------------------------------------------------------------------------
d=$out/hires
mkdir -p "$d/script"
printf 'title=High Resolution\nfontsize=12\n' >"$d/info.txt"
printf 'width=512\nheight=384\n' >"$d/img.ini"
png "$d/background/big.png" -size 512x384 gradient:'#203060'-'#80a0d0'
disc "$d/foreground/ball.png" '#e04040' 64
cat >"$d/script/main.scr" <<'EOF'
# img.ini declares 512x384 pictures: they are shown at half size.
bgload big.png
setimg ball.png 224 160
text The ball sits in the middle of the top screen.
EOF

# ---- encodings ----------------------------------------------------------------------------------
d=$out/encodings
mkdir -p "$d/script" "$d/pitfalls"
printf 'title=Encodings\nfontsize=12\n' >"$d/info.txt"
cat >"$d/script/main.scr" <<'EOF'
# UTF-8 without a byte-order mark: the safest choice.
text Grüße, こんにちは, مرحبا, in UTF-8.
jump bom.scr
EOF
printf '\xef\xbb\xbf' >"$d/script/bom.scr"
cat >>"$d/script/bom.scr" <<'EOF'
# UTF-8 with a byte-order mark.
text This file starts with the byte-order mark of UTF-8.
jump utf16.scr
EOF
cat >"$tmp/utf16.scr" <<'EOF'
# UTF-16 is read only with its byte-order mark.
text Привет from a UTF-16 file.
jump sjis.scr
EOF
printf '\xff\xfe' >"$d/script/utf16.scr"
iconv -f UTF-8 -t UTF-16LE "$tmp/utf16.scr" >>"$d/script/utf16.scr"
cat >"$tmp/sjis.scr" <<'EOF'
# Shift_JIS is found by its kana.
text シフトJISの文は、かなで見分けられます。
endscript
EOF
iconv -f UTF-8 -t SHIFT_JIS "$tmp/sjis.scr" >"$d/script/sjis.scr"
printf 'text こんにちは、世界。\n' | iconv -f UTF-8 -t EUC-JP >"$d/pitfalls/eucjp.scr"
printf 'text 日本語\n' | iconv -f UTF-8 -t SHIFT_JIS >"$d/pitfalls/kanji.scr"

# ---- library: novels/ with list images -----------------------------------------------------------
d=$out/library
for novel in amber birch; do
  mkdir -p "$d/novels/$novel/script"
done
printf 'title=Amber\nfontsize=12\n' >"$d/novels/amber/info.txt"
printf 'title=Birch\nfontsize=12\n' >"$d/novels/birch/info.txt"
printf 'text This is Amber.\n' >"$d/novels/amber/script/main.scr"
printf 'text This is Birch.\n' >"$d/novels/birch/script/main.scr"
# The list shows the top-left 32x32 of an icon and 100x75 of a thumbnail, cropped, not scaled:
# these are larger, with a differently coloured margin beyond the part that is shown.
png "$d/novels/amber/icon.png" -size 32x32 xc:'#d08020'
png "$d/novels/amber/thumbnail.png" -size 160x120 xc:'#ff00ff' -fill '#20a040' \
  -draw 'rectangle 0,0 99,74'
png "$d/novels/birch/icon.png" -size 48x48 xc:'#0000ff' -fill '#ff0000' -draw 'rectangle 0,0 31,31'
png "$d/novels/birch/thumbnail.png" -size 100x75 xc:'#c0c0b0'

# ---- mistakes -------------------------------------------------------------------------------------
d=$out/mistakes
mkdir -p "$d/script"
printf 'title=Mistakes\nfontsize=12\n' >"$d/info.txt"
cat >"$d/script/main.scr" <<'EOF'
# Four mistakes: the story goes on past each, and the log names it.
bgload hall.png
txet Hello?
text There is no background, and the line above is no command.
sound ding
text There is no sound either.
goto nowhere
text The goto found no label, so this line is never shown.
EOF

# One time stamp for every file, so that a copy or an archive of the folder is the same each run.
find "$out" -exec touch -h -t 202001010000.00 {} +
du -sb "$out" | awk '{ printf "make_guide_examples: docs/examples/ holds %d bytes\n", $1 }'
