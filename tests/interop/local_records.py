#!/usr/bin/env python3
"""Lists the entries of a ZIP archive in central directory order, one a line, tab-separated:
the name, the SHA-256 of the entry's local record as the file holds it (local header, name,
extra fields, compressed data and any data descriptor) and the SHA-256 of its content as
Python's zipfile reads it: local_records.py ARCHIVE"""
import hashlib
import struct
import sys
import zipfile

LOCAL_HEADER_SIZE = 30
DESCRIPTOR_SIGNATURE = b"PK\x07\x08"

with zipfile.ZipFile(sys.argv[1]) as archive, open(sys.argv[1], "rb") as raw:
    for info in archive.infolist():
        raw.seek(info.header_offset)
        header = raw.read(LOCAL_HEADER_SIZE)
        flag, = struct.unpack("<H", header[6:8])
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        record = header + raw.read(name_length + extra_length + info.compress_size)
        if flag & 0x08:
            # 64-bit sizes where the local header leaves them to its Zip64 field.
            sizes = 16 if header[18:26] == b"\xff" * 8 else 8
            descriptor = raw.read(4)
            record += descriptor + raw.read(4 + sizes if descriptor == DESCRIPTOR_SIGNATURE
                                            else sizes)
        content = archive.read(info)
        print(f"{info.filename}\t{hashlib.sha256(record).hexdigest()}"
              f"\t{hashlib.sha256(content).hexdigest()}")
