#!/usr/bin/env python3
"""Lists a ZIP archive as Python's zipfile reads it, one entry a line:
name, size, compressed size, CRC-32 and local header offset, tab-separated; then a last line
'comment' and the archive comment in hex."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        print(f"{info.filename}\t{info.file_size}\t{info.compress_size}\t{info.CRC}\t{info.header_offset}")
    print(f"comment\t{archive.comment.hex()}")
