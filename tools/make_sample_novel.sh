#!/usr/bin/env bash
# Makes samples/, the engine's own sample novel (one novel folder), with real tools: ImageMagick
# draws the backgrounds and sprites (PNG, JPEG, GIF), sox synthesises the music and sounds, which
# oggenc and lame encode (Ogg Vorbis, MP3; one sound stays WAV), and fontTools cuts the novel's
# default.ttf out of Debian's DejaVu Sans (Latin and Arabic, with its Arabic presentation forms).
# Japanese text falls through to the host's fallback fonts (mirn-play's build links Debian's Noto
# Sans CJK into its fonts folder).
#
# The three scripts use every command kind, a choice, local and global variables, a jump to
# another script with and without a label, and text in Latin, Japanese and Arabic. Fast-forwarded
# the story reaches endscript within a few seconds of play and starts over. play.events beside
# them is the timed input scripts/play sends while it plays the sample: a save into slot 1.
#
# Run from the repository root; it replaces samples/ whole.
set -euo pipefail
out=samples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert
for tool in sox oggenc lame; do
  command -v "$tool" >/dev/null || { echo "make_sample_novel: $tool is missing (scripts/setup-deps)" >&2; exit 1; }
done
# Debian's fontTools (python3-fonttools), with Debian's python3 ahead of any other on the path.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$dejavu" ] || { echo "make_sample_novel: $dejavu is missing (scripts/setup-deps)" >&2; exit 1; }
"$PY" -c 'import fontTools' 2>/dev/null ||
  { echo "make_sample_novel: python3-fonttools is missing (scripts/setup-deps)" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/script" "$out/background" "$out/foreground" "$out/sound"

# ---- images: no text in them, so no font is needed; no time stamps, so runs agree ------------
# png OUTPUT ARGS...
png() {
  local target=$1
  shift
  "$IM" "$@" -depth 8 -strip -define png:exclude-chunks=date,time "$target"
}

png "PNG24:$out/background/sky.png" -size 256x192 gradient:'#3b6fb6'-'#f2c98a' \
  -fill '#ffffffd0' -draw 'ellipse 60,50 30,11 0,360' -draw 'ellipse 86,44 22,9 0,360' \
  -draw 'ellipse 190,74 34,10 0,360' -draw 'ellipse 214,68 18,8 0,360' \
  -fill '#4d7a3a' -draw 'rectangle 0,168 255,191'

"$IM" -size 256x192 gradient:'#0d2b1c'-'#3d6b3a' \
  -fill '#173d22' -draw 'polygon 20,170 50,40 80,170' -draw 'polygon 90,175 130,20 170,175' \
  -draw 'polygon 180,170 215,50 250,170' \
  -fill '#5a3b22' -draw 'rectangle 45,165 55,191' -draw 'rectangle 125,170 135,191' \
  -draw 'rectangle 210,165 220,191' -fill '#2e4a1e' -draw 'rectangle 0,184 255,191' \
  -strip -quality 80 "$out/background/forest.jpg"

"$IM" -size 256x96 gradient:'#101840'-'#3a4f8a' \
  \( -size 256x96 gradient:'#1c5c8c'-'#0a2440' \) -append \
  -fill '#f0f0d0' -draw 'circle 200,40 200,52' \
  -stroke '#6fa8d8' -strokewidth 2 -fill none \
  -draw 'path "M 0,120 Q 32,112 64,120 T 128,120 T 192,120 T 256,120"' \
  -draw 'path "M 0,150 Q 32,142 64,150 T 128,150 T 192,150 T 256,150"' \
  -colors 32 -strip "$out/background/sea.gif"

png "PNG32:$out/foreground/guide.png" -size 72x120 xc:none \
  -fill '#f4d2b0' -draw 'circle 36,26 36,6' \
  -fill '#2a2a40' -draw 'circle 28,24 28,27' -draw 'circle 44,24 44,27' \
  -fill '#7a3aa0' -draw 'roundrectangle 12,48 60,119 10,10' \
  -fill '#e8c040' -draw 'polygon 36,52 44,70 36,88 28,70'

png "PNG32:$out/foreground/fox.png" -size 64x56 xc:none \
  -fill '#e07020' -draw 'polygon 8,4 22,20 42,20 56,4 54,34 32,54 10,34' \
  -fill '#ffffff' -draw 'polygon 20,36 32,52 44,36' \
  -fill '#202020' -draw 'circle 22,28 22,31' -draw 'circle 42,28 42,31'

# ---- sounds --------------------------------------------------------------------------------
# A plucked tune of eight bars for the main theme (Ogg Vorbis).
notes=(C4 E4 G4 E4 F4 A4 C5 A4 G4 B4 D5 B4 C5 G4 E4 C4)
parts=()
for i in "${!notes[@]}"; do
  sox -R -n -r 22050 -c 1 -b 16 "$tmp/n$i.wav" synth 0.45 pluck "${notes[$i]}" fade 0 0.45 0.15 \
    vol 0.6
  parts+=("$tmp/n$i.wav")
done
sox -R "${parts[@]}" "$tmp/theme.wav"
oggenc -Q -q 0 -s 1 -o "$out/sound/theme.ogg" "$tmp/theme.wav"

# A slow pad for the second chapter (MP3).
sox -R -n -r 22050 -c 1 -b 16 "$tmp/night.wav" synth 6 sine 220 sine 277 sine 330 \
  remix - tremolo 0.5 40 fade 0.5 6 0.5 vol 0.5
lame --quiet -m m -b 32 --resample 22.05 "$tmp/night.wav" "$out/sound/night.mp3"

# A two-tone chime (WAV) and the sea's waves, played in a loop (MP3).
sox -R -n -r 22050 -c 1 -b 16 "$out/sound/chime.wav" synth 0.4 sine 880 sine 1320 remix - \
  fade 0 0.4 0.3 vol 0.5
sox -R -n -r 22050 -c 1 -b 16 "$tmp/waves.wav" synth 3 brownnoise tremolo 0.33 80 \
  fade 0.3 3 0.3 vol 0.4
lame --quiet -m m -b 32 --resample 22.05 "$tmp/waves.wav" "$out/sound/waves.mp3"

# ---- the novel's font -----------------------------------------------------------------------
# Basic Latin, Latin-1, general punctuation, Arabic and the Arabic presentation forms; the name
# table (with the font's licence) is kept whole, the hinting dropped. fontTools warns that it
# drops the FFTM table (a FontForge time stamp), which is what we want.
"$PY" -m fontTools.subset "$dejavu" --output-file="$out/default.ttf" \
  --unicodes='U+0020-007E,U+00A0-00FF,U+2010-2027,U+2030-203A,U+0600-06FF,U+FB50-FDFF,U+FE70-FEFF' \
  --layout-features='*' --name-IDs='*' --name-languages='*' --no-hinting 2>/dev/null

# ---- text files ----------------------------------------------------------------------------
printf 'title=MIRN Sample Novel\nfontsize=12\n' >"$out/info.txt"
printf 'width=256\nheight=192\n' >"$out/img.ini"

cat >"$out/script/main.scr" <<'EOF'
# The sample novel of the MIRN engine. Its three scripts use every command kind.
; Comment lines and "effect" are skipped by the parser.
effect fade
bgload sky.png
music theme
gsetvar plays + 1
setvar name = "Mirn"
setimg guide.png 92 40
text Welcome to the sample novel of the MIRN engine.
[$name] "Hello! I will show you around."
text @This line is shown without waiting for a key.
text Latin: The quick brown fox jumps over the lazy dog.
text 日本語：これはエンジンの見本の物語です。
text العربية: هذه رواية تجريبية قصيرة.
text !
text ~
if plays > 1
text You have opened this sample $plays times.
fi
sound chime.wav 2
random coin 1 2
if coin == 1
text The coin shows heads.
fi
if coin != 1
text The coin shows tails.
fi
delay 1s
cleartext
text Where shall we go?
choice Into the forest|Down to the sea|森へ行く
setvar route = $selected
cleartext !
if selected == 2
jump chapter2.scr sea
fi
jump chapter2
EOF

cat >"$out/script/chapter2.scr" <<'EOF'
# Chapter two: the forest, or the sea by its label.
bgload forest.jpg 30
setimg fox.png 150 110
music night.mp3
sound chime
text The forest is quiet. A fox looks at you.
[Fox] "コンコン！"
setimg ~
text The fox runs away between the trees.
goto end
label sea
bgload sea.gif
setimg guide.png 40 50
sound waves -1
text The waves roll in and out.
text البحر هادئ الليلة.
delay 90
sound ~
label end
setvar route . " done"
text Route {$route}. Thank you for playing!
jump finale.scr
EOF

cat >"$out/script/finale.scr" <<'EOF'
# The end: the story starts over from the main script.
cleartext !
setimg ~
music ~
text おしまい — النهاية — The end.
endscript
EOF

# The timed events scripts/play sends (mirn-play's event script): the story is saved into slot 1
# ten seconds into the play.
cat >"$out/play.events" <<'EOF'
# Timed input of scripts/play for the sample novel: "at <step> <verb> <args>", 60 steps a second.
at 600 command 23 1
EOF

# One time stamp for every file, so that a copy or an archive of the folder is the same each run.
find "$out" -exec touch -h -t 202001010000.00 {} +
du -sb "$out" | awk '{ printf "make_sample_novel: samples/ holds %d bytes\n", $1 }'
