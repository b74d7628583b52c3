#!/bin/sh
# Setting-file fixtures in UTF-16, made by iconv from one UTF-8 text, for the INI reader tests.
# Run from the repository root; the outputs are committed.
set -eu
out=mirn-vfs/tests/fixtures
mkdir -p "$out"
# Windows line ends, a non-ASCII letter and a character outside the BMP (a surrogate pair).
text='skin=Café 🎮\r\nfontsize=14\r\n# comment\r\ntextspeed=0\r\n'

# FF FE then UTF-16LE.
{ printf '\377\376'; printf "$text" | iconv -f UTF-8 -t UTF-16LE; } > "$out/ini_utf16le_bom.ini"
# FE FF then UTF-16BE.
{ printf '\376\377'; printf "$text" | iconv -f UTF-8 -t UTF-16BE; } > "$out/ini_utf16be_bom.ini"
# The same big-endian file with one stray final byte.
{ cat "$out/ini_utf16be_bom.ini"; printf 'Z'; } > "$out/ini_utf16be_odd.ini"
# UTF-8 with a byte-order mark.
{ printf '\357\273\277'; printf "$text"; } > "$out/ini_utf8_bom.ini"
