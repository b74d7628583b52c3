#!/bin/sh
# Makes the category-archive fixtures of mirn-vfs with real ZIP tools (Info-ZIP zip, 7z, bsdtar,
# Python's zipfile) plus byte-patched copies. Output: mirn-vfs/tests/fixtures/zip/.
# Needs: zip, 7z, bsdtar, python3. Run from anywhere; the outputs are committed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/mirn-vfs/tests/fixtures/zip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.zip

# The novel-like source tree. top.txt lies outside the background/ folder.
cd "$work"
mkdir -p src/background/Sub
python3 - <<'PY'
lines = "".join(f"line {i}: the rain kept falling on the station roof\n" for i in range(200))
open("src/background/bg01.png", "w").write(lines)
open("src/background/Sub/Bg02.PNG", "w").write("second background\n" * 50)
open("src/background/empty.txt", "w").write("")
open("src/top.txt", "w").write("top level file\n")
# Incompressible bytes for the split archive, from a fixed seed.
import random
r = random.Random(7)
open("noise.bin", "wb").write(bytes(r.getrandbits(8) for _ in range(100000)))
PY

cd src
# Info-ZIP: stored, deflate (with folder entries), encrypted.
TZ=UTC zip -q -X -0 -r "$out/infozip_stored.zip" background top.txt
TZ=UTC zip -q -X -9 -r "$out/infozip_deflate.zip" background top.txt
TZ=UTC zip -q -X -P secret -r "$out/infozip_encrypted.zip" background
# 7-Zip writing ZIP (deflate).
7z a -bso0 -bsp0 -tzip -mx=9 "$out/sevenzip.zip" background top.txt
# bsdtar writing ZIP: streamed entries with data descriptors (flag bit 3).
bsdtar -c --format zip -f "$out/bsdtar.zip" background top.txt
cd ..

# Compression methods other than stored and deflate: bzip2 (Info-ZIP) and LZMA (7-Zip).
mkdir -p methods/background
seq 1 2000 > methods/background/numbers.txt
(cd methods && TZ=UTC zip -q -X -Z bzip2 "$out/infozip_bzip2.zip" background/numbers.txt)
(cd methods && 7z a -bso0 -bsp0 -tzip -mm=LZMA "$out/sevenzip_lzma.zip" background/numbers.txt)

# Info-ZIP split archive: only the last piece (.zip, holding the central directory) is kept.
mkdir -p split/background
cp noise.bin split/background/noise.bin
(cd split && TZ=UTC zip -q -X -0 -s 64k -r split.zip background)
cp split/split.zip "$out/infozip_split.zip"

python3 - "$out" <<'PY'
import struct, sys, zipfile
out = sys.argv[1]

# Python's zipfile: backslash names, names differing in letter case, a duplicate name, a folder
# entry and an entry outside the prefix.
with zipfile.ZipFile(f"{out}/python_names.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Background\\Bg03.PNG", "backslash entry\n")
    z.writestr("background/BG.png", "capital BG\n")
    z.writestr("background/bg.png", "lower bg\n")
    z.writestr("background/dup.txt", "first copy\n")
    z.writestr("background/folder/", "")
    z.writestr("bg04.png", "outside the prefix\n")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        z.writestr("background/dup.txt", "second copy\n")

# Python's zipfile writing the ZIP64 end records because of the entry count; the count limit is
# lowered so that three entries are enough to take that path and the fixture stays small.
zipfile.ZIP_FILECOUNT_LIMIT = 2
with zipfile.ZipFile(f"{out}/python_zip64_count.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(3):
        z.writestr(f"script/s{i}.scr", f"script {i}\n" * 10)

# Top-level entries only: a background.zip without the background/ folder.
with zipfile.ZipFile(f"{out}/python_toplevel.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("bg01.png", "top level\n")

# Byte-patched copies of the Info-ZIP deflate archive.
data = open(f"{out}/infozip_deflate.zip", "rb").read()
def central(name):
    pos = 0
    while True:
        pos = data.index(b"PK\x01\x02", pos)
        n, = struct.unpack_from("<H", data, pos + 28)
        if data[pos + 46:pos + 46 + n] == name:
            return pos
        pos += 4
def patched(offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)
bg01 = central(b"background/bg01.png")
bg02 = central(b"background/Sub/Bg02.PNG")
# Declared uncompressed size lying small (the content and CRC are sound).
open(f"{out}/patched_size_small.zip", "wb").write(patched(bg01 + 24, "<I", 5))
# Declared uncompressed size lying above 64 MiB.
open(f"{out}/patched_size_huge.zip", "wb").write(patched(bg01 + 24, "<I", 0x7FFFFFFF))
# Wrong CRC-32 for bg01.
crc, = struct.unpack_from("<I", data, bg01 + 16)
open(f"{out}/patched_bad_crc.zip", "wb").write(patched(bg01 + 16, "<I", crc ^ 1))
# Broken signature of Bg02's local header.
local, = struct.unpack_from("<I", data, bg02 + 42)
open(f"{out}/patched_bad_local.zip", "wb").write(patched(local, "<I", 0x04034b51))
PY
ls -l "$out"
