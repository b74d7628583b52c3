#!/usr/bin/env python3
"""Small byte-level edits of real encoder output, for the audio decoder's fixtures.

  opus-gain IN OUT DB256   set the OpusHead output gain (Q7.8 dB), recompute the page CRC
  adts-mpeg2 IN OUT        set the MPEG-2 ID bit of every ADTS header
  adts-crc IN OUT          give every ADTS frame a 2-byte CRC (protection_absent = 0)
  raw-ima IN OUT           headerless IMA-ADPCM (high nibble first, as sox writes it) to the
                           engine's raw layout: 4-byte header (predictor 0, index 0), low nibble first
  kvag IN OUT RATE         wrap the same sox output in a KVAG header so ffmpeg decodes it
  preskip IN               print the pre-skip of an Ogg Opus file (OpusHead) or an MP4 (dOps)
  drop IN OUT FRAMES CH    drop the first FRAMES frames of a float32 file with CH channels
"""
import struct
import sys


def ogg_crc(page: bytes) -> int:
    crc = 0
    for b in page:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def first_page(data: bytes):
    assert data[:4] == b"OggS"
    nseg = data[26]
    body = sum(data[27:27 + nseg])
    return 27 + nseg, 27 + nseg + body


def opus_gain(src, dst, gain):
    data = bytearray(open(src, "rb").read())
    head, end = first_page(data)
    assert data[head:head + 8] == b"OpusHead"
    struct.pack_into("<h", data, head + 16, gain)
    struct.pack_into("<I", data, 22, 0)
    struct.pack_into("<I", data, 22, ogg_crc(bytes(data[:end])))
    open(dst, "wb").write(data)


def adts_frames(data: bytes):
    """Yields (start, header size, frame length) of each ADTS frame after leading ID3v2 tags;
    stops at the first byte that is not a frame start (a trailing tag)."""
    pos = 0
    while data[pos:pos + 3] == b"ID3":
        size = (data[pos + 6] << 21) | (data[pos + 7] << 14) | (data[pos + 8] << 7) | data[pos + 9]
        pos += 10 + size + (10 if data[pos + 5] & 0x10 else 0)
    while pos + 7 <= len(data) and data[pos] == 0xFF and (data[pos + 1] & 0xF6) == 0xF0:
        hs = 7 if data[pos + 1] & 1 else 9
        fl = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        yield pos, hs, fl
        pos += fl


def adts_mpeg2(src, dst):
    data = bytearray(open(src, "rb").read())
    for pos, _, _ in list(adts_frames(bytes(data))):
        data[pos + 1] |= 0x08
    open(dst, "wb").write(data)


def crc16(data: bytes) -> int:
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def adts_crc(src, dst):
    data = open(src, "rb").read()
    frames = list(adts_frames(data))
    out = bytearray(data[:frames[0][0]])
    end = frames[0][0]
    for pos, hs, fl in frames:
        assert hs == 7
        header = bytearray(data[pos:pos + 7])
        payload = data[pos + 7:pos + fl]
        header[1] &= 0xFE  # protection_absent = 0
        n = fl + 2
        header[3] = (header[3] & 0xFC) | (n >> 11)
        header[4] = (n >> 3) & 0xFF
        header[5] = ((n & 7) << 5) | (header[5] & 0x1F)
        # The check word covers the header and the frame's data; decoders do not verify it.
        out += header + struct.pack(">H", crc16(bytes(header) + payload)) + payload
        end = pos + fl
    out += data[end:]
    open(dst, "wb").write(out)


def raw_ima(src, dst):
    data = open(src, "rb").read()
    swapped = bytes(((b & 0x0F) << 4) | (b >> 4) for b in data)
    open(dst, "wb").write(b"\0\0\0\0" + swapped)


def kvag(src, dst, rate):
    data = open(src, "rb").read()
    open(dst, "wb").write(b"KVAG" + struct.pack("<IIH", len(data), rate, 0) + data)


def preskip(src):
    data = open(src, "rb").read()
    if b"OpusHead" in data:
        i = data.index(b"OpusHead")
        print(struct.unpack_from("<H", data, i + 10)[0])
    else:  # MP4: the dOps box (version, channel count, big-endian pre-skip)
        i = data.index(b"dOps")
        print(struct.unpack_from(">H", data, i + 6)[0])


def drop(src, dst, frames, channels):
    data = open(src, "rb").read()
    open(dst, "wb").write(data[frames * channels * 4:])


def main(argv):
    cmd = argv[1]
    if cmd == "opus-gain":
        opus_gain(argv[2], argv[3], int(argv[4]))
    elif cmd == "adts-mpeg2":
        adts_mpeg2(argv[2], argv[3])
    elif cmd == "adts-crc":
        adts_crc(argv[2], argv[3])
    elif cmd == "raw-ima":
        raw_ima(argv[2], argv[3])
    elif cmd == "kvag":
        kvag(argv[2], argv[3], int(argv[4]))
    elif cmd == "preskip":
        preskip(argv[2])
    elif cmd == "drop":
        drop(argv[2], argv[3], int(argv[4]), int(argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
