#!/usr/bin/env python3
"""Writes a ZIP64 archive by entry count with Python's zipfile: 65536 tiny script entries, more
than the 65535 an ordinary end record can count. Too big to commit, so the tests run this into a
temporary folder. Usage: make_zip64_many.py OUTPUT.zip"""
import io
import sys
import zipfile

buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
    for i in range(65536):
        z.writestr(zipfile.ZipInfo(f"script/{i}", (2024, 1, 1, 0, 0, 0)), str(i))
with open(sys.argv[1], "wb") as f:
    f.write(buf.getvalue())
