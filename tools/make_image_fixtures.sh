#!/usr/bin/env bash
# Makes the image decoder fixtures in mirn-gfx/tests/fixtures/images/ with real tools
# (ImageMagick, libjpeg-turbo's cjpeg/djpeg, libwebp's cwebp/dwebp/img2webp/webpmux, giflib's
# gifbuild, netpbm) together with a reference decode of each as a PAM file ("<name>.pam")
# written by a different tool than our decoder: pngtopam, bmptopnm, giftopnm, djpeg, dwebp, or
# ImageMagick where those cannot show alpha. Run from the repository root.
set -euo pipefail
out=mirn-gfx/tests/fixtures/images
mkdir -p "$out"
rm -f "$out"/*
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert
[ -x "$IM" ] || IM=convert

# Sources: a 32x24 RGB pattern, a copy with a varying alpha, and a few-colour picture.
$IM -size 32x24 -seed 7 plasma:fractal -depth 8 "$tmp/rgb.png"
$IM -size 24x32 gradient:white-black -rotate 90 -depth 8 "$tmp/alpha.png"
$IM "$tmp/rgb.png" "$tmp/alpha.png" -alpha off -compose copy_opacity -composite -depth 8 \
  "$tmp/rgba.png"
$IM -size 20x14 xc:navy -fill gold -draw 'rectangle 2,2 9,8' -fill red -draw 'circle 14,7 17,9' \
  -depth 8 "$tmp/few.png"
# A few-colour picture with one fully transparent colour.
$IM "$tmp/few.png" -transparent navy -depth 8 "$tmp/few_t.png"

png() {  # png <name> <ImageMagick arguments ...>
  local name=$1
  shift
  $IM "$@" -strip -define png:exclude-chunks=date,time "PNG:$out/$name.png"
  pngtopam -alphapam "$out/$name.png" >"$out/$name.pam"
}
gray=(-colorspace Gray)
png png_gray1 "$tmp/rgb.png" "${gray[@]}" -define png:color-type=0 -define png:bit-depth=1
png png_gray2 "$tmp/rgb.png" "${gray[@]}" -define png:color-type=0 -define png:bit-depth=2
png png_gray4 "$tmp/rgb.png" "${gray[@]}" -define png:color-type=0 -define png:bit-depth=4
png png_gray8 "$tmp/rgb.png" "${gray[@]}" -define png:color-type=0 -define png:bit-depth=8
png png_gray16 "$tmp/rgb.png" "${gray[@]}" -depth 16 -define png:color-type=0 -define png:bit-depth=16
png png_graya8 "$tmp/rgba.png" "${gray[@]}" -define png:color-type=4 -define png:bit-depth=8
png png_graya16 "$tmp/rgba.png" "${gray[@]}" -depth 16 -define png:color-type=4 -define png:bit-depth=16
png png_rgb8 "$tmp/rgb.png" -define png:color-type=2 -define png:bit-depth=8
png png_rgb16 "$tmp/rgb.png" -depth 16 -define png:color-type=2 -define png:bit-depth=16
png png_rgba8 "$tmp/rgba.png" -define png:color-type=6 -define png:bit-depth=8
png png_rgba16 "$tmp/rgba.png" -depth 16 -define png:color-type=6 -define png:bit-depth=16
png png_pal1 "$tmp/rgb.png" -colors 2 -define png:color-type=3 -define png:bit-depth=1
png png_pal2 "$tmp/rgb.png" -colors 4 -define png:color-type=3 -define png:bit-depth=2
png png_pal4 "$tmp/rgb.png" -colors 16 -define png:color-type=3 -define png:bit-depth=4
png png_pal8 "$tmp/rgb.png" -colors 200 -define png:color-type=3 -define png:bit-depth=8
$IM "$tmp/rgba.png" -channel A -posterize 3 +channel -colors 60 -strip "PNG8:$out/png_pal_trns.png"
pngtopam -alphapam "$out/png_pal_trns.png" >"$out/png_pal_trns.pam"
png png_rgb_trns "$tmp/few_t.png" -define png:color-type=2 -define png:bit-depth=8
# pngtopam ignores the transparent colour of an RGB file; ImageMagick reads it.
$IM "$out/png_rgb_trns.png" -depth 8 "PAM:$out/png_rgb_trns.pam"
png png_gray_trns "$tmp/few_t.png" "${gray[@]}" -define png:color-type=0 -define png:bit-depth=8
png png_interlaced "$tmp/rgba.png" -interlace PNG -define png:color-type=6
png png_interlaced_pal "$tmp/rgb.png" -colors 16 -interlace PNG -define png:color-type=3 \
  -define png:bit-depth=4

bmp() {  # bmp <name> <ImageMagick arguments ...>; reference by bmptopnm
  local name=$1
  shift
  $IM "${@:1:$#-1}" "${@: -1}$out/$name.bmp"
  bmptopnm "$out/$name.bmp" 2>/dev/null | pamtopam >"$out/$name.pam"
}
bmp bmp3_24 "$tmp/rgb.png" -type TrueColor BMP3:
bmp bmp3_8 "$tmp/rgb.png" -colors 200 -type Palette -compress None BMP3:
bmp bmp3_4 "$tmp/rgb.png" -colors 16 -type Palette -compress None BMP3:
bmp bmp3_1 "$tmp/rgb.png" -monochrome BMP3:
bmp bmp3_rle8 "$tmp/few.png" -colors 5 -type Palette -compress RLE BMP3:
bmp bmp2_4 "$tmp/rgb.png" -colors 16 -type Palette BMP2:
bmp bmp_565 "$tmp/rgb.png" -define bmp:subtype=RGB565 BMP:
# bmptopnm truncates 5- and 6-bit channels when widening them; ImageMagick repeats their top
# bits into the low ones, as we do.
$IM "$out/bmp_565.bmp" -depth 8 "PAM:$out/bmp_565.pam"
# bmptopnm drops alpha, so the 32-bit version 5 file with an alpha mask is read back by ImageMagick.
$IM "$tmp/rgba.png" -define bmp:format=bmp5 "BMP:$out/bmp5_alpha.bmp"
$IM "$out/bmp5_alpha.bmp" -depth 8 "PAM:$tmp/bmp5_alpha.pam"
cp "$tmp/bmp5_alpha.pam" "$out/bmp5_alpha.pam"

# JPEG: cjpeg from a PPM of the pattern; references by djpeg.
pngtopam "$tmp/rgb.png" >"$tmp/rgb.ppm"
jpeg() {  # jpeg <name> <cjpeg options ...>
  local name=$1
  shift
  cjpeg "$@" -outfile "$out/$name.jpg" "$tmp/rgb.ppm"
  djpeg -pnm "$out/$name.jpg" | pamtopam >"$out/$name.pam"
}
jpeg jpeg_baseline -quality 85
jpeg jpeg_progressive -quality 85 -progressive
jpeg jpeg_gray -quality 85 -grayscale
jpeg jpeg_arith -quality 85 -arithmetic
jpeg jpeg_444 -quality 90 -sample 1x1
# CMYK from ImageMagick, which stores it as YCCK (Adobe marker, transform 2) with inverted
# values; djpeg turns it into RGB itself.
$IM "$tmp/rgb.png" -colorspace CMYK -quality 90 "JPEG:$out/jpeg_ycck.jpg"
djpeg -pnm "$out/jpeg_ycck.jpg" | pamtopam >"$out/jpeg_ycck.pam"

# WebP: references by dwebp.
cwebp -quiet -lossless "$tmp/rgba.png" -o "$out/webp_lossless.webp"
dwebp -quiet "$out/webp_lossless.webp" -pam -o "$out/webp_lossless.pam"
cwebp -quiet -q 80 "$tmp/rgba.png" -o "$out/webp_lossy_alpha.webp"
dwebp -quiet "$out/webp_lossy_alpha.webp" -pam -o "$out/webp_lossy_alpha.pam"
cwebp -quiet -q 80 "$tmp/rgb.png" -o "$out/webp_lossy.webp"
dwebp -quiet "$out/webp_lossy.webp" -pam -o "$out/webp_lossy.pam"
# Animated, lossless and opaque: the first frame is the first source picture.
$IM "$tmp/rgb.png" -flop "$tmp/rgb2.png"
img2webp -lossless "$tmp/rgb.png" -d 100 "$tmp/rgb2.png" -o "$out/webp_anim.webp" 2>/dev/null
pngtopam "$tmp/rgb.png" | pamtopam >"$out/webp_anim.pam"
# An animation whose first frame (10x8 at 8,6) is smaller than its 32x24 canvas; the reference
# is that frame on a transparent canvas, placed by ImageMagick.
$IM "$tmp/rgb.png" -crop 10x8+3+3 +repage "$tmp/small.png"
cwebp -quiet -lossless "$tmp/small.png" -o "$tmp/small.webp"
cwebp -quiet -lossless "$tmp/rgb2.png" -o "$tmp/big.webp"
webpmux -frame "$tmp/small.webp" +100+8+6 -frame "$tmp/big.webp" +100+0+0 -loop 0 \
  -o "$out/webp_anim_offset.webp" >/dev/null 2>&1
$IM -size 32x24 xc:none "$tmp/small.png" -geometry +8+6 -compose copy -composite -depth 8 \
  "PAM:$out/webp_anim_offset.pam"

# GIF: text descriptions built by gifbuild; references by giftopnm (the first image alone, at
# its own size, with its transparency as a separate mask joined by pamstack).
raster() {  # raster <width> <height> <keys> <seed>: rows of key characters
  awk -v w="$1" -v h="$2" -v keys="$3" -v s="$4" 'BEGIN {
    n = length(keys)
    for (y = 0; y < h; y++) {
      row = ""
      for (x = 0; x < w; x++) row = row substr(keys, (x * 3 + y * s + int(x * y / 5)) % n + 1, 1)
      print row
    }
  }'
}
colour_map() {
  cat <<MAP
	rgb 000 000 000 is a
	rgb 255 000 000 is b
	rgb 000 255 000 is c
	rgb 000 000 255 is d
	rgb 255 255 000 is e
	rgb 000 255 255 is f
	rgb 255 000 255 is g
	rgb 128 064 032 is h
MAP
}
gif_reference() {  # gif_reference <name>
  giftopnm -alphaout="$tmp/alpha.pbm" "$out/$1.gif" | pamtopam >"$tmp/rgb.pam"
  pamdepth 255 "$tmp/alpha.pbm" >"$tmp/alpha.pam" 2>/dev/null
  pamstack -tupletype=RGB_ALPHA "$tmp/rgb.pam" "$tmp/alpha.pam" >"$out/$1.pam" 2>/dev/null
}
{
  printf 'screen width 16\nscreen height 12\nscreen colors 8\nscreen background 0\n'
  printf 'pixel aspect byte 0\nscreen map\n'
  colour_map
  printf 'end\ngraphics control\n\tdisposal mode 0\n\tuser input flag off\n\tdelay 0\n'
  printf '\ttransparent index 2\nend\nimage # 1\nimage left 0\nimage top 0\nimage bits 16 by 12\n'
  raster 16 12 abcdefgh 5
} | gifbuild >"$out/gif_transparent.gif"
gif_reference gif_transparent
{
  printf 'screen width 16\nscreen height 12\nscreen colors 2\nscreen background 0\n'
  printf 'pixel aspect byte 0\nscreen map\n\trgb 000 000 000 is a\n\trgb 255 255 255 is b\nend\n'
  printf 'image # 1\nimage left 0\nimage top 0\nimage interlaced\nimage map\n'
  colour_map
  printf 'end\nimage bits 16 by 12\n'
  raster 16 12 hgfedcba 7
} | gifbuild >"$out/gif_interlaced.gif"
gif_reference gif_interlaced
{
  printf 'screen width 20\nscreen height 16\nscreen colors 8\nscreen background 3\n'
  printf 'pixel aspect byte 0\nscreen map\n'
  colour_map
  printf 'end\ngraphics control\n\tdisposal mode 1\n\tuser input flag off\n\tdelay 10\n'
  printf '\ttransparent index 1\nend\nimage # 1\nimage left 5\nimage top 4\nimage bits 9 by 7\n'
  raster 9 7 abcdefgh 3
  printf 'graphics control\n\tdisposal mode 1\n\tuser input flag off\n\tdelay 10\n'
  printf '\ttransparent index 7\nend\nimage # 2\nimage left 0\nimage top 0\nimage bits 20 by 16\n'
  raster 20 16 ddddeeee 1
} | gifbuild >"$out/gif_offset.gif"
gif_reference gif_offset
# ImageMagick's own encoder, with a 64-colour map and longer LZW codes.
$IM "$tmp/rgb.png" -colors 64 "GIF:$out/gif_im.gif"
gif_reference gif_im

# A 1x1 lossless WebP bitstream, for tests that build bigger containers around it.
$IM -size 1x1 xc:'#336699' "$tmp/one.png"
cwebp -quiet -lossless "$tmp/one.png" -o "$out/webp_1x1.webp"
