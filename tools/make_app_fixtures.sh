#!/usr/bin/env bash
# Makes the application fixtures in mirn-app/tests/fixtures/ with real tools (ImageMagick, iconv,
# zip, python3 for the raw 16-bit textures):
#   library/novels/  a small library: titled and untitled novels, upper-case file names, a
#                    UTF-16 info file, a novel in archive layout with raw-texture images, broken
#                    images, a folder without info file, an info file that is a folder and a
#                    plain file among the novel folders.
#   skins/wood/      a complete skin: all eight textures (one as a raw texture) and skin.ini.
# Run from the repository root.
set -euo pipefail
out=mirn-app/tests/fixtures
rm -rf "$out/library" "$out/skins"
mkdir -p "$out/library/novels" "$out/skins/wood"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
png() {  # png <output> <ImageMagick arguments ...>: small, stable PNG files
  local dst=$1
  shift
  $IM "$@" -strip -define png:exclude-chunks=date,time "PNG:$dst"
}
# dta <input image> <output>: 16-bit little-endian texels, red in bits 0-4, green 5-9, blue
# 10-14, bit 15 set where the pixel is at least half opaque.
dta() {
  $IM "$1" -depth 8 "rgba:$tmp/raw"
  python3 - "$tmp/raw" "$2" <<'PY'
import struct, sys
raw = open(sys.argv[1], "rb").read()
out = bytearray()
for i in range(0, len(raw), 4):
    r, g, b, a = raw[i:i + 4]
    out += struct.pack("<H", (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (0x8000 if a >= 128 else 0))
open(sys.argv[2], "wb").write(out)
PY
}
icon() {  # icon <output> <background> <foreground> <letter>
  png "$1" -size 32x32 "xc:$2" -fill "$3" -draw 'roundrectangle 3,3 28,28 6,6' \
    -font "$FONT" -pointsize 18 -fill white -gravity center -annotate +0+0 "$4" +dither -colors 16
}
thumb() {  # thumb <output> <sky> <ground> <caption>
  png "$1" -size 100x75 "gradient:$2-$3" -fill '#00000060' -draw 'rectangle 0,52 99,74' \
    -font "$FONT" -pointsize 11 -fill white -gravity south -annotate +0+5 "$4" +dither -colors 24
}

lib=$out/library/novels

# alpha: the plain case.
mkdir -p "$lib/alpha"
printf 'title=Alpha Station\nfontsize=14\n' >"$lib/alpha/info.txt"
icon "$lib/alpha/icon.png" '#203050' '#4070c0' A
thumb "$lib/alpha/thumbnail.png" '#6090d0' '#203040' 'Alpha'

# beta: upper-case names and a UTF-16LE info file with a byte-order mark.
mkdir -p "$lib/beta"
{
  printf '\xff\xfe'
  printf 'Title=Beta \xe2\x80\x93 \xe9\x9b\xa8\xe3\x81\xae\xe9\xa7\x85\r\nfontsize=16\r\n' |
    iconv -f UTF-8 -t UTF-16LE
} >"$lib/beta/INFO.TXT"
icon "$lib/beta/ICON.PNG" '#402020' '#c05040' B
thumb "$lib/beta/Thumbnail.PNG" '#d09060' '#402010' 'Beta'

# gamma: archive layout, raw-texture images, a font size beyond 255.
mkdir -p "$lib/gamma" "$tmp/gamma/script"
printf 'title=Gamma\nfontsize=300\n' >"$lib/gamma/info.txt"
printf 'text Hello from the archive.\n' >"$tmp/gamma/script/main.scr"
touch -d '2024-01-01 00:00:00' "$tmp/gamma/script" "$tmp/gamma/script/main.scr"
(cd "$tmp/gamma" && zip -q -X -r "$OLDPWD/$lib/gamma/script.zip" script)
icon "$tmp/gamma_icon.png" '#204020' '#40b060' G
thumb "$tmp/gamma_thumb.png" '#80c080' '#204020' 'Gamma'
dta "$tmp/gamma_icon.png" "$lib/gamma/icon.dta"
dta "$tmp/gamma_thumb.png" "$lib/gamma/thumbnail.dta"

# nameless: no title, a font size without digits, no images.
mkdir -p "$lib/nameless"
printf 'fontsize=large\n' >"$lib/nameless/info.txt"

# broken: a truncated icon and a thumbnail that is no image at all.
mkdir -p "$lib/broken"
printf 'title=Broken Images\nfontsize=-3\n' >"$lib/broken/info.txt"
icon "$tmp/broken_icon.png" '#303030' '#909090' X
head -c 120 "$tmp/broken_icon.png" >"$lib/broken/icon.png"
printf 'this is not an image\n' >"$lib/broken/thumbnail.png"

# both: the same title as alpha (sorted after it by folder name) and a thumbnail in both forms.
mkdir -p "$lib/both"
printf 'title=Alpha Station\n' >"$lib/both/info.txt"
thumb "$lib/both/thumbnail.png" '#a0a0ff' '#303060' 'Both'
thumb "$tmp/both_thumb.png" '#ff0000' '#ff0000' 'raw'
dta "$tmp/both_thumb.png" "$lib/both/thumbnail.dta"

# lower: the same title in lower case, which sorts after every upper-case title.
mkdir -p "$lib/lower"
printf 'title=alpha station\n' >"$lib/lower/info.txt"
icon "$lib/lower/icon.png" '#303000' '#a0a020' a

# untitled: a title key with an empty value.
mkdir -p "$lib/untitled"
printf 'title=\n' >"$lib/untitled/info.txt"

# Not novels: a folder without info file, an info file that is a folder, a plain file.
mkdir -p "$lib/noinfo" "$lib/infodir/info.txt"
icon "$lib/noinfo/icon.png" '#000000' '#ffffff' N
printf 'title=Not a file\n' >"$lib/infodir/info.txt/title.txt"
printf 'title=Not a folder\n' >"$lib/notes.txt"

# The wood skin. select_tex regions: scroll bar caps, track and thumb (x 0..31, y 0..47), the
# button bar slice (0,64,8,32), About and Play (16,64 and 144,64; highlighted one row lower),
# Back (160,0; highlighted 160,32), the selected row (0,192) and a plain row (0,224).
skin=$out/skins/wood
button() {  # button <x> <y> <fill> <label>: appends drawing arguments to tex_args
  tex_args+=(-fill "$3" -stroke '#f0d8b0' -draw "roundrectangle $1,$2 $(($1 + 95)),$(($2 + 31)) 8,8"
    -stroke none -fill white -annotate "+$(($1 + 48 - ${#4} * 4))+$(($2 + 21))" "$4")
}
tex_args=(-font "$FONT" -pointsize 14)
button 16 64 '#7a4e2c' About
button 16 96 '#b07840' About
button 144 64 '#7a4e2c' Play
button 144 96 '#b07840' Play
button 160 0 '#7a4e2c' Back
button 160 32 '#b07840' Back
$IM -size 256x256 xc:none \
  -fill '#5a3a22' -draw 'rectangle 0,0 15,15' -fill '#5a3a22' -draw 'rectangle 0,16 15,31' \
  -fill '#e0c090' -draw 'polygon 8,3 3,12 13,12' -draw 'polygon 8,28 3,19 13,19' \
  -fill '#3a2616' -draw 'rectangle 0,32 15,47' -fill '#e8b060' -draw 'roundrectangle 18,33 29,46 4,4' \
  -fill '#4a2e1a' -draw 'rectangle 0,64 7,95' "${tex_args[@]}" "$tmp/tex.png"
png "$skin/select_tex.png" "$tmp/tex.png" \
  -fill '#c08040' -draw 'rectangle 0,192 239,223' -fill '#f0c080' -draw 'rectangle 0,192 239,193' \
  -fill '#3c281a' -draw 'rectangle 0,224 239,255' -fill '#5a3c28' -draw 'rectangle 0,224 239,224' \
  +dither -colors 64
png "$skin/select_bg.png" -size 256x192 'gradient:#6a4a30-#24160c' \
  -size 256x192 'gradient:#2c1c10-#140c06' -append \
  -font "$FONT" -pointsize 16 -fill '#f0d8b0' -annotate +140+40 'Library' +dither -colors 32
png "$skin/about_bg.png" -size 256x192 'gradient:#302040-#100818' \
  -fill '#ffffff18' -draw 'circle 200,40 260,40' -colors 32
png "$skin/menu_bg.png" -size 256x192 'xc:#20303a' -colors 8
png "$skin/skipload_bg.png" -size 256x192 'xc:#00000080' -colors 8
png "$skin/loading_bg.png" -size 256x384 'xc:#101820' -colors 8
# ingame_tex regions of the menus: the settings arrows (32,0 and 48,0; pressed one row lower),
# the settings buttons Back and Exit Game (0,128 and 96,128; highlighted at y 160), OK (192,128;
# 192,160), and the save/load buttons "<", ">", Load, Save and Back (0, 32, 64, 128 and 192 at y
# 192; highlighted at y 224), Back doubling as the confirm dialog's Cancel.
tbutton() {  # tbutton <x> <y> <width> <fill> <label>: appends drawing arguments to menu_args
  local x=$1 y=$2 w=$3
  menu_args+=(-fill "$4" -stroke '#f0d8b0' -draw "roundrectangle $x,$y $((x + w - 1)),$((y + 31)) 6,6"
    -stroke none -fill white -annotate "+$((x + w / 2 - ${#5} * 4))+$((y + 21))" "$5")
}
menu_args=(-font "$FONT" -pointsize 13)
tbutton 0 128 96 '#2e5a78' Back
tbutton 0 160 96 '#4c86b0' Back
tbutton 96 128 96 '#78302e' 'Exit Game'
tbutton 96 160 96 '#b04c48' 'Exit Game'
tbutton 192 128 64 '#2e784a' OK
tbutton 192 160 64 '#4cb070' OK
for row in 192 224; do
  fill='#2e5a78'
  [ $row = 224 ] && fill='#4c86b0'
  tbutton 0 $row 32 "$fill" '<'
  tbutton 32 $row 32 "$fill" '>'
  tbutton 64 $row 64 "$fill" Load
  tbutton 128 $row 64 "$fill" Save
  tbutton 192 $row 64 "$fill" Back
done
# ingame_tex regions of the gameplay screen: toolbar icons in rows 0..15 (lit in rows 16..31):
# save 64, load 80, settings 96 (17 wide), backlight levels 0..3 at 112..160, muted 176,
# sound on 192, replay 208 (17 wide); the strip tile (225,0,16,16); the four delay frames
# (32..63, 32..63); the wait marker (16,48).
icon() {  # icon <x> <width> <label>: the normal and the lit icon
  local x=$1 w=$2
  game_args+=(-fill '#5a3a22' -draw "roundrectangle $((x + 1)),1 $((x + w - 2)),14 3,3"
    -fill '#a87440' -draw "roundrectangle $((x + 1)),17 $((x + w - 2)),30 3,3"
    -fill '#f0d8b0' -annotate "+$((x + w / 2 - 3))+12" "$3" -annotate "+$((x + w / 2 - 3))+28" "$3")
}
game_args=(-font "$FONT" -pointsize 10)
icon 64 16 S
icon 80 16 L
icon 96 17 X
icon 112 16 0
icon 128 16 1
icon 144 16 2
icon 160 16 3
icon 176 16 M
icon 192 16 m
icon 208 17 R
game_args+=(-fill '#3a2616' -draw 'rectangle 225,0 240,15' -fill '#8a6a46' -draw 'rectangle 225,0 240,1'
  -fill '#24160c' -draw 'rectangle 32,32 63,63' -fill '#f0c070'
  -draw 'rectangle 34,34 39,39' -draw 'rectangle 56,34 61,39'
  -draw 'rectangle 34,56 39,61' -draw 'rectangle 56,56 61,61' -fill '#f0d8b0'
  -draw 'polygon 18,51 29,51 23,60')
png "$skin/ingame_tex.png" -size 256x256 xc:none \
  -fill '#2e784a' -draw 'rectangle 0,0 63,31' -fill '#4c9668' -draw 'rectangle 0,32 31,47' \
  -draw 'rectangle 0,48 15,63' \
  -fill '#2e5a78' -draw 'rectangle 32,0 63,15' -fill '#4c86b0' -draw 'rectangle 32,16 63,31' \
  -fill '#f0d8b0' -draw 'polygon 43,3 36,8 43,12' -draw 'polygon 52,3 59,8 52,12' \
  -draw 'polygon 43,19 36,24 43,28' -draw 'polygon 52,19 59,24 52,28' \
  "${menu_args[@]}" "${game_args[@]}" +dither -colors 32
png "$tmp/savemenu.png" -size 64x96 'xc:#283848' -fill '#506880' -draw 'rectangle 4,4 59,43' \
  -draw 'rectangle 4,52 59,91'
dta "$tmp/savemenu.png" "$skin/savemenu_tex.dta"
printf 'version=1.0\nselectfontsize=13\naboutfontsize=11\nsavemenuFontSize=9\nlabelfontsize=14\n' \
  >"$skin/skin.ini"
printf 'backgroundcolor=2,1,0\ntextcolor=31,28,20\nactivetextcolor=31,20,8\n' >>"$skin/skin.ini"
echo "fixtures written to $out"
